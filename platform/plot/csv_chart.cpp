/*
 * Turns a CSV table of readings or of a sweep into the bytes of a line chart. draw_csv_chart
 * checks the picture's format, has read_csv split the text into rows, and lets the header decide
 * whether readings_chart or sweep_chart fills a Chart. That Chart, holding titles, labels, log
 * flags and series in data units, is the one thing handed to draw_chart, which works out ranges
 * and pixels and draws. Failures travel back as false with a message in *error, and the outermost
 * function puts the file's path before the message of the chart builders.
 */
#include "platform/plot/csv_chart.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "platform/machine/ground/regular_file.h"
#include "platform/plot/chart.h"

namespace plot {

namespace {

// The whole file is held in memory while it is split, so this bounds the text at 268,435,456 bytes
// before any row is built.
constexpr std::size_t kMaxCsvBytes = std::size_t{256} << 20;
constexpr std::size_t kMaxSeries = 12;

// Compared with the file's header as a whole, names and order alike, which is what lets
// readings_chart pick its fields by fixed index: 0 is the time, 4 the quantity, 5 the value and 6
// the unit.
const std::vector<std::string> kReadingsHeader = {"time_s", "wall_time", "program", "port", "quantity", "value", "unit"};
// A sweep's header must end in these seven names. What stands before them is the grid, so a header
// of nine columns has two grid columns.
const std::vector<std::string> kSweepTail = {"readings", "first", "median", "min", "max", "unit", "status"};

// True only when the whole text is one finite number. strtod would skip leading blanks, so they
// are refused first; the end pointer refuses "12V" and "----", errno refuses "1e999", and isfinite
// refuses "nan" and "inf". *value may be overwritten even when the result is false, so callers
// must look at the result first.
bool number(const std::string& text, double* value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
    char* end = nullptr;
    errno = 0;
    *value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && errno == 0 && std::isfinite(*value);
}

struct Point {
    double x, y;
    // NaN in low marks a point without a bar. The loop that strokes the bars tests low alone, so
    // the two must be set together, as sweep_chart does.
    double low = std::numeric_limits<double>::quiet_NaN(), high = low;  // a bar from low to high
};
struct Series {
    std::string name;
    std::vector<Point> points;
};

struct Chart {
    std::string title, x_label, y_label;
    bool x_log = false, y_log = false;
    bool x_seconds = false;  // x is machine time in seconds, shown in the unit it needs
    std::vector<Series> series;
    std::string caption;
};

// An axis: its range in data values and the mapping onto pixels.
struct Axis {
    double low, high;
    bool log;
    double from_pixel, to_pixel;
    // Needs high above low, and both positive on a log axis, which axis_over sees to. from_pixel
    // may be the larger one: the y axis runs from the plot's bottom to its top, since pixels count
    // downwards. On a log axis from 1 to 100 over pixels 0 to 200, the value 10 gives f = 0.5 and
    // lands on 100.
    double at(double v) const {
        double f = log ? (std::log10(v) - std::log10(low)) / (std::log10(high) - std::log10(low))
                       : (v - low) / (high - low);
        return from_pixel + f * (to_pixel - from_pixel);
    }
};

// Widens the data's range so that no point sits on the frame. A linear 0 to 10 becomes -0.5 to
// 10.5; a log 1 to 1000 spans three decades, so its margin is the factor 10^0.12, about 1.32, on
// both sides.
Axis axis_over(double low, double high, bool log, double from_pixel, double to_pixel) {
    if (log) {
        double margin = std::pow(10, 0.04 * std::max(1.0, std::log10(high / low)));
        // A single value has no range to take a share of. Half to double the value is shown on a
        // log axis; the linear branch below uses a tenth of the value but at least 1, so a lone 5
        // gets 4 to 6. Without this the mapping would divide by zero.
        if (high == low) margin = 2;
        return Axis{low / margin, high * margin, true, from_pixel, to_pixel};
    }
    double margin = (high - low) * 0.05;
    if (margin == 0) margin = std::max(1.0, std::abs(low) * 0.1);
    return Axis{low - margin, high + margin, false, from_pixel, to_pixel};
}

std::vector<double> ticks_of(const Axis& axis) {
    return axis.log ? log_ticks(axis.low, axis.high) : linear_ticks(axis.low, axis.high, 8);
}

void draw_chart(Picture& picture, const Chart& chart) {
    Canvas& canvas = *picture.canvas;
    Box plot{86, 52, picture.width - 250.0, picture.height - 86.0};
    // The infinities are replaced by the first point. There is one to replace them, because
    // draw_csv_chart refuses a chart without series and a series is created only together with its
    // first point.
    double x_low = INFINITY, x_high = -INFINITY, y_low = INFINITY, y_high = -INFINITY;
    for (const Series& s : chart.series)
        for (const Point& p : s.points) {
            x_low = std::min(x_low, p.x);
            x_high = std::max(x_high, p.x);
            // The bars count towards the range too, or a min or max far from the median would be
            // drawn outside the frame.
            y_low = std::min({y_low, p.y, std::isnan(p.low) ? p.y : p.low});
            y_high = std::max({y_high, p.y, std::isnan(p.high) ? p.y : p.high});
        }
    double x_scale = 1;
    std::string x_label = chart.x_label;
    if (chart.x_seconds) {
        // Time counts picoseconds, so the cap keeps the cast below at 1e18 or less, which 64 bits
        // can hold. The capped value serves only to choose the unit; the points themselves are not
        // clipped.
        double largest = std::min(std::max(std::abs(x_low), std::abs(x_high)), 1e6);  // seconds; past that, still seconds
        TimeUnit unit = time_unit_for(static_cast<Time>(largest * 1e12));
        // The points stay in seconds, so each x must be multiplied by x_scale before it goes to
        // x.at. With milliseconds as the unit the scale is 1000, and 0.02 s is drawn at 20.
        x_scale = 1 / unit.seconds;
        x_label += std::string(" (") + unit.name + ")";
    }
    Axis x = axis_over(x_low * x_scale, x_high * x_scale, chart.x_log, plot.left, plot.right);
    // The medians may be positive while a min is zero or below, which has no logarithm, so the
    // axis falls back to linear then.
    Axis y = axis_over(y_low, y_high, chart.y_log && y_low > 0, plot.bottom, plot.top);

    canvas.colour(0, 0, 0);
    picture.text(plot.left, 30, chart.title, 15, TextAnchor::left, true);

    std::vector<double> x_ticks = ticks_of(x), y_ticks = ticks_of(y);
    // Linear ticks are evenly spaced, so the first gap gives the decimals for all of them. Log
    // ticks and a lone tick have no such common step and leave the form to number_text, as 0
    // decimals do further down.
    int x_decimals = !x.log && x_ticks.size() > 1 ? decimals_for(x_ticks[1] - x_ticks[0]) : -1;
    int y_decimals = !y.log && y_ticks.size() > 1 ? decimals_for(y_ticks[1] - y_ticks[0]) : -1;
    canvas.line_style(1);
    canvas.colour(0.88, 0.88, 0.88);
    for (double v : x_ticks) {
        // Rounding and adding a half puts a line one pixel wide onto the middle of a pixel;
        // between two pixels it would be smeared into a paler, wider one.
        canvas.move_to(std::round(x.at(v)) + 0.5, plot.top);
        canvas.line_to(std::round(x.at(v)) + 0.5, plot.bottom);
    }
    for (double v : y_ticks) {
        canvas.move_to(plot.left, std::round(y.at(v)) + 0.5);
        canvas.line_to(plot.right, std::round(y.at(v)) + 0.5);
    }
    canvas.stroke();
    canvas.colour(0.2, 0.2, 0.2);
    canvas.rectangle(plot.left + 0.5, plot.top + 0.5, plot.width(), plot.height());
    canvas.stroke();
    for (double v : x_ticks)
        picture.text(x.at(v), plot.bottom + 18, number_text(v, x_decimals && !x.log ? x_decimals : -1), 12,
                     TextAnchor::centre);
    for (double v : y_ticks)
        picture.text(plot.left - 8, y.at(v) + 4, number_text(v, y_decimals && !y.log ? y_decimals : -1), 12,
                     TextAnchor::right);
    picture.text((plot.left + plot.right) / 2, plot.bottom + 42, x_label, 13, TextAnchor::centre);
    picture.text(24, (plot.top + plot.bottom) / 2, chart.y_label, 13, TextAnchor::centre, false, true);

    for (std::size_t i = 0; i < chart.series.size(); ++i) {
        const Series& s = chart.series[i];
        const SeriesStyle& style = series_style(i);
        // Beyond 80 points the markers would run into each other, so only the line is drawn. The
        // legend shows the marker regardless.
        bool markers = s.points.size() <= 80;
        canvas.colour(style.red, style.green, style.blue);
        canvas.line_style(1.2);
        // The bars are stroked before the series' dashes are set, so they are thin and solid and
        // lie beneath the line and its markers.
        for (const Point& p : s.points) {
            if (std::isnan(p.low)) continue;
            canvas.move_to(x.at(p.x * x_scale), y.at(p.low));
            canvas.line_to(x.at(p.x * x_scale), y.at(p.high));
        }
        canvas.stroke();
        canvas.line_style(2, style.dashes.data(), static_cast<int>(style.dashes.size()));
        for (std::size_t k = 0; k < s.points.size(); ++k) {
            double px = x.at(s.points[k].x * x_scale), py = y.at(s.points[k].y);
            if (k == 0) canvas.move_to(px, py);
            else canvas.line_to(px, py);
        }
        canvas.stroke();
        if (markers)
            for (const Point& p : s.points) draw_marker(canvas, style.marker, x.at(p.x * x_scale), y.at(p.y), 7);

        // Entries stand 24 pixels apart. With the limit of 12 series the last is 276 pixels below
        // the plot's top, inside the 462 pixels a picture 600 high leaves for the plot.
        double legend_y = plot.top + 12 + 24 * static_cast<double>(i);
        canvas.line_style(2, style.dashes.data(), static_cast<int>(style.dashes.size()));
        canvas.move_to(plot.right + 18, legend_y);
        canvas.line_to(plot.right + 54, legend_y);
        canvas.stroke();
        draw_marker(canvas, style.marker, plot.right + 36, legend_y, 7);
        canvas.colour(0, 0, 0);
        picture.text(plot.right + 62, legend_y + 4, s.name, 12, TextAnchor::left);
    }
    canvas.line_style(1);
    draw_caption(picture, chart.caption);
}

// Returns false so that a caller can report and leave in one statement. The message may be built
// from *error itself, because it is complete before the assignment.
bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// A series per key, in the order they first appear.
Series& series_for(std::vector<Series>* all, const std::string& key) {
    // The reference returned points into the vector and the next new series may move it, so
    // callers use it at once and do not keep it.
    for (Series& s : *all)
        if (s.name == key) return s;
    all->push_back(Series{key, {}});
    return all->back();
}

bool readings_chart(const std::vector<std::vector<std::string>>& rows, Chart* chart, std::string* error) {
    std::size_t skipped = 0;
    std::vector<std::string> units;
    // Row 0 is the header. Messages count from 1 with the header as row 1, and count records, not
    // lines of text: a quoted field may span several lines.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        if (row.size() != kReadingsHeader.size())
            return fail(error, "row " + std::to_string(r + 1) + " has " + std::to_string(row.size()) + " fields, not " +
                                   std::to_string(kReadingsHeader.size()));
        double t, value;
        if (!number(row[0], &t)) return fail(error, "row " + std::to_string(r + 1) + ": time_s is no number: '" + row[0] + "'");
        // A bad time fails the whole file, but a value that is no number is only skipped and
        // counted for the caption.
        if (!number(row[5], &value)) {
            ++skipped;
            continue;
        }
        // The unit is part of the key, so one quantity read in two units becomes two lines, such
        // as "voltage (V)" and "voltage (mV)".
        std::string key = row[4] + (row[6].empty() ? "" : " (" + row[6] + ")");
        series_for(&chart->series, key).points.push_back(Point{t, value});
        if (std::find(units.begin(), units.end(), row[6]) == units.end()) units.push_back(row[6]);
    }
    chart->x_label = "machine time";
    chart->x_seconds = true;
    chart->y_label = units.size() == 1 && !units[0].empty() ? "reading (" + units[0] + ")" : "reading";
    if (skipped)
        chart->caption += "  (" + std::to_string(skipped) + (skipped == 1 ? " reading that is" : " readings that are") +
                          " no number left out)";
    return true;
}

bool sweep_chart(const std::vector<std::vector<std::string>>& rows, Chart* chart, std::string* error) {
    const std::vector<std::string>& header = rows.front();
    // Cannot wrap below zero: draw_csv_chart calls this only when the header is longer than the
    // tail.
    std::size_t grid = header.size() - kSweepTail.size();
    if (grid == 0) return fail(error, "a sweep file needs a grid column before 'readings'");
    // The search begins behind the grid columns, so a grid column that happens to be called "min"
    // or "unit" is not taken for the result column.
    auto at = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin() + grid, header.end(), name) - header.begin());
    };
    std::size_t readings = at("readings"), median = at("median"), low = at("min"), high = at("max"),
                unit = at("unit"), status = at("status");
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (rows[r].size() != header.size())
            return fail(error, "row " + std::to_string(r + 1) + " has " + std::to_string(rows[r].size()) +
                                   " fields, not " + std::to_string(header.size()));
    // The value grid stands for "none found yet". The first column from the left whose every row
    // is a number wins; without data rows no column qualifies and the call fails.
    std::size_t x_column = grid;
    for (std::size_t c = 0; c < grid && x_column == grid; ++c) {
        bool numeric = rows.size() > 1;
        double v;
        for (std::size_t r = 1; r < rows.size() && numeric; ++r) numeric = number(rows[r][c], &v);
        if (numeric) x_column = c;
    }
    if (x_column == grid) return fail(error, "no grid column holds numbers only, to draw the readings against");

    // "486" could be anything: a series is named by its columns and their
    // values, unless one other column holds only words ("PERIODHZ").
    bool words_alone = grid == 2;
    for (std::size_t r = 1; r < rows.size() && words_alone; ++r) {
        double v;
        // With two grid columns, 1 - x_column is the other one. A single number in it turns
        // words_alone off for the whole chart, so all series are named in the same way.
        words_alone = !number(rows[r][1 - x_column], &v);
    }

    std::size_t skipped = 0;
    std::vector<double> xs, ys;
    std::string y_unit;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        double x, y, count = 0, lo, hi;
        if (row[status] != "0" || !number(row[readings], &count) || count <= 0 || !number(row[median], &y)) {
            ++skipped;
            continue;
        }
        // The result needs no check, since this column was chosen because all its rows parse.
        number(row[x_column], &x);
        std::string key;
        for (std::size_t c = 0; c < grid; ++c) {
            if (c == x_column) continue;
            // With "gain" and "mode" beside the x column, a key reads "gain 2, mode fast"; with
            // "mode" alone and only words in it, just "fast". With no other column the key stays
            // empty and the series is called "median".
            key += (key.empty() ? "" : ", ") + (words_alone ? row[c] : header[c] + " " + row[c]);
        }
        Point p{x, y};
        if (number(row[low], &lo) && number(row[high], &hi)) {
            p.low = lo;
            p.high = hi;
        }
        series_for(&chart->series, key.empty() ? "median" : key).points.push_back(p);
        xs.push_back(x);
        ys.push_back(y);
        if (y_unit.empty()) y_unit = row[unit];
    }
    // The line joins points in their stored order, so an unsorted sweep would zigzag. The stable
    // sort keeps rows with the same x in file order.
    for (Series& s : chart->series)
        std::stable_sort(s.points.begin(), s.points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    chart->x_label = header[x_column];
    chart->y_label = "median reading" + (y_unit.empty() ? "" : " (" + y_unit + ")");
    chart->x_log = logarithmically_spaced(xs);
    chart->y_log = chart->x_log && logarithmically_spaced(ys);
    if (skipped)
        chart->caption += "  (" + std::to_string(skipped) + " row" + (skipped == 1 ? "" : "s") +
                          " without readings or with a failed run left out)";
    return true;
}

}  // namespace

