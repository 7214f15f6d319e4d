/*
 * Provides the common parts of drawing a chart: opening a picture, placing text and markers,
 * choosing axis ticks and writing numbers. open_picture settles the format from the file name and
 * gets a canvas from the cairo module, so it comes before any drawing. Text drawn through
 * Picture::text is also remembered in words, which Picture::finish puts into an SVG as searchable
 * text. The tick and number functions hold no state and serve the axes and labels.
 */
#include "platform/plot/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plot {

namespace {

// Folds only the text, so tail must be given in lower case.
bool ends_with_folded(const std::string& text, const std::string& tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// Text as cairo and XML take it: a byte that begins no whole UTF-8
// character (a file name's, say) becomes U+FFFD.
std::string valid_utf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
        unsigned char lead = byte(0);
        // The lead byte gives the length. 0xC0 and 0xC1 are left out because they could only begin
        // overlong forms, and 0 marks a byte that cannot begin a character.
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        bool whole = length > 0 && i + length <= text.size();
        // The length test above and the stop at the first bad byte keep byte(k) inside the text.
        for (std::size_t k = 1; whole && k < length; ++k) whole = (byte(k) & 0xC0) == 0x80;
        // No overlong forms, surrogates or characters past U+10FFFF.
        if (whole && length >= 3)
            whole = !(lead == 0xE0 && byte(1) < 0xA0) && !(lead == 0xED && byte(1) >= 0xA0) &&
                    !(lead == 0xF0 && byte(1) < 0x90) && !(lead == 0xF4 && byte(1) >= 0x90);
        if (whole) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after a broken one is still
            // found.
            ++i;
        }
    }
    return out;
}

// Works for element content, not for attribute values, as quotes pass unchanged. The cast to
// unsigned char keeps UTF-8 bytes from looking like controls where char is signed.
std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (static_cast<unsigned char>(c) < 0x20 && c != '\n') out += ' ';  // XML 1.0 allows no other controls
        else out += c;
    }
    return out;
}

}  // namespace

void Picture::text(double x, double y, const std::string& text, double size, TextAnchor anchor, bool bold,
                   bool turned) {
    // The repaired text is both drawn and kept, so the SVG description matches what the picture
    // shows.
    words.push_back(valid_utf8(text));
    canvas->text(x, y, words.back(), size, anchor, bold, turned);
}

bool Picture::finish(const std::string& title, std::string* bytes, std::string* error) {
    // The canvas must finish first: the SVG text that the words go into is in bytes only after
    // that.
    if (!canvas->finish(bytes, error)) return false;
    if (format != modules::PictureFormat::svg) return true;
    // Cairo writes text as glyph outlines: the words go in as the SVG's own
    // title and description.
    std::size_t open = bytes->find("<svg");
    std::size_t end = open == std::string::npos ? open : bytes->find('>', open);
    if (end == std::string::npos) {
        *error = "the drawing library wrote no SVG element";
        return false;
    }
    std::string description;
    for (const std::string& word : words) description += xml_escaped(word) + "\n";
    // Goes in right after the '>' of the opening svg tag, which makes the title the root's first
    // child, where SVG viewers look for it. The words follow in drawing order, one to a line.
    bytes->insert(end + 1, "\n<title>" + xml_escaped(valid_utf8(title)) + "</title>\n<desc>\n" + description + "</desc>");
    return true;
}

// The case of the ending does not matter: "A.PNG" is a PNG.
bool format_of(const std::string& path, modules::PictureFormat* format, std::string* error) {
    if (ends_with_folded(path, ".png")) *format = modules::PictureFormat::png;
    else if (ends_with_folded(path, ".svg")) *format = modules::PictureFormat::svg;
    else {
        *error = "-o takes a file ending in .png or .svg: '" + path + "'";
        return false;
    }
    return true;
}

bool open_picture(const std::string& path, int width, int height, Picture* picture, std::string* error) {
    // The name is checked before the module is loaded, so a wrong ending is reported even where
    // cairo is absent.
    if (!format_of(path, &picture->format, error)) return false;
    std::string why;
    const modules::CairoApi* cairo = modules::load_cairo(&why);
    if (!cairo) {
        *error = "pictures cannot be drawn here (" + why + ")";
        return false;
    }
    picture->canvas = cairo->open(picture->format, width, height);
    picture->width = width;
    picture->height = height;
    return true;
}

const SeriesStyle& series_style(std::size_t index) {
    // Okabe and Ito's colours, told apart by their dashes and markers where
    // the colours print as one grey.
    static const SeriesStyle kStyles[] = {
        {0.00, 0.27, 0.60, {}, 0},
        {0.84, 0.37, 0.00, {7, 3}, 1},
        {0.00, 0.55, 0.42, {2, 2.5}, 2},
        {0.10, 0.10, 0.10, {9, 3, 2, 3}, 3},
        {0.80, 0.47, 0.65, {4, 4}, 0},
        {0.90, 0.62, 0.00, {1.5, 3}, 1},
        {0.34, 0.71, 0.91, {12, 4}, 2},
    };
    // Styles repeat after the seventh: index 7 looks like index 0. The table is static, so the
    // reference stays valid.
    return kStyles[index % (sizeof kStyles / sizeof kStyles[0])];
}

