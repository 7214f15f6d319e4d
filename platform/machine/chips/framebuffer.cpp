// The framebuffer and its primitives, pixel by pixel as the library draws them.
#include "platform/machine/chips/framebuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace machine {

namespace {

constexpr uint8_t kFont[128][8] = {
#include "font8x8.inc"
};

}  // namespace

const std::array<uint32_t, 16> Framebuffer::kPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

int Framebuffer::pixel(int x, int y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return 0;
    pixels_[y * kWidth + x] = colour & 0x0F;
    return 1;
}

// The textbook form: one pixel per step along the longer axis, the other
// coordinate stepping once the doubled error passes zero.
int Framebuffer::line(int x1, int y1, int x2, int y2, uint8_t colour) {
    const uint8_t value = colour & 0x0F;
    // Bresenham's pixels stay within the ends' box: a box off the screen
    // sets nothing, and a row or a column sets just what the box shares
    // with the screen.
    int left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
    if (right < 0 || bottom < 0 || left >= kWidth || top >= kHeight) return 0;
    if (left == right || top == bottom) {
        left = std::max(left, 0), right = std::min(right, kWidth - 1);
        top = std::max(top, 0), bottom = std::min(bottom, kHeight - 1);
        const int first = top * kWidth + left, last = bottom * kWidth + right, step = top == bottom ? 1 : kWidth;
        for (int i = first; i <= last; i += step) pixels_[i] = value;
        return (last - first) / step + 1;
    }
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    bool along_x = dx >= dy;
    int major = along_x ? dx : dy, minor = along_x ? dy : dx;
    int decision = 2 * minor - major;
    // With both ends on the screen every pixel lands and none needs a check.
    auto on_screen = [](int x, int y) { return x >= 0 && y >= 0 && x < kWidth && y < kHeight; };
    if (on_screen(x1, y1) && on_screen(x2, y2)) {
        uint8_t* at = &pixels_[y1 * kWidth + x1];
        const int major_step = along_x ? sx : sy * kWidth, minor_step = along_x ? sy * kWidth : sx;
        for (int i = 0; i <= major; ++i) {
            *at = value;
            if (decision > 0) {
                at += minor_step;
                decision -= 2 * major;
            }
            decision += 2 * minor;
            at += major_step;
        }
        return major + 1;
    }
    int x = x1, y = y1, drawn = 0;
    for (int i = 0; i <= major; ++i) {
        drawn += pixel(x, y, colour);
        if (decision > 0) {
            (along_x ? y : x) += along_x ? sy : sx;
            decision -= 2 * major;
        }
        decision += 2 * minor;
        (along_x ? x : y) += along_x ? sx : sy;
    }
    return drawn;
}

int Framebuffer::bar(int x1, int y1, int x2, int y2, uint8_t colour) {
    int left = std::max(std::min(x1, x2), 0), right = std::min(std::max(x1, x2), kWidth - 1);
    int top = std::max(std::min(y1, y2), 0), bottom = std::min(std::max(y1, y2), kHeight - 1);
    if (left > right || top > bottom) return 0;
    const uint8_t value = colour & 0x0F;
    const int width = right - left + 1;
    // A row of a few pixels is two overlapping stores of the widest word
    // that fits: no loop and no library call for each row.
    auto rows = [&](auto word) {
        decltype(word) fill;
        std::memset(&fill, value, sizeof fill);
        for (int y = top; y <= bottom; ++y) {
            uint8_t* row = &pixels_[y * kWidth + left];
            std::memcpy(row, &fill, sizeof fill);
            std::memcpy(row + width - sizeof fill, &fill, sizeof fill);
        }
    };
    if (width < 2) rows(uint8_t{});
    else if (width < 4) rows(uint16_t{});
    else if (width <= 8) rows(uint32_t{});
    else for (int y = top; y <= bottom; ++y) std::fill_n(&pixels_[y * kWidth + left], width, value);
    int bytes_per_row = right / 8 - left / 8 + 1;
    return bytes_per_row * (bottom - top + 1);
}

int Framebuffer::text(int x, int y, const char* text, uint8_t colour) {
    int drawn = 0;
    for (; *text; ++text, x += 8) {
        const uint8_t* glyph = kFont[static_cast<unsigned char>(*text) & 0x7F];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if (glyph[row] & (0x80 >> col)) drawn += pixel(x + col, y + row, colour);
    }
    return drawn;
}

}  // namespace machine
