// linelab run [options] PROGRAM [ARGS...]: the PC model on the real clock,
// its COM ports bound to this machine's serial ports.
#include <cstdio>

#include "app/host_commands.h"
#include "app/launcher_error.h"
#include "platform/console/notes.h"
#include "platform/machine/program_registry.h"
#include "platform/options/duration.h"

namespace app {

namespace {

int fail(const std::string& message) { return launcher_error(message); }

}  // namespace

void add_run_command(CLI::App& launcher, RunRequest& request) {
    CLI::App* run = launcher.add_subcommand(
        "run", "run one instrument on this machine's serial ports");
    run->prefix_command();
    request.command = run;
    host::RunOptions& o = request.options;
    run->add_option("--com1", o.com1, "the device that is COM1 (default /dev/ttyS0), opened at the program's first access")
        ->type_name("DEV");
    run->add_option("--com2", o.com2, "the device that is COM2 (default /dev/ttyS1), opened at the program's first access")
        ->type_name("DEV");
    run->add_flag("--loopback", o.loopback, "the ports in their UART's loop-back mode, whatever the program writes");
    run->add_option("--keys", o.keys, "keys typed at times from the start, besides the terminal's")->type_name("SCRIPT");
    run->add_option("--until", request.until, "end the run after time T (status 124)")->type_name("T");
    run->add_option("--trace", o.trace, "one line per port access: time (ns), R or W, port, value")->type_name("F");
    run->add_option("--record", o.record_vcd, "the ports' lines as set and as read back, and the speaker, to a VCD file")
        ->type_name("F.vcd");
    run->add_option("--received", request.received, "bytes that came in on a port (COM1 unless com2=)")
        ->type_name("[comN=]F")
        ->allow_extra_args(false);
    run->add_option("--state", o.state_json, "the machine and the ttys at the end, as JSON")->type_name("F.json");
    run->add_option("--drive", o.drive, "the folder that stands for the current drive (default .)")->type_name("DIR");
    run->add_option("--time-of-day", request.time_of_day, "the BIOS clock at start (default 12:00:00)")
        ->type_name("HH:MM:SS");
    run->add_flag("--silent", request.silent, "no sound from the speaker");
    run->add_flag("--allow-console", request.allow_console, "use the port even if it is this machine's kernel console");
}

int run_on_host(RunRequest& request) {
    std::vector<std::string> rest = request.command->remaining();
    if (rest.empty()) return fail("linelab: run needs a PROGRAM (see 'linelab list')");
    const machine::ProgramInfo* program = machine::find_program(rest.front());
    if (!program) return fail("linelab: unknown program '" + rest.front() + "' (see 'linelab list')");
    std::vector<std::string> args(rest.begin() + 1, rest.end());

    host::RunOptions& o = request.options;
    if (!request.until.empty()) {
        machine::Time limit;
        if (!options::parse_duration(request.until, &limit))
            return fail("linelab: --until takes a time such as 2s or 250ms: '" + request.until + "'");
        o.until = limit;
    }
    if (!request.time_of_day.empty()) {
        if (!parse_time_of_day(request.time_of_day, &o.time_of_day))
            return fail("linelab: --time-of-day takes HH:MM:SS: '" + request.time_of_day + "'");
    }
    for (const std::string& item : request.received) {
        int port = 0;
        std::string path = item;
        if (item.rfind("com1=", 0) == 0 || item.rfind("com2=", 0) == 0) {
            port = item[3] - '1';
            path = item.substr(5);
        }
        if (path.empty()) return fail("linelab: --received takes [com1=|com2=]FILE: '" + item + "'");
        o.received[port] = path;
    }
    o.audio = !request.silent;

    std::string error, note;
    int status = host::run_entry(o, program->entry, args, &error, &note);
    if (!error.empty()) return fail(error);
    if (!note.empty()) console::note(note);
    return status;
}

}  // namespace app
