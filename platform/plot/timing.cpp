/*
 * Draws a window of a recorded VCD file as rows of traces over a common time axis, with a reading
 * beside each row and, for a UART line, its bytes beneath. draw_timing settles the names, then
 * stream_lines passes the levels once through a Line per name, which keeps columns and
 * measurements instead of the recording. Only after that pass are the recording's end, the kind of
 * each line and whether it moves known, so the window, the rows and the picture's height are
 * settled next and drawing comes last. A Scale shared by the rows turns times into pixels.
 */
#include "platform/plot/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/bench/vcd_reader.h"
#include "platform/plot/trace.h"
#include "platform/record/uart_frames.h"

namespace plot {

namespace {

// Sizes are in pixels. The names on the left and the readings on the right leave 1100 - 150 - 200
// = 750 for the plot.
constexpr int kWidth = 1100;
constexpr double kNamesWidth = 150, kReadingsWidth = 200;
// The picture's height is these three plus the rows: one digital row without bytes gives 48 + 64 +
// 58 + 24 = 194.
constexpr double kTop = 48, kAxisHeight = 58, kCaptionHeight = 24;
constexpr double kDigitalRow = 64, kAnalogueRow = 120, kBytesHeight = 26;
constexpr double kRowPadding = 10;
constexpr std::size_t kMaxLinesLookedAt = 64;  // for the rows by default: the memory stays some 15 MB
constexpr std::size_t kMaxFrames = 20000;  // bytes held for labels; a window with more is too dense to label anyway

// The trace colour and the tint of a high level.
constexpr double kInk[] = {0.05, 0.25, 0.58};
constexpr double kTint[] = {0.80, 0.87, 0.97};

struct Frame {
    Time start;
    uint8_t byte;
};

// One row while the recording streams past.
struct Line {
    // Trace and meter get the same window, so the picture and the reading beside it speak of the
    // same stretch of time.
    Line(Time from, Time to) : trace(from, to), meter(from, to) {}
    Trace trace;
    bench::SquareMeter meter;
    bool digital = false;  // told by the reader's first level
    std::unique_ptr<record::UartFrameReader> frames;
    std::vector<Frame> bytes;
    // Goes on counting once bytes is full, so that draw_bytes can state the true number.
    uint64_t frames_seen = 0;
};

// The part after the last dot, or the whole name when there is none. Longer than 22 characters, it
// is cut to 19 and three dots, 22 again, to fit the column of names.
std::string leaf(const std::string& scoped) {
    std::string name = scoped.substr(scoped.rfind('.') + 1);
    return name.size() <= 22 ? name : name.substr(0, 19) + "...";
}

std::string window_text(Time from, Time to) {
    // One unit, chosen by the window's end, serves both ends, and draw_time_axis chooses in the
    // same way, so title and axis agree.
    TimeUnit unit = time_unit_for(to);
    auto in_unit = [&](Time t) {
        std::string text = number_text(static_cast<double>(t) / machine::kPicosPerSecond / unit.seconds, 6);
        // Takes "1.500000" to "1.5" and "2.000000" to "2." and then "2". This relies on the
        // decimals being written: in a text without a point it would eat zeros that count.
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    };
    return in_unit(from) + " to " + in_unit(to) + " " + unit.name;
}

// Four significant digits: "0.2403", "1.24".
std::string value_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

std::string reading_of(const bench::SquareMeasurement& m, std::string* detail) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu rising edge%s", static_cast<unsigned long long>(m.rising_edges),
                  m.rising_edges == 1 ? "" : "s");
    *detail = text;
    std::snprintf(text, sizeof text, "%.1f %%", m.duty * 100);
    // A frequency needs a whole period, from one rising edge to another. With fewer edges only the
    // share of time spent high is given, so a duty of 0.25 reads "high 25.0 % of the time".
    if (m.rising_edges < 2) return std::string("high ") + text + " of the time";
    return si_text(m.frequency_hz, "Hz") + ", " + text;
}

// Maps the window onto the plot's width and a row's values onto its band.
struct Scale {
    Box plot;
    Time from, to;
    // Needs to after from, which draw_timing makes sure of before it builds a Scale. With a plot
    // from 150 to 900, the middle of the window falls on 525. A time outside the window is not
    // clipped.
    double x(Time t) const {
        return plot.left + static_cast<double>(t - from) / static_cast<double>(to - from) * plot.width();
    }
};

