// linelab run [options] PROGRAM [ARGS...]: the PC model on the real clock,
// its COM ports bound to this machine's serial ports.
#include <cstdio>

#include "app/host_commands.h"
#include "app/launcher_error.h"
#include "app/session_options.h"
#include "platform/console/notes.h"
#include "platform/machine/program_registry.h"

namespace app {

namespace {

int fail(const std::string& message) { return launcher_error(message); }

}  // namespace

// Most options write directly into request.options, so the request must outlive the parse. The
// subcommand's pointer is kept in it as well, because run_on_host needs it afterwards to fetch the
// words that CLI11 left over.
void add_run_command(CLI::App& launcher, RunRequest& request) {
    CLI::App* run = launcher.add_subcommand(
        "run", "run one instrument on this machine's serial ports");
    // Parsing stops at the first word CLI11 does not know, the PROGRAM, and the rest is left
    // alone: in "run --silent PROG --trace x" the --trace belongs to PROG.
    run->prefix_command();
    request.command = run;
    host::RunOptions& o = request.options;
    run->add_option("--com1", o.com1, "the device that is COM1 (default /dev/ttyS0), opened at the program's first access")
        ->type_name("DEV");
    run->add_option("--com2", o.com2, "the device that is COM2 (default /dev/ttyS1), opened at the program's first access")
        ->type_name("DEV");
    run->add_flag("--loopback", o.loopback, "the ports in their UART's loop-back mode, whatever the program writes");
    add_key_script(run, &o.keys, "keys typed at times from the start, besides the terminal's");
    add_until(run, &o.until, "end the run after time T (status 124)");
    run->add_option("--trace", o.trace, "one line per port access: time (ns), R or W, port, value")->type_name("F");
    add_record(run, &o.record_vcd, "the ports' lines as set and as read back, and the speaker, to a VCD file");
    add_readings(run, &o.readings, "every value the program shows, a row each, with the wall-clock time");
    add_port_files(run, "--received", &o.received, "bytes that came in on a port (COM1 unless com2=; repeatable)");
    run->add_option("--state", o.state_json, "the machine and the ttys at the end, as JSON")->type_name("F.json");
    run->add_option("--drive", o.drive, "the folder that stands for the current drive (default .)")->type_name("DIR");
    add_time_of_day(run, &o.time_of_day, "the BIOS clock at start (default 12:00:00)");
    run->add_flag("--silent", request.silent, "no sound from the speaker");
    run->add_flag("--allow-console", request.allow_console, "use the port even if it is this machine's kernel console");
}

// Finds the program first, then completes the options and hands over to the host run; an unknown
// program is thus refused before the run is entered.
int run_on_host(RunRequest& request) {
    const machine::ProgramInfo* program = nullptr;
    std::vector<std::string> args;
    // take_program has already reported the error when it returns nonzero, so its status is passed
    // on without a second message.
    if (int refused = take_program(*request.command, &program, &args)) return refused;
    host::RunOptions& o = request.options;
    // The flag on the command line is the negative one, so the setting is derived here, after
    // parsing.
    o.audio = !request.silent;

    std::string error, note;
    int status = host::run_entry(o, program->entry, args, &error, &note);
    // An error outranks the status and hides the note. A note alone is printed and leaves the
    // status as it is.
    if (!error.empty()) return fail(error);
    if (!note.empty()) console::note(note);
    return status;
}

}  // namespace app
