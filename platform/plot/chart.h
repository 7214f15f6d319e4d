// What the plot command's pictures share: the canvas of the right format for
// the file's name, the series' looks, axes with their ticks, numbers and
// times as the axes and labels write them, and the caption.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/machine/ground/time.h"
#include "platform/modules/cairo_api.h"

namespace plot {

using machine::Time;
using modules::Canvas;
using modules::TextAnchor;

// A picture being drawn, and the words it shows (written into an SVG's
// description too, so that its texts can be found in the file).
struct Picture {
    std::unique_ptr<Canvas> canvas;
    modules::PictureFormat format = modules::PictureFormat::png;
    int width = 0, height = 0;
    std::vector<std::string> words;

    void text(double x, double y, const std::string& text, double size, TextAnchor anchor, bool bold = false,
              bool turned = false);
    // The bytes of the file; false and *error when drawing failed.
    bool finish(const std::string& title, std::string* bytes, std::string* error);
};

// ".png" or ".svg" (either case) picks the format; false and *error otherwise,
// or when the drawing library cannot be loaded.
bool format_of(const std::string& path, modules::PictureFormat* format, std::string* error);
bool open_picture(const std::string& path, int width, int height, Picture* picture, std::string* error);

// A series' colour, dashes and marker, distinct in greyscale too.
struct SeriesStyle {
    double red, green, blue;
    std::vector<double> dashes;
    int marker;  // 0 circle, 1 square, 2 triangle, 3 diamond
};
const SeriesStyle& series_style(std::size_t index);
void draw_marker(Canvas& canvas, int marker, double x, double y, double size);

// Where ticks go on an axis from `low` to `high`: 1, 2 or 5 times a power of
// ten apart, some `wanted` of them; on a log axis the decades (and 2 and 5
// between them when there are few).
std::vector<double> linear_ticks(double low, double high, int wanted);
std::vector<double> log_ticks(double low, double high);
// The step's decimals: 0.25 needs 2.
int decimals_for(double step);

// "12.5", "1 k", "250 k", "1.5 M": a tick's label.
std::string number_text(double value, int decimals = -1);
// 5 significant digits with an SI prefix: "1200.4 Hz", "1.0000 MHz".
std::string si_text(double value, const char* unit);

// The unit a time axis reaching `largest` counts in: "s", "ms", "µs", "ns",
// and its size in seconds.
struct TimeUnit {
    const char* name;
    double seconds;
};
TimeUnit time_unit_for(Time largest);

// The small grey line at the bottom: the file and the command that made it.
void draw_caption(Picture& picture, const std::string& caption);

// An axis-aligned box in pixels.
struct Box {
    double left, top, right, bottom;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

}  // namespace plot