// The trace as a path of points, and the columns too crowded to show each
// change as the filled boxes they span.
struct Drawn {
    std::vector<std::pair<double, double>> path;
    std::vector<Box> crowded;
};

// Builds a staircase: level up to a change, then straight up or down to the new value. Columns
// without a change are passed over, and the value carries on to the next. high must differ from
// low, or y divides by zero.
Drawn trace_path(const Trace& trace, const Scale& scale, const Box& band, double low, double high) {
    auto y = [&](double v) { return band.bottom - (v - low) / (high - low) * band.height(); };
    Drawn drawn;
    double value = trace.value_at_start();
    drawn.path.push_back({scale.plot.left, y(value)});
    for (const TraceColumn& c : trace.columns()) {
        if (c.changes == 0) continue;
        double first = scale.x(c.first);
        drawn.path.push_back({first, y(value)});
        drawn.path.push_back({first, y(c.end)});
        // Several changes within one column cannot be told apart, so a box covers the span from
        // the lowest to the highest value, at least one pixel wide to stay visible. The path runs
        // on along the column's final value.
        if (c.changes > 1) {
            double last = scale.x(c.last);
            drawn.crowded.push_back(Box{first, y(c.high), std::max(last, first + 1), y(c.low)});
            drawn.path.push_back({last, y(c.end)});
        }
        value = c.end;
    }
    drawn.path.push_back({scale.plot.right, y(value)});
    return drawn;
}

void follow(Canvas& canvas, const std::vector<std::pair<double, double>>& path) {
    // The path must not be empty. trace_path always puts in a start and an end point, even for a
    // line that never changes.
    canvas.move_to(path.front().first, path.front().second);
    for (const auto& [x, y] : path) canvas.line_to(x, y);
}

void draw_trace(Picture& picture, const Line& line, const Scale& scale, const Box& band, double low, double high) {
    Canvas& canvas = *picture.canvas;
    Drawn drawn = trace_path(line.trace, scale, band, low, high);
    // A digital trace is scaled from 0 to 1, so its low level lies on the band's bottom. Closing
    // the path along that bottom tints just the stretches that are high. The path is then followed
    // again unclosed, so the outline has no line back along the bottom.
    if (line.digital) {
        follow(canvas, drawn.path);
        canvas.line_to(scale.plot.right, band.bottom);
        canvas.line_to(scale.plot.left, band.bottom);
        canvas.colour(kTint[0], kTint[1], kTint[2]);
        canvas.fill();
    }
    canvas.colour(kInk[0], kInk[1], kInk[2], 0.6);
    for (const Box& b : drawn.crowded) canvas.rectangle(b.left, b.top, b.width(), b.height());
    canvas.fill();
    canvas.colour(kInk[0], kInk[1], kInk[2]);
    canvas.line_style(1.6);
    follow(canvas, drawn.path);
    canvas.stroke();
}

// A frame's byte as its label: "61 'a'" where it fits, "61" where that fits.
void draw_bytes(Picture& picture, const Line& line, const Scale& scale, double bit_time, double top) {
    Canvas& canvas = *picture.canvas;
    // A frame in the format stream_lines sets is 10 bits long: start, eight data bits and stop. At
    // 9600 baud that is about 1.04 ms, or 78 pixels in a 10 ms window over 750 pixels.
    double frame_width = 10 * bit_time / static_cast<double>(scale.to - scale.from) * scale.plot.width();
    canvas.line_style(1);
    std::size_t shown = 0;
    for (const Frame& f : line.bytes) {
        // The 2 pixels taken off leave a gap between frames that follow each other directly, and a
        // frame that outlasts the window ends at the plot's edge.
        double left = scale.x(f.start), right = std::min(left + frame_width - 2, scale.plot.right);
        char hex[8], full[16];
        std::snprintf(hex, sizeof hex, "%02X", f.byte);
        // A space is left out of the printable range and shows as hex only, as a quoted blank
        // would say little. The short format ignores the second argument, which printf allows.
        std::snprintf(full, sizeof full, f.byte >= 0x21 && f.byte < 0x7F ? "%02X '%c'" : "%02X", f.byte, f.byte);
        std::string label = canvas.text_width(full, 12) + 4 <= right - left ? full
                            : canvas.text_width(hex, 12) + 2 <= right - left ? hex
                                                                             : "";
        if (label.empty()) continue;
        canvas.colour(0.45, 0.45, 0.45);
        canvas.move_to(left + 0.5, top + 2);
        canvas.line_to(left + 0.5, top + 8);
        canvas.line_to(right - 0.5, top + 8);
        canvas.line_to(right - 0.5, top + 2);
        canvas.stroke();
        canvas.colour(0, 0, 0);
        picture.text((left + right) / 2, top + 21, label, 12, TextAnchor::centre);
        ++shown;
    }
    // Covers both kinds of bytes without a label: those with too little room, and those past
    // kMaxFrames that were counted but not kept.
    if (shown < line.frames_seen) {
        char note[96];
        std::snprintf(note, sizeof note, "%llu bytes, too close to label%s",
                      static_cast<unsigned long long>(line.frames_seen), shown ? " each" : "");
        canvas.colour(0.3, 0.3, 0.3);
        picture.text(scale.plot.right, top + 21, note, 11, TextAnchor::right);
    }
}

