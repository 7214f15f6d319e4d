#include "app/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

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
    // The operands that have words of their own: not PROGRAM and ARGS, whose
    // place the usage line shows.
    std::string make_positionals(const CLI::App* command) const override {
        auto described = command->get_options(
            [](const CLI::Option* o) { return o->get_positional() && !o->get_description().empty(); });
        return described.empty() ? "" : make_group(get_label("Positionals"), true, described);
    }

    std::string make_usage(const CLI::App* command, std::string) const override {
        std::string usage = "Usage: " + command_name(command);
        if (command->get_parent() == nullptr) return usage + " [--help | --version] COMMAND [ARGS...]\n";
        auto own = [](const CLI::Option* o) {
            return o->nonpositional() && o->get_name() != "--help" && o->get_name() != "--help-all";
        };
        if (!command->get_options(own).empty()) usage += " [OPTIONS]";
        for (const CLI::Option* p : positionals(command))
            if (!p->get_type_name().empty()) usage += " " + p->get_type_name();
        return usage + "\n";
    }
};

// CLI11 2.1.2 reads "--trace=" as "--trace" and takes the next word for its
// value. No word of argv holds a NUL, so an '=' with nothing after it is
// marked with one before CLI11 reads the line, and every option reads the
// mark back as the empty value it was.
constexpr char kEmptyMark = '\0';

void mark_empty_value(std::string& word) {
    if (word.starts_with("--") && word.find('=') == word.size() - 1) word += kEmptyMark;
}

std::string unmarked(std::string word) {
    if (!word.empty() && word.back() == kEmptyMark) word.pop_back();
    return word;
}

// An operand of many words takes each as it is ("[a,b]" is not split) and
// is never full, so a `--` after it is still its command's: CLI11 hands a
// `--` that comes once the operands are all filled back to the launcher.
constexpr int kEveryWord = 1 << 28;

void take_every_word(CLI::Option* operand) {
    operand->expected(kEveryWord)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

const char* const kProgram = "PROGRAM";
const char* const kProgramArgs = "ARGS";
// The words past a command's operands, refused once the line is read.
const char* const kExtraOperands = "extra-operands";

// PROGRAM and what follows it are the program's, `--` and options too.
// CLI11's prefix mode would hand a `--` before PROGRAM back to the launcher.
void take_program_operands(CLI::App* command) {
    command->prefix_command(false);
    command->positionals_at_end();
    command->add_option(kProgram)->type_name(kProgram);
    take_every_word(command->add_option(kProgramArgs)->type_name("[ARGS...]"));
}

FormError refusal(const CLI::App* command, const std::string& what, bool hint = true) {
    std::string line = command_name(command) + ": " + what;
    if (hint) line += "; try '" + command_name(command) + " --help'";
    return FormError(line);
}

bool whole_number(const std::string& text) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll stops at the first character it cannot use: "12x" leaves end at 'x' and fails, and
    // "-" converts nothing and leaves end at its start. A leading sign is accepted.
    std::strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

// A word the command would take for one of its options (or its help).
bool names_an_option(const CLI::App& command, const std::string& word) {
    if (!word.starts_with("--")) return false;
    const CLI::Option* option = command.get_option_no_throw(word.substr(0, word.find('=')));
    return option != nullptr && !option->get_positional();
}

// An option's value: never empty, never the next option, once unless the
// option repeats, and a whole number where the option counts.
void check_value(const CLI::App* command, const CLI::Option* option, const std::string& value) {
    const std::string name = option->get_name(), type = option->get_type_name();
    if (value.empty()) throw refusal(command, name + " takes " + type + ", not an empty value", false);
    if (names_an_option(*command, value)) throw refusal(command, name + " needs a value (" + type + ")");
    if (option->get_items_expected_max() <= 1 && option->count() > 1)
        throw refusal(command, name + " is given twice (it takes one " + type + ")", false);
    if ((type == "N" || type == "INT") && !whole_number(value))
        throw refusal(command, name + " takes a whole number: '" + value + "'", false);
}

// CLI11 gives a flag "true", or what follows its '='.
void check_flag(const CLI::App* command, const CLI::Option* option, const std::string& value) {
    const std::string name = option->get_name();
    if (value != "true") throw refusal(command, name + " takes no value: '" + name + "=" + value + "'", false);
}

void set_rules(CLI::App* command) {
    if (command->get_prefix_command()) take_program_operands(command);
    if (command->get_parent() != nullptr && !command->get_option_no_throw(kProgram))
        take_every_word(command->add_option(kExtraOperands)->type_name(""));
    for (CLI::Option* option : command->get_options()) {
        option->transform(unmarked);
        if (option->get_positional()) {
            if (option->get_items_expected_max() > 1) take_every_word(option);
            continue;
        }
        auto rule = option->get_expected_max() == 0 ? check_flag : check_value;
        option->check([command, option, rule](const std::string& value) {
            rule(command, option, value);
            return std::string();
        });
        // A command's help is given where it is asked for: what follows is not read.
        bool help = option == command->get_help_ptr(), help_all = option == command->get_help_all_ptr();
        if (command->get_parent() != nullptr && (help || help_all))
            option->trigger_on_parse()->check([help_all](const std::string&) -> std::string {
                if (help_all) throw CLI::CallForAllHelp();
                throw CLI::CallForHelp();
            });
    }
}

CLI::App* parsed_command(CLI::App& launcher) {
    auto parsed = launcher.get_subcommands([](CLI::App* c) { return c->count() > 0; });
    return parsed.empty() ? nullptr : parsed.front();
}

struct LeftWord {
    std::string word;
    bool operand;  // after `--`, or not an option's form
};

// The first word CLI11 found no place for.
std::optional<LeftWord> first_left_word(const CLI::App& app) {
    bool ended = false;
    for (const std::string& word : app.remaining()) {
        if (word == "--" && !ended) {
            ended = true;
            continue;
        }
        std::string w = unmarked(word);
        return LeftWord{w, ended || w.size() < 2 || w[0] != '-'};
    }
    return std::nullopt;
}

std::string unknown_option(const CLI::App* command, const std::string& word) {
    std::string name = word.starts_with("--") ? word.substr(0, word.find('=')) : word;
    return refusal(command, "unknown option '" + name + "'").what();
}

std::string unexpected(const CLI::App* command, const std::string& word) {
    return refusal(command, "unexpected argument '" + word + "'").what();
}

bool asked_launcher(const CLI::App& launcher) {
    return !launcher.parse_order().empty();  // its only options: --help, --help-all and --version
}

// What the line holds that no one takes, first the launcher's and then the
// command's, in the order they are typed; "" for none.
std::string left_over(CLI::App& launcher) {
    CLI::App* command = parsed_command(launcher);
    if (std::optional<LeftWord> left = first_left_word(launcher)) {
        if (asked_launcher(launcher)) return unexpected(&launcher, left->word);
        if (left->operand) return refusal(&launcher, "unknown command '" + left->word + "'").what();
        return unknown_option(&launcher, left->word);
    }
    // --help and --version take nothing after them, not even a command.
    if (launcher.parse_order().size() > 1) return unexpected(&launcher, launcher.parse_order()[1]->get_name());
    if (command == nullptr) return "";
    if (asked_launcher(launcher)) return unexpected(&launcher, command->get_name());
    if (std::optional<LeftWord> left = first_left_word(*command))
        return left->operand ? unexpected(command, left->word) : unknown_option(command, left->word);
    if (const CLI::Option* extra = command->get_option_no_throw(kExtraOperands); extra && extra->count() > 0)
        return unexpected(command, unmarked(extra->results().front()));
    return "";
}

// CLI11's own error, in our words.
std::string told(CLI::App& launcher, const CLI::ParseError& error) {
    if (dynamic_cast<const FormError*>(&error)) return error.what();
    const CLI::App* command = parsed_command(launcher);
    if (command == nullptr) command = &launcher;
    if (dynamic_cast<const CLI::RequiredError*>(&error))
        for (const CLI::Option* operand : positionals(command))
            if (operand->get_required() && operand->count() == 0)
                return refusal(command, "missing " + operand->get_type_name()).what();
    // An option with no word left for its value: CLI11 names it first.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
        for (const CLI::Option* option : command->get_options())
            if (std::string(error.what()).starts_with(option->get_name() + ":"))
                return refusal(command, option->get_name() + " needs a value (" + option->get_type_name() + ")").what();
    return "linelab: this command line cannot be read; try 'linelab --help'";
}

}  // namespace