// Centres the marker on (x, y) and fills it without setting a colour, so the caller chooses the
// colour first. Numbers other than 0 to 2 give the diamond.
void draw_marker(Canvas& canvas, int marker, double x, double y, double size) {
    double r = size / 2;
    switch (marker) {
        case 0: canvas.circle(x, y, r); break;
        case 1: canvas.rectangle(x - r, y - r, size, size); break;
        case 2:
            canvas.move_to(x, y - r * 1.2);
            canvas.line_to(x + r * 1.1, y + r * 0.8);
            canvas.line_to(x - r * 1.1, y + r * 0.8);
            canvas.line_to(x, y - r * 1.2);
            break;
        default:
            canvas.move_to(x, y - r * 1.3);
            canvas.line_to(x + r, y);
            canvas.line_to(x, y + r * 1.3);
            canvas.line_to(x - r, y);
            canvas.line_to(x, y - r * 1.3);
            break;
    }
    canvas.fill();
}

// Rounds the spacing up to 1, 2, 5 or 10 times a power of ten, which keeps the number of steps
// within wanted. For 0 to 7 with 5 wanted, rough is 1.4 and step 2, giving 0, 2, 4, 6. An empty or
// reversed range, or a NaN limit, gives no ticks.
std::vector<double> linear_ticks(double low, double high, int wanted) {
    std::vector<double> ticks;
    if (!(high > low) || wanted < 1) return ticks;
    double rough = (high - low) / wanted;
    double power = std::pow(10, std::floor(std::log10(rough)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough) {
            step = m * power;
            break;
        }
    // Each tick is k * step rather than a running sum, so rounding errors do not build up. The
    // 1e-9 margins keep a tick that lies on a limit.
    for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; ++k)
        ticks.push_back(std::abs(k) < 1e-12 ? 0 : k * step);
    return ticks;
}

// Ticks at the powers of ten, with 2 and 5 times each added when the range touches at most two
// decades. 100 to 5000 gives 100, 200, 500, 1000, 2000, 5000, while 20 to 20000 gives only 100,
// 1000, 10000.
std::vector<double> log_ticks(double low, double high) {
    std::vector<double> ticks;
    if (!(low > 0) || !(high > low)) return ticks;
    int first = static_cast<int>(std::floor(std::log10(low) + 1e-9));
    int last = static_cast<int>(std::ceil(std::log10(high) - 1e-9));
    bool few = last - first <= 2;
    for (int e = first; e <= last; ++e)
        for (double m : {1.0, 2.0, 5.0}) {
            if (m != 1 && !few) continue;
            double v = m * std::pow(10, e);
            // The margins are relative, as one fixed margin would not suit both ends of a
            // logarithmic axis.
            if (v >= low * (1 - 1e-9) && v <= high * (1 + 1e-9)) ticks.push_back(v);
        }
    return ticks;
}

// Gives the decimals that a step of 1, 2 or 5 times a power of ten needs: 0.02 has -log10 of about
// 1.7, so 2, and 20 needs none. The 1e-9 keeps rounding in log10 from adding a decimal to a step
// such as 0.001.
int decimals_for(double step) {
    if (!(step > 0)) return 0;
    return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

// Negative decimals ask for the shortest form, with a prefix from 10000 up: 25000 becomes "25 k"
// but 9999 stays "9999". Otherwise the decimals are fixed and no prefix is used.
std::string number_text(double value, int decimals) {
    char text[48];
    double magnitude = std::abs(value);
    if (decimals < 0 && magnitude >= 1e4) {
        static const struct {
            double size;
            const char* prefix;
        } kPrefixes[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}};
        for (const auto& p : kPrefixes)
            if (magnitude >= p.size) {
                std::snprintf(text, sizeof text, "%g %s", value / p.size, p.prefix);
                return text;
            }
    }
    if (decimals < 0) std::snprintf(text, sizeof text, "%g", value);
    else std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Writes a value to five significant digits with a prefix: 1234.5 Hz stays "1234.5 Hz", and 12345
// Hz becomes "12.345 kHz".
std::string si_text(double value, const char* unit) {
    static const struct {
        double size;
        const char* prefix;
    } kPrefixes[] = {{1e9, "G"}, {1e6, "M"}, {1e3, "k"}, {1, ""}, {1e-3, "m"}};
    double magnitude = std::abs(value);
    for (const auto& p : kPrefixes) {
        // Up to 9999.9 without a prefix: a kilohertz and a bit reads better in hertz.
        double from = p.size == 1e3 ? 1e4 : p.size;
        // Milli takes whatever is left, however small, but zero stops at the plain unit.
        bool fits = magnitude >= from || p.size == 1e-3 || (magnitude == 0 && p.size == 1);
        if (!fits) continue;
        double scaled = value / p.size;
        // Values below 1 count their leading zero as the one whole digit, which also keeps zero
        // away from log10.
        int whole_digits = std::abs(scaled) < 1 ? 1 : static_cast<int>(std::floor(std::log10(std::abs(scaled)))) + 1;
        char text[64];
        std::snprintf(text, sizeof text, "%.*f %s%s", std::max(0, 5 - whole_digits), scaled, p.prefix, unit);
        return text;
    }
    return {};
}

// Picks the unit from the largest time, so that one unit serves a whole axis. The number beside
// the name is the unit's length in seconds.
TimeUnit time_unit_for(Time largest) {
    if (largest >= machine::kPicosPerSecond) return {"s", 1};
    if (largest >= machine::kPicosPerSecond / 1000) return {"ms", 1e-3};
    if (largest >= machine::kPicosPerSecond / 1000000) return {"µs", 1e-6};
    return {"ns", 1e-9};
}

void draw_caption(Picture& picture, const std::string& caption) {
    picture.canvas->colour(0.35, 0.35, 0.35);
    // Drawn through Picture::text rather than the canvas, so the caption also reaches the SVG
    // description.
    picture.text(12, picture.height - 10, caption, 11, TextAnchor::left);
}

}  // namespace plot
