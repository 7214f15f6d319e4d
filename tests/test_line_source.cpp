/*
 * Checks that text descriptions of durations and line signals turn into exact picosecond values,
 * and that malformed text is refused. Parsing comes first, since the source texts carry durations
 * of their own; each source is then asked for its level at a moment and for its next change after
 * it. For square waves a second object forced into 128-bit arithmetic serves as the reference, and
 * the 64-bit form must agree with it both when asked directly and when walked from edge to edge.
 * Random moments supplement the hand-picked ones.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/bench/line_source.h"
#include "platform/bench/square_source.h"
#include "platform/options/duration.h"

namespace {

using machine::kNever;
using machine::Time;
using bench::SquareSource;

// Time counts picoseconds in 64 unsigned bits, so a second is 10^12 and the whole range spans
// about 18.4 million seconds.
constexpr Time kSecond = 1'000'000'000'000ULL;
// An hour is far enough out to expose rounding that adds up: a 1 MHz square has made 3.6 billion
// periods by then.
constexpr Time kHour = 3600 * kSecond;

TEST(Duration, ParsesExactPicoseconds) {
    struct Case {
        const char* text;
        Time picos;
    };
    // A number without a unit means seconds. The last case needs nearly all 64 bits, so parsing by
    // way of a double, with its 53-bit mantissa, could not give the exact value.
    const Case cases[] = {
        {"1.5s", 1'500'000'000'000ULL},
        {"250ms", 250'000'000'000ULL},
        {"10us", 10'000'000ULL},
        {"100ns", 100'000ULL},
        {"2", 2 * kSecond},
        {"0.000001", 1'000'000ULL},
        {"0", 0},
        {".25s", 250'000'000'000ULL},
        {"0.001ns", 1},
        {"1.000000000000000000000", kSecond},  // trailing zeros beyond a picosecond
        {"007ms", 7'000'000'000ULL},
        {"18446744.073709551614s", 18'446'744'073'709'551'614ULL},  // one below kNever
    };
    for (const Case& c : cases) {
        // A non-zero start value makes the "0" case meaningful: a parser that succeeded without
        // writing its result would leave 12345 here.
        Time t = 12345;
        EXPECT_TRUE(options::parse_duration(c.text, &t)) << c.text;
        EXPECT_EQ(t, c.picos) << c.text;
    }
}

TEST(Duration, RefusesWhatIsNotAnExactTime) {
    // Anything finer than a picosecond is refused rather than rounded: 0.0001ns would be a tenth
    // of one. The value of kNever is refused too, because as a time it would read as "no change
    // ever".
    const char* refused[] = {"",    "s",     "-1s",   "+1s",  "1e3", "1.5.0", "5.",      "1 s", "1m", "1ks", "ms",
                             "1sx", "0.1ps", "1.5ps", "abc",  "1,5", ".",     "0.0001ns",
                             "18446744.073709551615s",  // kNever itself
                             "99999999999999999999"};
    for (const char* text : refused) {
        // On refusal the caller's value must stay as it was, so 777 has to survive the call.
        Time t = 777;
        EXPECT_FALSE(options::parse_duration(text, &t)) << text;
        EXPECT_EQ(t, 777u) << text;
    }
}

// One question to a source and its expected answers: the level at t, and the first change strictly
// later than t, or kNever when none follows.
struct Probe {
    Time t;
    bool level;
    Time next;
};

// Runs the probes against the source parsed from the text. The ASSERT leaves only this helper when
// parsing fails, which keeps the null source from being used; the calling test goes on with its
// next check.
void check_source(const std::string& text, const std::vector<Probe>& probes) {
    std::string error;
    std::unique_ptr<bench::LineSource> source = bench::parse_line_source(text, &error);
    ASSERT_TRUE(source) << text << ": " << error;
    for (const Probe& p : probes) {
        EXPECT_EQ(source->level(p.t), p.level) << text << " level at " << p.t;
        EXPECT_EQ(source->next_change(p.t), p.next) << text << " next change after " << p.t;
    }
}

TEST(LineSource, Constants) {
    check_source("low", {{0, false, kNever}, {kHour, false, kNever}});
    check_source("high", {{0, true, kNever}, {kNever - 1, true, kNever}});
}

// An edge belongs to the new level: at 500'000'000 ps the 1 kHz wave is already low, and its next
// change is the rise after that. Edges between picoseconds round up. At 1200.5 Hz half a period is
// 10^12 / 2401 = 416'493'127.86 ps, so the fall after the hour is expected at 416'493'128.
TEST(LineSource, SquareEdgesAreExact) {
    // 1 kHz, 50 %: has just risen at 0.
    check_source("square:1000", {{0, true, 500'000'000},
                                 {499'999'999, true, 500'000'000},
                                 {500'000'000, false, 1'000'000'000},
                                 {1'000'000'000, true, 1'500'000'000}});
    // 1 MHz: a period of exactly 1 000 000 ps, also far into a run.
    check_source("square:1000000", {{0, true, 500'000},
                                    {500'000, false, 1'000'000},
                                    {kHour + 1, true, kHour + 500'000},
                                    {kHour + 999'999, false, kHour + 1'000'000}});
    // 3 Hz: rise k at ceil(k/3 s), fall at ceil((2k+1)/6 s). After one hour
    // (rise 10800, exactly 3600 s) the fall is 3600.1666...7 s and the next
    // rise 3600.3333...4 s, rounded up to the picosecond.
    check_source("square:3", {{kHour - 1, false, kHour},
                              {kHour, true, 3'600'166'666'666'667ULL},
                              {3'600'166'666'666'666ULL, true, 3'600'166'666'666'667ULL},
                              {3'600'166'666'666'667ULL, false, 3'600'333'333'333'334ULL},
                              {3'600'333'333'333'333ULL, false, 3'600'333'333'333'334ULL},
                              {3'600'333'333'333'334ULL, true, 3'600'500'000'000'000ULL}});
    // 1200.5 Hz: rise 12005 * 3600 falls exactly on the hour, with no drift.
    check_source("square:1200.5", {{kHour - 1, false, kHour}, {kHour, true, kHour + 416'493'128}});
    // 0.5 Hz: two-second period.
    check_source("square:0.5", {{kSecond, false, 2 * kSecond}, {kSecond - 1, true, kSecond}});
}

// The phase names one rising edge, and the wave runs both ways from it. With a 1 ms period and a
// phase of 2.25 ms, earlier rises fall at 1.25 ms and 0.25 ms, so the line is low at 0 and rises
// at 250'000'000 ps.
TEST(LineSource, SquareDutyAndPhase) {
    // 1 kHz, high for 25 %, rising at 100 us + k ms: before the phase it is in
    // the low part of the period that ends there.
    check_source("square:1000:25:100us", {{0, false, 100'000'000},
                                          {99'999'999, false, 100'000'000},
                                          {100'000'000, true, 350'000'000},
                                          {349'999'999, true, 350'000'000},
                                          {350'000'000, false, 1'100'000'000}});
    // A phase past the first period: the wave extends backwards from it.
    check_source("square:1000:50:2.25ms", {{0, false, 250'000'000}, {250'000'000, true, 750'000'000}});
    // Fractional duty: 12.5 % of 1 ms.
    check_source("square:1000:12.5", {{0, true, 125'000'000}, {125'000'000, false, 1'000'000'000}});
    // A half that ends between picoseconds: 1 % of 1/3 s = 3 333 333 333.33 ps.
    check_source("square:3:1", {{0, true, 3'333'333'334ULL}, {3'333'333'333ULL, true, 3'333'333'334ULL},
                                {3'333'333'334ULL, false, 333'333'333'334ULL}});
}

// The 64-bit form against the 128-bit one: at both ends of time, around the
// phase, at and next to the edges it finds, and at many random moments.
TEST(LineSource, SquareNarrowFormMatchesWide) {
    struct Case {
        // The frequency is p/q Hz and the high part of a period is duty_num/duty_den, neither
        // necessarily in lowest terms: 12'005 over 10 is 1200.5 Hz.
        uint64_t p, q, duty_num, duty_den;
        Time phase;
        bool narrow;  // expected to take the 64-bit form
    };
    const Case cases[] = {
        {1000, 1, 50, 100, 0, true},
        {1'000'000, 1, 50, 100, 0, true},
        {100'000, 1, 50, 100, 0, true},
        {57'600, 1, 25, 100, 0, true},
        {32'767, 1, 50, 100, 123'456'789, true},
        {1'193'182, 1, 1, 3, 0, true},
        {3, 1, 1, 100, 0, true},
        {12'005, 10, 50, 100, kHour + 7, true},
        {5, 10, 125, 1000, kNever - 1, true},
        {1, 1, 999'999, 100'000'000, kSecond / 3, false},  // too fine a duty for 1 Hz
        {250'000'000'000ULL, 1, 50, 100, 1, true},          // 4 ps a period
        {1'234'567'891ULL, 1'000'000, 50, 100, 0, false},   // 1234.567891 Hz
        {999'999'999'999ULL, 1'000'000'000, 33'333'333, 100'000'000, 17, false},
        {1, 1'000'000'000, 50, 100, kNever / 2, false},     // one period in 31 years
    };
    // The fixed seed gives the same moments in every run, so a failure can be repeated. The cases
    // draw from one generator in turn, so inserting a case changes the moments of those after it.
    std::mt19937_64 random(22);
    for (const Case& c : cases) {
        SquareSource narrow(c.p, c.q, c.duty_num, c.duty_den, c.phase);
        // The last argument forces the 128-bit form. Where the first object is not expected to be
        // narrow either, the case mainly pins down which form gets chosen.
        SquareSource wide(c.p, c.q, c.duty_num, c.duty_den, c.phase, true);
        EXPECT_EQ(narrow.narrow(), c.narrow) << c.p << "/" << c.q;
        // Time is unsigned, so with a phase of 0 the entry c.phase - 1 wraps to kNever, which puts
        // the very last value of Time under test as well.
        std::vector<Time> moments = {0, 1, 2, kNever - 1, kNever - 2, kNever - 1'000'000, c.phase, c.phase + 1,
                                     c.phase - 1, kSecond, kHour};
        // Half the draws cover all 64 bits and half the first ten seconds, which a draw over the
        // full range would hit about once in two million times.
        for (int k = 0; k < 2000; ++k) moments.push_back(k < 1000 ? random() : random() % (10 * kSecond));
        // The end is fixed before the loop because the body appends to the same vector; testing
        // against the growing size would chase new edges without end. Indexing also stays valid
        // when an insert reallocates.
        for (std::size_t k = 0, end = moments.size(); k < end; ++k) {
            Time next = wide.next_change(moments[k]);
            // Adds the edge and its neighbours, where an error of one picosecond shows. kNever is
            // no edge, and adding 1 to it would wrap to 0.
            if (next != kNever) moments.insert(moments.end(), {next, next - 1, next + 1});
        }
        for (Time t : moments) {
            ASSERT_EQ(narrow.level(t), wide.level(t)) << c.p << "/" << c.q << " at " << t;
            ASSERT_EQ(narrow.next_change(t), wide.next_change(t)) << c.p << "/" << c.q << " at " << t;
        }
    }
}

// A reader's walk from edge to edge by addition, and the closed form it
// starts from, against the 128-bit form: from random moments, on and beside
// edges, and into the end of Time.
TEST(LineSource, SquareEdgesByAdditionMatchTheClosedForm) {
    struct Case {
        uint64_t p, q, duty_num, duty_den;
        Time phase;
    };
    const Case cases[] = {
        {1'000'000, 1, 50, 100, 0},     {100'000, 1, 50, 100, 0},        {3, 7, 50, 100, 0},
        {3, 7, 1, 3, kSecond / 7 + 1},  {1000, 1, 25, 100, 100'000'000}, {32'767, 1, 50, 100, 123'456'789},
        {1'193'182, 1, 1, 3, 0},        {12'005, 10, 125, 1000, kHour + 7}, {250'000'000'000ULL, 1, 50, 100, 1},
        {5, 10, 125, 1000, kNever - 1}, {57'600, 1, 999'999, 1'000'000, 0},
    };
    std::mt19937_64 random(33);
    for (const Case& c : cases) {
        SquareSource narrow(c.p, c.q, c.duty_num, c.duty_den, c.phase);
        SquareSource wide(c.p, c.q, c.duty_num, c.duty_den, c.phase, true);
        // The walk is a check of the 64-bit form, so a case that fell back to the wide one would
        // prove nothing here.
        ASSERT_TRUE(narrow.narrow()) << c.p << "/" << c.q;
        // The late starts make slow waves run out of Time during the walk: at 3/7 Hz a half lasts
        // about 1.17 s, so three seconds before the end only two or three edges remain.
        std::vector<Time> starts = {0, 1, c.phase, c.phase - 1, kSecond, kHour, kNever - 1, kNever - 3 * kSecond};
        for (int k = 0; k < 200; ++k) starts.push_back(k % 2 ? random() : random() % (10 * kSecond));
        for (Time start : starts) {
            SquareSource::Edge edge = narrow.edge_after(start);
            ASSERT_EQ(edge.at, wide.next_change(start)) << c.p << "/" << c.q << " after " << start;
            // An edge carries the level that holds from it on, so the level before it is the
            // opposite. This is checked even when edge.at is kNever, so the level must be right
            // then too.
            ASSERT_EQ(!edge.level, wide.level(start)) << c.p << "/" << c.q << " at " << start;
            for (int step = 0; step < 40 && edge.at != kNever; ++step) {
                ASSERT_EQ(edge.level, wide.level(edge.at)) << c.p << "/" << c.q << " at " << edge.at;
                // Kept because step overwrites the edge in place, and both the reference and the
                // distance are measured from the old one.
                const Time at = edge.at;
                narrow.step(&edge);
                ASSERT_EQ(edge.at, wide.next_change(at)) << c.p << "/" << c.q << " after " << at;
                if (edge.at != kNever) {
                    // Rounding makes equal halves differ by a picosecond: at 3 Hz they last
                    // 166'666'666'667 or 166'666'666'666 ps. The promised shortest half must not
                    // exceed the smaller. A step to kNever is left out, as it measures no half.
                    ASSERT_GE(edge.at - at, narrow.shortest_half()) << c.p << "/" << c.q;
                }
            }
        }
    }
}

// The line is low before the first step, and the last step's level holds for ever.
TEST(LineSource, StepsHoldBetweenAndAfter) {
    check_source("steps:1ms=1,2ms=0,5ms=1", {{0, false, 1'000'000'000},
                                             {999'999'999, false, 1'000'000'000},
                                             {1'000'000'000, true, 2'000'000'000},
                                             {2'000'000'000, false, 5'000'000'000},
                                             {5'000'000'000, true, kNever},
                                             {kHour, true, kNever}});
    // A step to the level already there is no change.
    check_source("steps:0=0,1ms=1,2ms=1,3ms=0", {{0, false, 1'000'000'000},
                                                 {1'000'000'000, true, 3'000'000'000},
                                                 {3'000'000'000, false, kNever}});
    // A step at 0 sets the starting level and is not reported as a change, since only later
    // moments count.
    check_source("steps:0=1", {{0, true, kNever}});
}

// A refusal returns null and gives the reason followed by the whole text in quotes. The comparison
// is exact, so rewording a message means changing it here too.
TEST(LineSource, RefusesWithOneLineSayingWhy) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The two "too fast" cases fail for different reasons: at 600 GHz half a period is about 0.83
    // ps, while at 1 MHz a duty of 0.00001 % leaves a high part of 0.1 ps.
    const Case cases[] = {
        {"square:abc", "square frequency must be a positive number: 'square:abc'"},
        {"square:0", "square frequency must be a positive number: 'square:0'"},
        {"square:-5", "square frequency must be a positive number: 'square:-5'"},
        {"square:1e3", "square frequency must be a positive number: 'square:1e3'"},
        {"square:", "square frequency must be a positive number: 'square:'"},
        {"square:1.0000000001", "square frequency has too many digits: 'square:1.0000000001'"},
        {"square:1000:0", "square duty must be a percentage between 0 and 100: 'square:1000:0'"},
        {"square:1000:100", "square duty must be a percentage between 0 and 100: 'square:1000:100'"},
        {"square:1000:", "square duty must be a percentage between 0 and 100: 'square:1000:'"},
        {"square:1000:50:soon", "square phase must be a duration such as 250us: 'square:1000:50:soon'"},
        {"square:1000:50:0:x", "square takes HZ[:DUTY[:PHASE]]: 'square:1000:50:0:x'"},
        {"square:600000000000", "square too fast: each half must last at least a picosecond: 'square:600000000000'"},
        {"square:1000000:0.00001",
         "square too fast: each half must last at least a picosecond: 'square:1000000:0.00001'"},
        {"steps:", "steps are TIME=LEVEL items, e.g. steps:0=1,2ms=0: 'steps:'"},
        {"steps:1ms", "steps are TIME=LEVEL items, e.g. steps:0=1,2ms=0: 'steps:1ms'"},
        {"steps:1ms=1,", "steps are TIME=LEVEL items, e.g. steps:0=1,2ms=0: 'steps:1ms=1,'"},
        {"steps:x=1", "step time must be a duration such as 1.5ms: 'steps:x=1'"},
        {"steps:1ms=2", "step level must be 0 or 1: 'steps:1ms=2'"},
        {"steps:2ms=1,2ms=0", "step times must increase: 'steps:2ms=1,2ms=0'"},
        {"steps:2ms=1,1ms=0", "step times must increase: 'steps:2ms=1,1ms=0'"},
        {"medium", "unknown line source (low, high, square:HZ[:DUTY[:PHASE]], steps:T=V,...): 'medium'"},
        {"", "unknown line source (low, high, square:HZ[:DUTY[:PHASE]], steps:T=V,...): ''"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(bench::parse_line_source(c.text, &error), nullptr) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
