// A square's edges one after another by addition: after the first, each
// half adds its whole picoseconds and carries what is left of one.
#include <cstdint>

#include "platform/bench/square_source.h"

namespace bench {

namespace {

// The cursor's state: [0] how far its change lies past the exact edge, in
// units of 1/fall_units_ ps; [1] the whole picoseconds of the high half (upper
// 32 bits) and of the low half (lower), or 0 where the default steps instead.
constexpr int kPast = 0;
constexpr int kHalves = 1;

}  // namespace

void SquareSource::seek_change(Time t, record::ChangeCursor* cursor) const {
    AnalyticSignal::seek_change(t, cursor);
    cursor->state[kHalves] = 0;
    if (!narrow_ || cursor->at == machine::kNever) return;
    // A square slow enough to need more than 32 bits a half changes too
    // seldom for the arithmetic to matter.
    uint64_t high = fall_point_ / fall_units_;
    uint64_t low = (n_ * duty_den_ - fall_point_) / fall_units_;
    if (high > UINT32_MAX || low > UINT32_MAX) return;
    uint64_t scaled = place_in_period(cursor->at) * duty_den_;
    cursor->state[kPast] = cursor->level ? scaled : scaled - fall_point_;
    cursor->state[kHalves] = high << 32 | low;
}

void SquareSource::advance_change(record::ChangeCursor* cursor) const {
    if (cursor->at == machine::kNever) return;
    if (cursor->state[kHalves] == 0) return AnalyticSignal::advance_change(cursor);
    // The half that starts at this change, exact and in whole picoseconds.
    uint64_t half = cursor->level ? fall_point_ : n_ * duty_den_ - fall_point_;
    uint64_t whole = cursor->level ? cursor->state[kHalves] >> 32 : cursor->state[kHalves] & UINT32_MAX;
    uint64_t left = half - whole * fall_units_;
    uint64_t& past = cursor->state[kPast];
    if (left > past) {
        ++whole;
        past += fall_units_ - left;
    } else {
        past -= left;
    }
    if (whole >= machine::kNever - cursor->at) {
        cursor->at = machine::kNever;
        return;
    }
    cursor->at += whole;
    cursor->level = !cursor->level;
}

}  // namespace bench
