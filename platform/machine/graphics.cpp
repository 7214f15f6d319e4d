// The graphics library over the adapter's framebuffer: open with automatic
// detection, the drawing primitives, close back to text mode. Every call
// costs the profile's call time and its pixels' time; drawing lands at the
// call, before its cost runs.
#include "platform/machine/machine.h"
#include "platform/platform.h"

namespace machine {

namespace {
constexpr int kNotDetected = -2;
constexpr uint8_t kEmptyFill = 0;  // the pattern that paints with the background, colour 0
}  // namespace

void Machine::graphics_drawn(int pixels) {
    step(profile_.graphics_call + profile_.graphics_pixel * static_cast<Time>(pixels));
}

int Machine::graphics_open() {
    if (!graphics_present_) {
        step(profile_.graphics_call);
        return kNotDetected;
    }
    graphics_mode_ = true;
    colour_ = 15;
    fill_pattern_ = 1;
    fill_colour_ = 15;
    graphics_drawn(screen_.clear());
    return 0;
}

void Machine::graphics_set_colour(uint8_t colour) {
    colour_ = colour & 0x0F;
    graphics_drawn(0);
}

void Machine::graphics_line(int x1, int y1, int x2, int y2) {
    graphics_drawn(graphics_mode_ ? screen_.line(x1, y1, x2, y2, colour_) : 0);
}

void Machine::graphics_pixel(int x, int y, uint8_t colour) {
    graphics_drawn(graphics_mode_ ? screen_.pixel(x, y, colour) : 0);
}

void Machine::graphics_fill_style(uint8_t pattern, uint8_t colour) {
    fill_pattern_ = pattern;
    fill_colour_ = colour & 0x0F;
    graphics_drawn(0);
}

// Patterns other than the empty one fill solid.
void Machine::graphics_bar(int x1, int y1, int x2, int y2) {
    uint8_t colour = fill_pattern_ == kEmptyFill ? 0 : fill_colour_;
    graphics_drawn(graphics_mode_ ? screen_.bar(x1, y1, x2, y2, colour) : 0);
}

void Machine::graphics_text(int x, int y, const char* text) {
    graphics_drawn(graphics_mode_ ? screen_.text(x, y, text, colour_) : 0);
}

void Machine::graphics_clear() {
    graphics_drawn(graphics_mode_ ? screen_.clear() : 0);
}

// The last frame stays in the framebuffer for whoever wants to see it.
void Machine::graphics_close() {
    graphics_mode_ = false;
    graphics_drawn(0);
}

}  // namespace machine

namespace platform {

using machine::current;

int graphics_open() { return current().graphics_open(); }

const char* graphics_error_text(int code) {
    switch (code) {
    case 0: return "No error";
    case -2: return "Graphics hardware not detected";
    case -3: return "Device driver file not found";
    default: return "Graphics error";
    }
}

int graphics_max_x() { return machine::Framebuffer::kWidth - 1; }
int graphics_max_y() { return machine::Framebuffer::kHeight - 1; }
void graphics_set_colour(uint8_t colour) { current().graphics_set_colour(colour); }
void graphics_line(int x1, int y1, int x2, int y2) { current().graphics_line(x1, y1, x2, y2); }
void graphics_pixel(int x, int y, uint8_t colour) { current().graphics_pixel(x, y, colour); }
void graphics_fill_style(uint8_t pattern, uint8_t colour) { current().graphics_fill_style(pattern, colour); }
void graphics_bar(int x1, int y1, int x2, int y2) { current().graphics_bar(x1, y1, x2, y2); }
void graphics_text(int x, int y, const char* text) { current().graphics_text(x, y, text); }
void graphics_clear() { current().graphics_clear(); }
void graphics_close() { current().graphics_close(); }

}  // namespace platform
