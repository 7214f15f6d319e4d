#include "platform/bench/tlc549.h"

#include <algorithm>
#include <cmath>

#include "platform/record/vcd_recorder.h"

namespace bench {

uint8_t Tlc549::code_for(double volts) {
    // A hair of tolerance, so that a typed 1.24 V is the 128 it names.
    double steps = std::floor(volts / kFullScaleVolts * 256.0 + 1e-9);
    if (!(steps > 0)) return 0;
    return steps >= 255 ? 255 : static_cast<uint8_t>(steps);
}

// At power-on the chip holds a conversion of the input as it was then, so
// the first cycle shifts out something real.
Tlc549::Tlc549(int port_index, std::shared_ptr<const AnalogSource> input)
    : port_(port_index), input_(std::move(input)), result_(code_for(input_->volts(0))) {}

void Tlc549::select(Time t) {
    selected_ = true;
    selected_at_ = t;
    if (converting(t)) {  // a reset, which aborts it
        ++misuse_.aborted;
        misuse_.shortest_conversion = std::min(misuse_.shortest_conversion, t - (conversion_end_ - kConversionTime));
        conversion_end_ = machine::kNever;
    }
    shifted_ = 0;
    shifting_ = result_;
    data_out_ = (shifting_ & 0x80) != 0;
}

void Tlc549::clock_fall(Time t) {
    if (!selected_ || converting(t) || shifted_ >= 8) return;
    if (t - selected_at_ < kSelectSetup) {
        ++misuse_.early_edges;
        misuse_.shortest_setup = std::min(misuse_.shortest_setup, t - selected_at_);
        return;
    }
    Time phase = std::min(t - last_rise_, low_before_rise_);
    if (phase < kClockPulseMin) {
        ++misuse_.fast_edges;
        misuse_.shortest_phase = std::min(misuse_.shortest_phase, phase);
        return;
    }
    ++shifted_;
    if (shifted_ < 8) {
        data_out_ = (shifting_ & (0x80 >> shifted_)) != 0;
        return;
    }
    double volts = input_->volts(t);
    converting_code_ = code_for(volts);
    conversion_end_ = t + kConversionTime;
    if (vcd_) vcd_->change_real(t, vcd_id_, volts);
}

}  // namespace bench
