// 8250/16450-family UART: THR/RBR, IER, IIR, LCR, MCR, LSR, MSR, SCR and the
// divisor latch. The transmitter holds a real holding register and shift
// register; a frame takes 16 x divisor / 1 843 200 s per bit.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/chips/chip.h"
#include "platform/machine/chips/line_side.h"
#include "platform/machine/ground/time.h"

namespace machine {

class Uart final : public Chip {
public:
    static constexpr uint64_t kOscillatorHz = 1'843'200;
    static constexpr unsigned kLsr = 5, kMsr = 6;  // the status registers' offsets

    void attach(LineSide* line);
    // Power-on state: all registers 0 but LSR 0x60, divisor 0 (used as 65536);
    // reports the output pins to the line side.
    void reset(Time now);

    // offset 0..7; reads have their side effects (MSR read clears the deltas,
    // RBR read clears data ready, IIR read clears a THRE interrupt).
    uint8_t read(unsigned offset, Time now) override;
    void write(unsigned offset, uint8_t value, Time now) override;

    // Brings the UART up to time t: TxD bit edges, frame ends, an input change
    // while the modem-status interrupt is armed.
    void advance(Time t) override;
    // The same, and the inputs looked at as well, for a dump of the state.
    void settle(Time t);
    // The next moment advance() has work, or kNever. Asked after every
    // access, so the common case - the modem-status interrupt off - is inline.
    Time next_event() const override {
        if (ier_ & 0x08) return busy_next_event();
        return shifting_ ? edge_at_ : kNever;
    }

    // An LSR or MSR read that changes nothing but the time of the look: no
    // error or delta for the read to clear, no TxD edge or frame end due, the
    // inputs promised to hold. Answered here, without the full read; false
    // when the full read must run.
    bool read_quietly(unsigned offset, Time t, uint8_t* value) override {
        if (offset == 6 && t < msr_quiet_until_) {
            last_update_ = t;
            *value = msr_;
            return true;
        }
        if (t < lsr_quiet_until_) {
            // Until then the shift register has nothing to show either, so
            // the registers a read does not change are as they stand.
            if (offset == 5) {
                *value = lsr_;
                return true;
            }
            if (offset == 4 || offset == 3) {
                *value = offset == 4 ? mcr_ : lcr_;
                return true;
            }
        }
        return false;
    }

    // An MSR read that read_quietly() could not answer, where no frame slot
    // that moves TxD is due: where IER arms nothing but the modem-status
    // interrupt, it moves only MSR, IIR and the next event, so the caller
    // reads on with reads_msr_leanly() and, after read_msr_leanly(), looks at
    // the IRQ line and the next event as after any access.
    bool reads_msr_leanly() const { return (ier_ & ~0x08) == 0; }  // nothing armed but the modem-status interrupt
    uint8_t read_msr_leanly(Time t);

    // MSR reads, one every `interval` after `from`, all before `limit`: as
    // many as read_quietly() would answer with a value v where (v & mask) !=
    // level, made at once. Returns how many; the last one's time is that of
    // the look, as it would be.
    uint64_t skip_quiet_msr_reads(Time from, Time interval, Time limit, uint8_t mask, uint8_t level) {
        if (msr_quiet_until_ < limit) limit = msr_quiet_until_;
        if (from + interval >= limit || (msr_ & mask) == level) return 0;
        const uint64_t reads = (limit - 1 - from) / interval;
        last_update_ = from + reads * interval;
        return reads;
    }
    // The same for LSR reads, which leave nothing behind.
    uint64_t skip_quiet_lsr_reads(Time from, Time interval, Time limit, uint8_t mask, uint8_t level) const {
        if (lsr_quiet_until_ < limit) limit = lsr_quiet_until_;
        if (from + interval >= limit || (lsr_ & mask) == level) return 0;
        return (limit - 1 - from) / interval;
    }

    // A frame is in the shift register (TEMT clear).
    bool transmitting() const { return shifting_; }

    bool interrupt_pin() const { return !(iir_ & 0x01); }  // INTRPT: IIR says an interrupt is pending
    // A PC board passes INTRPT to the IRQ line through a driver enabled by
    // OUT2, so with the pin off (OUT2 clear, or loop-back) the line stays low.
    bool irq_line() const override { return interrupt_pin() && (pins_ & kPinOut2); }

