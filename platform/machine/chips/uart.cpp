// The 8250: register reads and writes, the transmitter's frames on TxD, the
// modem-status inputs, the interrupt cause, and the quick status reads.
#include "platform/machine/chips/uart.h"

#include <algorithm>

namespace machine {

namespace {

constexpr uint8_t kIerRxData = 0x01, kIerThre = 0x02, kIerLineStatus = 0x04, kIerModem = 0x08;

constexpr uint8_t kIirModem = 0x00, kIirNone = 0x01, kIirThre = 0x02, kIirRxData = 0x04, kIirLineStatus = 0x06;

constexpr uint8_t kLcrWordLength = 0x03, kLcrTwoStop = 0x04, kLcrParity = 0x08, kLcrEvenParity = 0x10,
                  kLcrStickParity = 0x20, kLcrBreak = 0x40, kLcrDlab = 0x80;

constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;

constexpr uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10, kLsrThre = 0x20,
                  kLsrTemt = 0x40;
constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

constexpr uint8_t kMsrLevels = 0xF0, kMsrDeltas = 0x0F;

// What a UART with nothing plugged in sees: every input inactive, for ever.
class Unconnected : public LineSide {
public:
    void outputs_changed(Time, uint8_t) override {}
    uint8_t inputs_at(Time) override { return 0; }
    uint8_t changes_between(Time, Time) override { return 0; }
    Time next_input_change(Time) override { return kNever; }
};

Unconnected g_unconnected;

}  // namespace

// No null test on every access: an unplugged UART points at the empty line
// (from attach() or reset(), whichever comes first).
void Uart::attach(LineSide* line) {
    take_line(line);
    quiet_until_ = 0;
    plan_quiet_reads();
}

void Uart::take_line(LineSide* line) {
    line_ = line ? line : &g_unconnected;
    frames_on_txd_ = line_->frames_on_txd();
    line_promises_ = line_->promises();
    line_remembers_ = line_->remembers_changes();
    line_follows_own_ = line_->follows_own_outputs_only();
    line_wants_frames_ = line_->wants_settings_and_frames();
}

LineSide& Uart::line() const { return *line_; }

bool Uart::loop_back() const { return mcr_ & kMcrLoop; }

void Uart::reset(Time now) {
    LineSide* line = line_;
    *this = Uart{};
    take_line(line);
    last_update_ = now;
    pins_ = output_pins();
    this->line().outputs_changed(now, pins_);
    // Read after the pins went out, so that a wired input starts settled, with no delta.
    msr_ = this->line().inputs_at(now) & kMsrLevels;
    settings_changed(now);
    update_irq();
    plan_quiet_reads();
}

uint8_t Uart::read(unsigned offset, Time now) {
    // The inputs are looked at only where a register shows them (MSR, and
    // IIR for the modem-status cause): the deltas collect the changes since
    // the last look either way, and an armed interrupt has its own event.
    // On a real port each look is a TIOCMGET, so an LSR poll must not be one.
    // IIR follows from IER, LSR, the THRE latch and MSR alone, and a read
    // never changes IER: unless one of the others moved, it stands as it is.
    //
    // On a line that promises nothing, with the modem-status interrupt off
    // and no frame slot due, an MSR read changes nothing IIR or the quiet
    // reads follow from: a converter's data bit, read thousands of times a
    // burst. Such a read is the MSR read alone, without the look after it.
    if ((offset & 7) == kMsr && !line_promises_ && !(ier_ & kIerModem) && !slot_due(now)) return read_msr(now);
    const uint8_t lsr_before = lsr_, msr_before = msr_;
    const bool thre_before = thre_interrupt_;
    shift_until(now);
    if ((offset & 7) == 2) update_msl(now);
    // IIR shows the cause as it stands; every other register is the same
    // whether or not the interrupt state is brought up to date first.
    if ((offset & 7) == 2) update_irq();
    const bool dlab = lcr_ & kLcrDlab;
    uint8_t value = 0xFF;
    switch (offset & 7) {
    case 0:
        if (dlab) {
            value = dll_;
        } else {
            value = rbr_;
            lsr_ &= ~kLsrDr;
        }
        break;
    case 1:
        value = dlab ? dlm_ : ier_;
        break;
    case 2:
        value = iir_;
        if (iir_ == kIirThre) thre_interrupt_ = false;
        break;
    case 3:
        value = lcr_;
        break;
    case 4:
        value = mcr_;
        break;
    case 5:
        value = lsr_;
        if (!frames_on_txd_)
            value = static_cast<uint8_t>((value & ~(kLsrThre | kLsrTemt)) |
                                         (line().transmitter_status(now) & (kLsrThre | kLsrTemt)));
        lsr_ &= ~kLsrErrors;
        break;
    case 6:
        value = read_msr(now);
        break;
    case 7:
        value = scr_;
        break;
    }
    if (lsr_ != lsr_before || msr_ != msr_before || thre_interrupt_ != thre_before) update_irq();
    plan_quiet_reads();
    return value;
}

void Uart::write(unsigned offset, uint8_t value, Time now) {
    // With no frame slot due, an LCR or MCR write moves the pins and brings
    // a look at the inputs at most. Where that look moves nothing IIR or the
    // quiet reads follow from (there is none, or the line promises nothing
    // and the modem-status interrupt is off), they stand as they are: a
    // converter's clock and select, a generator's pin, thousands of times a
    // second.
    if ((offset == 3 || offset == 4) && !slot_due(now)) {
        const bool looks_move_nothing = !line_promises_ && !(ier_ & kIerModem);
        if (offset == 3 && (looks_move_nothing || (owed_look_ == kNever && !inputs_wanted_now()))) {
            write_lcr(value, now);
            return;
        }
        if (offset == 4 && looks_move_nothing) {
            write_mcr(value, now);
            return;
        }
        // With the modem-status interrupt the only one armed, the look moves
        // IIR alone, and nothing the quiet reads follow from.
        if (offset == 4 && ier_ == kIerModem) {
            write_mcr(value, now);
            iir_ = msr_ & kMsrDeltas ? kIirModem : kIirNone;
            return;
        }
    }
    shift_until(now);
    // Arming the modem-status interrupt raises it on what the owed look shows.
    if (offset == 1 && owed_look_ != kNever) [[unlikely]]
        update_msl(owed_look_);
    const bool dlab = lcr_ & kLcrDlab;
    switch (offset & 7) {
    case 0:
        if (dlab) {
            dll_ = value;
            settings_changed(now);
        } else {
            write_thr(value, now);
        }
        break;
    case 1:
        if (dlab) {
            dlm_ = value;
            settings_changed(now);
        } else {
            const uint8_t was = ier_;
            ier_ = value & 0x0F;
            // Enabling the THRE interrupt with THR already empty raises it at once.
            if ((ier_ & ~was & kIerThre) && (lsr_ & kLsrThre)) thre_interrupt_ = true;
        }
        break;
    case 2:
        break;  // FCR: this part has no FIFO
    case 3:
        write_lcr(value, now);
        break;
    case 4:
        write_mcr(value, now);
        break;
    case 5:
    case 6:
        break;  // LSR and MSR writes are for factory test only
    case 7:
        scr_ = value;
        break;
    }
    update_irq();
    plan_quiet_reads();
}

// The inputs looked at, then MSR with its deltas cleared by the read.
[[gnu::always_inline]] inline uint8_t Uart::read_msr(Time now) {
    update_msl(now);
    const uint8_t value = msr_;
    msr_ &= kMsrLevels;
    return value;
}

[[gnu::always_inline]] inline void Uart::write_lcr(uint8_t value, Time now) {
    if ((value | lcr_) & kLcrBreak) frame_clean_ = false;
    lcr_ = value;
    settings_changed(now);
    update_pins(now);
}

[[gnu::always_inline]] inline void Uart::write_mcr(uint8_t value, Time now) {
    if (line_follows_own_ && write_mcr_owing(value & 0x1F, now)) return;  // loop-back off before and after
    if ((value ^ mcr_) & kMcrLoop) frame_clean_ = false;
    mcr_ = value & 0x1F;
    update_pins(now);
    update_msl(now);  // in loop-back the inputs follow MCR even when no pin moves
}

// On a line that remembers its changes and moves only with these pins, the
// look an MCR write owes is taken when a register shows the inputs, or first
// thing before anything else moves them; false when the write must look now.
bool Uart::write_mcr_owing(uint8_t mcr, Time now) {
    if (owed_look_ != kNever && (inputs_wanted_now() || ((mcr_ | mcr) & kMcrLoop))) {
        update_msl(owed_look_);
        return false;
    }
    if (inputs_wanted_now() || ((mcr_ | mcr) & kMcrLoop)) return false;
    mcr_ = mcr;
    owed_look_ = kNever;  // this write's look stands for the last one's
    update_pins(now);
    owed_look_ = now;
    return true;
}

void Uart::advance(Time t) {
    // Nothing shifting and nothing armed but the modem-status interrupt: the
    // event is an input change, which moves MSR and IIR alone; the quiet
    // reads follow from neither here.
    if (!shifting_ && ier_ == kIerModem) {
        update_msl(t);
        iir_ = msr_ & kMsrDeltas ? kIirModem : kIirNone;
        return;
    }
    // IIR follows from IER, LSR, the THRE latch and MSR, as in read().
    const uint8_t lsr_before = lsr_, msr_before = msr_;
    const bool thre_before = thre_interrupt_;
    shift_until(t);
    if (inputs_wanted_now()) update_msl(t);
    if (lsr_ != lsr_before || msr_ != msr_before || thre_interrupt_ != thre_before) update_irq();
    plan_quiet_reads();
}

void Uart::settle(Time t) {
    shift_until(t);
    update_msl(t);
    update_irq();
    plan_quiet_reads();
}

[[gnu::always_inline]] inline void Uart::plan_quiet_msr_reads() {
    // With the modem-status interrupt armed the next event hangs on the time
    // of the last look; such a UART always takes the full read.
    const bool msr_settled = line_promises_ && !loop_back() && !(ier_ & kIerModem) && !(msr_ & kMsrDeltas) &&
                             (msr_ & kMsrLevels) == line_levels_;
    msr_quiet_until_ = msr_settled ? std::min(shifting_ ? edge_at_ : kNever, quiet_until_) : 0;
}

void Uart::plan_quiet_reads() {
    // Slots that leave TxD where it is are caught up by the next full access
    // all the same; the next edge or the frame's end is an event of its own.
    const Time edge = shifting_ ? edge_at_ : kNever;
    lsr_quiet_until_ = frames_on_txd_ && !(lsr_ & kLsrErrors) ? edge : 0;
    plan_quiet_msr_reads();
}


void Uart::shift_until(Time t) {
    while (shifting_) {
        const Time at = slot_at_;
        if (at > t) break;
        if (frame_.next == frame_.slots) {
            end_frame();
        } else {
            serial_out_ = frame_.level[frame_.next++];
            frame_moved();
            update_pins(at);
        }
    }
}

void Uart::frame_moved() {
    slot_at_ = frame_.begins[frame_.next];
    // The next slot that moves the line, or the frame's end.
    unsigned slot = frame_.next;
    while (slot < frame_.slots && frame_.level[slot] == serial_out_) ++slot;
    edge_at_ = frame_.begins[slot];
}

Time Uart::busy_next_event() const {
    Time next = kNever;
    if (shifting_) next = edge_at_;
    if (!(ier_ & kIerModem) || loop_back()) return next;
    // A promise names the next change itself, so the line need not be asked
    // again; and a look there while the deltas wait to be read changes
    // nothing a read will show, but spares the read a new event to post.
    if (line_promises_ && quiet_until_ > last_update_) return std::min(next, quiet_until_);
    if (!(msr_ & kMsrDeltas)) next = std::min(next, line().next_input_change(last_update_));
    return next;
}

[[gnu::always_inline]] inline bool Uart::promise_answers(Time t) const {
    return t > last_update_ && t < quiet_until_ && !loop_back() && (msr_ & kMsrLevels) == line_levels_;
}

uint8_t Uart::read_msr_leanly(Time t) {
    const bool armed = ier_ & kIerModem;
    // The look the edge took holds until the promised change: the handler's read.
    if (armed && promise_answers(t)) {
        owed_look_ = kNever;
        last_update_ = t;
    } else {
        update_msl(t);
    }
    const uint8_t value = msr_;
    msr_ &= kMsrLevels;
    if (armed) {
        // IER arms nothing else: with the deltas read, no cause is left, and
        // an armed interrupt leaves no MSR read quiet.
        iir_ = kIirNone;
        return value;
    }
    plan_quiet_msr_reads();
    return value;
}


uint8_t Uart::ier() const { return ier_; }
uint8_t Uart::lcr() const { return lcr_; }
uint8_t Uart::mcr() const { return mcr_; }
uint8_t Uart::lsr() const { return lsr_; }
uint8_t Uart::msr() const { return msr_; }

uint32_t Uart::divisor() const {
    const uint32_t latch = static_cast<uint32_t>(dlm_) << 8 | dll_;
    return latch ? latch : 65536;
}

[[gnu::always_inline]] inline uint8_t Uart::output_pins() const {
    // Loop-back disconnects the outputs: modem controls off, TxD marking.
    if (loop_back()) return kPinTxd;
    uint8_t pins = 0;
    if (mcr_ & kMcrDtr) pins |= kPinDtr;
    if (mcr_ & kMcrRts) pins |= kPinRts;
    if (mcr_ & kMcrOut1) pins |= kPinOut1;
    if (mcr_ & kMcrOut2) pins |= kPinOut2;
    if (serial_out_ && !(lcr_ & kLcrBreak)) pins |= kPinTxd;
    return pins;
}

[[gnu::always_inline]] inline void Uart::update_pins(Time t) {
    const uint8_t pins = output_pins();
    if (pins == pins_) return;
    if (owed_look_ != kNever) [[unlikely]]
        update_msl(owed_look_);  // as it stood before this change
    pins_ = pins;
    line().outputs_changed(t, pins);
    if (inputs_wanted_now()) update_msl(t);  // a wire on the bench may have moved an input with it
}

void Uart::update_msl(Time t) {
    owed_look_ = kNever;
    if (promise_answers(t)) {
        last_update_ = t;
        return;
    }
    t = std::max(t, last_update_);
    uint8_t levels = 0;
    uint8_t deltas = 0;
    if (loop_back()) {
        if (mcr_ & kMcrRts) levels |= kInCts;
        if (mcr_ & kMcrDtr) levels |= kInDsr;
        if (mcr_ & kMcrOut1) levels |= kInRi;
        if (mcr_ & kMcrOut2) levels |= kInDcd;
    } else {
        if (t > last_update_ && t < quiet_until_) {
            levels = line_levels_;  // nothing can have moved since the last look
        } else if (t > last_update_) {
            levels = (line_promises_ ? line().sample_promised(last_update_, t, &deltas, &quiet_until_)
                                     : line().sample(last_update_, t, &deltas)) &
                     kMsrLevels;
            deltas &= kMsrDeltas;
            line_levels_ = levels;
        } else {
            levels = line().inputs_at(t) & kMsrLevels;
            line_levels_ = levels;
            if (line_promises_) quiet_until_ = line().quiet_until(t);
        }
    }
    last_update_ = t;
    // Level moves seen here but not in the line's history: loop-back going on
    // or off, or a wired input that moved at the instant of an output change.
    const uint8_t old = msr_ & kMsrLevels;
    const uint8_t moved = old ^ levels;
    deltas |= (moved >> 4) & (kDeltaCts | kDeltaDsr | kDeltaDcd);
    if ((old & kInRi) && !(levels & kInRi)) deltas |= kTrailingRi;
    msr_ = static_cast<uint8_t>(levels | (msr_ & kMsrDeltas) | deltas);
}

void Uart::update_irq() {
    if ((ier_ & kIerLineStatus) && (lsr_ & kLsrErrors))
        iir_ = kIirLineStatus;
    else if ((ier_ & kIerRxData) && (lsr_ & kLsrDr))
        iir_ = kIirRxData;
    else if ((ier_ & kIerThre) && thre_interrupt_)
        iir_ = kIirThre;
    else if ((ier_ & kIerModem) && (msr_ & kMsrDeltas))
        iir_ = kIirModem;
    else
        iir_ = kIirNone;
}

void Uart::settings_changed(Time t) {
    // A frame loaded but not begun goes out at the old format, which a reader
    // of TxD would not know.
    if (shifting_ && frame_.next == 0) frame_clean_ = false;
    if (line_wants_frames_) line().line_settings(t, divisor(), lcr_);
}

void Uart::write_thr(uint8_t byte, Time t) {
    thre_interrupt_ = false;
    if (!frames_on_txd_) {
        // The line side sends the byte itself; the holding register empties at once.
        if (loop_back())
            receive(byte);
        else
            line().transmit(t, byte);
        thre_interrupt_ = true;
        return;
    }
    if (!shifting_) {
        start_frame(byte, ticks_at(t, kOscillatorHz) + 1);
        thre_interrupt_ = true;
    } else {
        thr_ = byte;
        lsr_ &= ~kLsrThre;
    }
}

void Uart::start_frame(uint8_t byte, uint64_t start_tick) {
    // Filled in place: a frame starts at every byte, and the slots past its
    // last are never looked at.
    Frame& frame = frame_;
    frame.start_tick = start_tick;
    frame.bit_ticks = 16 * divisor();
    const unsigned bits = 5 + (lcr_ & kLcrWordLength);
    frame.byte = static_cast<uint8_t>(byte & ((1u << bits) - 1));
    frame.slots = 0;
    frame.next = 0;
    frame.level[frame.slots++] = false;  // start bit
    unsigned ones = 0;
    for (unsigned i = 0; i < bits; ++i) {
        const bool bit = (byte >> i) & 1;
        ones += bit;
        frame.level[frame.slots++] = bit;
    }
    if (lcr_ & kLcrParity) {
        bool parity;
        if (lcr_ & kLcrStickParity)
            parity = !(lcr_ & kLcrEvenParity);
        else
            parity = (lcr_ & kLcrEvenParity) ? ones % 2 == 1 : ones % 2 == 0;
        frame.level[frame.slots++] = parity;
    }
    frame.level[frame.slots++] = true;  // stop
    const unsigned stop_halves = !(lcr_ & kLcrTwoStop) ? 2 : bits == 5 ? 3 : 4;
    frame.stop_ticks = frame.bit_ticks / 2 * stop_halves;
    plan_slot_times();
    frame_clean_ = true;
    shifting_ = true;
    frame_moved();
    lsr_ &= ~kLsrTemt;
}

void Uart::plan_slot_times() {
    constexpr uint64_t hz = kOscillatorHz;
    const uint64_t start = frame_.start_tick;
    if (start / hz + 2 >= kNever / kPicosPerSecond) {  // near the end of Time: slot by slot, as far as it goes
        for (unsigned slot = 0; slot <= frame_.slots; ++slot) frame_.begins[slot] = slot_time(slot);
        return;
    }
    // time_of_tick(k) is ceil(k x 10^12 / hz): kept as its floor and the
    // remainder, with each slot's length in the same form added on.
    uint64_t floor = start / hz * kPicosPerSecond + start % hz * kPicosPerSecond / hz;
    uint64_t rest = start % hz * kPicosPerSecond % hz;
    const uint64_t bit = uint64_t{frame_.bit_ticks} * kPicosPerSecond, stop = uint64_t{frame_.stop_ticks} * kPicosPerSecond;
    const uint64_t bit_floor = bit / hz, bit_rest = bit % hz;
    const unsigned last = frame_.slots - 1u;  // the stop slot
    for (unsigned slot = 0;; ++slot) {
        frame_.begins[slot] = floor + (rest != 0);
        if (slot == last) break;
        floor += bit_floor;
        rest += bit_rest;
        if (rest >= hz) {
            rest -= hz;
            ++floor;
        }
    }
    floor += stop / hz;
    rest += stop % hz;
    if (rest >= hz) {
        rest -= hz;
        ++floor;
    }
    frame_.begins[frame_.slots] = floor + (rest != 0);
}

void Uart::end_frame() {
    const uint64_t end_tick = frame_.start_tick + uint64_t{frame_.bit_ticks} * (frame_.slots - 1) + frame_.stop_ticks;
    if (loop_back())
        receive(frame_.byte);
    else if (line_wants_frames_)
        line().frame_sent(frame_.begins[0], frame_.byte, frame_clean_ && !(lcr_ & kLcrBreak));
    if (!(lsr_ & kLsrThre)) {
        // The waiting byte follows the stop bit with no gap.
        start_frame(thr_, end_tick);
        lsr_ |= kLsrThre;
        thre_interrupt_ = true;
    } else {
        shifting_ = false;
        lsr_ |= kLsrTemt;
    }
}

void Uart::receive(uint8_t byte) {
    if (lsr_ & kLsrDr) lsr_ |= kLsrOe;
    rbr_ = byte;
    lsr_ |= kLsrDr;
}

Time Uart::slot_time(unsigned slot) const {
    uint64_t tick = frame_.start_tick;
    if (slot < frame_.slots)
        tick += uint64_t{frame_.bit_ticks} * slot;
    else
        tick += uint64_t{frame_.bit_ticks} * (frame_.slots - 1) + frame_.stop_ticks;
    return time_of_tick(tick, kOscillatorHz);
}

}  // namespace machine
