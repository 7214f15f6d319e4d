// The BIOS: the time of day it counts at every timer tick (INT 08h), the
// default handler of the other IRQs, and the keyboard service (INT 16h).
#pragma once

#include <cstdint>

#include "platform/machine/core/board.h"
#include "platform/machine/core/cpu.h"
#include "platform/machine/core/keyboard_buffer.h"
#include "platform/machine/core/real_memory.h"
#include "platform/machine/services/console_output.h"

namespace machine {

class Bios {
public:
    Bios(Cpu& cpu, RealMemory& memory, KeyboardBuffer& keyboard, Board& board, ConsoleOutput& console)
        : cpu_(cpu), memory_(memory), keyboard_(keyboard), board_(board), console_(console) {}

    void set_time_of_day(uint32_t seconds_since_midnight);
    // The BIOS data area as POST leaves it: the serial ports found, the time.
    void power_on();

    uint32_t ticks() const;
    // Its routines on INT 08h and IRQs 1 to 7.
    void timer_interrupt();
    void irq_default();

    // INT 16h 01h, polled in the instruments' loops.
    bool key_waiting(uint16_t* key) {
        cpu_.step(cpu_.profile().bios_call);
        if (!keyboard_.key_waiting()) return false;
        if (key) *key = keyboard_.first_key();
        return true;
    }
    // INT 16h 00h.
    uint16_t read_key();

private:
    Cpu& cpu_;
    RealMemory& memory_;
    KeyboardBuffer& keyboard_;
    Board& board_;
    ConsoleOutput& console_;  // flushed before a wait for a key
    uint32_t start_ticks_ = 0;
};

}  // namespace machine
