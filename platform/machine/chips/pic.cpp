// The 8259A: initialisation words, masks, EOIs, requests and the acknowledge.
#include "platform/machine/chips/pic.h"

namespace machine {

void Pic::reset() { *this = Pic{}; }

uint8_t Pic::read(unsigned offset) {
    if (offset & 1) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write_slow(unsigned offset, uint8_t value) {
    if (offset & 1) data(value);
    else command(value);
    resolve();
}

void Pic::data(uint8_t value) {
    if (expect_icw2_) {
        vector_base_ = value & 0xF8;
        expect_icw2_ = false;
        expect_icw3_ = needs_icw3_;
        expect_icw4_ = needs_icw4_;
    } else if (expect_icw3_) {
        expect_icw3_ = false;  // cascade wiring: nothing to model on the master
    } else if (expect_icw4_) {
        auto_eoi_ = value & 0x02;
        expect_icw4_ = false;
    } else {
        imr_ = value;
    }
}

void Pic::command(uint8_t value) {
    if (value & 0x10) {  // ICW1
        // Edge detection starts afresh: an input already high must fall and
        // rise again to request, so the remembered levels stay.
        irr_ = isr_ = imr_ = 0;
        read_isr_ = false;
        auto_eoi_ = false;
        needs_icw3_ = !(value & 0x02);
        needs_icw4_ = value & 0x01;
        expect_icw2_ = true;
        expect_icw3_ = expect_icw4_ = false;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) read_isr_ = value & 0x01;
        return;
    }
    // OCW2. Priority stays fixed, so the rotating forms act as plain EOIs.
    const bool eoi = value & 0x20;
    const bool specific = value & 0x40;
    if (!eoi) return;
    if (specific) {
        isr_ &= static_cast<uint8_t>(~(1u << (value & 7)));
    } else {
        isr_ &= static_cast<uint8_t>(isr_ - 1);  // the highest priority in service: the lowest bit set
    }
}

// An edge arms the request, but the input must stay high until INTA: one
// that falls before it is no request any more (the 8259A would answer the
// CPU with a spurious IR7, which the BIOS ignores).
void Pic::set_input(unsigned irq, bool level) {
    const uint8_t bit = static_cast<uint8_t>(1u << (irq & 7));
    if (level && !(input_levels_ & bit)) irr_ |= bit;
    if (!level) irr_ &= static_cast<uint8_t>(~bit);
    if (level) input_levels_ |= bit;
    else input_levels_ &= static_cast<uint8_t>(~bit);
    resolve();
}

uint8_t Pic::imr() const { return imr_; }
uint8_t Pic::irr() const { return irr_; }
uint8_t Pic::isr() const { return isr_; }

}  // namespace machine
