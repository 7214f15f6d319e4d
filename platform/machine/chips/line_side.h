// What is plugged into a UART's connector. The bench implements it in the
// simulated PC and the tty binding on a real port; the UART model never knows
// which one it has.
#pragma once

#include <cstdint>

#include "platform/machine/ground/time.h"

namespace machine {

// Output pins, as bits of `pins` (set = on; for TxD set = mark, the idle level).
constexpr uint8_t kPinDtr = 0x01;
constexpr uint8_t kPinRts = 0x02;
constexpr uint8_t kPinOut1 = 0x04;
constexpr uint8_t kPinOut2 = 0x08;
constexpr uint8_t kPinTxd = 0x10;

// Input levels use MSR's upper nibble, changes its lower one.
constexpr uint8_t kInCts = 0x10, kInDsr = 0x20, kInRi = 0x40, kInDcd = 0x80;
constexpr uint8_t kDeltaCts = 0x01, kDeltaDsr = 0x02, kTrailingRi = 0x04, kDeltaDcd = 0x08;

class LineSide {
public:
    virtual ~LineSide() = default;
    // The output pins after a change at time t (also called once at reset).
    virtual void outputs_changed(Time t, uint8_t pins) = 0;
    // Input levels at t (t never goes back between calls).
    virtual uint8_t inputs_at(Time t) = 0;
    // Which inputs changed in (from, to], as delta bits; kTrailingRi only
    // for a 1 -> 0 change of RI.
    virtual uint8_t changes_between(Time from, Time to) = 0;
    // Both at once, as the UART asks after every access: the levels at `to`,
    // and in *deltas the changes in (from, to]. A line side on a hot path
    // answers the common case - nothing moved - without the two calls.
    virtual uint8_t sample(Time from, Time to, uint8_t* deltas) {
        *deltas = changes_between(from, to);
        return inputs_at(to);
    }
    // The first moment after t at which an input changes by itself
    // (not because of an output), or kNever.
    virtual Time next_input_change(Time t) = 0;
    // A promise, asked right after a sample at t: no input changes, for any
    // reason, before the moment returned, and one does there (the moment
    // next_input_change(t) names), so a look before then can be answered from
    // the last one, and the change needs no asking. A side that cannot
    // promise returns t.
    virtual Time quiet_until(Time t) { return t; }
    // sample() and quiet_until(to) at once, for a side that promises.
    virtual uint8_t sample_promised(Time from, Time to, uint8_t* deltas, Time* quiet) {
        const uint8_t levels = sample(from, to, deltas);
        *quiet = quiet_until(to);
        return levels;
    }
    // Whether quiet_until() ever promises anything, fixed once the side is
    // put together; one that never does is not asked.
    virtual bool promises() const { return false; }
    // Whether changes_between() answers from a history of every change, so
    // that a look may come any time later and still see each one: a bench
    // keeps one, a real port's counters are best looked at at once.
    virtual bool remembers_changes() const { return false; }
    // Whether the inputs move with nothing but this side's own output pins
    // (wires from them), fixed once the side is put together.
    virtual bool follows_own_outputs_only() const { return false; }
    // Whether line_settings() and frame_sent() have anyone to tell, fixed
    // once the side is put together; the UART calls neither where not.
    virtual bool wants_settings_and_frames() const { return true; }
    // The line settings in force (divisor 1..65536 and LCR), after each change
    // and at reset.
    virtual void line_settings(Time, uint32_t /*divisor*/, uint8_t /*lcr*/) {}
    // Each frame the UART shaped on TxD, at its end (none in loop-back): its
    // start bit's moment and byte (word length only); `clean` when TxD showed
    // it as it was loaded, with no break or loop-back during it.
    virtual void frame_sent(Time /*start*/, uint8_t /*byte*/, bool /*clean*/) {}
    // For a line side that frames bytes itself: a byte written to THR.
    virtual void transmit(Time, uint8_t /*byte*/) {}
    // For such a side: LSR's THRE (0x20) and TEMT (0x40) bits as they stand.
    virtual uint8_t transmitter_status(Time) { return 0x60; }
    // True when the UART model itself shapes the frames on TxD (the bench);
    // false when the line side sends bytes on its own (a tty).
    virtual bool frames_on_txd() const { return true; }
};

}  // namespace machine
