// Real memory (1 MiB) and the interrupt vector table in it as far pointers.
// Handlers are registered at made-up code addresses, so that the table
// reads like a PC's.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace machine {

class RealMemory {
public:
    RealMemory() : bytes_(0x100000, 0) {}

    // Cleared, every vector on the power-on routines, which restore_vectors() goes back to.
    void power_on();

    uint8_t& operator[](uint32_t linear) { return bytes_[linear]; }
    uint8_t operator[](uint32_t linear) const { return bytes_[linear]; }
    uint16_t word(uint16_t segment, uint16_t offset) const;
    uint32_t read_far(uint32_t linear) const;
    void write_far(uint32_t linear, uint32_t far);

    uint32_t address_of(platform::InterruptHandler handler);
    // Entries are only ever added, so the first one found for an address
    // stays the answer: a timer's vector is asked for at every tick.
    platform::InterruptHandler handler_at(uint32_t far_address);
    void register_handler(uint32_t address, platform::InterruptHandler handler) {
        handlers_.push_back({address, handler});
    }
    platform::InterruptHandler vector(uint8_t number) { return handler_at(read_far(number * 4u)); }
    // Puts vectors first..last back as they were at power-on.
    void restore_vectors(int first, int last);
    // Vectors whose far address differs from the one at power-on: (number, segment:offset).
    std::vector<std::pair<uint8_t, uint32_t>> changed_vectors() const;

private:
    std::vector<uint8_t> bytes_;
    std::vector<std::pair<uint32_t, platform::InterruptHandler>> handlers_;
    uint32_t found_address_ = 0;
    platform::InterruptHandler found_handler_ = nullptr;
    std::array<uint32_t, 256> initial_vectors_{};
};

}  // namespace machine