void draw_time_axis(Picture& picture, const Scale& scale, double rows_bottom) {
    Canvas& canvas = *picture.canvas;
    TimeUnit unit = time_unit_for(scale.to);
    // From here on the axis works in the shown unit, not in picoseconds, so that ticks fall on
    // round numbers of that unit.
    double per_unit = unit.seconds * machine::kPicosPerSecond;
    double low = scale.from / per_unit, high = scale.to / per_unit;
    std::vector<double> ticks = linear_ticks(low, high, 10);
    // A lone tick has no step to take decimals from and gets one.
    int decimals = ticks.size() > 1 ? decimals_for(ticks[1] - ticks[0]) : 1;
    auto x = [&](double v) { return scale.plot.left + (v - low) / (high - low) * scale.plot.width(); };
    canvas.line_style(1);
    canvas.colour(0.88, 0.88, 0.88);
    for (double v : ticks) {
        canvas.move_to(std::round(x(v)) + 0.5, scale.plot.top);
        canvas.line_to(std::round(x(v)) + 0.5, rows_bottom);
    }
    canvas.stroke();
    canvas.colour(0.2, 0.2, 0.2);
    canvas.move_to(scale.plot.left, rows_bottom + 0.5);
    canvas.line_to(scale.plot.right, rows_bottom + 0.5);
    for (double v : ticks) {
        canvas.move_to(std::round(x(v)) + 0.5, rows_bottom);
        canvas.line_to(std::round(x(v)) + 0.5, rows_bottom + 6);
    }
    canvas.stroke();
    for (double v : ticks) picture.text(x(v), rows_bottom + 20, number_text(v, decimals), 12, TextAnchor::centre);
    picture.text(scale.plot.left + scale.plot.width() / 2, rows_bottom + 42, std::string("time (") + unit.name + ")", 13,
                 TextAnchor::centre);
}

// Whether two names of signals can name the same one: one is the other or a dotted tail of it.
bool same_signal(const std::string& a, const std::string& b) {
    // The dot keeps matches to whole parts of a name: "uart.txd" matches "top.uart.txd", but "txd"
    // does not match "mytxd".
    return a == b || a.ends_with("." + b) || b.ends_with("." + a);
}

// uart is an index into names, and names.size() or more means that no line is read as UART. lines
// follows the order of names, because the scan's callbacks find their line by that index.
bool stream_lines(const TimingRequest& request, const std::vector<std::string>& names, std::size_t uart,
                  std::vector<std::unique_ptr<Line>>* lines, std::vector<std::string>* scoped, Time* end,
                  std::string* error) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each Line lives on the heap because the frame callback below keeps a reference to it.
        // Held directly in the vector, it would move as the vector grows and leave that reference
        // dangling.
        lines->push_back(std::make_unique<Line>(request.from, request.to));
        Line& line = *lines->back();
        if (i != uart) continue;
        line.frames = std::make_unique<record::UartFrameReader>([&line, &request](Time start, uint8_t byte) {
            // Filters by where a frame starts, both ends of the window included. The levels
            // themselves go to the UART reader without a check against the window.
            if (start < request.from || start > request.to) return;
            if (line.bytes.size() < kMaxFrames) line.bytes.push_back(Frame{start, byte});
            ++line.frames_seen;
        });
        line.frames->set_format(record::UartFormat::eight_n_one(request.baud));
    }
    auto levels = [&](std::size_t i, Time t, bool high) {
        Line& line = *(*lines)[i];
        // A line that delivers real values, or nothing at all, never gets here and keeps digital
        // false. draw_timing uses that to refuse a --uart name that is not a 1-bit line.
        line.digital = true;
        line.trace.set(t, high ? 1 : 0);
        line.meter.change(t, high);
        if (line.frames) line.frames->txd(t, high);
    };
    auto values = [&](std::size_t i, Time t, double value) { (*lines)[i]->trace.set(t, value); };
    if (!bench::scan_vcd_signals(request.vcd_path, names, levels, values, scoped, end, error)) return false;
    for (auto& line : *lines)
        if (line->frames) line->frames->finish(*end);  // a frame begun in the window is read to its end
    return true;
}

