// The framebuffer's lines and bars against plain references that check
// every pixel on its own: the same pixels set, and the same count of writes,
// for ends on, near and far off the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform/machine/chips/framebuffer.h"

namespace {

using machine::Framebuffer;

constexpr int W = Framebuffer::kWidth, H = Framebuffer::kHeight;

int reference_line(Framebuffer& fb, int x1, int y1, int x2, int y2, uint8_t colour) {
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int x = x1, y = y1, drawn = 0;
    if (dx >= dy) {
        int decision = 2 * dy - dx;
        for (int i = 0; i <= dx; ++i, x += sx) {
            drawn += fb.pixel(x, y, colour);
            if (decision > 0) y += sy, decision -= 2 * dx;
            decision += 2 * dy;
        }
    } else {
        int decision = 2 * dx - dy;
        for (int i = 0; i <= dy; ++i, y += sy) {
            drawn += fb.pixel(x, y, colour);
            if (decision > 0) x += sx, decision -= 2 * dy;
            decision += 2 * dx;
        }
    }
    return drawn;
}

// A write for each byte of eight pixels a row of the bar touches on the screen.
int reference_bar(Framebuffer& fb, int x1, int y1, int x2, int y2, uint8_t colour) {
    int bytes = 0;
    for (int y = std::min(y1, y2); y <= std::max(y1, y2); ++y) {
        int last_byte = -1;
        for (int x = std::min(x1, x2); x <= std::max(x1, x2); ++x)
            if (fb.pixel(x, y, colour) && x / 8 != last_byte) ++bytes, last_byte = x / 8;
    }
    return bytes;
}

struct Shape {
    int x1, y1, x2, y2;
};

// Ends spread over the screen, just past its edges and far beyond them,
// with every slope the random pairs give and the straight and single-pixel
// ones picked out on purpose.
std::vector<Shape> shapes(int count, int reach) {
    std::vector<Shape> out = {
        {0, 0, 0, 0},       {W - 1, H - 1, W - 1, H - 1}, {-1, 5, -1, 5},     {W, 5, W, 5},
        {-300, 7, 900, 7},  {5, -300, 5, 900},            {0, 0, W - 1, 0},   {W - 1, 0, W - 1, H - 1},
        {-5, -5, W + 5, H + 5}, {W + 5, -5, -5, H + 5},   {-50, 10, 10, -50}, {W - 10, H + 40, W + 40, H - 10},
        {700, 10, 1280, 10},    {640, 0, 640, 479},       {639, 0, 640, 479}, {-1, 0, -1, 479},
        {320, -1, 320, -1},     {100, 479, 100, 480},     {-2000, -3, 2000, 3}, {3, -2000, -3, 2000},
    };
    std::mt19937 rng(22);
    auto coordinate = [&](int size) {
        switch (rng() % 4) {
            case 0: return static_cast<int>(rng() % size);
            case 1: return static_cast<int>(rng() % 41) - 20 + (rng() % 2 ? size : 0);
            default: return static_cast<int>(rng() % (2 * reach + size)) - reach;
        }
    };
    while (static_cast<int>(out.size()) < count) {
        Shape s{coordinate(W), coordinate(H), coordinate(W), coordinate(H)};
        switch (rng() % 6) {
            case 0: s.y2 = s.y1; break;
            case 1: s.x2 = s.x1; break;
            case 2: s.x2 = s.x1 + (s.y2 - s.y1) * (rng() % 2 ? 1 : -1); break;
            case 3: s.x2 = s.x1 + static_cast<int>(rng() % 19) - 9; break;
            default: break;
        }
        out.push_back(s);
    }
    return out;
}

template <typename Draw, typename Reference>
void compare(const std::vector<Shape>& cases, Draw draw, Reference reference) {
    auto drawn = std::make_unique<Framebuffer>(), expected = std::make_unique<Framebuffer>();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Shape& s = cases[i];
        uint8_t colour = static_cast<uint8_t>(i * 37 + 1);
        SCOPED_TRACE(testing::Message() << "(" << s.x1 << ", " << s.y1 << ") to (" << s.x2 << ", " << s.y2 << ")");
        EXPECT_EQ(draw(*drawn, s, colour), reference(*expected, s, colour));
        ASSERT_EQ(0, std::memcmp(drawn->data(), expected->data(), W * H));
    }
}

TEST(Framebuffer, LinesSetThePixelsAndCountOfPlainBresenham) {
    compare(
        shapes(4000, 1500),
        [](Framebuffer& fb, const Shape& s, uint8_t c) { return fb.line(s.x1, s.y1, s.x2, s.y2, c); },
        [](Framebuffer& fb, const Shape& s, uint8_t c) { return reference_line(fb, s.x1, s.y1, s.x2, s.y2, c); });
}

TEST(Framebuffer, BarsSetEveryPixelOnTheScreenAndCountItsBytes) {
    compare(
        shapes(400, 100),
        [](Framebuffer& fb, const Shape& s, uint8_t c) { return fb.bar(s.x1, s.y1, s.x2, s.y2, c); },
        [](Framebuffer& fb, const Shape& s, uint8_t c) { return reference_bar(fb, s.x1, s.y1, s.x2, s.y2, c); });
}

}  // namespace
