// 8250/16450-family UART: THR/RBR, IER, IIR, LCR, MCR, LSR, MSR, SCR and the
// divisor latch. The transmitter holds a real holding register and shift
// register; a frame takes 16 x divisor / 1 843 200 s per bit.
#pragma once

#include <cstdint>

#include "platform/machine/line_side.h"
#include "platform/machine/time.h"

namespace machine {

class Uart {
public:
    void attach(LineSide* line);
    // Power-on state: all registers 0 but LSR 0x60, divisor 0 (used as 65536);
    // reports the output pins to the line side.
    void reset(Time now);

    // offset 0..7; reads have their side effects (MSR read clears the deltas,
    // RBR read clears data ready, IIR read clears a THRE interrupt).
    uint8_t read(unsigned offset, Time now);
    void write(unsigned offset, uint8_t value, Time now);

    // Brings the UART up to time t: TxD bit edges, frame ends, an input change
    // while the modem-status interrupt is armed.
    void advance(Time t);
    // The next moment advance() has work, or kNever.
    Time next_event() const;

    bool interrupt_pin() const;  // INTRPT
    bool irq_line() const;       // INTRPT gated by the OUT2 pin, as on a PC board

    // For the state dump: register values without read side effects.
    uint8_t ier() const;
    uint8_t lcr() const;
    uint8_t mcr() const;
    uint8_t lsr() const;
    uint8_t msr() const;
    uint32_t divisor() const;  // 1..65536
};

}  // namespace machine
