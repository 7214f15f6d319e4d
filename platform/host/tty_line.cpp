#include "platform/host/tty_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/console/notes.h"
#include "platform/machine/ground/world.h"

namespace host {

using namespace machine;

namespace {

constexpr uint8_t kLcrDlab = 0x80, kLcrBreak = 0x40;
constexpr uint8_t kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr uint32_t kUartClock = 115200;  // 1.8432 MHz / 16
// Without TIOCMIWAIT an armed modem-status interrupt polls the lines this often.
constexpr Time kPollInterval = milliseconds(1);
// How long a THR write may wait for room before its byte is given up.
constexpr int kWriteWaitMs = 2000;
// Bytes read in at one turn: well above what a line can bring between two
// THR writes, so only a port whose reads never run dry meets the bound.
constexpr std::size_t kMostReadPerTurn = 64 * 1024;

// One input line: its edge counter, MSR level bit and delta bit.
struct Edge {
    int ModemCounters::*count;
    uint8_t level;
    uint8_t delta;
    bool falling_only;  // RI: the 8250 counts and flags only 1 -> 0
};
constexpr Edge kEdges[4] = {
    {&ModemCounters::cts, kInCts, kDeltaCts, false},
    {&ModemCounters::dsr, kInDsr, kDeltaDsr, false},
    {&ModemCounters::rng, kInRi, kTrailingRi, true},
    {&ModemCounters::dcd, kInDcd, kDeltaDcd, false},
};

}  // namespace

TtyLine::TtyLine(TtyIo& io, std::string path, bool loopback)
    : io_(io), path_(std::move(path)), loopback_(loopback), settings_(settings_for(65536, 0)) {}

TtyLine::~TtyLine() { finish(); }

int TtyLine::modem_lines_for(uint8_t pins, bool loopback) {
    int lines = 0;
    if (pins & kPinDtr) lines |= kModemDtr;
    if (pins & kPinRts) lines |= kModemRts;
    if (pins & kPinOut1) lines |= kModemOut1;
    if (pins & kPinOut2) lines |= kModemOut2;
    if (loopback) lines |= kModemLoop;
    return lines;
}

uint8_t TtyLine::inputs_for(int lines) {
    uint8_t in = 0;
    if (lines & kModemCts) in |= kInCts;
    if (lines & kModemDsr) in |= kInDsr;
    if (lines & kModemRi) in |= kInRi;
    if (lines & kModemCd) in |= kInDcd;
    return in;
}

// termios2 takes whole bits per second: 115200 / divisor, rounded, and at
// least 2 (the slowest the 8250 driver can program; divisor 57600).
LineSettings TtyLine::settings_for(uint32_t divisor, uint8_t lcr) {
    LineSettings s;
    if (divisor == 0) divisor = 65536;
    s.speed = (kUartClock + divisor / 2) / divisor;
    if (s.speed < 2) s.speed = 2;
    s.data_bits = 5 + (lcr & 0x03);
    s.two_stop = (lcr & 0x04) != 0;
    if (!(lcr & 0x08))
        s.parity = 'N';
    else if (lcr & 0x20)
        s.parity = (lcr & 0x10) ? 'S' : 'M';  // stick parity: even select gives a 0 bit
    else
        s.parity = (lcr & 0x10) ? 'E' : 'O';
    return s;
}

void TtyLine::complain(const char* call, int error, const char* consequence) {
    // One line per call that fails, not one per access.
    for (const char* told : complained_)
        if (std::strcmp(told, call) == 0) return;
    complained_.push_back(call);
    console::note("linelab: " + path_ + ": " + call + ": " + std::strerror(error) + "; " + consequence);
}

bool TtyLine::ensure_open() {
    if (open_) return true;
    if (!may_open_ || finished_) return false;
    open_now();
    return true;
}

void TtyLine::open_now() {
    if (int e = io_.open(path_))
        throw RunStopped{2, "linelab: " + open_failure(path_, e)};
    open_ = true;
    final_.opened = true;
    // Raw at once, at the device's own speed and format until the program
    // sets its own; the lines as the program last wrote them (Linux has just
    // raised DTR and RTS on open).
    LineSettings current;
    if (!settings_set_ && io_.get_line(&current) == 0) settings_ = current;
    apply_settings();
    apply_modem();
    apply_break();
    int lines = 0;
    if (int e = io_.get_modem(&lines)) {
        modem_get_ok_ = false;
        complain("TIOCMGET", e, "the modem-status inputs read inactive");
        return;
    }
    ModemCounters c;
    if (int e = io_.counters(&c)) {
        counters_ok_ = false;
        complain("TIOCGICOUNT", e, "a pulse between two MSR reads goes unseen");
    } else {
        for (int i = 0; i < 4; ++i) counted_[i] = c.*kEdges[i].count;
    }
    stop_waiter_ = false;
    waiter_alive_ = true;
    waiter_ = std::thread([this] { waiter_loop(); });
}

void TtyLine::waiter_loop() {
    while (!stop_waiter_.load()) {
        int e = io_.wait_modem_change(kModemInputs);
        if (e == 0) {
            news_.fetch_add(1, std::memory_order_release);
            if (on_news_) on_news_();
        } else if (e != EINTR) {
            break;  // no TIOCMIWAIT here: an armed interrupt polls instead
        }
    }
    waiter_alive_ = false;
}

void TtyLine::stop_waiter() {
    if (!waiter_.joinable()) return;
    stop_waiter_ = true;
    // A signal can land just before the waiter enters the ioctl; say it again until it is out.
    while (waiter_alive_.load()) {
        io_.interrupt_waits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter_.join();
}

void TtyLine::apply_modem() {
    int lines = modem_lines_for(pins_, loopback_);
    if (!open_ || !modem_set_ok_ || lines == applied_modem_) return;
    if (int e = io_.set_modem(lines)) {
        modem_set_ok_ = false;
        complain("TIOCMSET", e, "the modem-control outputs stay as they are");
        return;
    }
    applied_modem_ = lines;
}

void TtyLine::apply_settings() {
    if (!open_ || !settings_ok_ || (settings_applied_ && settings_ == applied_settings_)) return;
    if (int e = io_.set_line(settings_)) {
        settings_ok_ = false;
        complain("TCSETS2", e, "the line settings stay as they are");
        return;
    }
    settings_applied_ = true;
    applied_settings_ = settings_;
    // A new termios turns an 8250's modem-status interrupt off again (with
    // CLOCAL set): the waiter enters TIOCMIWAIT anew, which turns it back on.
    if (waiter_alive_.load()) io_.interrupt_waits();
}

void TtyLine::apply_break() {
    if (!open_ || !break_ok_ || break_ == applied_break_) return;
    if (int e = io_.set_break(break_)) {
        break_ok_ = false;
        complain(break_ ? "TIOCSBRK" : "TIOCCBRK", e, "no break is sent");
        return;
    }
    applied_break_ = break_;
}

void TtyLine::outputs_changed(Time t, uint8_t pins) {
    const uint8_t changed = pins ^ pins_;
    pins_ = pins;
    if (tap_ && changed) tap_->outputs_changed(port_, t, pins, changed);
    if (ensure_open()) apply_modem();
}

record::PortLines TtyLine::lines_at_start() const {
    record::PortLines lines;
    lines.pins = pins_;
    for (auto& input : lines.inputs) input = {true, false, nullptr};  // read back, inactive until then
    return lines;
}

// The MSR order of the inputs: cts, dsr, ri, dcd.
void TtyLine::set_levels(Time t, uint8_t levels) {
    if (tap_)
        for (int input = 0; input < 4; ++input)
            if ((levels ^ levels_) & (kInCts << input)) tap_->input_changed(port_, input, t, levels & (kInCts << input));
    levels_ = levels;
}

// Counters first, then the levels: an edge between the two calls then shows
// as a level change now and as a counted edge next time, and `owed_` keeps
// that edge from being reported a second time.
void TtyLine::sample(Time t) {
    if (!modem_get_ok_) return;
    seen_news_ = news_.load(std::memory_order_acquire);
    ModemCounters c;
    bool counted = false;
    if (counters_ok_) {
        if (int e = io_.counters(&c)) {
            counters_ok_ = false;
            complain("TIOCGICOUNT", e, "a pulse between two MSR reads goes unseen");
        } else {
            counted = true;
        }
    }
    int lines = 0;
    if (int e = io_.get_modem(&lines)) {
        modem_get_ok_ = false;
        complain("TIOCMGET", e, "the modem-status inputs read inactive");
        set_levels(t, 0);
        return;
    }
    uint8_t levels = inputs_for(lines);
    if (counted) pending_deltas_ |= pulses(levels, c);
    set_levels(t, levels);
}

// Delta bits for edges the level change alone does not show: a pulse
// between two samples. The UART adds the level changes itself.
uint8_t TtyLine::pulses(uint8_t levels, const ModemCounters& now) {
    uint8_t deltas = 0;
    for (int i = 0; i < 4; ++i) {
        const Edge& edge = kEdges[i];
        int fresh = now.*edge.count - counted_[i];
        counted_[i] = now.*edge.count;
        bool was = levels_ & edge.level, is = levels & edge.level;
        bool shown = was != is && (!edge.falling_only || was);
        if (shown) {
            if (fresh == 0) owed_[i] = true;  // the counter has not seen it yet
            else --fresh;
        } else if (owed_[i] && fresh > 0) {
            owed_[i] = false;
            --fresh;
        }
        if (fresh > 0) deltas |= edge.delta;
    }
    return deltas;
}

uint8_t TtyLine::inputs_at(Time t) {
    if (!ensure_open()) return 0;
    sample(t);
    return levels_;
}

uint8_t TtyLine::changes_between(Time, Time) {
    uint8_t deltas = pending_deltas_;
    pending_deltas_ = 0;
    return deltas;
}

Time TtyLine::next_input_change(Time t) {
    if (!open_ || !modem_get_ok_) return kNever;
    if (news_.load(std::memory_order_acquire) != seen_news_) return t + 1;
    return waiter_alive_.load() ? kNever : t + kPollInterval;
}

void TtyLine::line_settings(Time, uint32_t divisor, uint8_t lcr) {
    settings_ = settings_for(divisor, lcr);
    if (may_open_) settings_set_ = true;
    dlab_ = (lcr & kLcrDlab) != 0;
    break_ = (lcr & kLcrBreak) != 0;
    if (!ensure_open()) return;
    // While DLAB is set the latch is being written byte by byte; the speed
    // goes out once it is complete.
    if (!dlab_) apply_settings();
    apply_break();
}

// How far behind the rate a paced line lets a late program catch up.
constexpr Time kCatchUpFrames = 4;

void TtyLine::transmit(Time t, uint8_t byte) {
    if (!ensure_open()) return;
    apply_settings();
    std::size_t done = 0;
    int e = io_.write(&byte, 1, &done);
    // The program wrote THR without waiting for THRE: wait for room here.
    for (int waited = 0; e == EAGAIN && waited < kWriteWaitMs && !(give_up_ && give_up_()); waited += 10) {
        io_.wait_writable(10);
        e = io_.write(&byte, 1, &done);
    }
    if (e != 0 || done != 1) complain("write", e ? e : EAGAIN, "bytes written to THR are lost");
    // A program that polls late (the host busy) may catch up a few frames, as
    // a real port's queue would let it; never run ahead of the rate. On a real
    // UART the frame takes this long anyway.
    Time frame = frame_time(settings_);
    Time slack = kCatchUpFrames * frame;
    busy_until_ = std::max(t > slack ? t - slack : 0, busy_until_) + frame;
    take_input();
}

Time TtyLine::frame_time(const LineSettings& s) {
    uint64_t bits = 1 + static_cast<uint64_t>(s.data_bits) + (s.parity == 'N' ? 0 : 1) + (s.two_stop ? 2 : 1);
    return bits * machine::kPicosPerSecond / std::max<uint32_t>(s.speed, 1);
}

// THRE once the last frame's time is over and the tty's queue is empty (the
// driver has the byte in the UART's FIFO by then, so the line keeps running),
// TEMT once the UART is idle too.
uint8_t TtyLine::transmitter_status(Time t) {
    if (!open_) return kLsrThre | kLsrTemt;
    if (t < busy_until_) return 0;
    int queued = 0;
    if (queue_ok_) {
        if (int e = io_.output_queue(&queued)) {
            queue_ok_ = false;
            complain("TIOCOUTQ", e, "THRE reads as always set");
            queued = 0;
        }
    }
    if (queued > 0) return 0;
    bool empty = true;
    if (lsr_ok_) {
        if (int e = io_.transmitter_empty(&empty)) {
            lsr_ok_ = false;
            complain("TIOCSERGETLSR", e, "TEMT follows THRE");
            empty = true;
        }
    }
    return empty ? kLsrThre | kLsrTemt : kLsrThre;
}

// Bounded, so that a port whose reads never run dry cannot hold the run.
void TtyLine::take_input() {
    uint8_t buffer[256];
    for (std::size_t taken = 0; taken < kMostReadPerTurn;) {
        std::size_t got = 0;
        if (io_.read(buffer, sizeof buffer, &got) != 0 || got == 0) return;
        if (received_) received_->append(reinterpret_cast<const char*>(buffer), got);
        taken += got;
    }
}

bool TtyLine::set_inactive() {
    if (!open_) return false;
    pins_ = 0;
    break_ = false;
    loopback_ = false;
    if (modem_set_ok_) applied_modem_ = io_.set_modem(0) == 0 ? 0 : -1;
    if (break_ok_) applied_break_ = io_.set_break(false) == 0 ? false : applied_break_;
    return true;
}

void TtyLine::drop_outputs_now() {
    if (open_) io_.set_modem(0);
}

void TtyLine::finish() {
    if (finished_) return;
    finished_ = true;
    if (!open_) return;
    stop_waiter();
    apply_settings();
    take_input();
    final_.modem_known = io_.get_modem(&final_.modem) == 0;
    final_.settings_known = io_.get_line(&final_.settings) == 0;
    final_.counters_known = io_.counters(&final_.counters) == 0;
    // Loop-back was the launcher's, not the program's: the lines stay as the
    // program left them, the port leaves loop-back.
    if (loopback_ && modem_set_ok_) io_.set_modem(modem_lines_for(pins_, false));
    io_.close();
    open_ = false;
}

}  // namespace host
