// A square wave on a bench input, exact to the picosecond for any rational
// frequency.
#pragma once

#include <cstdint>

#include "platform/bench/line_source.h"

namespace bench {

// p/q Hz, rising edges at phase + k periods (k of either sign), high for the
// fraction duty_num / duty_den of each period; the level switches at the
// first whole picosecond at or after each edge. The caller makes sure each
// half lasts at least a picosecond, so every edge is a real change.
//
// The edge pattern in whole picoseconds repeats every n ps, the shortest
// whole number of periods that is a whole number of picoseconds, in which
// time is counted in units of 1/d ps (n/d ps a period, the fraction in
// lowest terms). For every usual frequency all of that fits in 64 bits; the
// others fall back to 128-bit arithmetic (`wide`, also the reference the
// tests compare against).
class SquareSource : public LineSource {
public:
    SquareSource(uint64_t p, uint64_t q, uint64_t duty_num, uint64_t duty_den, Time phase, bool wide_only = false);

    bool level(Time t) const override;
    Time next_change(Time t) const override;
    void seek_change(Time t, record::ChangeCursor* cursor) const override;
    void advance_change(record::ChangeCursor* cursor) const override;
    bool narrow() const { return narrow_; }

private:
    using Wide = __int128;

    uint64_t place_in_period(Time t) const {
        uint64_t from_phase = t % n_;
        from_phase = from_phase >= phase_ ? from_phase - phase_ : from_phase + (n_ - phase_);
        return d_ == 1 ? from_phase : from_phase * d_ % n_;
    }
    Wide wide_place_in_period(Time t) const;
    Time wide_next_change(Time t) const;

    bool narrow_ = false;
    // The 64-bit form: units of 1/d_ ps, the period n_ of them.
    uint64_t n_ = 0, d_ = 0;
    uint64_t phase_ = 0;        // the phase, reduced modulo n_
    uint64_t duty_den_ = 0;     // in lowest terms
    uint64_t fall_point_ = 0;   // the falling edge's place, times duty_den_
    uint64_t fall_units_ = 0;   // d_ * duty_den_: one picosecond in the units of fall_point_

    // The 128-bit form: units of 1/p ps.
    uint64_t p_;
    Wide period_;
    Wide wide_duty_den_;
    Wide wide_fall_point_;
    Time wide_phase_;
};

}  // namespace bench