    // For the state dump: register values without read side effects.
    uint8_t ier() const;
    uint8_t lcr() const;
    uint8_t mcr() const;
    uint8_t lsr() const;
    uint8_t msr() const;
    uint32_t divisor() const;  // 1..65536

private:
    // The byte in the shift register as slots of line level: start bit, data
    // bits, parity, and one stop slot 1, 1.5 or 2 bits long.
    struct Frame {
        uint64_t start_tick = 0;  // oscillator tick at which the start bit begins
        uint32_t bit_ticks = 0;
        uint32_t stop_ticks = 0;
        uint8_t byte = 0;
        uint8_t slots = 0;
        std::array<bool, 12> level{};
        std::array<Time, 13> begins{};  // each slot's start, and the frame's end, worked out once
        uint8_t next = 0;  // the next slot to begin; == slots: the frame's end
    };

    Time busy_next_event() const;
    void take_line(LineSide* line);  // and its answers, which never change
    // A frame slot begins at or before `t`: an access must shift first.
    bool slot_due(Time t) const { return shifting_ && slot_at_ <= t; }
    void shift_until(Time t);  // the transmitter's edges and frame ends up to t
    LineSide& line() const;
    bool loop_back() const;
    uint8_t output_pins() const;
    void update_pins(Time t);
    void update_msl(Time t);
    // Within the line side's promise, with MSR already showing its levels,
    // a look at t changes nothing but the time it was taken.
    bool promise_answers(Time t) const;
    [[gnu::noinline]] bool write_mcr_owing(uint8_t mcr, Time now);
    // Whether an event or an output change must look at the inputs at once:
    // a line that remembers its changes lets the next look collect them,
    // unless the modem-status interrupt has to rise at their moment.
    bool inputs_wanted_now() const { return !line_remembers_ || (ier_ & 0x08); }
    void update_irq();
    void settings_changed(Time t);
    void write_thr(uint8_t byte, Time t);
    uint8_t read_msr(Time now);
    void write_lcr(uint8_t value, Time now);
    void write_mcr(uint8_t value, Time now);
    void start_frame(uint8_t byte, uint64_t start_tick);
    void plan_slot_times();  // frame_.begins from its start tick and bit lengths
    void end_frame();
    void receive(uint8_t byte);
    Time slot_time(unsigned slot) const;

    LineSide* line_ = nullptr;  // set by attach(); never null after it
    bool frames_on_txd_ = true;  // the line side's answers, which never change
    bool line_promises_ = false;
    bool line_remembers_ = false;
    bool line_follows_own_ = false;
    bool line_wants_frames_ = true;  // settings and frames sent
    Time owed_look_ = kNever;  // an MCR write's look at the inputs, not taken yet
    uint8_t rbr_ = 0, thr_ = 0, ier_ = 0, iir_ = 0x01, lcr_ = 0, mcr_ = 0;
    uint8_t lsr_ = 0x60, msr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
    bool thre_interrupt_ = false;  // the THRE source, latched until IIR reports it or THR is written
    Time last_update_ = 0;         // the inputs are known up to here
    Time quiet_until_ = 0;         // the line side's promise: its inputs hold until then
    uint8_t line_levels_ = 0;      // what it last said they are
    uint8_t pins_ = kPinTxd;       // as last reported to the line side

    bool shifting_ = false;
    Frame frame_;
    // While shifting: when frame_.next begins, and when the line next moves
    // (or the frame ends) - worked out once per slot, not on every access.
    Time slot_at_ = kNever;
    Time edge_at_ = kNever;
    void frame_moved();
    // Until when read_quietly() may answer, worked out after every full access.
    void plan_quiet_reads();
    void plan_quiet_msr_reads();
    Time msr_quiet_until_ = 0;
    Time lsr_quiet_until_ = 0;
    bool serial_out_ = true;  // the shift register's output, before break and loop-back
    // No break set or cleared, no loop-back turned on or off, while the frame
    // is in the shift register, and no change of format before its start bit.
    bool frame_clean_ = false;
};

}  // namespace machine
