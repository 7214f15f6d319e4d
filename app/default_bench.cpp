#include "app/default_bench.h"

#include <cctype>
#include <string>

#include "linekit/shell.h"

namespace app {

namespace {

std::string upper_case(std::string_view text) {
    std::string name;
    for (char c : text) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

DefaultBench default_bench(std::string_view program) {
    const std::string name = upper_case(program);

    // Instruments that listen: a 1 kHz square on every input.
    DefaultBench listening{{"cts=square:1000", "dsr=square:1000", "dcd=square:1000"}, {}, {},
                           "a 1 kHz square on CTS, DSR and DCD"};
    // Instruments that drive a line: a loop-back plug, so the output shows on the inputs.
    DefaultBench looped{{}, {"dtr:dsr", "rts:cts", "txd:dcd"}, {}, "a loop-back plug: DTR to DSR, RTS to CTS, TxD to DCD"};

    // The converter instruments: the TLC549 adapter, with a sine for the scope
    // that crosses its first trigger level (5) steeply, so the trace stands
    // still, and a steady voltage for the meters.
    if (name == "ADCTRACE")
        return {{}, {}, "sine:100:1.24:1.24", "the TLC549 adapter, a 100 Hz sine over its whole range, 0 to 2.48 V"};
    if (name == "THERMO") return {{}, {}, "celsius:23.5", "the TLC549 adapter, a sensor at 23.5 degrees"};
    if (name == "VOLTPOLL" || name == "VOLTIRQ") return {{}, {}, "volts:1.5", "the TLC549 adapter at 1.5 V"};

    // A slow square on each line, so the logic scope's traces are easy to read.
    if (name == "DUOTRACE")
        return {{"dsr=square:50", "cts=square:120:25"}, {}, {}, "a 50 Hz square on DSR, 120 Hz of 25 % duty on CTS"};

    if (name == "BITFEED" || name == "WAVETICK" || name == "WAVEBUSY" || name == "WAVEMAX" || name == "WAVEUART" ||
        name == "TEXTLOOP")
        return looped;
    return listening;
}

std::optional<bench::Tlc549::SlowDown> slow_down_of(std::string_view program, const std::vector<std::string>& args) {
    if (upper_case(program) != "ADCTRACE" || args.empty()) return std::nullopt;
    // ADCTRACE takes par2 only when it is the last of exactly two, and stops
    // at once on one it cannot read.
    int32_t factor = 1;
    if (args.size() == 2 && linekit::parse_number(args[1].c_str(), &factor) != 0) return std::nullopt;
    return bench::Tlc549::SlowDown{"ADCTRACE " + args[0], factor, 0};
}

}  // namespace app
