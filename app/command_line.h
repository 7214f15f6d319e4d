// The launcher's command line read as a Unix command's is: options before the
// operands, `--` ending them, and a wrong line told in one line of our own
// that names what is wrong and where the help is. The commands and options
// are the ones defined on the CLI11 app; only its parsing of a line already
// found good, and its help layout, are left to it.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace app {

// The help's layout: "Usage: linelab sim [OPTIONS] PROGRAM [ARGS...]", our
// own words for the headings. Set on the launcher before its commands.
void use_launcher_help(CLI::App& launcher);
// Lists them under "Commands"; once they are all added.
void name_the_commands(CLI::App& launcher);

struct CheckedLine {
    enum Outcome { parse, help, version, refused } outcome = refused;
    std::vector<std::string> args;  // parse: the line for CLI11, in order, every value as --name=VALUE
    const CLI::App* help_of = nullptr;  // help: the command whose help was asked for
    bool help_all = false;
    std::string error;  // refused: one line
};

// `args` are argv[1..]. PROGRAM and what follows it are never looked at.
CheckedLine check_command_line(const CLI::App& launcher, const std::vector<std::string>& args);

}  // namespace app
