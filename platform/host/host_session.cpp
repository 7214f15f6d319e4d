#include "platform/host/host_session.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/console/notes.h"
#include "platform/console/outside_end.h"
#include "platform/host/real_clock.h"
#include "platform/host/system_tty.h"
#include "platform/host/tty_line.h"
#include "platform/machine/machine.h"
#include "platform/machine/state_dump.h"
#include "platform/readings/readings_file.h"
#include "platform/record/output_file.h"
#include "platform/record/result_file.h"
#include "platform/record/vcd_recorder.h"
#include "platform/session/end_signals.h"
#include "platform/session/key_world.h"
#include "platform/session/recorders.h"

namespace host {

using machine::Time;
using record::refused_for;

namespace {

// For the signal handler, which has no other way to reach them: run_entry() fills these before the
// handlers go in and clears them after they are out.
machine::RealClock* g_clock = nullptr;
TtyLine* g_lines[2] = {};

// A second end signal: lines off before linelab ends.
void drop_lines() {
    for (TtyLine* line : g_lines)
        if (line) line->drop_outputs_now();
}

void wake_clock() {
    if (g_clock) g_clock->wake();
}

int end_signal() { return session::EndSignals::received(); }

// The real clock behind the world of a paced run; the end of the run asked
// for from outside by a signal or the time limit too.
class HostWorld : public session::KeyWorld {
public:
    HostWorld(bool audio, std::optional<Time> until, machine::RealClock& clock)
        : KeyWorld(audio), until_(until), clock_(clock) {}
    // Asked only while the program waits for a key and the key script is used
    // up. With no terminal and no window either, the run is ended from
    // outside as at a time limit, rather than cut with the port as it is.
    bool keys_can_come() const override {
        if (keys_from_outside()) return true;
        if (!end_requested_from_outside()) {
            request_end(now_, 124, "linelab: the program waits for a key and none can come");
            no_keys_ = true;
        }
        return !cut();
    }
    bool end_requested() const override { return past_power_on() && window_closed(); }
    // The run ended because nothing more could be typed: 124 and the note.
    bool no_keys() const { return no_keys_; }
    // The run's own way out is over: a time limit, a signal, or the cut.
    bool reached_limit() const { return end_requested_from_outside() && end_signal() == 0 && !no_keys_ && !stopped_; }
    // The run was ended by the three Ctrl-C.
    bool stopped() const { return stopped_; }
    // A THR write waiting for room gives up once the run is to end.
    bool ending(Time now) const {
        return end_requested_from_outside() || end_signal() != 0 || (until_ && now >= *until_);
    }

protected:
    uint64_t pace(Time now) override {
        now_ = now;
        return now / machine::milliseconds(1);
    }
    // An end that comes at power-on waits for the program's first turn, where
    // its break handler is in place. It is timed from the clock, not from
    // `now`: machine time may be catching up through a stall of the host,
    // and the break must not follow the ESC before the program has had a turn.
    void look_outside(Time now, bool stopped) override {
        if (!past_power_on()) {
            stop_typed_ |= stopped;
            return;
        }
        stopped |= std::exchange(stop_typed_, false);
        now = std::max(now, clock_.now());
        if (end_signal() != 0) request_end(now, 128 + end_signal(), "linelab: the run was ended by a signal");
        else if (stopped) {
            stopped_ = true;
            request_end(now, 130, console::StopKeys::kCut);
        } else if (until_ && now >= *until_) request_end(now, 124, "linelab: the run reached its time limit");
    }

private:
    std::optional<Time> until_;
    machine::RealClock& clock_;
    bool stop_typed_ = false;  // the third Ctrl-C came at power-on
    mutable bool no_keys_ = false;
    bool stopped_ = false;
    Time now_ = 0;
};

// Describes a device from the line's final state. Modem lines, settings and counters appear only
// when known, so a missing name means not known rather than off or zero.
nlohmann::ordered_json tty_json(const TtyLine& line) {
    const TtyFinalState& s = line.final_state();
    nlohmann::ordered_json out{{"device", line.path()}, {"opened", s.opened}};
    if (s.modem_known) {
        static const struct { int bit; const char* name; } kLines[] = {
            {kModemDtr, "dtr"}, {kModemRts, "rts"}, {kModemOut1, "out1"}, {kModemOut2, "out2"},
            {kModemLoop, "loop"}, {kModemCts, "cts"}, {kModemDsr, "dsr"}, {kModemRi, "ri"}, {kModemCd, "dcd"}};
        for (const auto& l : kLines) out[l.name] = (s.modem & l.bit) != 0;
    }
    if (s.settings_known) {
        out["speed"] = s.settings.speed;
        out["data_bits"] = s.settings.data_bits;
        out["parity"] = std::string(1, s.settings.parity);
        out["stop_bits"] = s.settings.two_stop ? 2 : 1;
    }
    if (s.counters_known) {
        out["tx"] = s.counters.tx;
        out["rx"] = s.counters.rx;
    }
    return out;
}

}  // namespace

// One static object, so the reference outlives the Machine that is given it.
const machine::TimingProfile& host_profile() {
    static const machine::TimingProfile profile{"host", "this machine on its own clock", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return profile;
}

int run_entry(const RunOptions& options, platform::ProgramEntry entry, const std::vector<std::string>& args,
              std::string* error, std::string* note) {
    if (!record::check_drive(options.drive, error)) return 2;
    if (!record::check_distinct_outputs({{"--trace", options.trace},
                                      {"--record", options.record_vcd},
                                      {"--state", options.state_json},
                                      {"--received", options.received[0]},
                                      {"--received", options.received[1]},
                                      {"--readings", options.readings}},
                                     error))
        return 2;
    session::Recorders recorders;
    if (!recorders.open_trace(options.trace, error)) return 2;
    std::unique_ptr<record::VcdRecorder> vcd;
    if (!options.record_vcd.empty()) {
        vcd = std::make_unique<record::VcdRecorder>();
        if (!vcd->open(options.record_vcd, error)) return refused_for("--record", error);
    }
    readings::ReadingsFile readings_file;
    if (!options.readings.empty() && !readings_file.open(options.readings, entry, true, error))
        return refused_for("--readings", error);
    readings::AttachedSink attached(options.readings.empty() ? nullptr : &readings_file);
    const std::pair<const char*, const std::string*> at_end[] = {
        {"--state", &options.state_json}, {"--received", &options.received[0]}, {"--received", &options.received[1]}};
    for (const auto& [option, path] : at_end)
        if (!path->empty() && !record::check_writable(*path, error)) return refused_for(option, error);

    SystemTty ttys[2];
    std::unique_ptr<TtyLine> lines[2];
    std::string received[2];
    const std::string* paths[2] = {&options.com1, &options.com2};
    machine::Machine pc;
    for (int i = 0; i < 2; ++i) {
        lines[i] = std::make_unique<TtyLine>(ttys[i], *paths[i], options.loopback);
        lines[i]->set_news_handler([&pc] { pc.post_line_news(); });
        if (vcd) lines[i]->report_to(&recorders.lines, i);
        if (!options.received[i].empty()) lines[i]->keep_received(&received[i]);
    }
    // The same signals, in the same order, as a simulated run's recording.
    if (vcd) {
        recorders.lines.record_to(vcd.get(), {lines[0]->lines_at_start(), lines[1]->lines_at_start()});
        int speaker = vcd->add_signal("speaker", false);
        recorders.listen_to_speaker([&vcd, speaker](Time t, bool level) { vcd->change(t, speaker, level); });
    }

    pc.cpu().set_profile(host_profile());
    pc.board().attach_line(0, lines[0].get());
    pc.board().attach_line(1, lines[1].get());
    pc.set_observer(&recorders, recorders.wants_port_accesses());
    pc.dos().set_console(stdout);
    pc.dos().set_drive(options.drive);
    pc.bios().set_time_of_day(options.time_of_day);
    pc.keyboard().add_keys(options.keys);
    pc.dos().set_arguments(args);
    MonotonicClock clock;

    g_clock = &clock;
    g_lines[0] = lines[0].get();
    g_lines[1] = lines[1].get();
    // Before the terminal's keyboard, which then leaves these signals to us.
    auto signals = std::make_unique<session::EndSignals>(drop_lines, wake_clock);
    auto world = std::make_unique<HostWorld>(options.audio && isatty(STDIN_FILENO), options.until, clock);
    pc.set_world(world.get());
    recorders.listen_to_speaker([&world](Time t, bool level) {
        if (world) world->speaker(t, level);
    });
    pc.cpu().set_real_clock(&clock);
    for (auto& line : lines) line->set_give_up([&world, &clock] { return world->ending(clock.now()); });

    machine::set_current(&pc);
    pc.power_on();
    // From here on every line-side call is the program's doing.
    lines[0]->allow_open();
    lines[1]->allow_open();
    int status;
    try {
        status = pc.run(entry);
    } catch (const machine::RunStopped& stop) {
        status = stop.status;
        if (status == 2 && error) *error = stop.note;
        else if (note) *note = stop.note;
    }
    bool cut = world->cut();
    if (world->reached_limit()) {
        status = 124;
        if (note) *note = "linelab: the run reached its time limit";
    } else if (world->no_keys()) {
        status = 124;
        if (note) *note = "linelab: the program waits for a key and none can come";
    } else if (world->stopped()) {
        status = 130;
        if (note) *note = console::StopKeys::kEnded;
    }
    // A program cut short left the port as it had it: its outputs go inactive.
    std::string cut_ports;
    if (cut)
        for (int i = 0; i < 2; ++i)
            if (lines[i]->set_inactive()) cut_ports += (cut_ports.empty() ? "COM" : " and COM") + std::to_string(i + 1);
    for (auto& line : lines) line->finish();
    world.reset();  // the terminal is back before anything more is said
    signals.reset();
    g_clock = nullptr;
    g_lines[0] = g_lines[1] = nullptr;
    int signal_number = end_signal();
    if (cut)
        console::note(std::string("linelab: the program was still running a second after the break key and was cut") +
                      (cut_ports.empty() ? "" : "; " + cut_ports + ": DTR, RTS, OUT1 and OUT2 off, break cleared, loop-back off"));

    std::string failure, message;
    if (recorders.trace && !recorders.trace->finish(&message) && failure.empty()) failure = message;
    if (vcd && !vcd->finish(pc.now(), &message) && failure.empty()) failure = message;
    if (!options.readings.empty() && !readings_file.finish(&message) && failure.empty()) failure = message;
    for (int i = 0; i < 2; ++i)
        if (!options.received[i].empty() && !record::write_whole_file(options.received[i], received[i], &message) &&
            failure.empty())
            failure = message;
    if (!options.state_json.empty()) {
        nlohmann::ordered_json state = machine::state_of(pc);
        state["tty"] = {{"com1", tty_json(*lines[0])}, {"com2", tty_json(*lines[1])}};
        if (!record::write_whole_file(options.state_json, state.dump(2) + "\n", &message) && failure.empty())
            failure = message;
    }
    machine::set_current(nullptr);
    if (signal_number != 0) return 128 + signal_number;
    if (!failure.empty() && error && error->empty()) {
        *error = failure;
        return 2;
    }
    return status;
}

}  // namespace host
