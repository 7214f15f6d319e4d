// A run that is not paced to the wall clock, seen from the host's terminal:
// its progress on one line of standard error when that is a terminal
// (machine time, simulated seconds per host second, cleared at the end), and
// Ctrl-C (or another end signal, see end_signals.h), which ends it as the
// PC's break key would. It brings nothing into the machine: no keys, no pacing.
#pragma once

#include <chrono>

#include "platform/machine/machine.h"

namespace sim {

class BatchWorld : public machine::WorldLink {
public:
    explicit BatchWorld(bool show_progress);
    ~BatchWorld() override;
    BatchWorld(const BatchWorld&) = delete;
    BatchWorld& operator=(const BatchWorld&) = delete;

    machine::Time sync(machine::Machine& machine, machine::Time now) override;
    bool keys_can_come() const override { return false; }
    bool end_requested() const override;
    bool passive() const override { return true; }

private:
    bool show_progress_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, next_show_;
};

}  // namespace sim
