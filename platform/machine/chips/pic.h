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
    void write(unsigned offset, uint8_t value) {
        // The non-specific EOI every handler ends with, as command() takes it.
        if (!(offset & 1) && value == 0x20) {
            isr_ &= static_cast<uint8_t>(isr_ - 1);
            return;
        }
        write_slow(offset, value);
    }

    // The level of input `irq`; a rising edge sets its IRR bit, a fall
    // before the acknowledge clears it again.
    void set_input(unsigned irq, bool level);
    // The input falls and rises again at once: a request, whatever it was.
    void pulse(unsigned irq) {
        const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
        irr_ |= bit;
        input_levels_ |= bit;
    }

    // The IRQ the CPU would be interrupted by now, or -1.
    int pending() const {
        // The highest priority that is either requested or in service; in
        // service it blocks itself and everything below.
        const unsigned either = (irr_ & ~imr_) | isr_;
        if (either == 0) return -1;
        const int irq = __builtin_ctz(either);
        return (isr_ >> irq) & 1 ? -1 : irq;
    }
    // INTA: the pending request moves from IRR to ISR; returns its vector.
    uint8_t acknowledge() {
        bool pending_after;
        return acknowledge(&pending_after);
    }
    // The same, and whether a request would interrupt again at once
    // (pending() >= 0), without working it out where it cannot.
    uint8_t acknowledge(bool* pending_after) {
        const int irq = pending();
        // No request left at INTA: the 8259 answers with IR7's vector and sets no ISR bit.
        if (irq < 0) {
            *pending_after = false;
            return static_cast<uint8_t>(vector_base_ + 7);
        }
        const uint8_t bit = static_cast<uint8_t>(1u << irq);
        irr_ &= static_cast<uint8_t>(~bit);
        if (auto_eoi_) {
            *pending_after = pending() >= 0;
        } else {
            isr_ |= bit;  // nothing below it in either, so it blocks all there is
            *pending_after = false;
        }
        return static_cast<uint8_t>(vector_base_ + irq);
    }

    uint8_t imr() const;
    uint8_t irr() const;
    uint8_t isr() const;

private:
    void write_slow(unsigned offset, uint8_t value);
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