bool changes(const Line& line) {
    for (const TraceColumn& c : line.trace.columns())
        if (c.changes) return true;
    return false;
}

// The names of the lines to read, and which of them is the TxD line whose
// frames are read (it gets a row of its own when it was not named).
bool lines_to_read(const TimingRequest& request, std::vector<std::string>* names, std::size_t* uart,
                   std::string* error) {
    *names = request.signals;
    // Without names the recording's own variables are taken, up to kMaxLinesLookedAt, since which
    // of them move is known only after streaming. Names given by the user are held to kMaxRows
    // straight away.
    if (names->empty()) {
        std::vector<bench::VcdVariable> variables;
        if (!bench::vcd_variables(request.vcd_path, &variables, error)) return false;
        for (const bench::VcdVariable& v : variables)
            if (names->size() < kMaxLinesLookedAt) names->push_back(v.name);
        if (names->empty()) {
            *error = request.vcd_path + " holds no 1-bit or real signal";
            return false;
        }
    } else if (names->size() > kMaxRows) {
        *error = "at most " + std::to_string(kMaxRows) + " signals in one picture";
        return false;
    }
    *uart = names->size();
    if (request.uart_signal.empty()) return true;
    auto named = std::find_if(names->begin(), names->end(),
                              [&](const std::string& n) { return same_signal(n, request.uart_signal); });
    *uart = static_cast<std::size_t>(named - names->begin());
    // find_if gives the end when the line was not named, so *uart is already the index the added
    // name receives.
    if (*uart == names->size()) names->push_back(request.uart_signal);
    return true;
}

// Counts the strip of bytes as well, while draw_row measures only the trace above it. draw_timing
// uses this both for the picture's height and for stepping from row to row, so the two cannot
// drift apart.
double row_height(const Line& line) {
    return (line.digital ? kDigitalRow : kAnalogueRow) + (line.frames ? kBytesHeight : 0);
}

// A line's row from `top`: its name, its trace, and its reading beside it.
TimingRow draw_row(Picture& picture, Line& line, const std::string& name, const Scale& scale, double top) {
    Canvas& canvas = *picture.canvas;
    TimingRow row;
    row.name = name;
    row.digital = line.digital;
    double height = line.digital ? kDigitalRow : kAnalogueRow;
    row.band = Box{scale.plot.left, top + kRowPadding, scale.plot.right, top + height - kRowPadding};
    double low = 0, high = 1;
    std::string detail;
    if (line.digital) {
        row.reading = reading_of(line.meter.finish(scale.to), &detail);
    } else {
        // The value at the window's start counts too, since a line that never changes has no
        // other.
        low = high = line.trace.value_at_start();
        for (const TraceColumn& c : line.trace.columns()) {
            low = std::min(low, c.low);
            high = std::max(high, c.high);
        }
        row.reading = "from " + value_text(low) + " to " + value_text(high);
        // Done after the reading is made, so a flat 2.5 still reads "from 2.5 to 2.5" while its
        // scale runs from 1.5 to 3.5. The line then lies in the middle of the band, and trace_path
        // has a range to divide by.
        if (high == low) {
            low -= 1;
            high += 1;
        }
        canvas.colour(0.35, 0.35, 0.35);
        picture.text(row.band.left - 6, row.band.top + 9, value_text(high), 11, TextAnchor::right);
        picture.text(row.band.left - 6, row.band.bottom, value_text(low), 11, TextAnchor::right);
    }
    draw_trace(picture, line, scale, row.band, low, high);
    canvas.colour(0, 0, 0);
    double middle = (row.band.top + row.band.bottom) / 2;
    picture.text(row.band.left - 10, middle + 5, row.name, 13, TextAnchor::right, true);
    // With a detail line beneath, the reading moves up 6 pixels so that the pair stays centred on
    // the row.
    picture.text(row.band.right + 12, middle + (detail.empty() ? 5 : -1), row.reading, 13, TextAnchor::left);
    if (!detail.empty()) {
        canvas.colour(0.35, 0.35, 0.35);
        picture.text(row.band.right + 12, middle + 15, detail, 11, TextAnchor::left);
    }
    return row;
}

}  // namespace

