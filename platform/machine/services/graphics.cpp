#include "platform/machine/services/graphics.h"

namespace machine {

namespace {
constexpr int kNotDetected = -2;
constexpr uint8_t kEmptyFill = 0;  // the pattern that paints with the background, colour 0
}  // namespace

void GraphicsLibrary::drawn(int pixels) {
    cpu_.step(cpu_.profile().graphics_call + cpu_.profile().graphics_pixel * static_cast<Time>(pixels));
}

int GraphicsLibrary::open() {
    if (!adapter_present_) {
        cpu_.step(cpu_.profile().graphics_call);
        return kNotDetected;
    }
    mode_ = true;
    colour_ = 15;
    fill_pattern_ = 1;
    fill_colour_ = 15;
    drawn(screen_.clear());
    return 0;
}

void GraphicsLibrary::set_colour(uint8_t colour) {
    colour_ = colour & 0x0F;
    drawn(0);
}

void GraphicsLibrary::line(int x1, int y1, int x2, int y2) {
    drawn(mode_ ? screen_.line(x1, y1, x2, y2, colour_) : 0);
}

void GraphicsLibrary::pixel(int x, int y, uint8_t colour) {
    drawn(mode_ ? screen_.pixel(x, y, colour) : 0);
}

void GraphicsLibrary::fill_style(uint8_t pattern, uint8_t colour) {
    fill_pattern_ = pattern;
    fill_colour_ = colour & 0x0F;
    drawn(0);
}

// Patterns other than the empty one fill solid.
void GraphicsLibrary::bar(int x1, int y1, int x2, int y2) {
    uint8_t colour = fill_pattern_ == kEmptyFill ? 0 : fill_colour_;
    drawn(mode_ ? screen_.bar(x1, y1, x2, y2, colour) : 0);
}

void GraphicsLibrary::text(int x, int y, const char* text) {
    drawn(mode_ ? screen_.text(x, y, text, colour_) : 0);
}

void GraphicsLibrary::clear() {
    drawn(mode_ ? screen_.clear() : 0);
}

// The last frame stays in the framebuffer for whoever wants to see it.
void GraphicsLibrary::close() {
    mode_ = false;
    drawn(0);
}

}  // namespace machine
