// 8259A interrupt controller, the PC's master at ports 0x20/0x21: IRR, ISR and
// IMR, edge-triggered inputs, fixed priority (IRQ0 highest), non-specific EOI,
// vectors 08h..0Fh as the BIOS programs them.
#pragma once

#include <cstdint>

#include "platform/machine/chips/chip.h"

namespace machine {

class Pic final : public Chip {
public:
    // As the BIOS leaves it: initialised, vector base 08h, IMR 0xB8.
    void reset();

    uint8_t read(unsigned offset);  // 0: IRR (or ISR after OCW3 0x0B), 1: IMR
    void write(unsigned offset, uint8_t value) {
        // The non-specific EOI every handler ends with, as command() takes it.
        if (!(offset & 1) && value == 0x20) {
            isr_ &= static_cast<uint8_t>(isr_ - 1);
            resolve();
            return;
        }
        write_slow(offset, value);
    }
    // On the board its ports are a chip's like any other; time means nothing to it.
    uint8_t read(unsigned offset, Time) override { return read(offset); }
    void write(unsigned offset, uint8_t value, Time) override { write(offset, value); }

    // The level of input `irq`; a rising edge sets its IRR bit, a fall
    // before the acknowledge clears it again.
    void set_input(unsigned irq, bool level);
    // The input falls and rises again at once: a request, whatever it was.
    void pulse(unsigned irq) {
        const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
        irr_ |= bit;
        input_levels_ |= bit;
        resolve();
    }

    // The IRQ the CPU would be interrupted by now, or -1.
    int pending() const { return pending_; }
    // INTA: the pending request moves from IRR to ISR; returns its vector.
    uint8_t acknowledge() {
        const int irq = pending_;
        // No request left at INTA: the 8259 answers with IR7's vector and sets no ISR bit.
        if (irq < 0) return static_cast<uint8_t>(vector_base_ + 7);
        const uint8_t bit = static_cast<uint8_t>(1u << irq);
        irr_ &= static_cast<uint8_t>(~bit);
        if (auto_eoi_) {
            resolve();
        } else {
            isr_ |= bit;
            pending_ = -1;  // nothing below it in either, so now in service it blocks all there is
        }
        return static_cast<uint8_t>(vector_base_ + irq);
    }

    uint8_t imr() const;
    uint8_t irr() const;
    uint8_t isr() const;

private:
    void write_slow(unsigned offset, uint8_t value);
    void command(uint8_t value);
    void data(uint8_t value);
    // pending() worked out again, after every change of the registers.
    void resolve() {
        // The highest priority that is either requested or in service; in
        // service it blocks itself and everything below.
        const unsigned either = (irr_ & ~imr_) | isr_;
        const int irq = either ? __builtin_ctz(either) : 0;
        pending_ = either == 0 || (isr_ >> irq) & 1 ? -1 : irq;
    }

    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = 0xB8;
    uint8_t vector_base_ = 0x08;
    uint8_t input_levels_ = 0;
    int pending_ = -1;
    bool read_isr_ = false;
    bool auto_eoi_ = false;
    // Initialisation words still expected on offset 1 (ICW2..ICW4).
    bool expect_icw2_ = false, expect_icw3_ = false, expect_icw4_ = false;
    bool needs_icw3_ = false, needs_icw4_ = false;
};

}  // namespace machine
