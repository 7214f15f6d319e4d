#include "platform/sim/batch_world.h"

#include <cstdio>
#include <unistd.h>

namespace sim {

namespace {

volatile sig_atomic_t g_interrupts = 0;

void on_interrupt(int) {
    if (g_interrupts > 0) _exit(130);
    g_interrupts = 1;
}

constexpr machine::Time kLookEvery = machine::milliseconds(10);
constexpr auto kShowEvery = std::chrono::milliseconds(250);

}  // namespace

BatchWorld::BatchWorld(bool show_progress)
    : show_progress_(show_progress), start_(std::chrono::steady_clock::now()), next_show_(start_ + kShowEvery) {
    g_interrupts = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &saved_);
}

BatchWorld::~BatchWorld() {
    sigaction(SIGINT, &saved_, nullptr);
    if (shown_) std::fputs("\r\033[K", stderr);
}

bool BatchWorld::end_requested() const { return g_interrupts > 0; }

machine::Time BatchWorld::sync(machine::Machine&, machine::Time now) {
    if (show_progress_) {
        auto wall = std::chrono::steady_clock::now();
        if (wall >= next_show_) {
            double host = std::chrono::duration<double>(wall - start_).count();
            double machine_seconds = static_cast<double>(now) / static_cast<double>(machine::kPicosPerSecond);
            std::fprintf(stderr, "\r\033[Klinelab: machine time %.3f s, %.0f simulated s per host s", machine_seconds,
                         host > 0 ? machine_seconds / host : 0.0);
            std::fflush(stderr);
            shown_ = true;
            next_show_ = wall + kShowEvery;
        }
    }
    return now + kLookEvery;
}

}  // namespace sim
