// One run of one instrument in the simulated PC: the bench, the recorders and
// the machine put together from the launcher's settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bench/tlc549.h"
#include "platform/machine/machine.h"
#include "platform/options/output_forms.h"
#include "platform/platform.h"
#include "platform/session/run_options.h"

namespace sim {

struct RunOptions : session::RunOptions {
    std::vector<std::string> lines;  // "dsr=square:1000", "com2.cts=high"
    std::vector<std::string> wires;  // "dtr:dsr", "rts:cts:inv"
    std::string adc;                 // the converter's input, "volts:1.2"; empty: no converter
    // The program's slow-down factor, for the converter's note; none: not one that has one.
    std::optional<bench::Tlc549::SlowDown> slow_down;
    std::string speaker_wav, text_screen, screen_png;
    std::string sent[2];             // the bytes COM1 / COM2 sent
    std::vector<options::ScreenMoment> screen_at;
    const machine::TimingProfile* profile = &machine::default_profile();
    std::shared_ptr<machine::FaultPlan> faults;  // none: no faults
    bool realtime = false;
    bool no_graphics = false;
    // Tests: console bytes go here instead of standard output.
    std::string* console_capture = nullptr;
};

// Launcher errors (a source, wire or file that is wrong):
// status 2 and a one-line *error, before the program starts. Otherwise the
// program's exit code, or 124 with a one-line *note when the run was cut off.
int run_entry(const RunOptions& options, platform::ProgramEntry entry, const std::vector<std::string>& args,
              std::string* error, std::string* note);

}  // namespace sim