// Takes a copy because it sorts and drops duplicates. 1, 10, 100 has a first gap of 9 and a second
// of 90, so it is logarithmic; 10, 20, ... 100 keeps its gap of 10 within one per cent and is not.
// After sorting, a positive front means that all are positive.
bool logarithmically_spaced(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (values.size() < 3 || values.front() <= 0 || values.back() < 10 * values.front()) return false;
    double step = values[1] - values[0];
    for (std::size_t i = 2; i < values.size(); ++i)
        if (std::abs(values[i] - values[i - 1] - step) > 0.01 * step) return true;
    return false;
}

bool read_csv(const std::string& path, std::vector<std::vector<std::string>>* rows, std::string* error) {
    int why = 0;
    std::FILE* file = machine::open_regular_file(path, false, &why);
    if (!file)
        return fail(error, why == ENODEV ? path + " is not a regular file" : "cannot open " + path + ": " + std::strerror(why));
    std::string text;
    char block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 && text.size() <= kMaxCsvBytes) text.append(block, got);
    // Asked before fclose, after which the stream may no longer be used. A short read alone does
    // not tell an error from the end of the file.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return fail(error, "cannot read " + path);
    if (text.size() > kMaxCsvBytes) return fail(error, path + " is larger than 256 MiB: not a table of readings");

    // Left in place, the mark would become part of the first column's name, and a readings header
    // would not be recognised.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // the byte order mark a spreadsheet may write
    rows->clear();
    std::vector<std::string> row;
    std::string field;
    // was_quoted outlives the closing quote until the field ends. It keeps a second quote from
    // reopening the field, and lets a last field of "" count as a field although it is empty.
    bool quoted = false, was_quoted = false;
    std::size_t line = 1, quote_line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                if (c == '\n') ++line;
                field += c;
            }
        } else if (c == '"' && field.empty() && !was_quoted) {
            quoted = was_quoted = true;
            quote_line = line;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
            was_quoted = false;
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            // CRLF is taken as one line end; a carriage return on its own is kept as data.
            if (c == '\r') ++i;
            row.push_back(std::move(field));
            rows->push_back(std::move(row));
            row.clear();
            field.clear();
            was_quoted = false;
            ++line;
        } else {
            field += c;
        }
    }
    if (quoted) return fail(error, path + ":" + std::to_string(quote_line) + ": a quoted field is never closed");
    // Adds a last line that lacks its newline. A file that does end in a newline leaves nothing
    // here and gets no extra empty row.
    if (!field.empty() || !row.empty() || was_quoted) {
        row.push_back(std::move(field));
        rows->push_back(std::move(row));
    }
    return true;
}

