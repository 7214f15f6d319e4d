/*
 * Registers the sim subcommand and runs an instrument in the simulated PC. add_sim_command ties
 * the options to the SimRequest, mostly to the run options inside it, so the request has to
 * outlive the parse. run_sim comes after: it looks up the program, settles what depends on several
 * flags or on the program itself (pace, default bench, slow-down), and passes the finished options
 * to the simulator.
 */
#include "app/sim_command.h"

#include <cstdio>
#include <unistd.h>

#include "app/default_bench.h"
#include "app/help_text.h"
#include "app/launcher_error.h"
#include "app/session_options.h"
#include "app/terminal_ending.h"

namespace app {

// Flags whose meaning depends on something else, --bare, --realtime and --no-realtime, are stored
// in the request as typed; run_sim weighs them later, when the whole command line is known.
void add_sim_command(CLI::App& launcher, SimRequest& request) {
    CLI::App* sim = launcher.add_subcommand("sim", "run one instrument in the simulated PC");
    sim->prefix_command();  // PROGRAM and its ARGS are the instrument's, never the launcher's
    // Kept for run_sim, which reads the PROGRAM and its ARGS from the parsed subcommand.
    request.command = sim;
    sim::RunOptions& options = request.options;
    add_line_sources(sim, &options.lines,
                     "drive input L (cts, dsr, dcd, ri; com1./com2. for one port) from SRC (repeatable)");
    sim->add_option("--wire", options.wires, "a loop-back wire from an output (dtr, rts, txd, out1, out2) to an input (repeatable)")
        ->type_name("OUT:IN[:inv]")
        ->allow_extra_args(false);
    sim->add_option("--adc", options.adc,
                    "the TLC549 adapter on both ports, its input from SRC (volts:V, celsius:T, "
                    "sine:HZ:OFFSET:AMPLITUDE, square:HZ:LOW:HIGH, steps:T=V,..., audio:FILE[:VOLTS])")
        ->type_name("SRC");
    sim->add_flag("--bare", request.bare, "no default bench: only what --line and --wire connect");
    add_key_script(sim, &options.keys, "keys typed at virtual times, e.g. \"1.5s:ESC\"");
    add_until(sim, &options.until, "end the run at virtual time T (status 124)");
    sim->add_flag("--realtime", request.realtime, "pace the clock to the wall clock, keys from the terminal");
    sim->add_flag("--no-realtime", request.no_realtime, "run as fast as possible even from a terminal");
    add_record(sim, &options.record_vcd,
               "every line of both ports and the speaker to a VCD file (a sigrok session for F.sr)");
    add_speaker(sim, &options.speaker_wav, "the speaker to a WAV file (44.1 kHz mono)");
    add_readings(sim, &options.readings, "every value the program shows, a row each (F.jsonl: a JSON object a line)");
    sim->add_option("--trace", options.trace, "one line per port access: time (ns), R or W, port, value")
        ->type_name("F");
    sim->add_option("--screen", options.screen_png, "the graphics screen as last shown, as a PNG picture")
        ->type_name("F.png");
    add_screen_moments(sim, &options.screen_at, "the graphics screen at machine time T (repeatable)");
    sim->add_flag("--no-graphics", options.no_graphics, "the bench has no graphics adapter");
    sim->add_option("--text-screen", options.text_screen, "the 80 x 25 text screen at the end")->type_name("F");
    add_port_files(sim, "--sent", &options.sent,
                   "the bytes a port sent, as a terminal on its TxD gets them (COM1 unless com2=; repeatable)");
    sim->add_option("--state", options.state_json, "the machine's state at the end, as JSON")->type_name("F.json");
    add_profile(sim, &options.profile, "timing profile: 486 (default), xt, pentium");
    sim->add_option("--drive", options.drive, "the folder that stands for the current drive (default .)")
        ->type_name("DIR");
    add_time_of_day(sim, &options.time_of_day, "the BIOS clock at start (default 12:00:00)");
    add_faults(sim, &options.faults, "make a DOS service fail (forms below; repeatable)");
    sim->footer(sim_help_footer());
}

// The program is looked up first because the default bench and the slow-down are both chosen by
// its name.
int run_sim(SimRequest& request) {
    const machine::ProgramInfo* program = nullptr;
    std::vector<std::string> args;
    if (int refused = take_program(*request.command, &program, &args)) return refused;

    sim::RunOptions& options = request.options;
    // --realtime wins if both flags are given. With neither, the input decides: a terminal on
    // standard input gets the paced clock, and a pipe or file runs at full speed.
    options.realtime = request.realtime || (!request.no_realtime && isatty(STDIN_FILENO));
    // The default bench is taken whole or not at all. A single --wire is enough to drop its lines
    // and its adapter as well, so a user's connections are never mixed with the default ones.
    if (!request.bare && options.lines.empty() && options.wires.empty() && options.adc.empty()) {
        DefaultBench bench = default_bench(program->name);
        options.lines = bench.lines;
        options.wires = bench.wires;
        options.adc = bench.adc;
    }
    // Worked out from the arguments too, so it has to follow take_program, which fills them.
    options.slow_down = slow_down_of(program->name, args);

    std::string error, note;
    // Made just before the run and finished right after it, so an error or a note is printed once
    // finish() is done.
    TerminalEnding ending;
    int status = sim::run_entry(options, program->entry, args, &error, &note);
    ending.finish();
    // An error replaces the run's own status and the note is then not shown; a note by itself goes
    // to standard error and leaves the status unchanged.
    if (!error.empty()) return launcher_error(error);
    if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    return status;
}

}  // namespace app
