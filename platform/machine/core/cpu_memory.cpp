// The CPU's side: the interrupt flag, busy-loop passes, variables shared
// with a handler, real memory and the interrupt vector table in it.
#include "platform/machine/core/core.h"

#include "platform/machine/core/pc_layout.h"

#include <bit>
#include <cstring>

namespace machine {

using namespace layout;

void Core::disable_interrupts() {
    step(profile_.flag_change);
    interrupt_flag_ = false;
}

void Core::enable_interrupts() {
    interrupt_flag_ = true;
    step(profile_.flag_change);
}

uint16_t Core::peek_word(uint16_t segment, uint16_t offset) {
    step(profile_.memory_access);
    uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    return static_cast<uint16_t>(memory_[linear] | memory_[(linear + 1) & 0xFFFFF] << 8);
}

uint32_t Core::read_far(uint32_t linear) const {
    // Offset then segment, both little-endian: the host's own order gives
    // segment:offset in one load.
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t far;
        std::memcpy(&far, &memory_[linear], sizeof far);
        return far;
    }
    uint16_t offset = static_cast<uint16_t>(memory_[linear] | memory_[linear + 1] << 8);
    uint16_t segment = static_cast<uint16_t>(memory_[linear + 2] | memory_[linear + 3] << 8);
    return uint32_t{segment} << 16 | offset;
}

void Core::write_far(uint32_t linear, uint32_t far) {
    memory_[linear] = static_cast<uint8_t>(far);
    memory_[linear + 1] = static_cast<uint8_t>(far >> 8);
    memory_[linear + 2] = static_cast<uint8_t>(far >> 16);
    memory_[linear + 3] = static_cast<uint8_t>(far >> 24);
}

uint32_t Core::address_of(platform::InterruptHandler handler) {
    for (const auto& [address, known] : handlers_)
        if (known == handler) return address;
    int programs = 0;
    for (const auto& entry : handlers_)
        if ((entry.first >> 16) == kProgramCodeSegment) ++programs;
    uint32_t address = kProgramCodeSegment << 16 | static_cast<uint32_t>(0x0100 + 0x40 * programs);
    handlers_.push_back({address, handler});
    return address;
}

platform::InterruptHandler Core::handler_at(uint32_t far_address) const {
    // Entries are only ever added, so the first one found for an address
    // stays the answer: a timer's vector is asked for at every tick.
    if (far_address == found_address_ && found_handler_) return found_handler_;
    for (const auto& [address, handler] : handlers_) {
        if (address == far_address) {
            found_address_ = address;
            found_handler_ = handler;
            return handler;
        }
    }
    return nullptr;
}

void Core::restore_vectors(int first, int last) {
    for (int n = first; n <= last; ++n) write_far(n * 4u, initial_vectors_[n]);
}

std::vector<std::pair<uint8_t, uint32_t>> Core::changed_vectors() const {
    std::vector<std::pair<uint8_t, uint32_t>> changed;
    for (int n = 0; n < 256; ++n) {
        uint32_t now = read_far(n * 4u);
        if (now != initial_vectors_[n]) changed.push_back({static_cast<uint8_t>(n), now});
    }
    return changed;
}

}  // namespace machine
