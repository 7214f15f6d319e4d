// linelab plot: pictures of a recording (a timing diagram) or of a CSV of
// readings or of a sweep, as PNG or SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/session_options.h"

namespace app {

struct PlotRequest {
    std::string input;                 // F.vcd, or F.csv
    std::vector<std::string> signals;  // the lines to draw, in order; none for every one that changes
    std::string output;
    Window window;
    std::string uart;         // SIGNAL:BAUD as typed, for the caption
    std::string uart_signal;  // and as read
    uint32_t baud = 0;
};

// Adds the subcommand to the launcher, filling `request` when it is parsed.
CLI::App* add_plot_command(CLI::App& launcher, PlotRequest& request);

// Draws the picture; 0, or 2 with a message on standard error and no file written.
int run_plot(const PlotRequest& request);

}  // namespace app
