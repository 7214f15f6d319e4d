// The graphics screen as the PNG recorders wrote it, for checking pictures
// pixel by pixel.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/chips/framebuffer.h"

namespace linelab_test {

// The palette indices of a picture; fails the test when it is not a
// 640 x 480 picture of the standard palette.
machine::Framebuffer read_screen(const std::string& png_path);

// "" when `text` stands at (x, y) in `colour` and, with `on_black`, every
// other pixel of its 8-pixel-high box is black; else what differs.
std::string text_mismatch(const machine::Framebuffer& screen, int x, int y, const std::string& text, uint8_t colour,
                          bool on_black = true);

// The y of the pixels of `colour` in column x, top to bottom, within [top, bottom].
std::string column_colours(const machine::Framebuffer& screen, int x, int top, int bottom);

}  // namespace linelab_test