bool draw_csv_chart(const std::string& csv_path, const std::string& picture_path, const std::string& caption,
                    std::string* bytes, std::string* error) {
    modules::PictureFormat format;
    // Only a check, made first so that a wrong picture name fails before a large table is read.
    if (!format_of(picture_path, &format, error)) return false;
    std::vector<std::vector<std::string>> rows;
    if (!read_csv(csv_path, &rows, error)) return false;
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole path is kept.
    std::string file = csv_path.substr(csv_path.rfind('/') + 1);
    Chart chart;
    chart.caption = caption;
    const std::vector<std::string> none;
    const std::vector<std::string>& header = rows.empty() ? none : rows.front();
    bool sweep = header.size() > kSweepTail.size() &&
                 std::equal(kSweepTail.begin(), kSweepTail.end(), header.end() - static_cast<long>(kSweepTail.size()));
    if (header == kReadingsHeader) {
        chart.title = file + ": readings over machine time";
        if (!readings_chart(rows, &chart, error)) return fail(error, csv_path + ": " + *error);
    } else if (sweep) {
        chart.title = file + ": a sweep";
        if (!sweep_chart(rows, &chart, error)) return fail(error, csv_path + ": " + *error);
    } else {
        return fail(error, csv_path + ": not a readings or sweep file (its header is neither 'time_s,wall_time,program,"
                                      "port,quantity,value,unit' nor grid columns then 'readings,first,median,min,max,"
                                      "unit,status')");
    }
    if (chart.series.empty()) return fail(error, csv_path + ": no reading to draw");
    if (chart.series.size() > kMaxSeries)
        return fail(error, csv_path + ": " + std::to_string(chart.series.size()) + " series, more than " +
                               std::to_string(kMaxSeries) + " one picture can tell apart");
    Picture picture;
    if (!open_picture(picture_path, 1000, 600, &picture, error)) return false;
    draw_chart(picture, chart);
    return picture.finish(chart.title, bytes, error);
}

}  // namespace plot
