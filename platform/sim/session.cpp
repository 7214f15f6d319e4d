/*
 * Carries one simulated run from its options to its exit status. run_entry first checks the
 * options and opens every output, so a wrong setting returns 2 before the program starts. It then
 * wires the bench, the recorders and one of two worlds to the machine, runs the program, and
 * closes the outputs once the transmitters are done. During the run the machine reports to
 * Recorders, which passes on lines and speaker changes and itself takes the screens and the
 * console bytes. A failed output outranks a signal, and a signal outranks the program's own
 * status.
 */
#include "platform/sim/session.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <tuple>
#include <unistd.h>

#include "platform/bench/analog_source.h"
#include "platform/bench/bench.h"
#include "platform/bench/tlc549.h"
#include "platform/console/notes.h"
#include "platform/machine/machine.h"
#include "platform/modules/sdl_api.h"
#include "platform/readings/readings_file.h"
#include "platform/record/line_tap.h"
#include "platform/record/output_file.h"
#include "platform/record/png_writer.h"
#include "platform/record/result_file.h"
#include "platform/record/sent_bytes.h"
#include "platform/record/text_screen.h"
#include "platform/record/vcd_recorder.h"
#include "platform/record/wav_recorder.h"
#include "platform/session/end_signals.h"
#include "platform/session/recorders.h"
#include "platform/sim/batch_world.h"
#include "platform/sim/realtime.h"

namespace sim {

using bench::Bench;
using machine::Time;
using record::TextScreen;
using record::VcdRecorder;
using record::WavRecorder;

namespace {

// An empty encoding is noted on the file as ENOMEM before the commit, so the failure belongs to
// this file like an error in writing it.
bool commit_png(record::OutputFile& file, const machine::Framebuffer& screen, std::string* error) {
    std::string bytes = record::encode_png(screen);
    if (bytes.empty()) file.note_error(ENOMEM);
    return file.commit(bytes, error);
}

// Besides the lines and the speaker: the screens and the console.
class Recorders : public session::Recorders {
public:
    std::unique_ptr<VcdRecorder> vcd;
    std::unique_ptr<WavRecorder> wav;
    TextScreen screen;
    // Belongs to the caller; null when the console is not captured.
    std::string* console_capture = nullptr;
    struct ScreenShot {
        Time at;
        std::string path;
        std::unique_ptr<record::OutputFile> file;  // open from the start, committed at its moment
        bool written = false;
    };
    std::vector<ScreenShot> screen_shots;
    std::string screen_failure;  // the first picture that could not be written

    // Index 0 is COM1 and index 1 is COM2, as in the options.
    std::unique_ptr<record::SentBytes> sent[2];

