// The graphics library over the adapter's framebuffer: open with automatic
// detection, the drawing primitives, close back to text mode. Every call
// costs the profile's call time and its pixels' time; drawing lands at the
// call, before its cost runs.
#pragma once

#include <cstdint>

#include "platform/machine/chips/framebuffer.h"
#include "platform/machine/core/cpu.h"

namespace machine {

class GraphicsLibrary {
public:
    GraphicsLibrary(Cpu& cpu, Framebuffer& screen) : cpu_(cpu), screen_(screen) {}

    void set_adapter_present(bool present) { adapter_present_ = present; }
    void power_on() { mode_ = false; }
    bool in_graphics_mode() const { return mode_; }

    int open();
    void set_colour(uint8_t colour);
    void line(int x1, int y1, int x2, int y2);
    void pixel(int x, int y, uint8_t colour);
    void fill_style(uint8_t pattern, uint8_t colour);
    void bar(int x1, int y1, int x2, int y2);
    void text(int x, int y, const char* text);
    void clear();
    void close();

private:
    // Drawing outside the graphics mode is lost, and costs the call alone.
    void drawn(int pixels);

    Cpu& cpu_;
    Framebuffer& screen_;
    bool adapter_present_ = true;
    bool mode_ = false;
    uint8_t colour_ = 15;
    uint8_t fill_pattern_ = 1, fill_colour_ = 15;
};

}  // namespace machine
