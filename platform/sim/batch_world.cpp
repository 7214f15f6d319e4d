#include "platform/sim/batch_world.h"

#include <algorithm>
#include <cstdio>

#include "platform/console/notes.h"
#include "platform/session/end_signals.h"

namespace sim {

namespace {

// How often machine time looks out for a signal and the progress line: as
// seldom as keeps about a millisecond of host time between looks, so a wait
// that runs at a million times real time is not held up by the looking.
constexpr machine::Time kLookAtLeastEvery = machine::milliseconds(10);
constexpr machine::Time kLookAtMostEvery = machine::seconds(1);
constexpr auto kLookAtLeastAfter = std::chrono::microseconds(500);
constexpr auto kLookAtMostAfter = std::chrono::milliseconds(2);
constexpr auto kShowEvery = std::chrono::milliseconds(250);
constexpr auto kFlushEvery = std::chrono::milliseconds(10);
constexpr machine::Time kNoteAfter = machine::seconds(1);
}  // namespace

void erase_progress_line() { console::erase_status(); }

BatchWorld::BatchWorld(bool show_progress, bool only_ctrl_c_ends_it, bool console_on_terminal)
    : show_progress_(show_progress),
      console_on_terminal_(console_on_terminal),
      note_due_(only_ctrl_c_ends_it),
      start_(std::chrono::steady_clock::now()),
      next_show_(start_ + kShowEvery),
      next_flush_(start_),
      last_look_(start_),
      look_every_(kLookAtLeastEvery) {}

BatchWorld::~BatchWorld() { erase_progress(); }

void BatchWorld::erase_progress() {
    std::fflush(stderr);
    erase_progress_line();
}

// The first turn comes at power-on, before the program's first instruction:
// an end asked for then waits for the next, where the program's own break
// handler takes it.
bool BatchWorld::end_requested() const { return past_power_on() && session::EndSignals::received() != 0; }

machine::Time BatchWorld::sync(machine::WorldView& machine, machine::Time now) {
    if (turns_ < 2) ++turns_;
    // The break path's words start on a line of their own. A second end
    // signal ends linelab at once: from the first on, the console goes out
    // at every turn, so the second finds next to nothing gathered.
    if (session::EndSignals::received() != 0) {
        erase_progress();
        show_progress_ = false;
        machine.flush_console();
    }
    if (note_due_ && now >= kNoteAfter) {
        note_due_ = false;
        erase_progress();
        console::note("linelab: no keys and no --until: this run goes on until the program ends or Ctrl-C");
    }
    if (show_progress_) {
        auto wall = std::chrono::steady_clock::now();
        if (wall >= next_show_) {
            double host = std::chrono::duration<double>(wall - start_).count();
            double machine_seconds = static_cast<double>(now) / static_cast<double>(machine::kPicosPerSecond);
            char progress[96];
            std::snprintf(progress, sizeof progress, "linelab: machine time %.3f s, %.0f simulated s per host s",
                          machine_seconds, host > 0 ? machine_seconds / host : 0.0);
            console::show_status(progress);
            next_show_ = wall + kShowEvery;
        }
    }
    auto wall = std::chrono::steady_clock::now();
    // A person may be watching a terminal; a file or a pipe takes the
    // console when its buffer is full.
    if (console_on_terminal_ && wall >= next_flush_) {
        machine.flush_console();
        next_flush_ = wall + kFlushEvery;
    }
    if (wall - last_look_ < kLookAtLeastAfter) look_every_ = std::min(look_every_ * 2, kLookAtMostEvery);
    else if (wall - last_look_ > kLookAtMostAfter) look_every_ = std::max(look_every_ / 2, kLookAtLeastEvery);
    last_look_ = wall;
    machine::Time next = now + look_every_;
    return note_due_ && now < kNoteAfter ? std::min(next, kNoteAfter) : next;
}

}  // namespace sim
