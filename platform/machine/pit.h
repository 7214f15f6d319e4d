// 8254 programmable interval timer, channel 0 (ports 0x40..0x43), fed with
// 1 193 182 Hz. Nothing counts per clock: the count and the output are closed
// forms of the PIT clocks elapsed since the count was loaded.
#pragma once

#include <cstdint>

#include "platform/machine/time.h"

namespace machine {

class Pit {
public:
    static constexpr uint64_t kClockHz = 1'193'182;

    // As the BIOS leaves it: channel 0 in mode 3, count 65536, counting from `now`.
    void reset(Time now);

    // offset 0..3 = ports 0x40..0x43. Channels 1 and 2 accept writes and read 0xFF.
    uint8_t read(unsigned offset, Time now);
    void write(unsigned offset, uint8_t value, Time now);

    // The first rising edge of OUT0 (the IRQ0 request) strictly after `after`;
    // kNever while the channel waits for its count.
    Time next_irq_edge(Time after) const;

    bool output(Time now) const;
    uint16_t current_count(Time now) const;  // 65536 reads as 0
    int mode() const;                        // 0..5
    uint32_t divisor() const;                // the count in force, 1..65536
};

}  // namespace machine
