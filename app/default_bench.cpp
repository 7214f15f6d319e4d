#include "app/default_bench.h"

#include <cctype>
#include <string>

namespace app {

DefaultBench default_bench(std::string_view program) {
    std::string name;
    for (char c : program) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Instruments that listen: a 1 kHz square on every input.
    DefaultBench listening{{"cts=square:1000", "dsr=square:1000", "dcd=square:1000"}, {},
                           "a 1 kHz square on CTS, DSR and DCD"};
    // Instruments that drive a line: a loop-back plug, so the output shows on the inputs.
    DefaultBench looped{{}, {"dtr:dsr", "rts:cts", "txd:dcd"}, "a loop-back plug: DTR to DSR, RTS to CTS, TxD to DCD"};

    if (name == "BITFEED" || name == "WAVETICK" || name == "WAVEBUSY" || name == "WAVEMAX" || name == "WAVEUART" ||
        name == "TEXTLOOP")
        return looped;
    return listening;
}

}  // namespace app
