// The questions the board asks every chip on its I/O ports. The board's own
// chips are final, and the board holds them by type, so on the hot paths
// these are plain calls; a chip plugged in later is asked through here.
#pragma once

#include <cstdint>

#include "platform/machine/ground/time.h"

namespace machine {

class Chip {
public:
    virtual ~Chip() = default;
    // `offset` counts from the first port of the chip's range; a read has
    // its side effects.
    virtual uint8_t read(unsigned offset, Time now) = 0;
    virtual void write(unsigned offset, uint8_t value, Time now) = 0;
    // A read at `t` that would change nothing but time, answered without the
    // full read; false when the full read must run.
    virtual bool read_quietly(unsigned /*offset*/, Time /*t*/, uint8_t* /*value*/) { return false; }
    // Brings the chip up to `t`: called at the moment next_event() gave.
    virtual void advance(Time /*t*/) {}
    // The next moment advance() has work, or kNever; asked after every access.
    virtual Time next_event() const { return kNever; }
    // The level of its interrupt request output.
    virtual bool irq_line() const { return false; }
};

}  // namespace machine