    // Writes every shot that is due and not yet written, so with shots at 5 ms and 7 ms a first
    // call at 7 ms gives both the same picture. A shot is marked written before its commit: a
    // failed one is not tried again, and the check at the end of the run does not report it as a
    // moment never reached.
    void screen_at(Time t, const machine::Framebuffer& screen) override {
        for (ScreenShot& shot : screen_shots) {
            if (shot.written || shot.at > t) continue;
            shot.written = true;
            std::string message;
            if (!commit_png(*shot.file, screen, &message) && screen_failure.empty()) screen_failure = message;
        }
    }
    bool keep_screen = false;  // only a --text-screen reads it
    void console_output(const char* bytes, std::size_t count) override {
        if (keep_screen)
            for (std::size_t i = 0; i < count; ++i) screen.put(static_cast<uint8_t>(bytes[i]));
        if (console_capture) console_capture->append(bytes, count);
    }
};

}  // namespace

int run_entry(const RunOptions& options, platform::ProgramEntry entry, const std::vector<std::string>& args,
              std::string* error, std::string* note) {
    const machine::TimingProfile* profile = options.profile;
    if (!record::check_drive(options.drive, error)) return 2;
    // Each shot gets its file object here but is not opened yet; the paths are first compared with
    // all the other outputs.
    std::vector<Recorders::ScreenShot> screen_shots;
    for (const options::ScreenMoment& moment : options.screen_at)
        screen_shots.push_back({moment.at, moment.path, std::make_unique<record::OutputFile>()});
    std::vector<record::NamedOutput> outputs{{"--record", options.record_vcd},   {"--speaker", options.speaker_wav},
                                     {"--trace", options.trace},         {"--text-screen", options.text_screen},
                                     {"--state", options.state_json},    {"--screen", options.screen_png},
                                     {"--sent", options.sent[0]},        {"--sent", options.sent[1]},
                                     {"--readings", options.readings}};
    for (const auto& shot : screen_shots) outputs.push_back({"--screen-at", shot.path});
    // Must come before the first open, so that two options naming one path are refused while
    // neither file has been touched.
    if (!record::check_distinct_outputs(outputs, error)) return 2;
    Bench bench;
    for (const std::string& line : options.lines)
        if (!bench.add_line(line, error)) return 2;
    for (const std::string& wire : options.wires)
        if (!bench.add_wire(wire, error)) return 2;
    if (!options.adc.empty()) {
        std::shared_ptr<const bench::AnalogSource> input = bench::parse_analog_source(options.adc, error);
        if (!input) {
            *error = "linelab: " + *error;
            return 2;
        }
        if (!bench.add_converter(input, error)) return 2;
    }

    // The bench and the recorders are declared before the machine, which is handed pointers to
    // them. Locals are destroyed in reverse order, so they outlive it.
    Recorders recorders;
    recorders.console_capture = options.console_capture;
    recorders.keep_screen = !options.text_screen.empty();
    if (!recorders.open_trace(options.trace, error)) return 2;
    if (!options.record_vcd.empty()) {
        recorders.vcd = std::make_unique<VcdRecorder>();
        if (!recorders.vcd->open(options.record_vcd, error)) return record::refused_for("--record", error);
        recorders.lines.record_to(recorders.vcd.get(), bench.lines_at_start());
        int speaker = recorders.vcd->add_signal("speaker", false);
        // The lambda keeps a plain pointer; the recorder itself stays owned by recorders, which
        // holds the listener too.
        recorders.listen_to_speaker([vcd = recorders.vcd.get(), speaker](Time t, bool level) { vcd->change(t, speaker, level); });
    }
    if (!options.speaker_wav.empty()) {
        recorders.wav = std::make_unique<WavRecorder>();
        if (!recorders.wav->open(options.speaker_wav, error)) return record::refused_for("--speaker", error);
        recorders.listen_to_speaker([wav = recorders.wav.get()](Time t, bool level) { wav->level(t, level); });
    }
    for (int i = 0; i < 2; ++i) {
        if (options.sent[i].empty()) continue;
        recorders.sent[i] = std::make_unique<record::SentBytes>();
        if (!recorders.sent[i]->open(options.sent[i], error)) return record::refused_for("--sent", error);
        recorders.lines.send_bytes_to(i, recorders.sent[i].get());
    }
    readings::ReadingsFile readings_file;
    if (!options.readings.empty() && !readings_file.open(options.readings, entry, false, error))
        return record::refused_for("--readings", error);
    readings::AttachedSink attached(options.readings.empty() ? nullptr : &readings_file);
    // Told nothing, the bench's hot path stays as bare as without the tap.
    if (recorders.vcd || recorders.sent[0] || recorders.sent[1]) bench.report_to(&recorders.lines);
    recorders.screen_shots = std::move(screen_shots);
    // The files written at the end are opened now, so that a wrong path is a
    // launcher error and not a lost run (and a FIFO's reader sees one writer).
    record::OutputFile text_screen_file, state_file, screen_file;
    const std::tuple<const char*, const std::string*, record::OutputFile*> at_end[] = {
        {"--text-screen", &options.text_screen, &text_screen_file},
        {"--state", &options.state_json, &state_file},
        {"--screen", &options.screen_png, &screen_file}};
    for (const auto& [option, path, file] : at_end)
        if (!path->empty() && !file->open(*path, error)) return record::refused_for(option, error);
    for (const auto& shot : recorders.screen_shots)
        if (!shot.file->open(shot.path, error)) return record::refused_for("--screen-at", error);

    machine::Machine pc;
    pc.cpu().set_profile(*profile);
    for (int i = 0; i < 2; ++i) pc.board().attach_line(i, bench.port(i));
    // The second argument is true only when a trace was opened, so without --trace the machine
    // need not tell each port access.
    pc.set_observer(&recorders, recorders.wants_port_accesses());
    pc.dos().set_faults(options.faults.get());
    // With a capture DOS gets no stream at all; the bytes arrive through
    // Recorders::console_output, which appends them to the caller's string.
    pc.dos().set_console(options.console_capture ? nullptr : stdout);
    pc.dos().set_drive(options.drive);
    pc.bios().set_time_of_day(options.time_of_day);
    pc.graphics().set_adapter_present(!options.no_graphics);
    std::vector<Time> screen_times;
    for (const auto& shot : recorders.screen_shots) screen_times.push_back(shot.at);
    pc.set_screen_times(screen_times);
    if (options.until) pc.set_until(*options.until);
    pc.keyboard().add_keys(options.keys);
    pc.dos().set_arguments(args);
    // Just one of the two worlds is created, by options.realtime; the other pointer stays null and
    // is tested for or reset harmlessly below.
    std::unique_ptr<Realtime> world;
    std::unique_ptr<BatchWorld> batch;
    std::unique_ptr<session::EndSignals> signals;
    bool silence_told = false;
    if (options.realtime) {
        world = std::make_unique<Realtime>();
        pc.set_world(world.get());
        // Takes the world by reference to its owning pointer, not as a plain pointer: the world is
        // destroyed before the last transmissions are finished, and a speaker change after that
        // must find null here and return.
        recorders.listen_to_speaker([&world, &silence_told](Time t, bool level) {
            if (!world) return;
            world->speaker(t, level);
            // Said when there is something to hear, not on every run.
            if (level && !silence_told && !world->audible())
                console::note("linelab: " + modules::why_no_sound() + "; the speaker is silent");
            silence_told |= level;
        });
    } else {
        // Progress is shown only when standard error is a terminal. The notice that only Ctrl-C
        // ends the run needs no keys, no time limit and no capture. The regular console flush
        // needs an uncaptured standard output on a terminal.
        batch = std::make_unique<BatchWorld>(isatty(STDERR_FILENO) != 0,
                                             options.keys.empty() && !options.until && !options.console_capture,
                                             !options.console_capture && isatty(STDOUT_FILENO) != 0);
        pc.set_world(batch.get());
    }
    // Kept until every output is in place.
    signals = std::make_unique<session::EndSignals>(erase_progress_line);
    // An end asked for while the run was being set up: the program never
    // starts, and what was opened for it goes away unwritten.
    if (int sig = session::EndSignals::received()) return 128 + sig;

    // The machine is a local of this function, so the current-machine setting is cleared again
    // before each return below.
    machine::set_current(&pc);
    pc.power_on();
    int status;
    // A run that is cut off leaves the program by this exception, which carries the status and the
    // note; a program that ends normally just returns its exit code.
    try {
        status = pc.run(entry);
    } catch (const machine::RunStopped& stop) {
        status = stop.status;
        if (note) *note = stop.note;
    }
    // Asked before the world is destroyed, since the world holds the answer. Three Ctrl-C give
    // 130, which is 128 + 2 for SIGINT, whatever the program returned; a note that came with the
    // exception is kept.
    if (world && world->stopped()) {
        status = 130;
        if (note && note->empty()) *note = console::StopKeys::kEnded;
    }
    world.reset();  // the terminal is back before anything more is said
    // The destructor erases the progress line, so the converter notes and errors that follow do
    // not land behind it.
    batch.reset();
    pc.settle();
    // The state is the machine's as the program left it; the recordings go
    // on until the transmitters have sent what they still hold.
    std::string final_state = pc.state_json();
    // Must precede the closing of the recorders, which are given pc.now() as it stands after this
    // call.
    pc.finish_transmission();
    // A copy, because the options are const and the pass time is only filled in here, from the
    // chosen timing profile.
    std::optional<bench::Tlc549::SlowDown> slow_down = options.slow_down;
    if (slow_down) slow_down->pass = profile->cpu_pass;
    for (int i = 0; i < 2; ++i)
        if (const bench::Tlc549* converter = bench.converter(i))
            std::fputs(converter->misuse_note(i + 1, slow_down ? &*slow_down : nullptr).c_str(), stderr);

    // The recorders close in a fixed order; the first failure is the one told.
    std::string failure;
    // Each condition below calls finish or commit before it tests failure.empty(). With the two
    // swapped, the first failure would leave all later files unfinished; as it stands only their
    // messages are dropped.
    std::string message;
    if (recorders.trace && !recorders.trace->finish(&message) && failure.empty()) failure = message;
    if (recorders.vcd && !recorders.vcd->finish(pc.now(), &message) && failure.empty()) failure = message;
    if (recorders.wav && !recorders.wav->finish(pc.now(), &message) && failure.empty()) failure = message;
    // The tap is closed before the sent-bytes files that were attached to it.
    recorders.lines.finish(pc.now());
    for (auto& sent : recorders.sent)
        if (sent && !sent->finish(&message) && failure.empty()) failure = message;
    if (!options.readings.empty() && !readings_file.finish(&message) && failure.empty()) failure = message;
    if (!options.text_screen.empty() && !text_screen_file.commit(recorders.screen.text(), &message) && failure.empty())
        failure = message;
    if (!options.state_json.empty() && !state_file.commit(final_state, &message) && failure.empty()) failure = message;
    // This picture is the machine's screen after the last transmissions, not one kept by the
    // recorders.
    if (!options.screen_png.empty() && !commit_png(screen_file, pc.screen(), &message) && failure.empty())
        failure = message;
    // A picture that failed during the run is told only when every file closed here succeeded.
    if (failure.empty()) failure = recorders.screen_failure;
    // A run a signal ended leaves a picture of a later moment absent, untold.
    const int signal_end = session::EndSignals::received();
    // Only the first missing picture is told, since failure is no longer empty after it. The time
    // is cut to whole milliseconds: a run ending at 1.9 ms is reported as 1 ms.
    for (const auto& shot : recorders.screen_shots)
        if (!shot.written && failure.empty() && signal_end == 0)
            failure = "linelab: --screen-at " + shot.path + ": the run ended at " +
                      std::to_string(pc.now() / machine::milliseconds(1)) + " ms, before its moment";
    machine::set_current(nullptr);
    // Tested before the signal, so an interrupted run whose output could not be written returns 2
    // and not 128 plus the signal.
    if (!failure.empty()) {
        *error = failure;
        return 2;
    }
    // A signal ended the run through the program's break path; its line is
    // the one told (app's), not a limit reached meanwhile.
    if (signal_end != 0) {
        if (note) note->clear();
        // The shell's convention for a signal: SIGINT, number 2, gives 130.
        return 128 + signal_end;
    }
    return status;
}

}  // namespace sim
