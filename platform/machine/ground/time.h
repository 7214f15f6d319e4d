// Machine time: integer picoseconds since power-on. Device clocks that do not
// divide a picosecond evenly (the PIT's 1 193 182 Hz, the UART's 115 200 Hz
// baud clock) convert exactly, in whole ticks, so nothing drifts however
// long a run lasts.
#pragma once

#include <cstdint>
#include <limits>

namespace machine {

using Time = uint64_t;  // picoseconds

constexpr Time kPicosPerSecond = 1'000'000'000'000ULL;
constexpr Time kNever = std::numeric_limits<Time>::max();

constexpr Time picoseconds(uint64_t n) { return n; }
constexpr Time nanoseconds(uint64_t n) { return n * 1'000ULL; }
constexpr Time microseconds(uint64_t n) { return n * 1'000'000ULL; }
constexpr Time milliseconds(uint64_t n) { return n * 1'000'000'000ULL; }
constexpr Time seconds(uint64_t n) { return n * kPicosPerSecond; }

// Both conversions are exact in 64-bit arithmetic: whole seconds are split
// off first, which keeps every product below 2^64 for clocks under 2^24 Hz
// (all of ours), and no 128-bit division sits on the hot paths.

// Number of ticks of a clock of `hz` that have happened at or before `t`
// (tick k happens at ceil(k / hz) seconds; tick 0 at time 0).
constexpr uint64_t ticks_at(Time t, uint64_t hz) {
    return t / kPicosPerSecond * hz + t % kPicosPerSecond * hz / kPicosPerSecond;
}

// The moment of tick k of a clock of `hz`: the first picosecond at which
// ticks_at() reaches k; kNever beyond the range of Time.
constexpr Time time_of_tick(uint64_t k, uint64_t hz) {
    const Time part = (k % hz * kPicosPerSecond + hz - 1) / hz;
    Time t = 0;
    if (__builtin_mul_overflow(k / hz, kPicosPerSecond, &t) || __builtin_add_overflow(t, part, &t)) return kNever;
    return t;
}

}  // namespace machine
