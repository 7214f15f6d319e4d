// linelab measure: the frequency and duty of one line of a recorded VCD.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "app/session_options.h"

namespace app {

struct MeasureRequest {
    std::string vcd_path;
    std::string signal;
    Window window;
};

// Adds the subcommand to the launcher, filling `request` when it is parsed.
CLI::App* add_measure_command(CLI::App& launcher, MeasureRequest& request);

// Prints one line for the signal; 0, or 2 with a message on standard error.
int run_measure(const MeasureRequest& request);

}  // namespace app
