// 8259A interrupt controller, the PC's master at ports 0x20/0x21: IRR, ISR and
// IMR, edge-triggered inputs, fixed priority (IRQ0 highest), non-specific EOI,
// vectors 08h..0Fh as the BIOS programs them.
#pragma once

#include <cstdint>

namespace machine {

class Pic {
public:
    // As the BIOS leaves it: initialised, vector base 08h, IMR 0xB8.
    void reset();

    uint8_t read(unsigned offset);  // 0: IRR (or ISR after OCW3 0x0B), 1: IMR
    void write(unsigned offset, uint8_t value);

    // The level of input `irq`; a rising edge sets its IRR bit.
    void set_input(unsigned irq, bool level);

    // The IRQ the CPU would be interrupted by now, or -1.
    int pending() const;
    // INTA: the pending request moves from IRR to ISR; returns its vector.
    uint8_t acknowledge();

    uint8_t imr() const;
    uint8_t irr() const;
    uint8_t isr() const;
};

}  // namespace machine
