// linelab measure: the frequency and duty of one line of a recorded VCD.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace app {

struct MeasureRequest {
    std::string vcd_path;
    std::string signal;
    std::string from, to;  // durations as typed; empty for the file's start and end
};

// Adds the subcommand to the launcher, filling `request` when it is parsed.
CLI::App* add_measure_command(CLI::App& launcher, MeasureRequest& request);

// Prints one line for the signal; 0, or 2 with a message on standard error.
int run_measure(const MeasureRequest& request);

}  // namespace app
