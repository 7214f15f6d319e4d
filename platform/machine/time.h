// Machine time: integer picoseconds since power-on. Device clocks that do not
// divide a picosecond evenly (the PIT's 1 193 182 Hz, the UART's 115 200 Hz
// baud clock) convert exactly through 128-bit rational arithmetic, so nothing
// drifts however long a run lasts.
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

// Number of ticks of a clock of `hz` that have happened at or before `t`
// (tick k happens at ceil(k / hz) seconds; tick 0 at time 0).
constexpr uint64_t ticks_at(Time t, uint64_t hz) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(t) * hz) / kPicosPerSecond);
}

// The moment of tick k of a clock of `hz`: the first picosecond at which
// ticks_at() reaches k.
constexpr Time time_of_tick(uint64_t k, uint64_t hz) {
    unsigned __int128 num = static_cast<unsigned __int128>(k) * kPicosPerSecond;
    unsigned __int128 t = (num + hz - 1) / hz;
    return t > kNever ? kNever : static_cast<Time>(t);
}

}  // namespace machine
