// What each instrument finds plugged in when the command line names nothing:
// enough for it to show something real straight away.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bench/tlc549.h"

namespace app {

struct DefaultBench {
    std::vector<std::string> lines;
    std::vector<std::string> wires;
    std::string adc;  // the converter's input; empty: no converter
    std::string description;
};

DefaultBench default_bench(std::string_view program);

// For the converter's note: the slow-down factor of a program that has one
// (ADCTRACE), read from its arguments as the program itself reads them.
std::optional<bench::Tlc549::SlowDown> slow_down_of(std::string_view program, const std::vector<std::string>& args);

}  // namespace app
