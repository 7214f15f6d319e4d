// The lines of a port by the names the options and the recordings give them,
// in the order a recording lists them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/machine/chips/line_side.h"

namespace record {

struct OutputLine {
    std::string_view name;
    uint8_t pin;  // kPin bit
};
constexpr OutputLine kOutputs[] = {{"dtr", machine::kPinDtr},
                                    {"rts", machine::kPinRts},
                                    {"out1", machine::kPinOut1},
                                    {"out2", machine::kPinOut2},
                                    {"txd", machine::kPinTxd}};

struct InputLine {
    std::string_view name;
    int input;  // in MSR order: cts 0, dsr 1, ri 2, dcd 3
};
constexpr InputLine kInputs[] = {{"cts", 0}, {"dsr", 1}, {"dcd", 3}, {"ri", 2}};

}  // namespace record
