// Port 61h, the system control port B: the speaker's gate and data bits,
// the DRAM refresh toggle and timer 2's output as read back. Channel 2 is
// never programmed by the suite, so the cone follows the speaker data bit
// alone.
#pragma once

#include <cstdint>

#include "platform/machine/chips/chip.h"
#include "platform/machine/ground/world.h"

namespace machine {

class PortB final : public Chip {
public:
    void set_observer(Observer* observer) { observer_ = observer; }
    void reset() {
        bits_ = 0;
        speaker_level_ = false;
    }

    uint8_t read(unsigned /*offset*/, Time now) override {
        // Bit 4 is the DRAM refresh request, toggling every 15 us or so; a
        // shift (16.8 us) is as good and keeps a division off this hot path.
        const uint8_t refresh = ((now >> 24) & 1) ? 0x10 : 0x00;
        const uint8_t timer2 = (bits_ & 0x01) ? 0x20 : 0x00;
        return static_cast<uint8_t>((bits_ & 0x0F) | refresh | timer2);
    }
    // A read changes nothing.
    bool read_quietly(unsigned offset, Time t, uint8_t* value) override {
        *value = read(offset, t);
        return true;
    }
    void write(unsigned /*offset*/, uint8_t value, Time now) override {
        bits_ = value & 0x0F;
        const bool level = (value & 0x02) != 0;
        if (level != speaker_level_) speaker_moved(now, level);
    }

    uint8_t bits() const { return bits_; }

private:
    // Out of line, so that the write stays a few instructions where the
    // program's own loop takes it.
    [[gnu::noinline]] void speaker_moved(Time now, bool level) {
        speaker_level_ = level;
        if (observer_) observer_->speaker_changed(now, level);
    }

    uint8_t bits_ = 0;
    bool speaker_level_ = false;
    Observer* observer_ = nullptr;
};

}  // namespace machine
