// The BIOS: the time of day it counts at every timer tick (INT 08h), the
// default handler of the other IRQs, and the keyboard service (INT 16h).
#pragma once

#include <cstdint>

#include "platform/machine/core/core.h"

namespace machine {

class Bios {
public:
    explicit Bios(Core& core) : core_(core) {}

    void set_time_of_day(uint32_t seconds_since_midnight);
    // The BIOS data area as POST leaves it: the serial ports found, the time.
    void power_on();

    uint32_t ticks() const;
    // Its routines on INT 08h and IRQs 1 to 7.
    void timer_interrupt();
    void irq_default();

    // INT 16h 01h, polled in the instruments' loops: inline, and handed the
    // core it stands on so that the loop keeps the core in a register.
    static bool key_waiting(Core& core, uint16_t* key) {
        core.step(core.profile().bios_call);
        if (!core.key_waiting()) return false;
        if (key) *key = core.first_key();
        return true;
    }
    // INT 16h 00h.
    uint16_t read_key();

private:
    Core& core_;
    uint32_t start_ticks_ = 0;
};

}  // namespace machine
