/*
 * Keeps the time of day as a tick count in the BIOS data area and serves blocking key reads from
 * the core's buffer. The start time is only stored until power_on writes it to memory; from then
 * on memory holds the sole running count.
 */
#include "platform/machine/services/bios.h"

#include "platform/machine/core/idle_until.h"
#include "platform/machine/core/pc_layout.h"

namespace machine {

using namespace layout;

void Bios::set_time_of_day(uint32_t seconds) {
    // Widened to 64 bits because one hour already overflows 32: 3600 * 1193182 is 4295455200.
    // Divided by 65536 it gives 65543 ticks.
    start_ticks_ = static_cast<uint32_t>(uint64_t{seconds} * Pit::kClockHz / 65536) % kTicksPerDay;
}

void Bios::power_on() {
    core_.memory(kBiosData + 0) = 0xF8;
    core_.memory(kBiosData + 1) = 0x03;
    core_.memory(kBiosData + 2) = 0xF8;
    core_.memory(kBiosData + 3) = 0x02;
    for (int i = 0; i < 4; ++i) core_.memory(kTickCount + i) = static_cast<uint8_t>(start_ticks_ >> (8 * i));
}

uint32_t Bios::ticks() const {
    const Core& core = core_;
    return uint32_t{core.memory(kTickCount)} | uint32_t{core.memory(kTickCount + 1)} << 8 |
           uint32_t{core.memory(kTickCount + 2)} << 16 | uint32_t{core.memory(kTickCount + 3)} << 24;
}

void Bios::timer_interrupt() {
    core_.step(core_.profile().bios_timer);
    uint32_t ticks = this->ticks() + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        core_.memory(kMidnightFlag) = 1;
    }
    for (int i = 0; i < 4; ++i) core_.memory(kTickCount + i) = static_cast<uint8_t>(ticks >> (8 * i));
    // The hook runs after the new count is stored and before the EOI, so it reads the current time
    // while IRQ0 is still in service.
    core_.call_vector(0x1C);
    core_.end_of_interrupt();
}

void Bios::irq_default() { core_.end_of_interrupt(); }

uint16_t Bios::read_key() {
    core_.step(core_.profile().bios_call);
    core_.idle_until([this] { return core_.key_waiting(); }, kNever, true);
    return core_.take_key();
}

}  // namespace machine
