#include "app/session_options.h"

#include "app/launcher_error.h"
#include "platform/machine/program_registry.h"
#include "platform/options/duration.h"
#include "platform/options/faults.h"
#include "platform/options/key_script.h"

namespace app {

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

CLI::Option* add_until(CLI::App* command, std::optional<machine::Time>* until, const std::string& help) {
    return command
        ->add_option_function<std::string>(
            "--until",
            [until](const std::string& text) {
                machine::Time limit;
                if (!options::parse_duration(text, &limit))
                    throw FormError("linelab: --until takes a time such as 2s or 250ms: " + quoted(text));
                *until = limit;
            },
            help)
        ->type_name("T");
}

CLI::Option* add_time_of_day(CLI::App* command, uint32_t* seconds, const std::string& help) {
    return command
        ->add_option_function<std::string>(
            "--time-of-day",
            [seconds](const std::string& text) {
                if (!options::parse_time_of_day(text, seconds))
                    throw FormError("linelab: --time-of-day takes HH:MM:SS: " + quoted(text));
            },
            help)
        ->type_name("HH:MM:SS");
}

CLI::Option* add_key_script(CLI::App* command, std::vector<machine::ScheduledKey>* keys, const std::string& help) {
    return command
        ->add_option_function<std::string>(
            "--keys",
            [keys](const std::string& text) {
                std::string error;
                if (!options::parse_key_script(text, keys, &error)) throw FormError(error);
            },
            help)
        ->type_name("SCRIPT");
}

CLI::Option* add_port_files(CLI::App* command, const std::string& name, std::string (*paths)[2],
                            const std::string& help) {
    return command
        ->add_option_function<std::vector<std::string>>(
            name,
            [name, paths](const std::vector<std::string>& items) {
                for (const std::string& item : items) {
                    int port;
                    std::string path;
                    if (!options::parse_port_file(item, &port, &path))
                        throw FormError("linelab: " + name + " takes [com1=|com2=]FILE: " + quoted(item));
                    (*paths)[port] = path;
                }
            },
            help)
        ->type_name("[comN=]F")
        ->allow_extra_args(false);
}

CLI::Option* add_screen_moments(CLI::App* command, std::vector<options::ScreenMoment>* moments,
                                const std::string& help) {
    return command
        ->add_option_function<std::vector<std::string>>(
            "--screen-at",
            [moments](const std::vector<std::string>& items) {
                for (const std::string& item : items) {
                    options::ScreenMoment moment;
                    if (!options::parse_screen_moment(item, &moment))
                        throw FormError("linelab: --screen-at takes T=FILE.png, e.g. 1.5s=frame.png: " + quoted(item));
                    moments->push_back(moment);
                }
            },
            help)
        ->type_name("T=F.png")
        ->allow_extra_args(false);
}

CLI::Option* add_faults(CLI::App* command, std::shared_ptr<machine::FaultPlan>* faults, const std::string& help) {
    return command
        ->add_option_function<std::vector<std::string>>(
            "--fault",
            [faults](const std::vector<std::string>& items) {
                std::string error;
                std::unique_ptr<machine::FaultPlan> plan = options::parse_faults(items, &error);
                if (!plan) throw FormError(error);
                *faults = std::move(plan);
            },
            help)
        ->type_name("FAULT")
        ->allow_extra_args(false);
}

int take_program(const CLI::App& command, const machine::ProgramInfo** program, std::vector<std::string>* args) {
    std::vector<std::string> rest = command.remaining();
    if (rest.empty()) return launcher_error("linelab " + command.get_name() + ": needs a PROGRAM (see 'linelab list')");
    *program = machine::find_program(rest.front());
    if (!*program) return launcher_error("linelab: unknown program '" + rest.front() + "' (see 'linelab list')");
    args->assign(rest.begin() + 1, rest.end());
    return 0;
}

}  // namespace app
