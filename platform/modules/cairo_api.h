// Pictures drawn with cairo, as the cairo module (linelab-cairo.so) gives
// them: one drawing made into a PNG or an SVG.
#pragma once

#include <memory>
#include <string>

#include "platform/modules/module.h"

namespace modules {

inline constexpr ModuleName kCairoModule{"linelab-cairo.so", 1};

enum class PictureFormat { png, svg };
enum class TextAnchor { left, centre, right };

// Coordinates in pixels from the top left; text in UTF-8, in one sans-serif face.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void colour(double red, double green, double blue, double alpha = 1) = 0;
    // Dashes as lengths on and off, none for a solid line.
    virtual void line_style(double width, const double* dashes = nullptr, int dash_count = 0) = 0;
    virtual void move_to(double x, double y) = 0;
    virtual void line_to(double x, double y) = 0;
    virtual void rectangle(double x, double y, double width, double height) = 0;
    virtual void circle(double x, double y, double radius) = 0;
    virtual void stroke() = 0;
    virtual void fill() = 0;
    // y is the baseline; `turned` writes it upwards, anchored at (x, y) along its length.
    virtual void text(double x, double y, const std::string& text, double size, TextAnchor anchor,
                      bool bold = false, bool turned = false) = 0;
    virtual double text_width(const std::string& text, double size, bool bold = false) = 0;
    // The finished picture's bytes; false and *error when the library failed.
    virtual bool finish(std::string* bytes, std::string* error) = 0;
};

struct CairoApi {
    std::unique_ptr<Canvas> (*open)(PictureFormat format, int width, int height);
};

inline const CairoApi* load_cairo(std::string* error) {
    return static_cast<const CairoApi*>(load(kCairoModule, error));
}

}  // namespace modules
