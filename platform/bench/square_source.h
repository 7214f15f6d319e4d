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

    // A change of the 64-bit form, for a reader that follows the edges one
    // after another: its exact moment as whole picoseconds and a remainder
    // in the units of fall_point_, so the next one is an addition away.
    struct Edge {
        Time at = machine::kNever;  // where the level switches, or kNever
        bool level = false;         // the level from `at` on
        uint64_t whole = machine::kNever, rest = 0;
    };
    // The first change strictly after t (narrow() only); the level at t is
    // the other one.
    // In line: the bench's look at a square takes it wherever a look comes
    // after more than one edge.
    Edge edge_after(Time t) const {
        const uint64_t place = place_in_period(t);
        const uint64_t scaled = place * duty_den_;
        const bool high = scaled < fall_point_;
        // To this period's falling edge, or to the next rising one.
        const uint64_t ahead = high ? fall_point_ - scaled : (n_ - place) * duty_den_;
        Edge edge;
        edge.level = !high;
        edge.whole = t;
        edge.rest = ahead % fall_units_;
        edge.at = at_of(&edge, ahead / fall_units_);
        return edge;
    }
    // Whole picoseconds that lie between one change and the next, at least.
    uint64_t shortest_half() const { return shortest_half_; }
    // The change after `edge`; one at kNever stays there.
    void step(Edge* edge) const {
        if (edge->whole >= near_the_end_) [[unlikely]]
            return step_near_the_end(edge);
        edge->whole += turn(edge);
        edge->at = edge->whole + (edge->rest != 0);
    }

private:
    using Wide = __int128;

    uint64_t place_in_period(Time t) const {
        uint64_t from_phase = t % n_;
        from_phase = from_phase >= phase_ ? from_phase - phase_ : from_phase + (n_ - phase_);
        return d_ == 1 ? from_phase : from_phase * d_ % n_;
    }
    // The edge moved on by `whole` picoseconds, its rest already added:
    // where the level switches, or kNever past the end of Time.
    static Time at_of(Edge* edge, uint64_t whole) {
        if (__builtin_add_overflow(edge->whole, whole, &edge->whole) ||
            edge->whole >= machine::kNever - (edge->rest != 0))
            edge->whole = machine::kNever;  // so that a step looks no further
        return edge->whole == machine::kNever ? machine::kNever : edge->whole + (edge->rest != 0);
    }
    // The half that follows `edge` added to its rest, and its level turned:
    // the whole picoseconds still to add.
    uint64_t turn(Edge* edge) const {
        const Half& half = edge->level ? high_ : low_;
        edge->rest += half.rest;
        const bool carry = edge->rest >= fall_units_;
        if (carry) edge->rest -= fall_units_;
        edge->level = !edge->level;
        return half.whole + carry;
    }
    // Where a step may pass the end of Time: the edge's own overflow checks.
    void step_near_the_end(Edge* edge) const;
    Wide wide_place_in_period(Time t) const;
    Time wide_next_change(Time t) const;

    bool narrow_ = false;
    // The 64-bit form: units of 1/d_ ps, the period n_ of them.
    uint64_t n_ = 0, d_ = 0;
    uint64_t phase_ = 0;        // the phase, reduced modulo n_
    uint64_t duty_den_ = 0;     // in lowest terms
    uint64_t fall_point_ = 0;   // the falling edge's place, times duty_den_
    uint64_t fall_units_ = 0;   // d_ * duty_den_: one picosecond in the units of fall_point_
    // Each half's length in those units, as whole picoseconds and the rest.
    struct Half {
        uint64_t whole = 0, rest = 0;
    };
    Half high_, low_;
    uint64_t shortest_half_ = 0;
    Time near_the_end_ = 0;  // from here on, a step may reach kNever

    // The 128-bit form: units of 1/p ps.
    uint64_t p_;
    Wide period_;
    Wide wide_duty_den_;
    Wide wide_fall_point_;
    Time wide_phase_;
};

}  // namespace bench
