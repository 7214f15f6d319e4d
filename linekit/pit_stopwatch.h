// PitStopwatch: short intervals to about a microsecond, without taking over
// the timer interrupt. Channel 0 is restarted at the standard rate, so the
// BIOS goes on counting its ticks (whole periods of 65536 PIT clocks), and the
// stop adds the fraction of the running period from the latched count.
// Same interface as the TickStopwatch, in a namespace of its own.
#pragma once

#include <cstdint>

#include "linekit/port.h"
#include "platform/platform.h"

namespace linekit::pit_stopwatch {

constexpr double PIT_CLOCK_SECONDS = 8.38097e-7;
constexpr uint32_t CLOCKS_PER_TICK = 65536;
constexpr uint8_t PIT_LATCH_CH0 = 0x00;

// The BIOS tick count at 0040:006C, and how far it counts before midnight
// puts it back to 0.
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
constexpr uint16_t TICK_COUNT_LOW = 0x006C;
constexpr uint16_t TICK_COUNT_HIGH = 0x006E;
constexpr uint32_t TICKS_PER_DAY = 1573040;

inline uint32_t StartTicks = 0;
inline double Elapsed = 0.0;
inline bool Running = false;

// The two halves are read one after the other while the BIOS may count
// between them; a low word that moved across the high-word read is read again,
// so a carry from 0xFFFF never shows as a jump of 65536 ticks.
inline uint32_t read_bios_ticks() {
    for (;;) {
        uint16_t low = platform::peek_word(BIOS_DATA_SEGMENT, TICK_COUNT_LOW);
        uint16_t high = platform::peek_word(BIOS_DATA_SEGMENT, TICK_COUNT_HIGH);
        if (platform::peek_word(BIOS_DATA_SEGMENT, TICK_COUNT_LOW) == low)
            return static_cast<uint32_t>(high) << 16 | low;
    }
}

struct PitReading {
    uint16_t count;  // channel 0's latched count; 0 stands for 65536
    uint32_t ticks;  // the BIOS tick count that goes with it
};

// Latch and read channel 0, and the tick count that belongs to that count.
// The tick count is read before and after the latch: when the BIOS counted a
// tick in between, the latched count tells which side of that wrap it was
// taken on. Late in a period (fewer than half the clocks left, or 0, which is
// the wrap itself) it precedes the wrap and pairs with the earlier ticks.
// The window is a few microseconds, so at most one wrap falls into it.
inline PitReading pit_read() {
    uint32_t ticks_before = read_bios_ticks();
    // A latched count is held until both bytes are read: cut short, the
    // reads still owed are made.
    GiveBackSlot high_owed = give_back_port_read(PIT_CHANNEL0);
    GiveBackSlot low_owed = give_back_port_read(PIT_CHANNEL0);
    platform::port_out(PIT_CONTROL, PIT_LATCH_CH0);
    uint8_t low = platform::port_in(PIT_CHANNEL0);
    give_back_done(low_owed);
    uint8_t high = platform::port_in(PIT_CHANNEL0);
    give_back_done(high_owed);
    uint16_t count = static_cast<uint16_t>(high << 8 | low);
    uint32_t ticks_after = read_bios_ticks();
    bool before_the_wrap = count < CLOCKS_PER_TICK / 2;
    return {count, ticks_after != ticks_before && before_the_wrap ? ticks_before : ticks_after};
}

// PIT clocks from the start to `reading`. A tick count below StartTicks has
// passed midnight, where the BIOS starts again from 0. Beyond 32767 ticks
// (about 30 minutes) the 32-bit result wraps.
inline int32_t clocks_since(uint32_t start_ticks, PitReading reading) {
    uint32_t ticks = reading.ticks - start_ticks;
    if (reading.ticks < start_ticks) ticks += TICKS_PER_DAY;
    uint32_t fraction = CLOCKS_PER_TICK - reading.count;
    return static_cast<int32_t>(ticks * CLOCKS_PER_TICK + fraction);
}

inline double seconds_of(int32_t clocks) { return static_cast<double>(clocks) * PIT_CLOCK_SECONDS; }

// Channel 0 restarts a full period here: mode 2, count 65536.
// Cut short between the control word and the count, channel 0 would stop
// counting: the restart is then finished.
inline void stopwatch_start() {
    Running = true;
    GiveBackSlot restart = give_back_pit_standard_rate();
    platform::port_out(PIT_CONTROL, PIT_CH0_LOHI_MODE2);
    platform::port_out(PIT_CHANNEL0, 0x00);
    platform::port_out(PIT_CHANNEL0, 0x00);
    give_back_done(restart);
    StartTicks = read_bios_ticks();
}

// Harmless when not running: it only recomputes Elapsed.
inline void stopwatch_stop() {
    Running = false;
    Elapsed = seconds_of(clocks_since(StartTicks, pit_read()));
}

}  // namespace linekit::pit_stopwatch
