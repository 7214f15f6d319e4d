// The bytes a transmitter sent, as a terminal at the far end of its TxD line
// would receive them: each frame is read back from the line's edges at the
// middle of its bits, at the speed and format the program set (followed
// through its writes to the divisor latch and LCR). A frame whose stop bit
// reads space (a framing error, a break) comes out as a 0 byte, as a raw
// Linux terminal gives it, and the next frame starts only after a mark.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/chips/time.h"
#include "platform/record/output_file.h"

namespace record {

using machine::Time;

class SentBytes {
public:
    bool open(const std::string& path, std::string* error);
    // A program's write to the port's register at `offset` (0..7) from its base.
    void register_written(int offset, uint8_t value);
    // TxD after a change at t: true for mark (idle), false for space.
    void txd(Time t, bool mark);
    bool finish(Time end, std::string* error);

private:
    void sample_until(Time t);
    Time sample_time(int bit) const;

    OutputFile out_;
    uint8_t lcr_ = 0, dll_ = 0, dlm_ = 0;
    bool mark_ = true;
    Time last_ = 0;
    bool in_frame_ = false;
    bool waiting_for_mark_ = false;
    Time frame_start_ = 0;
    uint32_t divisor_ = 65536;  // of the frame being read
    int data_bits_ = 5;
    bool parity_ = false;
    int next_bit_ = 0;  // 1..data_bits_: data, then parity, then the stop bit
    uint8_t byte_ = 0;
};

}  // namespace record
