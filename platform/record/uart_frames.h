// Reads bytes back from a TxD line's edges, as a receiver at the far end
// would: each frame sampled at the middle of its bits, at the format in
// force when its start bit began. A frame whose stop bit reads space (a
// framing error, a break) gives a 0 byte, as a raw Linux terminal does, and
// the next frame starts only after a mark. Shared by `--sent` and by the
// pictures that write a frame's bytes under it.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/machine/ground/time.h"

namespace record {

using machine::Time;

struct UartFormat {
    // Half a bit as an exact fraction of picoseconds.
    Time half_bit_numerator = 65536 * Time{39'062'500};
    Time half_bit_denominator = 9;
    int data_bits = 8;
    bool parity = false;

    // From the divisor latch (0 for 65 536) and the LCR's format bits.
    static UartFormat from_registers(uint32_t divisor, uint8_t lcr);
    // 8N1 at `baud` bit/s.
    static UartFormat eight_n_one(uint32_t baud);
};

class UartFrameReader {
public:
    // Called for each frame read: the moment of its start bit and its byte.
    using Sink = std::function<void(Time start, uint8_t byte)>;
    explicit UartFrameReader(Sink sink) : sink_(std::move(sink)) {}

    // The format of the frames that start from now on.
    void set_format(const UartFormat& format) { format_ = format; }
    // TxD after a change at t: true for mark (idle), false for space.
    void txd(Time t, bool mark);
    // Reads what the line held up to `end`.
    void finish(Time end) { sample_until(end + 1); }
    // Reads what the line held before t; true when no frame is being read
    // and none waits for the line to mark.
    bool idle_until(Time t) {
        sample_until(t);
        return !in_frame_ && !waiting_for_mark_;
    }

private:
    void sample_until(Time t);
    Time sample_time(int bit) const;

    Sink sink_;
    UartFormat format_;
    UartFormat frame_format_;
    bool mark_ = true;
    Time last_ = 0;
    bool in_frame_ = false;
    bool waiting_for_mark_ = false;
    Time frame_start_ = 0;
    int next_bit_ = 0;  // 1..data_bits: data, then parity, then the stop bit
    uint8_t byte_ = 0;
};

}  // namespace record
