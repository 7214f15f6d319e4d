// One run of one instrument in the simulated PC: the bench, the recorders and
// the machine put together from the launcher's settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/machine/ground/time.h"
#include "platform/platform.h"

namespace sim {

struct RunOptions {
    std::vector<std::string> lines;  // "dsr=square:1000", "com2.cts=high"
    std::vector<std::string> wires;  // "dtr:dsr", "rts:cts:inv"
    std::string adc;                 // the converter's input, "volts:1.2"; empty: no converter
    std::string keys;                // the key script
    std::optional<machine::Time> until;
    std::string record_vcd, speaker_wav, trace, text_screen, state_json, screen_png;
    std::string sent[2];             // the bytes COM1 / COM2 sent
    std::vector<std::string> screen_at;  // "2s=frame.png": the screen at that machine time
    std::string profile = "486";
    std::string drive = ".";
    uint32_t time_of_day = 12 * 3600;
    std::vector<std::string> faults;
    bool realtime = false;
    bool no_graphics = false;
    // Tests: console bytes go here instead of standard output.
    std::string* console_capture = nullptr;
};

// Launcher errors (a source, wire, key script, fault or file that is wrong):
// status 2 and a one-line *error, before the program starts. Otherwise the
// program's exit code, or 124 with a one-line *note when the run was cut off.
int run_entry(const RunOptions& options, platform::ProgramEntry entry, const std::vector<std::string>& args,
              std::string* error, std::string* note);

}  // namespace sim
