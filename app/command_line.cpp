#include "app/command_line.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace app {

namespace {

// "linelab sim" for the sim command, "linelab" for the launcher itself.
std::string command_name(const CLI::App* command) {
    if (command->get_parent() == nullptr) return "linelab";
    return command_name(command->get_parent()) + " " + command->get_name();
}

std::vector<const CLI::Option*> positionals(const CLI::App* command) {
    return command->get_options([](const CLI::Option* o) { return o->get_positional(); });
}

class LauncherHelp : public CLI::Formatter {
public:
    LauncherHelp() {
        label("Positionals", "Operands");
        label("REQUIRED", "");
    }

    // An operand by what it stands for alone: "F.vcd", not "vcd F.vcd".
    std::string make_option_name(const CLI::Option* option, bool is_positional) const override {
        return is_positional ? option->get_type_name() : CLI::Formatter::make_option_name(option, false);
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_positional() ? "" : CLI::Formatter::make_option_opts(option);
    }

    std::string make_usage(const CLI::App* command, std::string) const override {
        std::string usage = "Usage: " + command_name(command);
        if (command->get_parent() == nullptr) return usage + " [--help | --version] COMMAND [ARGS...]\n";
        auto own = [](const CLI::Option* o) {
            return o->nonpositional() && o->get_name() != "--help" && o->get_name() != "--help-all";
        };
        if (!command->get_options(own).empty()) usage += " [OPTIONS]";
        if (command->get_prefix_command()) usage += " PROGRAM [ARGS...]";
        for (const CLI::Option* p : positionals(command)) usage += " " + p->get_type_name();
        return usage + "\n";
    }
};

bool whole_number(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    std::strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

// A word the command would take for one of its options (or its help).
bool is_option_of(const CLI::App* command, const std::string& word) {
    if (word.rfind("--", 0) != 0) return false;
    const CLI::Option* option = command->get_option_no_throw(word.substr(0, word.find('=')));
    return option != nullptr && !option->get_positional();
}

}  // namespace

void use_launcher_help(CLI::App& launcher) { launcher.formatter(std::make_shared<LauncherHelp>()); }

void name_the_commands(CLI::App& launcher) {
    for (CLI::App* command : launcher.get_subcommands([](CLI::App*) { return true; })) command->group("Commands");
}

CheckedLine check_command_line(const CLI::App& launcher, const std::vector<std::string>& args) {
    CheckedLine line;
    auto refuse = [&](const CLI::App* command, const std::string& what, bool hint = true) {
        line.outcome = CheckedLine::refused;
        line.error = command_name(command) + ": " + what;
        if (hint) line.error += "; try '" + command_name(command) + " --help'";
        return line;
    };
    auto asks_help = [&](const std::string& arg, const CLI::App* command) {
        if (arg != "-h" && arg != "--help" && arg != "--help-all") return false;
        line.outcome = CheckedLine::help;
        line.help_of = command;
        line.help_all = arg == "--help-all";
        return true;
    };

    std::size_t at = 0;
    for (; at < args.size() && args[at].size() > 1 && args[at][0] == '-'; ++at) {
        if (args[at] == "--") {
            ++at;
            break;
        }
        bool answered = asks_help(args[at], &launcher);
        if (!answered && args[at] == "--version") {
            line.outcome = CheckedLine::version;
            answered = true;
        }
        if (answered) {
            if (at + 1 < args.size()) return refuse(&launcher, "unexpected argument '" + args[at + 1] + "'");
            return line;
        }
        return refuse(&launcher, "unknown option '" + args[at] + "'");
    }
    if (at == args.size()) return refuse(&launcher, "no command given");
    auto found = launcher.get_subcommands([&](const CLI::App* c) { return c->get_name() == args[at]; });
    if (found.empty()) return refuse(&launcher, "unknown command '" + args[at] + "'");
    const CLI::App* command = found.front();
    line.args.push_back(args[at]);

    const std::vector<const CLI::Option*> operands = positionals(command);
    std::vector<std::string> values, operands_given, program;
    std::map<const CLI::Option*, int> given;
    bool options_ended = false;
    for (++at; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && arg.size() > 1 && arg[0] == '-') {
            if (asks_help(arg, command)) return line;
            std::string name = arg, value;
            std::size_t equals = arg.find('=');
            bool has_value = arg.rfind("--", 0) == 0 && equals != std::string::npos;
            if (has_value) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
            const CLI::Option* option = command->get_option_no_throw(name);
            if (option == nullptr || option->get_positional()) return refuse(command, "unknown option '" + name + "'");
            if (option->get_expected_max() == 0) {  // a flag
                if (has_value) return refuse(command, name + " takes no value: '" + arg + "'", false);
                if (given[option]++ == 0) values.push_back(name);
                continue;
            }
            if (!has_value) {
                // Never the next option's name for a value: "--trace --until 1s" lacks the trace's.
                if (at + 1 == args.size() || is_option_of(command, args[at + 1]))
                    return refuse(command, name + " needs a value (" + option->get_type_name() + ")");
                value = args[++at];
            }
            if (value.empty())
                return refuse(command, name + " takes " + option->get_type_name() + ", not an empty value", false);
            if (option->get_items_expected_max() <= 1 && given[option]++ > 0)
                return refuse(command, name + " is given twice (it takes one " + option->get_type_name() + ")", false);
            const std::string& type = option->get_type_name();
            if ((type == "N" || type == "INT") && !whole_number(value))
                return refuse(command, name + " takes a whole number: '" + value + "'", false);
            // One word, so that CLI11 never takes a value for an option.
            values.push_back(option->get_name() + "=" + value);
            continue;
        }
        if (command->get_prefix_command()) {
            // PROGRAM: it and everything after it are the instrument's.
            if (arg[0] == '-') return refuse(command, "unknown program '" + arg + "' (see 'linelab list')", false);
            program.assign(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
            break;
        }
        if (operands_given.size() == operands.size()) return refuse(command, "unexpected argument '" + arg + "'");
        operands_given.push_back(arg);
    }
    for (std::size_t i = operands_given.size(); i < operands.size(); ++i)
        if (operands[i]->get_required()) return refuse(command, "missing " + operands[i]->get_type_name());
    line.args.insert(line.args.end(), values.begin(), values.end());
    // After "--" CLI11 takes every word as an operand, even "-x.vcd".
    if (!operands_given.empty()) line.args.push_back("--");
    line.args.insert(line.args.end(), operands_given.begin(), operands_given.end());
    line.args.insert(line.args.end(), program.begin(), program.end());
    line.outcome = CheckedLine::parse;
    return line;
}

}  // namespace app
