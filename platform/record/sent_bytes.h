// The bytes a transmitter sent, as a terminal at the far end of its TxD line
// would receive them (see UartFrameReader), at the speed and format the
// program set, followed through its writes to the divisor latch and LCR.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/ground/time.h"
#include "platform/record/output_file.h"
#include "platform/record/uart_frames.h"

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
    OutputFile out_;
    uint8_t lcr_ = 0, dll_ = 0, dlm_ = 0;
    UartFrameReader frames_{[this](Time, uint8_t byte) { out_.put(static_cast<char>(byte)); }};
};

}  // namespace record
