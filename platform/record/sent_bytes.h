// The bytes a transmitter sent, as a terminal at the far end of its TxD line
// would receive them: the frames the line tap reads (see UartFrameReader).
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/ground/time.h"
#include "platform/record/output_file.h"

namespace record {

using machine::Time;

class SentBytes {
public:
    bool open(const std::string& path, std::string* error) { return out_.open(path, error); }
    // A frame whose start bit began at `start`.
    void byte(Time /*start*/, uint8_t value) { out_.put(static_cast<char>(value)); }
    bool finish(std::string* error) { return out_.commit(error); }

private:
    OutputFile out_;
};

}  // namespace record
