// A TLC549 8-bit serial converter on the port's adapter: CS from DTR (DTR
// set: CS high), I/O CLOCK from TxD (spacing: clock high), DATA OUT to CTS.
//
// As the data sheet has it: CS falling presents the MSB of the previous
// conversion; each valid falling clock edge with CS low shifts out the next
// bit; the input is held at the eighth falling edge and converted in at most
// 17 us, during which CS must stay high or the clock low. A valid CS fall
// during the conversion resets the chip and aborts it (the previous result
// stays). Clock edges are not recognised until 1.4 us after CS falls, and a
// falling edge ends no shift when the clock's high or low phase before it was
// shorter than 404 ns (above the chip's 1.1 MHz). With CS high DATA OUT is
// high-impedance, which the adapter reads as CTS inactive. Each of these
// misuses is counted, for the note the bench gives at the end of a run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bench/analog_source.h"
#include "platform/bench/bench.h"

namespace bench {

using record::LineTap;

class Tlc549 final : public InputDriver {
public:
    static constexpr double kFullScaleVolts = 2.48;
    static constexpr Time kConversionTime = machine::microseconds(17);
    static constexpr Time kSelectSetup = machine::nanoseconds(1400);
    static constexpr Time kClockPulseMin = machine::nanoseconds(404);

    // The code for an input voltage: its share of full scale in 256 steps, 0..255.
    static uint8_t code_for(double volts);

    Tlc549(int port_index, std::shared_ptr<const AnalogSource> input);

    // DATA OUT, after the adapter's pins changed at t. Inline: the bench asks
    // it at every clock edge of a burst.
    bool level_after(Time t, const std::array<uint8_t, 2>& pins) override;
    // With CS held low through a conversion, its MSB appears when it ends.
    Time next_change() const override {
        return selected_ && shifted_ == 8 ? conversion_end_ : machine::kNever;
    }
    bool changes_by_itself() const override { return true; }
    // CS and the clock, on its own port.
    uint8_t pins_followed(int port_index) const override {
        return port_index == port_ ? machine::kPinDtr | machine::kPinTxd : 0;
    }

    // What the chip was given and did not take, each changing a reading.
    struct Misuse {
        long aborted = 0;      // conversions aborted by CS falling again within them
        long early_edges = 0;  // falling edges ignored within kSelectSetup of CS falling
        long fast_edges = 0;   // falling edges ignored after a phase under kClockPulseMin
        // The shortest of each: eighth edge to CS fall, CS fall to edge, phase.
        Time shortest_conversion = machine::kNever;
        Time shortest_setup = machine::kNever;
        Time shortest_phase = machine::kNever;
        bool any() const { return aborted || early_edges || fast_edges; }
    };
    const Misuse& misuse() const { return misuse_; }

    // A program that paces its bursts with a slow-down factor, each step of
    // which lengthens every wait it makes by one pass of its busy loop: the
    // command that runs it again with another factor ("ADCTRACE 1"), the
    // factor it read, and the pass's cost on the profile.
    struct SlowDown {
        std::string command;
        long factor = 1;
        Time pass = 0;
    };
    // One line for standard error when the chip was driven in a way it does
    // not take (the counts, and with `slow_down` the smallest factor that
    // works); "" when nothing was wrong.
    std::string misuse_note(int port_number, const SlowDown* slow_down) const;

    // Each held input (volts) to the tap.
    void report_to(LineTap* tap) { tap_ = tap; }
    double input_at(Time t) const { return input_->volts(t); }

private:
    void select(Time t);
    void clock_fall(Time t);
    bool converting(Time t) const { return conversion_end_ != machine::kNever && t < conversion_end_; }

    int port_;
    std::shared_ptr<const AnalogSource> input_;
    LineTap* tap_ = nullptr;

    bool selected_ = false;  // CS low
    bool clock_high_ = false;
    Time selected_at_ = 0;
    Time last_rise_ = 0, last_fall_ = 0;
    Time low_before_rise_ = machine::kNever;  // the low phase the last rise ended
    bool seen_fall_ = false;
    int shifted_ = 0;           // valid falling edges since CS fell
    uint8_t shifting_ = 0;      // the result being shifted out
    uint8_t result_ = 0;        // the last finished conversion
    uint8_t converting_code_ = 0;
    Time conversion_end_ = machine::kNever;
    bool data_out_ = false;
    Misuse misuse_;
};

inline bool Tlc549::level_after(Time t, const std::array<uint8_t, 2>& pins) {
    bool cs_low = (pins[port_] & machine::kPinDtr) == 0;
    bool clock_high = (pins[port_] & machine::kPinTxd) == 0;

    if (conversion_end_ != machine::kNever && t >= conversion_end_) {
        result_ = converting_code_;
        conversion_end_ = machine::kNever;
        // CS held low through the conversion: the next cycle starts on its own,
        // with the new result's MSB.
        if (selected_ && shifted_ == 8) {
            shifting_ = result_;
            shifted_ = 0;
            data_out_ = (shifting_ & 0x80) != 0;
        }
    }
    if (cs_low != selected_) {
        if (cs_low) {
            select(t);
        } else {
            selected_ = false;
            data_out_ = false;
        }
    }
    if (clock_high != clock_high_) {
        clock_high_ = clock_high;
        if (clock_high) {
            low_before_rise_ = seen_fall_ ? t - last_fall_ : machine::kNever;
            last_rise_ = t;
        } else {
            clock_fall(t);
            last_fall_ = t;
            seen_fall_ = true;
        }
    }
    return data_out_;
}

}  // namespace bench