bool draw_timing(const TimingRequest& request, TimingPicture* out, std::string* error) {
    modules::PictureFormat format;
    if (!format_of(request.picture_path, &format, error)) return false;
    if (request.to < request.from) {
        *error = "--to lies before --from";
        return false;
    }
    std::vector<std::string> names;
    std::size_t uart = 0;
    if (!lines_to_read(request, &names, &uart, error)) return false;

    std::vector<std::unique_ptr<Line>> lines;
    std::vector<std::string> scoped;
    Time end = 0;
    if (!stream_lines(request, names, uart, &lines, &scoped, &end, error)) return false;
    if (uart < lines.size() && !lines[uart]->digital) {
        *error = "--uart " + request.uart_signal + ": not a 1-bit line";
        return false;
    }
    // kNever stands for "until the end", which only the scan could tell. A given end is kept even
    // when it lies past the recording's.
    Time to = request.to == machine::kNever ? end : request.to;
    if (request.from > end) {
        *error = "--from lies after the recording's end";
        return false;
    }
    // Catches an empty window, for instance --from exactly at the recording's end, which would
    // make Scale divide by zero.
    if (to <= request.from) {
        *error = "the window from " + window_text(request.from, to) + " holds no time";
        return false;
    }

    // Which rows: those asked for, or every line that moves (all when none do).
    std::vector<std::size_t> rows;
    // The UART line is kept even when it is idle.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!request.signals.empty() || changes(*lines[i]) || lines[i]->frames) rows.push_back(i);
    if (rows.empty())
        for (std::size_t i = 0; i < lines.size(); ++i) rows.push_back(i);
    // The first kMaxRows are kept and the number dropped goes into the caption.
    std::size_t left_out = rows.size() > kMaxRows ? rows.size() - kMaxRows : 0;
    rows.resize(rows.size() - left_out);

    double rows_height = 0;
    for (std::size_t i : rows) rows_height += row_height(*lines[i]);
    int height = static_cast<int>(kTop + rows_height + kAxisHeight + kCaptionHeight);
    Picture picture;
    if (!open_picture(request.picture_path, kWidth, height, &picture, error)) return false;
    Scale scale{Box{kNamesWidth, kTop, kWidth - kReadingsWidth, kTop + rows_height}, request.from, to};
    std::string file = request.vcd_path.substr(request.vcd_path.rfind('/') + 1);
    picture.canvas->colour(0, 0, 0);
    picture.text(kNamesWidth, 28, file + ", " + window_text(request.from, to), 15, TextAnchor::left, true);
    // Drawn before the rows so that the grid lies beneath the traces.
    draw_time_axis(picture, scale, scale.plot.bottom);

    double top = kTop;
    // *out is not touched until here, so a failure before this point leaves the caller's earlier
    // contents alone.
    out->rows.clear();
    for (std::size_t i : rows) {
        out->rows.push_back(draw_row(picture, *lines[i], leaf(scoped[i]), scale, top));
        top += row_height(*lines[i]);
        // top has already moved on to the next row, so the strip is measured back from there. For
        // a first digital row at 48 the next begins at 138 and the strip at 108, below the trace's
        // band, which ends at 102.
        if (lines[i]->frames)
            draw_bytes(picture, *lines[i], scale, static_cast<double>(machine::kPicosPerSecond) / request.baud,
                       top - kBytesHeight - 4);
    }
    std::string caption = request.caption;
    if (left_out) caption += "  (" + std::to_string(left_out) + " more lines not shown: name the ones to draw)";
    draw_caption(picture, caption);

    // Together with the rows' bands, these let a caller relate a place in the picture to a time
    // and a signal.
    out->plot = scale.plot;
    out->from = request.from;
    out->to = to;
    return picture.finish(file + ", " + window_text(request.from, to), &out->bytes, error);
}

}  // namespace plot
