#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/bench/square_source.h"

namespace {

using bench::SquareSource;
using machine::kNever;
using machine::Time;
using record::ChangeCursor;

constexpr Time kSecond = 1'000'000'000'000ULL;

// A square's cursor, stepped edge by edge, against next_change() and level()
// asked afresh at each edge: from the start, from odd moments, and up to the
// end of time, where it must stop at kNever and stay.
TEST(SquareCursor, StepsThroughTheSameEdgesAsNextChange) {
    struct Case {
        uint64_t p, q, duty_num, duty_den;
        Time phase;
        bool wide_only;
    };
    const Case cases[] = {
        {1, 1, 50, 100, 0, false},                          // 1 Hz: halves past 32 bits
        {1'000'000, 1, 50, 100, 0, false},                  // 1 MHz
        {1'000'000, 1, 50, 100, kNever % 1'000'000, false}, // an edge that would fall on kNever itself
        {3, 7, 50, 100, 0, false},                          // 3/7 Hz
        {7'000'000, 3, 1, 7, 0, false},                     // 7/3 MHz, a period of no whole picoseconds
        {57'600, 1, 25, 100, 0, false},
        {32'767, 1, 50, 100, 123'456'789, false},
        {1'193'182, 1, 1, 3, 0, false},
        {12'005, 10, 333'333, 1'000'000, kSecond / 3, false},
        {5, 10, 125, 1000, kNever - 1, false},
        {250'000'000'000ULL, 1, 50, 100, 1, false},         // 4 ps a period
        {999'999, 1, 999'999, 1'000'000, 17, false},        // a 1 ps pulse
        {1'000'000, 1, 50, 100, 0, true},                   // the 128-bit form
        {1'234'567'891ULL, 1'000'000, 50, 100, 0, false},   // too fine for 64 bits
    };
    std::mt19937_64 random(33);
    for (const Case& c : cases) {
        SquareSource square(c.p, c.q, c.duty_num, c.duty_den, c.phase, c.wide_only);
        const Time period = kSecond * c.q / c.p;
        std::vector<Time> starts = {0, 1, c.phase, c.phase + 1, random() % (100 * kSecond), random() / 2};
        // Far enough before the end that the last edges and kNever are reached.
        if (period < kNever / 4000) starts.push_back(kNever - 1000 * period - 3);
        for (Time start : starts) {
            SCOPED_TRACE(testing::Message() << c.p << "/" << c.q << " Hz from " << start);
            ChangeCursor cursor;
            square.seek_change(start, &cursor);
            Time expected = square.next_change(start);
            for (int edge = 0; edge < 5000; ++edge) {
                ASSERT_EQ(cursor.at, expected) << "edge " << edge;
                if (expected == kNever) {
                    square.advance_change(&cursor);
                    ASSERT_EQ(cursor.at, kNever);
                    break;
                }
                ASSERT_EQ(cursor.level, square.level(expected)) << "edge " << edge;
                square.advance_change(&cursor);
                expected = square.next_change(expected);
            }
        }
    }
}

}  // namespace
