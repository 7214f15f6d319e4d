/*
 * Builds the options that several commands share. Each add_ function hands a small reader to
 * add_form or add_forms, which register it with CLI11 as a callback; the reader parses the text,
 * stores the result through the pointer it captured, and returns an empty string or the full error
 * line, which is thrown as a FormError. The pointed-to settings must therefore live until parsing
 * has ended. take_program works after the parse, turning a command's leftover words into a program
 * and its arguments.
 */
#include "app/session_options.h"

#include <functional>
#include <set>

#include "app/launcher_error.h"
#include "platform/machine/program_registry.h"
#include "platform/options/duration.h"
#include "platform/options/faults.h"
#include "platform/options/key_script.h"

namespace app {

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Reads a value; "" or the whole one-line error.
using Reader = std::function<std::string(const std::string&)>;

// The reader is captured by value because CLI11 calls it during the parse, long after this
// function has returned. Its text is thrown unchanged, so a reader has to supply the "linelab: "
// prefix itself.
CLI::Option* add_form(CLI::App* command, const std::string& name, const std::string& type, const std::string& help,
                      Reader read) {
    return command
        ->add_option_function<std::string>(
            name,
            [read](const std::string& text) {
                std::string error = read(text);
                if (!error.empty()) throw FormError(error);
            },
            help)
        ->type_name(type);
}

// Repeatable: each value read in turn.
CLI::Option* add_forms(CLI::App* command, const std::string& name, const std::string& type, const std::string& help,
                       Reader read) {
    // With extra arguments off, each use of the option takes one value. Otherwise a vector option
    // would go on to swallow the words after it, such as the PROGRAM in "--line cts=SRC PROGRAM".
    return command
        ->add_option_function<std::vector<std::string>>(
            name,
            [read](const std::vector<std::string>& items) {
                // Values are taken in the order typed and the first bad one ends the loop; those
                // before it have been stored by then.
                for (const std::string& item : items) {
                    std::string error = read(item);
                    if (!error.empty()) throw FormError(error);
                }
            },
            help)
        ->type_name(type)
        ->allow_extra_args(false);
}

}  // namespace

CLI::Option* add_until(CLI::App* command, std::optional<machine::Time>* until, const std::string& help) {
    return add_form(command, "--until", "T", help, [until](const std::string& text) -> std::string {
        // Parsed into a local first, so that the optional stays without a value when the text is
        // refused or the option is not given.
        machine::Time limit;
        if (!options::parse_duration(text, &limit)) return "linelab: --until takes a time such as 2s or 250ms: " + quoted(text);
        *until = limit;
        return "";
    });
}

CLI::Option* add_time_of_day(CLI::App* command, uint32_t* seconds, const std::string& help) {
    return add_form(command, "--time-of-day", "HH:MM:SS", help, [seconds](const std::string& text) -> std::string {
        if (!options::parse_time_of_day(text, seconds)) return "linelab: --time-of-day takes HH:MM:SS: " + quoted(text);
        return "";
    });
}

CLI::Option* add_key_script(CLI::App* command, std::vector<machine::ScheduledKey>* keys, const std::string& help) {
    return add_form(command, "--keys", "SCRIPT", help, [keys](const std::string& text) {
        // Success is judged by the message alone: an empty error is also the reader's own sign for
        // a good value.
        std::string error;
        options::parse_key_script(text, keys, &error);
        return error;
    });
}

CLI::Option* add_record(CLI::App* command, std::string* path, const std::string& help) {
    return add_form(command, "--record", "F.vcd", help, [path](const std::string& text) -> std::string {
        if (!options::takes_form(text, {".vcd", ".sr"}))
            return "linelab: --record writes F.vcd or F.sr (a sigrok session), not " + quoted(text);
        *path = text;
        return "";
    });
}

CLI::Option* add_speaker(CLI::App* command, std::string* path, const std::string& help) {
    return add_form(command, "--speaker", "F.wav", help, [path](const std::string& text) -> std::string {
        if (!options::takes_form(text, {".wav"})) return "linelab: --speaker writes F.wav, not " + quoted(text);
        *path = text;
        return "";
    });
}

CLI::Option* add_readings(CLI::App* command, std::string* path, const std::string& help) {
    return add_form(command, "--readings", "F.csv", help, [path](const std::string& text) -> std::string {
        if (!options::takes_form(text, {".csv", ".jsonl"}))
            return "linelab: --readings writes F.csv or F.jsonl, not " + quoted(text);
        *path = text;
        return "";
    });
}

CLI::Option* add_port_files(CLI::App* command, const std::string& name, std::string (*paths)[2],
                            const std::string& help) {
    return add_forms(command, name, "[comN=]F", help, [name, paths](const std::string& item) -> std::string {
        int port;
        std::string path;
        if (!options::parse_port_file(item, &port, &path)) return "linelab: " + name + " takes [com1=|com2=]FILE: " + quoted(item);
        // The port index is 0 for COM1 and 1 for COM2, hence the + 1 in the message. An empty path
        // marks a port that has no file yet, so "com2=a" followed by "com2=b" is refused, while
        // "com1=a" and "com2=b" go together.
        if (!(*paths)[port].empty())
            return "linelab: " + name + " names COM" + std::to_string(port + 1) + "'s file twice: " + quoted(item);
        (*paths)[port] = path;
        return "";
    });
}

