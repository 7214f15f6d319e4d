/*
 * Sums up a stream of timed values column by column. set() drops a value past the window or equal
 * to the current one, then has column_of() find its place, which calls widen() while the time lies
 * beyond the last column. Times must come in ascending order, since value_ fills every column
 * passed over since the last change.
 */
#include "platform/plot/trace.h"

#include <algorithm>

namespace plot {

Trace::Trace(Time from, Time to) : from_(from), to_(to) {
    // A known end fixes the width here, so that `to` itself falls within the columns: a window of
    // 10000 gives width 4 and puts its end in column 2500. An open end starts at width 1.
    if (to == machine::kNever) return;
    while (static_cast<unsigned __int128>(width_) * kColumns <= to - from) width_ *= 2;
}

void Trace::set(Time t, double value) {
    if (!started_ || t <= from_) {
        started_ = true;
        initial_ = value_ = value;
        return;
    }
    if (t > to_ || value == value_) return;
    std::size_t at = column_of(t);
    while (columns_.size() <= at) {
        TraceColumn idle;
        idle.start = idle.end = idle.low = idle.high = value_;
        columns_.push_back(idle);
    }
    TraceColumn& column = columns_[at];
    if (column.changes++ == 0) column.first = t;
    column.last = t;
    column.end = value;
    column.low = std::min(column.low, value);
    column.high = std::max(column.high, value);
    value_ = value;
}

std::size_t Trace::column_of(Time t) {
    while ((t - from_) / width_ >= kColumns) widen();
    return static_cast<std::size_t>((t - from_) / width_);
}

// Pairs of columns become one: what is known of each pair is known of the whole.
void Trace::widen() {
    std::size_t merged = (columns_.size() + 1) / 2;
    for (std::size_t i = 0; i < merged; ++i) {
        TraceColumn a = columns_[2 * i];
        if (2 * i + 1 < columns_.size()) {
            const TraceColumn& b = columns_[2 * i + 1];
            // A column without changes has no first or last moment of its own, so the pair takes
            // them from the half that has.
            if (a.changes == 0) a.first = b.first;
            if (b.changes != 0) a.last = b.last;
            a.changes += b.changes;
            a.end = b.end;
            a.low = std::min(a.low, b.low);
            a.high = std::max(a.high, b.high);
        }
        columns_[i] = a;
    }
    columns_.resize(merged);
    width_ *= 2;
}

}  // namespace plot
