// The launcher's command line read as a Unix command's: options before the
// operands, `--` ending them, and a wrong line told in one line of our own
// that names what is wrong and where the help is. CLI11 reads the line; the
// rules it does not know are set on its options, and its errors are told
// again in our words from what it parsed.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace app {

// A line refused: the whole one-line message.
class FormError : public CLI::ParseError {
public:
    explicit FormError(std::string message)
        : CLI::ParseError("FormError", std::move(message), CLI::ExitCodes::ValidationError) {}
};

// The help's layout: "Usage: linelab sim [OPTIONS] PROGRAM [ARGS...]", our
// own words for the headings. Set on the launcher before its commands.
void use_launcher_help(CLI::App& launcher);

// Once every command is added: lists them under "Commands" and sets the
// rules below on every option. A command added as a prefix command runs a
// program: PROGRAM and everything after it are the program's.
void finish_commands(CLI::App& launcher);

struct ReadLine {
    enum Outcome { parsed, help, version, refused } outcome = refused;
    const CLI::App* help_of = nullptr;  // help: the command whose help was asked for
    bool help_all = false;
    std::string error;  // refused: one line
};

// `args` are argv[1..]; the commands' requests are filled as it is read.
ReadLine read_command_line(CLI::App& launcher, std::vector<std::string> args);

// PROGRAM and its ARGS as typed; empty when no PROGRAM was given.
std::vector<std::string> program_words(const CLI::App& command);

}  // namespace app
