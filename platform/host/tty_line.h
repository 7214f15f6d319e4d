// The line side of a UART bound to a real serial port through the tty calls:
// MCR to TIOCMSET, MSR levels from TIOCMGET, MSR delta bits from the driver's
// edge counters, LCR and the divisor to termios2, THR to write(), LSR's
// transmitter bits from each frame's time at the set rate and the output
// queue, whichever holds them longer. The device is opened only when the
// program first touches the port.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/tty_io.h"
#include "platform/machine/chips/line_side.h"
#include "platform/record/line_tap.h"

namespace host {

using machine::Time;

// The tty as the run left it, read just before it was closed.
struct TtyFinalState {
    bool opened = false;
    bool modem_known = false;
    int modem = 0;  // TIOCMGET, before the launcher's loop-back went off
    bool settings_known = false;
    LineSettings settings;
    bool counters_known = false;
    ModemCounters counters;
};

class TtyLine : public machine::LineSide {
public:
    // `loopback`: the port's own loop-back mode whatever the program writes.
    TtyLine(TtyIo& io, std::string path, bool loopback);
    ~TtyLine() override;
    TtyLine(const TtyLine&) = delete;
    TtyLine& operator=(const TtyLine&) = delete;

    // Calls until then are the machine's power-on; any after it opens the device.
    void allow_open() { may_open_ = true; }
    // Called from the waiter thread when an input changed.
    void set_news_handler(std::function<void()> handler) { on_news_ = std::move(handler); }
    // The tap is told the output pins as the program sets them and the inputs
    // as the port reads them back, as port `port` (0 for COM1).
    void report_to(record::LineTap* tap, int port) {
        tap_ = tap;
        port_ = port;
    }
    // The lines as they stand before the program's first access, for the recording's header.
    record::PortLines lines_at_start() const;
    // Bytes that come in on the port are kept here (otherwise dropped).
    void keep_received(std::string* sink) { received_ = sink; }
    // Asked while a THR write waits for room: true gives the byte up at once
    // (the run is ending), so a full output queue cannot hold the end back.
    void set_give_up(std::function<bool()> give_up) { give_up_ = std::move(give_up); }

    // After a cut: DTR, RTS, OUT1 and OUT2 off, break cleared, loop-back
    // off, whatever the program had set. False when the port was never opened.
    bool set_inactive();

    // Waiter stopped, bytes in, state read, loop-back off again, device closed.
    // Nothing happens for a port that was never opened.
    void finish();
    bool opened() const { return open_; }
    const TtyFinalState& final_state() const { return final_; }
    const std::string& path() const { return path_; }

    // Emergency exit (signal handler): outputs off, from any thread.
    void drop_outputs_now();

    // LineSide
    void outputs_changed(Time t, uint8_t pins) override;
    uint8_t inputs_at(Time t) override;
    uint8_t changes_between(Time from, Time to) override;
    Time next_input_change(Time t) override;
    void line_settings(Time t, uint32_t divisor, uint8_t lcr) override;
    void transmit(Time t, uint8_t byte) override;
    uint8_t transmitter_status(Time t) override;
    bool frames_on_txd() const override { return false; }

    // Pure mappings, public for the tests.
    static int modem_lines_for(uint8_t pins, bool loopback);
    static uint8_t inputs_for(int modem_lines);
    static LineSettings settings_for(uint32_t divisor, uint8_t lcr);
    // One frame at the speed: start bit, data, parity, stop bits.
    static Time frame_time(const LineSettings& settings);

private:
    bool ensure_open();
    void open_now();
    void sample(Time t);
    void set_levels(Time t, uint8_t levels);
    uint8_t pulses(uint8_t levels, const ModemCounters& now);
    void apply_modem();
    void apply_settings();
    void apply_break();
    void take_input();
    void waiter_loop();
    void stop_waiter();
    void complain(const char* call, int error, const char* consequence);

    TtyIo& io_;
    std::string path_;
    bool loopback_;
    bool may_open_ = false;
    bool open_ = false;
    bool finished_ = false;

    // What the program has set, applied to the device when it differs.
    uint8_t pins_ = machine::kPinTxd;
    int applied_modem_ = -1;
    LineSettings settings_;
    bool settings_set_ = false;  // by the program, not by the UART's power-on
    bool settings_applied_ = false;
    LineSettings applied_settings_;
    bool dlab_ = false;
    bool break_ = false;
    bool applied_break_ = false;

    // Which calls the device takes; each one that fails is told once.
    bool modem_get_ok_ = true, modem_set_ok_ = true, counters_ok_ = true;
    bool queue_ok_ = true, lsr_ok_ = true, settings_ok_ = true, break_ok_ = true;
    std::vector<const char*> complained_;

    // Not before then is THR empty again, whatever the device says: a pty,
    // or an adapter that takes bytes faster than its line sends them, would
    // otherwise let the program run ahead of the rate.
    Time busy_until_ = 0;

    // The inputs: levels as last read, edges counted, delta bits not yet taken.
    uint8_t levels_ = 0;
    int counted_[4] = {};
    bool owed_[4] = {};
    uint8_t pending_deltas_ = 0;

    // The waiter thread sits in TIOCMIWAIT (which is also what makes an 8250
    // count edges at all) and only posts news.
    std::thread waiter_;
    std::atomic<bool> waiter_alive_{false};
    std::atomic<bool> stop_waiter_{false};
    std::atomic<unsigned> news_{0};
    unsigned seen_news_ = 0;
    std::function<void()> on_news_;
    std::function<bool()> give_up_;

    record::LineTap* tap_ = nullptr;
    int port_ = 0;
    std::string* received_ = nullptr;
    TtyFinalState final_;
};

}  // namespace host