CLI::Option* add_line_sources(CLI::App* command, std::vector<std::string>* lines, const std::string& help) {
    // The names already given must be remembered from one value to the next. The reader is copied
    // as it passes through std::function, and a shared pointer lets all copies use the same set
    // and keeps it alive as long as they are.
    auto taken = std::make_shared<std::set<std::string>>();
    return add_forms(command, "--line", "L=SRC", help, [lines, taken](const std::string& item) -> std::string {
        // The bench reads the line and its source; here only that no port's line gets two.
        std::string line = item.substr(0, item.find('='));
        // A name without a port prefix stands for that line on both ports.
        bool one_port = line.starts_with("com1.") || line.starts_with("com2.");
        for (const char* port : {"com1.", "com2."}) {
            // "cts=SRC" claims com1.cts and com2.cts, so a later "com2.cts=SRC" is refused.
            // "com1.cts=SRC" skips the com2. round and claims one name, which leaves com2.cts
            // free.
            std::string name = one_port ? line : port + line;
            if (one_port && !line.starts_with(port)) continue;
            if (!taken->insert(name).second)
                return "linelab: --line gives " + name + " a second source (one each): " + quoted(item);
        }
        // The item is stored whole, source included, and not until every name it claims has proved
        // free.
        lines->push_back(item);
        return "";
    });
}

CLI::Option* add_screen_moments(CLI::App* command, std::vector<options::ScreenMoment>* moments,
                                const std::string& help) {
    return add_forms(command, "--screen-at", "T=F.png", help, [moments](const std::string& item) -> std::string {
        options::ScreenMoment moment;
        if (!options::parse_screen_moment(item, &moment))
            return "linelab: --screen-at takes T=FILE.png, e.g. 1.5s=frame.png: " + quoted(item);
        // Moments are kept in the order typed; they are not sorted here, nor are repeated times
        // refused.
        moments->push_back(moment);
        return "";
    });
}

CLI::Option* add_profile(CLI::App* command, const machine::TimingProfile** profile, const std::string& help) {
    return add_form(command, "--profile", "NAME", help, [profile](const std::string& name) -> std::string {
        *profile = machine::find_profile(name);
        // A null pointer from the lookup means the name is unknown. The names in the message are
        // written out by hand, so a new profile has to be added here too.
        if (!*profile) return "linelab: --profile: unknown profile " + quoted(name) + " (486, xt, pentium)";
        return "";
    });
}

CLI::Option* add_faults(CLI::App* command, std::shared_ptr<machine::FaultPlan>* faults, const std::string& help) {
    // The faults are checked together (one call may not fail twice).
    return command
        ->add_option_function<std::vector<std::string>>(
            "--fault",
            [faults](const std::vector<std::string>& items) {
                std::string error;
                // The whole list makes one plan. A null plan signals failure, and the caller's
                // pointer is replaced after that check, so a refused list leaves it as it was.
                std::unique_ptr<machine::FaultPlan> plan = options::parse_faults(items, &error);
                if (!plan) throw FormError(error);
                *faults = std::move(plan);
            },
            help)
        ->type_name("FAULT")
        ->allow_extra_args(false);
}

void add_window(CLI::App* command, Window* window) {
    // Makes the reader for one end of the window. It captures the pointers by value, since it is
    // called after add_window has returned, and the command so that the message names the one in
    // use, measure or plot.
    auto edge = [command](const char* name, std::string* text, machine::Time* at) {
        return [command, name, text, at](const std::string& typed) -> std::string {
            *text = typed;
            // An edge that is not given keeps the Window's defaults, 0 and kNever, and an empty
            // text, which is how run_plot tells that it was not typed.
            if (options::parse_duration(typed, at)) return "";
            return "linelab: " + command->get_name() + ": " + name + " takes a time such as 1.5s or 250ms: " +
                   quoted(typed);
        };
    };
    // Each edge is read by itself, in whatever order they are typed, so nothing here compares
    // them; run_measure does that once both are known.
    add_form(command, "--from", "T", "start of the window (default: the file's start)",
             edge("--from", &window->from_text, &window->from));
    add_form(command, "--to", "T", "end of the window (default: the file's last timestamp)",
             edge("--to", &window->to_text, &window->to));
}

// The first leftover word is the program's name and the others are its arguments. The result is 0
// or a nonzero status whose message is already out, so a caller just returns it.
int take_program(const CLI::App& command, const machine::ProgramInfo** program, std::vector<std::string>* args) {
    std::vector<std::string> words = program_words(command);
    std::string name = "linelab " + command.get_name();
    if (words.empty()) return launcher_error(name + ": needs a PROGRAM (see 'linelab list')");
    *program = machine::find_program(words.front());
    if (!*program) return launcher_error("linelab: unknown program '" + words.front() + "' (see 'linelab list')");
    // Replaces whatever the list held; a program named without arguments gets an empty one.
    args->assign(words.begin() + 1, words.end());
    return 0;
}

}  // namespace app
