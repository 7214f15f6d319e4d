#include "platform/sim/batch_world.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "platform/sim/end_signals.h"

namespace sim {

namespace {

constexpr machine::Time kLookEvery = machine::milliseconds(10);
constexpr auto kShowEvery = std::chrono::milliseconds(250);
constexpr machine::Time kNoteAfter = machine::seconds(1);
constexpr char kErase[] = "\r\033[K";

volatile sig_atomic_t g_progress_shown = 0;

}  // namespace

void erase_progress_line() {
    if (!g_progress_shown) return;
    g_progress_shown = 0;
    ssize_t ignored = write(STDERR_FILENO, kErase, sizeof kErase - 1);
    (void)ignored;
}

BatchWorld::BatchWorld(bool show_progress, bool only_ctrl_c_ends_it)
    : show_progress_(show_progress),
      note_due_(only_ctrl_c_ends_it),
      start_(std::chrono::steady_clock::now()),
      next_show_(start_ + kShowEvery) {}

BatchWorld::~BatchWorld() { erase_progress(); }

void BatchWorld::erase_progress() {
    std::fflush(stderr);
    erase_progress_line();
}

bool BatchWorld::end_requested() const { return EndSignals::received() != 0; }

machine::Time BatchWorld::sync(machine::Machine&, machine::Time now) {
    // The break path's words start on a line of their own.
    if (EndSignals::received() != 0) {
        erase_progress();
        show_progress_ = false;
    }
    if (note_due_ && now >= kNoteAfter) {
        note_due_ = false;
        erase_progress();
        std::fprintf(stderr, "linelab: no keys and no --until: this run goes on until the program ends or Ctrl-C\n");
    }
    if (show_progress_) {
        auto wall = std::chrono::steady_clock::now();
        if (wall >= next_show_) {
            double host = std::chrono::duration<double>(wall - start_).count();
            double machine_seconds = static_cast<double>(now) / static_cast<double>(machine::kPicosPerSecond);
            std::fprintf(stderr, "\r\033[Klinelab: machine time %.3f s, %.0f simulated s per host s", machine_seconds,
                         host > 0 ? machine_seconds / host : 0.0);
            std::fflush(stderr);
            g_progress_shown = 1;
            next_show_ = wall + kShowEvery;
        }
    }
    return now + kLookEvery;
}

}  // namespace sim
