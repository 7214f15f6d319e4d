// linelab help [COMMAND|PROGRAM]: a command's --help, or an instrument's
// usage screen (what it prints with no arguments) and its README section.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace app {

struct HelpRequest {
    std::string topic;
};

void add_help_command(CLI::App& launcher, HelpRequest& request);
int run_help(const CLI::App& launcher, const HelpRequest& request);

}  // namespace app
