// A run that is not paced to the wall clock, seen from the host's terminal:
// its progress on one line of standard error when that is a terminal
// (machine time, simulated seconds per host second, cleared at the end), and
// Ctrl-C (or another end signal, see session/end_signals.h), which ends it as the
// PC's break key would; a console on a terminal flushed every 10 ms of wall
// time. A run that nothing else can end (no keys, no time
// limit) says so once it has gone on for a second of machine time, so that a
// usage screen or a program that ends by itself never does. It brings nothing
// into the machine: no keys, no pacing.
#pragma once

#include <chrono>

#include "platform/machine/machine.h"

namespace sim {

class BatchWorld : public machine::WorldLink {
public:
    BatchWorld(bool show_progress, bool only_ctrl_c_ends_it, bool console_on_terminal);
    ~BatchWorld() override;
    BatchWorld(const BatchWorld&) = delete;
    BatchWorld& operator=(const BatchWorld&) = delete;

    machine::Time sync(machine::WorldView& machine, machine::Time now) override;
    bool keys_can_come() const override { return false; }
    bool end_requested() const override;
    bool passive() const override { return true; }

private:
    void erase_progress();

    bool past_power_on() const { return turns_ > 1; }

    int turns_ = 0;
    bool show_progress_;
    bool console_on_terminal_;  // flushed every 10 ms of wall time
    bool note_due_;
    std::chrono::steady_clock::time_point start_, next_show_, next_flush_, last_look_;
    machine::Time look_every_;
};

// Erases the progress line if it is shown; safe in a signal handler.
void erase_progress_line();

}  // namespace sim
