// What each instrument finds plugged in when the command line names nothing:
// enough for it to show something real straight away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct DefaultBench {
    std::vector<std::string> lines;
    std::vector<std::string> wires;
    std::string adc;  // the converter's input; empty: no converter
    std::string description;
};

DefaultBench default_bench(std::string_view program);

}  // namespace app
