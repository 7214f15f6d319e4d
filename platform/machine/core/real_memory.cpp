// Real memory, the vector table in it, and the handlers behind its addresses.
#include "platform/machine/core/real_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/machine/core/pc_layout.h"

namespace machine {

using namespace layout;

// The order matters: every vector first gets the lone IRET, then the timer, the IRQs 09h to 0Fh
// and INT 23h overwrite theirs.
void RealMemory::power_on() {
    std::fill(bytes_.begin(), bytes_.end(), 0);
    for (int n = 0; n < 256; ++n) write_far(n * 4u, kBiosIretAddress);
    write_far(0x08 * 4u, kBiosTimerAddress);
    for (int n = 0x09; n <= 0x0F; ++n) write_far(n * 4u, kBiosIrqAddress);
    write_far(0x23 * 4u, kDosBreakAddress);
    // Taken last, so that the copy holds the finished table; restore_vectors() and
    // changed_vectors() both go by it.
    for (int n = 0; n < 256; ++n) initial_vectors_[n] = read_far(n * 4u);
}

// Addresses wrap at 1 MiB: FFFF:0010 gives linear 0x100000, masked to 0. The high byte wraps
// separately, so a word at 0xFFFFF takes it from address 0.
uint16_t RealMemory::word(uint16_t segment, uint16_t offset) const {
    const uint32_t linear = ((uint32_t{segment} << 4) + offset) & 0xFFFFF;
    return static_cast<uint16_t>(bytes_[linear] | bytes_[(linear + 1) & 0xFFFFF] << 8);
}

uint32_t RealMemory::read_far(uint32_t linear) const {
    // Offset then segment, both little-endian: the host's own order gives
    // segment:offset in one load.
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t far;
        // A copy, since `linear` need not be aligned for a 32-bit load. Nothing wraps here: all
        // four bytes must lie inside memory.
        std::memcpy(&far, &bytes_[linear], sizeof far);
        return far;
    }
    const uint16_t offset = static_cast<uint16_t>(bytes_[linear] | bytes_[linear + 1] << 8);
    const uint16_t segment = static_cast<uint16_t>(bytes_[linear + 2] | bytes_[linear + 3] << 8);
    return uint32_t{segment} << 16 | offset;
}

void RealMemory::write_far(uint32_t linear, uint32_t far) {
    // Low byte first: F000:FF53 is stored as 53 FF 00 F0, offset before segment.
    for (int i = 0; i < 4; ++i) bytes_[linear + i] = static_cast<uint8_t>(far >> (8 * i));
}

// A handler already known keeps its address; a new one gets the next 0x40-byte step in the
// program's segment, 1000:0100, then 1000:0140.
uint32_t RealMemory::address_of(platform::InterruptHandler handler) {
    for (const auto& [address, known] : handlers_)
        if (known == handler) return address;
    int programs = 0;
    // Handlers registered in other segments do not count, so they leave the program's numbering
    // alone.
    for (const auto& entry : handlers_)
        if ((entry.first >> 16) == kProgramCodeSegment) ++programs;
    const uint32_t address = kProgramCodeSegment << 16 | static_cast<uint32_t>(0x0100 + 0x40 * programs);
    handlers_.push_back({address, handler});
    return address;
}

platform::InterruptHandler RealMemory::handler_at(uint32_t far_address) {
    // A null found_handler_ means nothing is remembered yet. Misses are not remembered, so a
    // handler registered later is still found.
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

// Both ends are included and must lie within 0 to 255.
void RealMemory::restore_vectors(int first, int last) {
    for (int n = first; n <= last; ++n) write_far(n * 4u, initial_vectors_[n]);
}

std::vector<std::pair<uint8_t, uint32_t>> RealMemory::changed_vectors() const {
    std::vector<std::pair<uint8_t, uint32_t>> changed;
    for (int n = 0; n < 256; ++n) {
        const uint32_t now = read_far(n * 4u);
        // Compares values only: a vector changed and then put back is not listed.
        if (now != initial_vectors_[n]) changed.push_back({static_cast<uint8_t>(n), now});
    }
    return changed;
}

}  // namespace machine