void use_launcher_help(CLI::App& launcher) { launcher.formatter(std::make_shared<LauncherHelp>()); }

void finish_commands(CLI::App& launcher) {
    launcher.require_subcommand(0, 1);  // the words after a command are never another command
    set_rules(&launcher);
    for (CLI::App* command : launcher.get_subcommands([](CLI::App*) { return true; })) {
        command->group("Commands");
        set_rules(command);
    }
}

ReadLine read_command_line(CLI::App& launcher, std::vector<std::string> args) {
    for (std::string& word : args) mark_empty_value(word);
    std::reverse(args.begin(), args.end());  // CLI11 reads it from the back
    ReadLine line;
    try {
        launcher.parse(args);
        line.error = left_over(launcher);
        if (!line.error.empty()) return line;
        if (parsed_command(launcher) != nullptr) line.outcome = ReadLine::parsed;
        else if (asked_launcher(launcher)) line.outcome = ReadLine::version;
        else line.error = refusal(&launcher, "no command given").what();
    } catch (const CLI::Success& asked) {
        line.error = left_over(launcher);
        if (!line.error.empty()) return line;
        line.outcome = ReadLine::help;
        line.help_of = parsed_command(launcher);
        if (line.help_of == nullptr) line.help_of = &launcher;
        line.help_all = dynamic_cast<const CLI::CallForAllHelp*>(&asked) != nullptr;
    } catch (const CLI::ParseError& wrong) {
        line.error = left_over(launcher);
        if (line.error.empty()) line.error = told(launcher, wrong);
    }
    return line;
}

std::vector<std::string> program_words(const CLI::App& command) {
    std::vector<std::string> words;
    for (const char* operand : {kProgram, kProgramArgs}) {
        const std::vector<std::string>& given = command.get_option(operand)->results();
        words.insert(words.end(), given.begin(), given.end());
    }
    return words;
}

}  // namespace app
