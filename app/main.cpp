// linelab: runs the instruments in the simulated PC (sim) or on this
// machine's serial ports (run).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/command_line.h"
#include "app/console_guard.h"
#include "app/default_bench.h"
#include "app/help_text.h"
#include "app/host_commands.h"
#include "app/launcher_error.h"
#include "app/measure_command.h"
#include "app/plot_command.h"
#include "app/terminal_ending.h"
#include "platform/machine/chips/profile.h"
#include "platform/machine/program_registry.h"
#include "platform/options/duration.h"
#include "platform/sim/session.h"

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
    if (where.empty()) return 0;
    return fail("linelab " + command + ": " + device + " is the kernel console here (" + where + "); name another port" +
                (option.empty() ? "" : " with " + option) + ", or give --allow-console to use it all the same");
}

int refuse_console(const app::RunRequest& request) {
    if (request.allow_console) return 0;
    std::vector<std::string> rest = request.command->remaining();
    if (rest.size() < 2 || rest[1].empty()) return 0;
    if (rest[1][0] == '1') return refuse_console("run", request.options.com1, "--com1");
    if (rest[1][0] == '2') return refuse_console("run", request.options.com2, "--com2");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"LineLab: laboratory instruments on a PC's RS-232 port, in a simulated PC or on a real port.", "linelab"};
    app::use_launcher_help(app);
    app.set_help_flag("-h,--help", "this help");
    app.set_help_all_flag("--help-all", "every command's options");
    bool version_asked = false;  // answered by the command line check
    app.add_flag("--version", version_asked, "the version of linelab");

    app.add_subcommand("list", "list the instruments, one line each");
    app::MeasureRequest measure_request;
    app::add_measure_command(app, measure_request);
    app::PlotRequest plot_request;
    app::add_plot_command(app, plot_request);
    app::RunRequest run_request;
    app::add_run_command(app, run_request);
    app::ProbeRequest probe_request;
    app::add_probe_command(app, probe_request);

    CLI::App* sim = app.add_subcommand("sim", "run one instrument in the simulated PC");
    sim->prefix_command();  // PROGRAM and its ARGS are the instrument's, never the launcher's
    sim::RunOptions options;
    std::string until, time_of_day;
    bool realtime = false, no_realtime = false, bare = false;
    sim->add_option("--line", options.lines, "drive input L (cts, dsr, dcd, ri; com1./com2. for one port) from SRC")
        ->type_name("L=SRC")
        ->allow_extra_args(false);
    sim->add_option("--wire", options.wires, "a loop-back wire from an output (dtr, rts, txd, out1, out2) to an input")
        ->type_name("OUT:IN[:inv]")
        ->allow_extra_args(false);
    sim->add_option("--adc", options.adc,
                    "the TLC549 adapter on both ports, its input from SRC (volts:V, celsius:T, "
                    "sine:HZ:OFFSET:AMPLITUDE, square:HZ:LOW:HIGH, steps:T=V,..., audio:FILE[:VOLTS])")
        ->type_name("SRC");
    sim->add_flag("--bare", bare, "no default bench: only what --line and --wire connect");
    sim->add_option("--keys", options.keys, "keys typed at virtual times, e.g. \"1.5s:ESC\"")->type_name("SCRIPT");
    sim->add_option("--until", until, "end the run at virtual time T (status 124)")->type_name("T");
    sim->add_flag("--realtime", realtime, "pace the clock to the wall clock, keys from the terminal");
    sim->add_flag("--no-realtime", no_realtime, "run as fast as possible even from a terminal");
    sim->add_option("--record", options.record_vcd, "every line of both ports and the speaker to a VCD file (a sigrok session for F.sr)")
        ->type_name("F.vcd");
    sim->add_option("--speaker", options.speaker_wav, "the speaker to a WAV file (44.1 kHz mono)")->type_name("F.wav");
    sim->add_option("--trace", options.trace, "one line per port access: time (ns), R or W, port, value")
        ->type_name("F");
    sim->add_option("--screen", options.screen_png, "the graphics screen as last shown, as a PNG picture")
        ->type_name("F.png");
    sim->add_option("--screen-at", options.screen_at, "the graphics screen at machine time T (repeatable)")
        ->type_name("T=F.png")
        ->allow_extra_args(false);
    sim->add_flag("--no-graphics", options.no_graphics, "the bench has no graphics adapter");
    sim->add_option("--text-screen", options.text_screen, "the 80 x 25 text screen at the end")->type_name("F");
    std::vector<std::string> sent;
    sim->add_option("--sent", sent, "the bytes a port sent, as a terminal on its TxD gets them (COM1 unless com2=)")
        ->type_name("[comN=]F")
        ->allow_extra_args(false);
    sim->add_option("--state", options.state_json, "the machine's state at the end, as JSON")->type_name("F.json");
    sim->add_option("--profile", options.profile, "timing profile: 486 (default), xt, pentium")->type_name("NAME");
    sim->add_option("--drive", options.drive, "the folder that stands for the current drive (default .)")
        ->type_name("DIR");
    sim->add_option("--time-of-day", time_of_day, "the BIOS clock at start (default 12:00:00)")
        ->type_name("HH:MM:SS");
    sim->add_option("--fault", options.faults, "make a DOS service fail (forms below)")
        ->type_name("FAULT")
        ->allow_extra_args(false);

    sim->footer(app::sim_help_footer());
    run_request.command->footer(app::run_help_footer());
    app::name_the_commands(app);

    app::CheckedLine line = app::check_command_line(app, std::vector<std::string>(argv + 1, argv + argc));
    switch (line.outcome) {
        case app::CheckedLine::refused: return fail(line.error);
        case app::CheckedLine::version: std::printf("linelab %s\n", LINELAB_VERSION); return 0;
        case app::CheckedLine::help:
            std::fputs(line.help_of->help("", line.help_all ? CLI::AppFormatMode::All : CLI::AppFormatMode::Normal).c_str(),
                       stdout);
            return 0;
        case app::CheckedLine::parse: break;
    }
    try {
        std::vector<std::string> reversed(line.args.rbegin(), line.args.rend());  // CLI11 takes it back to front
        app.parse(reversed);
    } catch (const CLI::ParseError&) {
        // The check above lets through only what CLI11 takes; its own words never reach the user.
        return fail("linelab: this command line cannot be read; try 'linelab --help'");
    }

    if (app.got_subcommand("list")) return list_programs();
    if (app.got_subcommand("measure")) return app::run_measure(measure_request);
    if (app.got_subcommand("plot")) return app::run_plot(plot_request);
    if (app.got_subcommand("run")) {
        if (int refused = refuse_console(run_request)) return refused;
        app::TerminalEnding ending;
        return app::run_on_host(run_request);
    }
    if (app.got_subcommand("probe")) {
        if (!probe_request.allow_console)
            if (int refused = refuse_console("probe", probe_request.device, "")) return refused;
        return app::run_probe(probe_request);
    }

    std::vector<std::string> rest = sim->remaining();
    if (rest.empty()) return fail("linelab sim: needs a PROGRAM (see 'linelab list')");
    const machine::ProgramInfo* program = machine::find_program(rest.front());
    if (!program) return fail("linelab: unknown program '" + rest.front() + "' (see 'linelab list')");
    std::vector<std::string> args(rest.begin() + 1, rest.end());

    if (!until.empty()) {
        machine::Time limit;
        if (!options::parse_duration(until, &limit)) return fail("linelab: --until takes a time such as 2s or 250ms: '" + until + "'");
        options.until = limit;
    }
    if (!time_of_day.empty() && !app::parse_time_of_day(time_of_day, &options.time_of_day))
        return fail("linelab: --time-of-day takes HH:MM:SS: '" + time_of_day + "'");
    for (const std::string& item : sent) {
        int port = 0;
        std::string path = item;
        if (item.rfind("com1=", 0) == 0 || item.rfind("com2=", 0) == 0) {
            port = item[3] - '1';
            path = item.substr(5);
        }
        if (path.empty()) return fail("linelab: --sent takes [com1=|com2=]FILE: '" + item + "'");
        options.sent[port] = path;
    }
    options.realtime = realtime || (!no_realtime && isatty(STDIN_FILENO));
    if (!bare && options.lines.empty() && options.wires.empty() && options.adc.empty()) {
        app::DefaultBench bench = app::default_bench(program->name);
        options.lines = bench.lines;
        options.wires = bench.wires;
        options.adc = bench.adc;
    }

    std::string error, note;
    app::TerminalEnding ending;
    int status = sim::run_entry(options, program->entry, args, &error, &note);
    ending.finish();
    if (!error.empty()) return fail(error);
    if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    return status;
}
