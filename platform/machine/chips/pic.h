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

    // The level of input `irq`; a rising edge sets its IRR bit, a fall
    // before the acknowledge clears it again.
    void set_input(unsigned irq, bool level);

    // The IRQ the CPU would be interrupted by now, or -1.
    int pending() const;
    // INTA: the pending request moves from IRR to ISR; returns its vector.
    uint8_t acknowledge();

    uint8_t imr() const;
    uint8_t irr() const;
    uint8_t isr() const;

private:
    void command(uint8_t value);

    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = 0xB8;
    uint8_t vector_base_ = 0x08;
    uint8_t input_levels_ = 0;
    bool read_isr_ = false;
    bool auto_eoi_ = false;
    // Initialisation words still expected on offset 1 (ICW2..ICW4).
    bool expect_icw2_ = false, expect_icw3_ = false, expect_icw4_ = false;
    bool needs_icw3_ = false, needs_icw4_ = false;
};

}  // namespace machine
