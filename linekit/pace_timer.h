// PaceTimer: channel 0 of the PIT reprogrammed for PaceRate interrupts a
// second into a handler of the program's, and given back afterwards; and the
// TickStopwatch, the same module counting its own interrupts into seconds.
// One piece of code for all its forms: a program uses the operations it needs.
#pragma once

#include <cstdint>

#include "linekit/port.h"
#include "platform/platform.h"

namespace linekit {

// The PIT clock as the divisor computation has it (the chip's is 1193182 Hz).
constexpr double PACE_CLOCK = 1193180.666;

inline uint16_t PaceRate = 10000;  // interrupts per second, set before a start
inline platform::InterruptHandler SavedTimerVector = nullptr;
inline Shared<uint16_t> Ticks{0};

// The entry that gives the timer back if the program is cut short.
inline GiveBackSlot TimerGiveBack = NO_GIVE_BACK;

inline void mask_irq0() { pic_mask_set(IRQ0_BIT); }
inline void unmask_irq0() { pic_mask_clear(IRQ0_BIT); }

inline void set_pit_divisor(uint16_t divisor) {
    platform::port_out(PIT_CONTROL, PIT_CH0_LOHI_MODE2);
    platform::port_out(PIT_CHANNEL0, static_cast<uint8_t>(divisor & 0xFF));
    platform::port_out(PIT_CHANNEL0, static_cast<uint8_t>(divisor >> 8));
}

// trunc(1193180.666 / rate), low 16 bits. A rate the PIT cannot take - 0,
// or 1 to 18 whose quotient needs more than 16 bits - is limited to the
// slowest rate the chip has, divisor 65536 (written as 0): the timer then
// ticks at 18.2 a second instead of at some unrelated rate the low bits give.
inline uint16_t pace_divisor(uint16_t rate) {
    if (rate == 0) return 0;
    uint32_t quotient = static_cast<uint32_t>(PACE_CLOCK / static_cast<double>(rate));
    if (quotient > 0xFFFF) return 0;
    return static_cast<uint16_t>(quotient);
}

// `handler` on INT 08h at PaceRate interrupts a second.
inline void pace_start(platform::InterruptHandler handler) {
    TimerGiveBack = give_back_timer();
    set_pit_divisor(pace_divisor(PaceRate));
    SavedTimerVector = platform::get_vector(TIMER_VECTOR);
    give_back_timer_vector(TimerGiveBack, SavedTimerVector);
    mask_irq0();
    platform::set_vector(TIMER_VECTOR, handler);
    unmask_irq0();
}

// The saved vector back and the PIT at its standard rate.
inline void pace_stop() {
    mask_irq0();
    platform::set_vector(TIMER_VECTOR, SavedTimerVector);
    set_pit_divisor(0);
    unmask_irq0();
    give_back_done(TimerGiveBack);
}

// Retune to the current PaceRate while running.
inline void pace_set_rate() {
    mask_irq0();
    set_pit_divisor(pace_divisor(PaceRate));
    unmask_irq0();
}

// Counts timer interrupts into Ticks (16 bits, wrapping).
inline void tick_handler() {
    Ticks = static_cast<uint16_t>(Ticks + 1);
    end_of_interrupt();
}

// Published for a program that hands tick_handler to pace_start itself.
inline const platform::InterruptHandler TickHandlerAddress = tick_handler;

// The TickStopwatch form. Its names match the PitStopwatch's, so the two
// live in their own namespaces and a program picks one with a using-directive.
namespace tick_stopwatch {

inline double Elapsed = 0.0;
inline bool Running = false;

inline void stopwatch_start() {
    TimerGiveBack = give_back_timer();
    set_pit_divisor(pace_divisor(PaceRate));
    SavedTimerVector = platform::get_vector(TIMER_VECTOR);
    give_back_timer_vector(TimerGiveBack, SavedTimerVector);
    mask_irq0();
    Ticks = 0;
    platform::set_vector(TIMER_VECTOR, tick_handler);
    unmask_irq0();
    Running = true;
}

// Elapsed uses the nominal PaceRate, not the rate the divisor really gives;
// a rate of 0 measures nothing rather than an infinite time.
inline void stopwatch_stop() {
    pace_stop();
    uint16_t counted = Ticks;
    Elapsed = PaceRate == 0 ? 0.0 : static_cast<double>(counted) / static_cast<double>(PaceRate);
    Running = false;
}

}  // namespace tick_stopwatch

}  // namespace linekit
