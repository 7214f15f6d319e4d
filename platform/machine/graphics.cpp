// The graphics library's entry points. The framebuffer behind them comes with
// the first instrument that draws; until then the adapter opens and nothing
// is kept.
#include "platform/machine/machine.h"
#include "platform/platform.h"

namespace platform {

int graphics_open() { return machine::current().graphics_open(); }

const char* graphics_error_text(int code) {
    switch (code) {
    case 0: return "No error";
    case -2: return "Graphics hardware not detected";
    case -3: return "Device driver file not found";
    default: return "Graphics error";
    }
}

int graphics_max_x() { return 639; }
int graphics_max_y() { return 479; }
void graphics_set_colour(uint8_t) {}
void graphics_line(int, int, int, int) {}
void graphics_pixel(int, int, uint8_t) {}
void graphics_fill_style(uint8_t, uint8_t) {}
void graphics_bar(int, int, int, int) {}
void graphics_text(int, int, const char*) {}
void graphics_clear() {}
void graphics_close() {}

}  // namespace platform
