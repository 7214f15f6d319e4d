// The monotonic clock as the machine's clock (the host backend): time since
// the clock was made, and waits that sleep, then spin the last stretch for
// precision, and end early when woken.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/machine/ground/world.h"

namespace host {

class MonotonicClock : public machine::RealClock {
public:
    MonotonicClock();
    ~MonotonicClock() override;
    MonotonicClock(const MonotonicClock&) = delete;
    MonotonicClock& operator=(const MonotonicClock&) = delete;

    machine::Time now() override;
    void wait_until(machine::Time t) override;
    void wake() override;

    // CLOCK_MONOTONIC in nanoseconds at machine time t.
    int64_t monotonic_ns_at(machine::Time t) const { return start_ns_ + static_cast<int64_t>(t / 1000); }
    static int64_t monotonic_ns();

    // Waits this close to their end spin instead of sleeping.
    static constexpr machine::Time kSpin = machine::microseconds(100);

private:
    bool take_wake();

    int64_t start_ns_;
    int wake_fd_ = -1;
    std::atomic<bool> woken_{false};
};

}  // namespace host
