// The timing diagram of a recording: one row per line over a window, the
// digital ones as logic traces with what `linelab measure` says of them in
// that window, a real variable (the converter's input) as a curve, and on a
// TxD row the bytes its frames carry. The recording is read in one pass and
// the drawing takes the same time however many edges it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/ground/time.h"
#include "platform/plot/chart.h"

namespace plot {

struct TimingRequest {
    std::string vcd_path;
    std::vector<std::string> signals;  // empty: every line that changes in the window, of the file's first 64
    Time from = 0, to = machine::kNever;  // kNever: the recording's last timestamp
    std::string uart_signal;           // its frames read at `baud`, 8N1
    uint32_t baud = 0;
    std::string picture_path;  // .png or .svg: the format
    std::string caption;
};

struct TimingRow {
    std::string name;  // as shown
    Box band;          // a logic trace's high level at the top, low at the bottom
    bool digital = true;
    std::string reading;  // "1200.4 Hz, 50.0 %"
};

struct TimingPicture {
    std::string bytes;
    Box plot;  // where the window's times lie, left to right
    Time from = 0, to = 0;
    std::vector<TimingRow> rows;
};

inline constexpr std::size_t kMaxRows = 24;

// False and a one-line *error for a recording that cannot be read, a signal
// it lacks, an empty window or a format that is not known; nothing is written.
bool draw_timing(const TimingRequest& request, TimingPicture* picture, std::string* error);

}  // namespace plot
