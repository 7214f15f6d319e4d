/*
 * Keeps the time of day as a little-endian tick count in the machine's own memory, so ticks() sees
 * whatever was last stored there. set_time_of_day only sets the start value; power_on writes it
 * out, so it must come first.
 */
#include "platform/machine/services/bios.h"

#include "platform/machine/core/pc_layout.h"

namespace machine {

using namespace layout;

void Bios::set_time_of_day(uint32_t seconds) {
    // One hour times the clock rate is 4 295 455 200, already past 32 bits, hence the 64-bit
    // product; divided by 65536 it gives 65543 ticks.
    start_ticks_ = static_cast<uint32_t>(uint64_t{seconds} * Pit::kClockHz / 65536) % kTicksPerDay;
}

void Bios::power_on() {
    memory_[kBiosData + 0] = 0xF8;
    memory_[kBiosData + 1] = 0x03;
    memory_[kBiosData + 2] = 0xF8;
    memory_[kBiosData + 3] = 0x02;
    for (int i = 0; i < 4; ++i) memory_[kTickCount + i] = static_cast<uint8_t>(start_ticks_ >> (8 * i));
}

uint32_t Bios::ticks() const {
    const RealMemory& memory = memory_;
    return uint32_t{memory[kTickCount]} | uint32_t{memory[kTickCount + 1]} << 8 |
           uint32_t{memory[kTickCount + 2]} << 16 | uint32_t{memory[kTickCount + 3]} << 24;
}

void Bios::timer_interrupt() {
    cpu_.step(cpu_.profile().bios_timer);
    uint32_t ticks = this->ticks() + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        memory_[kMidnightFlag] = 1;
    }
    for (int i = 0; i < 4; ++i) memory_[kTickCount + i] = static_cast<uint8_t>(ticks >> (8 * i));
    // The hook finds the new count already stored, and runs before the end of interrupt.
    cpu_.call_vector(0x1C);
    board_.end_of_interrupt();
}

void Bios::irq_default() { board_.end_of_interrupt(); }

uint16_t Bios::read_key() {
    cpu_.step(cpu_.profile().bios_call);
    if (!keyboard_.key_waiting()) console_.flush();
    cpu_.idle_until([this] { return keyboard_.key_waiting(); }, kNever, true);
    return keyboard_.take_key();
}

}  // namespace machine
