// The options the commands share, and the forms they take, read by CLI11
// straight into the session's own settings: each value is parsed once, where
// it is read, and one that does not take its form is refused in our words.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/command_line.h"
#include "platform/machine/machine.h"
#include "platform/machine/program_registry.h"
#include "platform/options/output_forms.h"
#include "platform/platform.h"

namespace app {

CLI::Option* add_until(CLI::App* command, std::optional<machine::Time>* until, const std::string& help);
CLI::Option* add_time_of_day(CLI::App* command, uint32_t* seconds, const std::string& help);
CLI::Option* add_key_script(CLI::App* command, std::vector<machine::ScheduledKey>* keys, const std::string& help);
// --record F.vcd or F.sr, --speaker F.wav: another extension is refused
// (a name with none, such as /dev/null, takes the first form).
CLI::Option* add_record(CLI::App* command, std::string* path, const std::string& help);
CLI::Option* add_speaker(CLI::App* command, std::string* path, const std::string& help);
// --readings F.csv or F.jsonl.
CLI::Option* add_readings(CLI::App* command, std::string* path, const std::string& help);
// --sent, --received: [com1=|com2=]F, once for each port.
CLI::Option* add_port_files(CLI::App* command, const std::string& name, std::string (*paths)[2],
                            const std::string& help);
// --line L=SRC, repeatable, but one source for each port's line.
CLI::Option* add_line_sources(CLI::App* command, std::vector<std::string>* lines, const std::string& help);
CLI::Option* add_screen_moments(CLI::App* command, std::vector<options::ScreenMoment>* moments,
                                const std::string& help);
CLI::Option* add_profile(CLI::App* command, const machine::TimingProfile** profile, const std::string& help);
CLI::Option* add_faults(CLI::App* command, std::shared_ptr<machine::FaultPlan>* faults, const std::string& help);

// measure's and plot's --from T and --to T: the window of a recording, as
// typed (for plot's caption) and as read.
struct Window {
    std::string from_text, to_text;
    machine::Time from = 0, to = machine::kNever;  // kNever: the recording's last timestamp
};
void add_window(CLI::App* command, Window* window);

// A prefix command's PROGRAM and its ARGS; 0, or the launcher error's status.
int take_program(const CLI::App& command, const machine::ProgramInfo** program, std::vector<std::string>* args);

}  // namespace app
