// What the frequency-meter scenario tests share: the command line of a run
// and the readings taken apart from the console bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_linelab.h"

namespace freqmeter_test {

using linelab_test::LinelabRun;
using linelab_test::PortAccess;

constexpr const char* kSixBackspaces = "\b\b\b\b\b\b";

// "linelab sim --bare --trace trace.txt --state state.json OPTIONS PROGRAM ARGS".
inline std::vector<std::string> command(const std::vector<std::string>& options, const std::string& program,
                                        const std::vector<std::string>& args) {
    std::vector<std::string> line{"sim", "--bare", "--trace", "trace.txt", "--state", "state.json"};
    line.insert(line.end(), options.begin(), options.end());
    line.push_back(program);
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

// The readings after `caption`: each a number right-aligned in 6 columns
// (wider when it needs more) and six backspaces. A field that breaks that
// pattern fails the test. `tail` gets what follows the last reading.
inline std::vector<int64_t> readings(const std::string& out, const std::string& caption, std::string* tail = nullptr) {
    std::vector<int64_t> values;
    std::size_t at = out.find(caption);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no caption '" << caption << "' in the output";
        return values;
    }
    at += caption.size();
    for (;;) {
        std::size_t end = out.find(kSixBackspaces, at);
        if (end == std::string::npos) break;
        std::string field = out.substr(at, end - at);
        std::size_t digits = field.find_first_not_of(' ');
        bool well_formed = field.size() >= 6 && digits != std::string::npos &&
                           field.find_first_not_of("-0123456789", digits) == std::string::npos &&
                           (field.size() == 6 || digits == 0);
        if (!well_formed) {
            ADD_FAILURE() << "not a reading: '" << field << "'";
            break;
        }
        values.push_back(std::stoll(field.substr(digits)));
        at = end + 6;
    }
    if (tail) *tail = out.substr(at);
    return values;
}

// The accesses to channel 0's control port: the restarts and latches of the
// stopwatches, in order.
inline std::vector<PortAccess> timer_control_writes(const std::vector<PortAccess>& trace) {
    return linelab_test::accesses_to(trace, 0x43, linelab_test::Access::write);
}

}  // namespace freqmeter_test
