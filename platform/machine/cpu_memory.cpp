// The CPU's side: the interrupt flag, busy-loop passes, variables shared
// with a handler, real memory and the interrupt vector table in it.
#include "platform/machine/machine.h"

#include "platform/machine/pc_layout.h"

namespace machine {

using namespace layout;

// Handlers are function pointers, while the vector table holds 32-bit far addresses; handlers_
// ties the two together. set_vector gets an address from address_of and stores it with write_far,
// and get_vector goes back through read_far and handler_at. The calls that take a cost pass it to
// step before touching memory; the table helpers charge nothing.
void Machine::disable_interrupts() {
    step(profile_.flag_change);
    interrupt_flag_ = false;
}

void Machine::enable_interrupts() {
    // Set before the step, so that the step already runs with interrupts on; disable_interrupts
    // clears the flag only after its own.
    interrupt_flag_ = true;
    step(profile_.flag_change);
}


uint16_t Machine::peek_word(uint16_t segment, uint16_t offset) {
    step(profile_.memory_access);
    // Addresses wrap at 1 MiB: FFFF:0010 gives 0x100000, masked to 0. The high byte wraps
    // separately.
    uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    return static_cast<uint16_t>(memory_[linear] | memory_[(linear + 1) & 0xFFFFF] << 8);
}

uint32_t Machine::read_far(uint32_t linear) const {
    uint16_t offset = static_cast<uint16_t>(memory_[linear] | memory_[linear + 1] << 8);
    uint16_t segment = static_cast<uint16_t>(memory_[linear + 2] | memory_[linear + 3] << 8);
    return uint32_t{segment} << 16 | offset;
}

void Machine::write_far(uint32_t linear, uint32_t far) {
    memory_[linear] = static_cast<uint8_t>(far);
    memory_[linear + 1] = static_cast<uint8_t>(far >> 8);
    memory_[linear + 2] = static_cast<uint8_t>(far >> 16);
    memory_[linear + 3] = static_cast<uint8_t>(far >> 24);
}

uint32_t Machine::address_of(platform::InterruptHandler handler) {
    for (const auto& [address, known] : handlers_)
        if (known == handler) return address;
    int programs = 0;
    for (const auto& entry : handlers_)
        if ((entry.first >> 16) == kProgramCodeSegment) ++programs;
    // Only entries in the program segment count, so the first new handler gets 1000:0100 and the
    // second 1000:0140.
    uint32_t address = kProgramCodeSegment << 16 | static_cast<uint32_t>(0x0100 + 0x40 * programs);
    handlers_.push_back({address, handler});
    return address;
}

platform::InterruptHandler Machine::handler_at(uint32_t far_address) const {
    for (const auto& [address, handler] : handlers_)
        if (address == far_address) return handler;
    return nullptr;
}

platform::InterruptHandler Machine::get_vector(uint8_t number) {
    step(profile_.dos_call);
    // Null when the vector's address has no registered handler.
    return handler_at(read_far(number * 4u));
}

void Machine::set_vector(uint8_t number, platform::InterruptHandler handler) {
    step(profile_.dos_call);
    // A null handler leaves the vector at a lone IRET, not at address zero.
    write_far(number * 4u, handler ? address_of(handler) : kBiosIretAddress);
}

void Machine::restore_dos_vectors() {
    // DOS takes INT 22h, 23h and 24h back from the program's PSP at its end.
    for (int n = 0x22; n <= 0x24; ++n) write_far(n * 4u, initial_vectors_[n]);
}

}  // namespace machine
