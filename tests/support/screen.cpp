/*
 * Turns a PNG of the screen back into palette indices, then compares those indices with text drawn
 * by Framebuffer itself or lists them down one column. A bad picture records a test failure
 * without stopping the test, so the caller goes on with a screen that is unfilled or filled only
 * up to the bad pixel. The comparisons return strings, empty when there is nothing to report.
 */
#include "tests/support/screen.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <vector>

namespace linelab_test {

machine::Framebuffer read_screen(const std::string& png_path) {
    machine::Framebuffer screen;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png_path.c_str())) {
        ADD_FAILURE() << png_path << ": " << image.message;
        return screen;
    }
    // Set before the buffer is sized, because PNG_IMAGE_SIZE works from the format: three bytes a
    // pixel here.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (image.width != 640 || image.height != 480 ||
        !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << png_path << ": not a 640 x 480 picture";
        png_image_free(&image);
        return screen;
    }
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = &rgb[(y * 640 + x) * 3];
            // Packed as 0xRRGGBB to match kPalette: bytes 1, 2, 3 give 0x010203.
            uint32_t value = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
            int index = -1;
            for (int i = 0; i < 16; ++i)
                if (machine::Framebuffer::kPalette[i] == value) index = i;
            if (index < 0) {
                ADD_FAILURE() << png_path << ": a colour outside the palette at " << x << "," << y;
                return screen;
            }
            screen.pixel(x, y, static_cast<uint8_t>(index));
        }
    return screen;
}

std::string text_mismatch(const machine::Framebuffer& screen, int x, int y, const std::string& text, uint8_t colour,
                          bool on_black) {
    machine::Framebuffer expected, glyphs;
    expected.text(x, y, text.c_str(), colour);
    // A mask of the lit pixels; colour 1 keeps it non-zero even when the text itself is colour 0.
    glyphs.text(x, y, text.c_str(), 1);
    int differ = 0;
    std::string first;
    // The box is cut at the right and bottom edges only, so x and y must not be negative.
    for (int row = y; row < y + 8 && row < 480; ++row)
        for (int col = x; col < x + 8 * static_cast<int>(text.size()) && col < 640; ++col)
            if (screen.at(col, row) != expected.at(col, row) && (on_black || glyphs.at(col, row))) {
                if (differ++ == 0)
                    first = "first at " + std::to_string(col) + "," + std::to_string(row) + ": " +
                            std::to_string(screen.at(col, row)) + " instead of " + std::to_string(expected.at(col, row));
            }
    return differ == 0 ? "" : "'" + text + "' at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                                  std::to_string(differ) + " pixels differ, " + first;
}

std::string column_colours(const machine::Framebuffer& screen, int x, int top, int bottom) {
    std::string out;
    // Both ends are included and colour 0 is skipped; colour 15 at y 144 adds "144:15 ", trailing
    // space included.
    for (int y = top; y <= bottom; ++y)
        if (screen.at(x, y) != 0) out += std::to_string(y) + ":" + std::to_string(screen.at(x, y)) + " ";
    return out;
}

}  // namespace linelab_test
