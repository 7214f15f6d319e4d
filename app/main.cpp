// linelab: runs the instruments in the simulated PC (sim) or on this
// machine's serial ports (run).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console_guard.h"
#include "app/help_command.h"
#include "app/help_text.h"
#include "app/host_commands.h"
#include "app/launcher_error.h"
#include "app/measure_command.h"
#include "app/plot_command.h"
#include "app/process_start.h"
#include "app/session_options.h"
#include "app/sim_command.h"
#include "app/sweep_command.h"
#include "app/terminal_ending.h"
#include "platform/machine/chips/profile.h"
#include "platform/machine/program_registry.h"

#ifndef LINELAB_VERSION
#define LINELAB_VERSION "unknown"
#endif

namespace {

int fail(const std::string& message) { return app::launcher_error(message); }

int list_programs() {
    for (const machine::ProgramInfo& p : machine::programs()) std::printf("%-9s %s\n", p.name, p.summary);
    return 0;
}

// The kernel console refused, on the port the program will use: every
// instrument picks it by the first character of its first argument, and one
// that gets no port digit only shows its usage screen.
int refuse_console(const std::string& command, const std::string& device, const std::string& option) {
    std::string where = app::kernel_console(device);
    // 0 lets the caller go on. A refusal returns the launcher's error status, which is not 0, so
    // callers can test the result and return it directly.
    if (where.empty()) return 0;
    return fail("linelab " + command + ": " + device + " is the kernel console here (" + where + "); name another port" +
                (option.empty() ? "" : " with " + option) + ", or give --allow-console to use it all the same");
}

int refuse_console(const app::RunRequest& request) {
    if (request.allow_console) return 0;
    std::vector<std::string> rest = app::program_words(*request.command);
    if (rest.size() < 2 || rest[1].empty()) return 0;
    if (rest[1][0] == '1') return refuse_console("run", request.options.com1, "--com1");
    if (rest[1][0] == '2') return refuse_console("run", request.options.com2, "--com2");
    return 0;
}

// As coreutils do at exit: output that never reached standard output or
// error is a failure, told where it still can be. The instruments' console
// is not this: a failed write there is the program's DOS I/O error.
int output_checked(int status) {
    // Output longer than the stream's buffer failed in its own write, whose errno is still here.
    const int earlier = std::ferror(stdout) ? errno : 0;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int reason = errno != 0 ? errno : earlier;
        std::string why = reason != 0 ? std::string(": ") + std::strerror(reason) : "";
        std::fprintf(stderr, "linelab: cannot write standard output%s\n", why.c_str());
        return status != 0 ? status : app::kLauncherError;
    }
    if (std::ferror(stderr) && status == 0) return app::kLauncherError;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    app::start_process();
    CLI::App app{"LineLab: laboratory instruments on a PC's RS-232 port, in a simulated PC or on a real port.", "linelab"};
    app::use_launcher_help(app);
    app.set_help_flag("-h,--help", "this help");
    app.set_help_all_flag("--help-all", "every command's options");
    bool version_asked = false;  // answered by the command line check
    app.add_flag("--version", version_asked, "the version of linelab");

    app.add_subcommand("list", "list the instruments, one line each");
    app::HelpRequest help_request;
    app::add_help_command(app, help_request);
    app::MeasureRequest measure_request;
    app::add_measure_command(app, measure_request);
    app::PlotRequest plot_request;
    app::add_plot_command(app, plot_request);
    app::RunRequest run_request;
    app::add_run_command(app, run_request);
    app::ProbeRequest probe_request;
    app::add_probe_command(app, probe_request);

    app::SimRequest sim_request;
    app::add_sim_command(app, sim_request);
    app::SweepRequest sweep_request;
    app::add_sweep_command(app, sweep_request);

    run_request.command->footer(app::run_help_footer());
    app::finish_commands(app);

    app::ReadLine line = app::read_command_line(app, std::vector<std::string>(argv + 1, argv + argc));
    switch (line.outcome) {
        case app::ReadLine::refused: return fail(line.error);
        case app::ReadLine::version: std::printf("linelab %s\n", LINELAB_VERSION); return output_checked(0);
        case app::ReadLine::help:
            std::fputs(line.help_of->help("", line.help_all ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal).c_str(),
                       stdout);
            return output_checked(0);
        case app::ReadLine::parsed: break;
    }

    if (app.got_subcommand("list")) return output_checked(list_programs());
    if (app.got_subcommand("help")) return output_checked(app::run_help(app, help_request));
    if (app.got_subcommand("measure")) return output_checked(app::run_measure(measure_request));
    if (app.got_subcommand("plot")) return output_checked(app::run_plot(plot_request));
    if (app.got_subcommand("sweep")) return output_checked(app::run_sweep(sweep_request));
    if (app.got_subcommand("run")) {
        if (int refused = refuse_console(run_request)) return refused;
        app::TerminalEnding ending;
        return app::as_a_run([&] { return app::run_on_host(run_request); });
    }
    if (app.got_subcommand("probe")) {
        if (!probe_request.allow_console)
            if (int refused = refuse_console("probe", probe_request.device, "")) return refused;
        return output_checked(app::run_probe(probe_request));
    }

    return app::as_a_run([&] { return app::run_sim(sim_request); });
}
