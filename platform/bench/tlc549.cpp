#include "platform/bench/tlc549.h"

#include <algorithm>
#include <cmath>
#include <cstdio>


namespace bench {

namespace {

std::string count_text(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string microseconds_text(Time t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f us", static_cast<double>(t) / machine::microseconds(1));
    return text;
}

// Two of the program's waits lie between the eighth clock edge and the next
// select, one between the select and the first edge, one in each clock
// phase. The smallest factor at which the shortest of each would have been
// long enough.
long smallest_slow_down(const Tlc549::SlowDown& slow_down, const Tlc549::Misuse& m) {
    auto passes_short = [&slow_down](Time seen, Time needed, int waits) -> long {
        if (seen == machine::kNever || seen >= needed) return 0;
        Time per_step = slow_down.pass * static_cast<Time>(waits);
        return static_cast<long>((needed - seen + per_step - 1) / per_step);
    };
    long more = std::max({passes_short(m.shortest_conversion, Tlc549::kConversionTime, 2),
                          passes_short(m.shortest_setup, Tlc549::kSelectSetup, 1),
                          passes_short(m.shortest_phase, Tlc549::kClockPulseMin, 1)});
    return slow_down.factor + more;
}

}  // namespace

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
    if (tap_) tap_->converter_input(port_, t, volts);
}

std::string Tlc549::misuse_note(int port_number, const SlowDown* slow_down) const {
    const Misuse& m = misuse_;
    if (!m.any()) return "";
    std::string what;
    auto add = [&what](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
    if (m.aborted)
        add(count_text(m.aborted, "conversion", "conversions") + " aborted (CS low again " +
            microseconds_text(m.shortest_conversion) + " after one began; it takes 17 us)");
    if (m.early_edges)
        add(count_text(m.early_edges, "clock edge", "clock edges") + " ignored (" + microseconds_text(m.shortest_setup) +
            " after CS fell; the chip needs 1.4 us)");
    if (m.fast_edges)
        add(count_text(m.fast_edges, "clock edge", "clock edges") + " ignored (a phase of " +
            std::to_string(m.shortest_phase / machine::nanoseconds(1)) + " ns; the chip needs 404 ns)");
    std::string note = "linelab: the TLC549 on COM" + std::to_string(port_number) + " was driven faster than it takes, " +
                       "which changes its readings: " + what;
    if (slow_down && slow_down->pass > 0) {
        long factor = smallest_slow_down(*slow_down, m);
        if (factor <= 65535) note += "; try " + slow_down->command + " " + std::to_string(factor);
    }
    return note + "\n";
}

}  // namespace bench
