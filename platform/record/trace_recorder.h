// Every port access of a run, one line each: "2000 R 3FE 30" is a read of
// port 0x3FE at 2000 ns that gave 0x30.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/ground/time.h"
#include "platform/record/output_file.h"

namespace record {

using machine::Time;

class TraceRecorder {
public:
    bool open(const std::string& path, std::string* error);
    void access(Time t, bool write, uint16_t port, uint8_t value);
    bool finish(std::string* error);

private:
    OutputFile out_;
};

}  // namespace record
