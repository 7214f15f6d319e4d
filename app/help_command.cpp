/*
 * Answers "linelab help": with no topic the launcher's own help, with a command's name that
 * command's help, otherwise an instrument's usage screen followed by its README section. The topic
 * is stored in the request when the line is parsed, so the request has to outlive the parse and
 * run_help comes after it. A topic that fits nothing ends in a launcher error.
 */
#include "app/help_command.h"

#include <cstdio>
#include <cctype>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "app/launcher_error.h"
#include "platform/machine/program_registry.h"
#include "platform/sim/session.h"

namespace app {

namespace {

// The README as installed beside the binary (share/doc/linelab), or the
// checkout's when the binary is in its build folder.
std::string readme_text() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    // readlink writes no terminating NUL, so the string takes its length from n.
    std::string dir(exe, static_cast<std::size_t>(n));
    // "/usr/bin/linelab" becomes "/usr/bin", and the first path tried is then
    // "/usr/bin/../share/doc/linelab/README.md".
    dir.erase(dir.rfind('/'));
    for (const char* relative : {"/../share/doc/linelab/README.md", "/../README.md"}) {
        std::ifstream in(dir + relative);
        if (!in) continue;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    return "";
}

bool names_program(const std::string& heading, const std::string& name) {
    for (std::size_t at = heading.find(name); at != std::string::npos; at = heading.find(name, at + 1)) {
        auto letter = [&](std::size_t i) { return i < heading.size() && std::isalnum(static_cast<unsigned char>(heading[i])); };
        // Only a whole word counts: "THERMO" is found in "### THERMO: a meter" but not in "###
        // THERMO2", and the search goes on after a rejected hit.
        if ((at == 0 || !letter(at - 1)) && !letter(at + name.size())) return true;
    }
    return false;
}

// The "### " section whose heading names the program, up to the next heading.
std::string readme_section(const std::string& readme, const std::string& name) {
    std::string section;
    bool inside = false, in_code = false;
    for (std::size_t start = 0; start < readme.size();) {
        std::size_t end = readme.find('\n', start);
        if (end == std::string::npos) end = readme.size();
        std::string row = readme.substr(start, end - start);
        start = end + 1;
        // Inside a fenced block a row starting with "#" may be a shell comment, so it must not be
        // taken for a heading and end the section.
        if (row.starts_with("```")) in_code = !in_code;
        bool heading = !in_code && row.starts_with("#");
        if (heading && inside) break;
        if (heading && row.starts_with("### ") && names_program(row, name)) inside = true;
        if (inside) section += row + "\n";
    }
    return section;
}

int program_help(const machine::ProgramInfo& program) {
    sim::RunOptions options;  // no arguments: the usage screen, at once
    std::string error, note;
    // Text still in stdout's buffer goes out before anything the session writes.
    std::fflush(stdout);
    sim::run_entry(options, program.entry, {}, &error, &note);
    if (!error.empty()) return launcher_error(error);
    std::string section = readme_section(readme_text(), program.name);
    if (!section.empty()) std::printf("\n%s", section.c_str());
    return 0;
}

}  // namespace

void add_help_command(CLI::App& launcher, HelpRequest& request) {
    CLI::App* help = launcher.add_subcommand("help", "a command's help, or an instrument's usage screen and README section");
    help->add_option("topic", request.topic, "a command or an instrument (default: the launcher's help)")
        ->type_name("[COMMAND|PROGRAM]");
}

int run_help(const CLI::App& launcher, const HelpRequest& request) {
    if (request.topic.empty()) {
        // Not launcher.help(): once `help` is parsed, that would be help's own.
        std::fputs(launcher.get_formatter()->make_help(&launcher, "", CLI::AppFormatMode::Normal).c_str(), stdout);
        return 0;
    }
    // The filter makes CLI11 list every command; without one it would return only those parsed,
    // here "help" itself. Commands are tried first, so one hides an instrument of the same name.
    for (const CLI::App* command : launcher.get_subcommands([](const CLI::App*) { return true; }))
        if (command->get_name() == request.topic) {
            std::fputs(command->help().c_str(), stdout);
            return 0;
        }
    if (const machine::ProgramInfo* program = machine::find_program(request.topic)) return program_help(*program);
    return launcher_error("linelab help: no command or instrument '" + request.topic + "' (see 'linelab list')");
}

}  // namespace app
