// A line's values over a window gathered into a fixed number of columns as
// they stream past, so that drawing takes the same time however many
// changes there were: each column keeps how many changes fell in it, the
// first and the last of them exactly, and the values it held. Without a
// known end the columns double in width whenever the changes outrun them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/ground/time.h"

namespace plot {

using machine::Time;

struct TraceColumn {
    uint32_t changes = 0;
    Time first = 0, last = 0;  // the first and last change in it
    double start = 0, end = 0;  // the value at its start and after its last change
    double low = 0, high = 0;   // the least and greatest value it held
};

class Trace {
public:
    static constexpr std::size_t kColumns = 4096;

    // [from, to]; to is kNever when the window ends with the recording.
    Trace(Time from, Time to);
    // The value from t on; those at or before `from` set where the window starts.
    void set(Time t, double value);

    Time from() const { return from_; }
    Time column_width() const { return width_; }
    const std::vector<TraceColumn>& columns() const { return columns_; }
    double value_at_start() const { return initial_; }
    // The value after the last change.
    double value() const { return value_; }

private:
    std::size_t column_of(Time t);
    void widen();

    Time from_, to_;
    Time width_ = 1;
    double initial_ = 0, value_ = 0;
    bool started_ = false;
    std::vector<TraceColumn> columns_;  // those reached so far
};

}  // namespace plot
