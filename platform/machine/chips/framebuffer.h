// The graphics adapter's 640 x 480 screen of 16-colour pixels and the
// drawing the graphics library does on it. Each operation returns how many
// memory writes it took, which is what it costs beyond the call: a pixel
// each for lines, points and text, a byte of eight pixels for the rows of
// a bar.
#pragma once

#include <array>
#include <cstdint>

namespace machine {

class Framebuffer {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    // The standard 16-colour palette as 0xRRGGBB.
    static const std::array<uint32_t, 16> kPalette;

    uint8_t at(int x, int y) const { return pixels_[y * kWidth + x]; }
    const uint8_t* data() const { return pixels_.data(); }

    int clear() { return bar(0, 0, kWidth - 1, kHeight - 1, 0); }
    // Off the screen nothing is written.
    int pixel(int x, int y, uint8_t colour);
    // Bresenham's pixels from one end to the other, both ends included;
    // those off the screen are left out.
    int line(int x1, int y1, int x2, int y2, uint8_t colour);
    // Every pixel of the rectangle, corners included, in any order of corners.
    int bar(int x1, int y1, int x2, int y2, uint8_t colour);
    // 8 x 8 characters from (x, y), their top-left corner; only the glyphs'
    // set pixels are written.
    int text(int x, int y, const char* text, uint8_t colour);

private:
    std::array<uint8_t, kWidth * kHeight> pixels_{};
};

}  // namespace machine
