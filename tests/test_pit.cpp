// Channel 0 of the 8254: the closed-form count and output against a model that
// steps one PIT clock at a time, the byte access, latching and reprogramming,
// and edge times that stay exact over long runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "platform/machine/chips/pit.h"

namespace {

using machine::Pit;
using machine::Time;
using machine::ticks_at;
using machine::time_of_tick;

constexpr uint64_t kHz = Pit::kClockHz;

Time at_clock(uint64_t clock) { return time_of_tick(clock, kHz); }

// Modes 2 and 3 as the data sheet tells them, one clock at a time. A count
// written while running is loaded at the next reload: mode 2 at the end of the
// period, mode 3 at the end of the half-cycle.
class SteppedChannel {
public:
    SteppedChannel(int mode, uint32_t n) : mode_(mode), n_(n), next_n_(n), count_(mode == 3 && n % 2 ? n - 1 : n) {}

    void write_count(uint32_t n) { next_n_ = n; }

    // One clock; true when OUT rises at it.
    bool clock() {
        const bool was = out_;
        if (mode_ == 2) {
            if (count_ == 1) {
                n_ = next_n_;
                count_ = n_;
            } else {
                --count_;
            }
            out_ = count_ != 1;
        } else if (n_ % 2 == 0 || !out_) {
            count_ -= 2;
            if (count_ == 0) half_cycle_end();
        } else if (count_ == 0) {
            half_cycle_end();  // an odd count's high half lasts one clock past zero
        } else {
            count_ -= 2;
        }
        return out_ && !was;
    }

    uint16_t count() const { return static_cast<uint16_t>(count_); }
    bool out() const { return out_; }

private:
    void half_cycle_end() {
        out_ = !out_;
        n_ = next_n_;
        count_ = n_ % 2 ? n_ - 1 : n_;
    }

    int mode_;
    uint32_t n_, next_n_;
    uint32_t count_;
    bool out_ = true;
};

struct Sample {
    uint16_t count;
    bool out;
};

struct Reference {
    std::vector<Sample> samples;   // at clocks 0 .. clocks-1 after the load
    std::vector<uint64_t> edges;   // clocks after the load at which OUT rises
};

Reference step_through(int mode, uint32_t n, uint64_t clocks, uint64_t rewrite_at, uint32_t rewrite_n) {
    Reference ref;
    SteppedChannel channel(mode, n);
    for (uint64_t k = 0; k < clocks; ++k) {
        if (k > 0 && channel.clock()) ref.edges.push_back(k);
        if (k == rewrite_at) channel.write_count(rewrite_n);
        ref.samples.push_back({channel.count(), channel.out()});
    }
    return ref;
}

void write_count(Pit& pit, uint32_t n, Time t) {
    pit.write(0, static_cast<uint8_t>(n & 0xFF), t);
    pit.write(0, static_cast<uint8_t>((n >> 8) & 0xFF), t);
}

struct ClosedFormCase {
    int mode;
    uint32_t count;
    uint32_t rewrite;        // a new count written without a control word
    uint32_t rewrite_phase;  // ... this many clocks into the second period
};

void PrintTo(const ClosedFormCase& c, std::ostream* out) {
    *out << "mode " << c.mode << " N=" << c.count << " then N=" << c.rewrite << " at phase " << c.rewrite_phase;
}

class PitClosedForm : public testing::TestWithParam<ClosedFormCase> {};

// Every clock of the run: count and OUT at the first and last picosecond of the
// clock, and the next rising edge as an exact picosecond value.
TEST_P(PitClosedForm, MatchesClockByClockModel) {
    const ClosedFormCase& c = GetParam();
    const uint64_t longest = std::max(c.count, c.rewrite);
    const uint64_t rewrite_at = c.count + c.rewrite_phase;
    const uint64_t checked = rewrite_at + 3 * longest + 3;
    const Reference with_rewrite = step_through(c.mode, c.count, checked + 2 * longest + 2, rewrite_at, c.rewrite);
    const Reference without = step_through(c.mode, c.count, rewrite_at + 2 * longest + 2, rewrite_at + 1, c.count);

    Pit pit;
    pit.reset(0);
    const Time load_time = machine::milliseconds(3) + 7;  // inside a clock, not on its edge
    const uint64_t load = ticks_at(load_time, kHz);
    pit.write(3, static_cast<uint8_t>(0x30 | c.mode << 1), load_time);
    write_count(pit, c.count, load_time);

    for (uint64_t k = 0; k < checked; ++k) {
        if (k == rewrite_at) write_count(pit, c.rewrite, at_clock(load + k) + 1);
        const Reference& ref = k < rewrite_at ? without : with_rewrite;
        const auto next = std::upper_bound(ref.edges.begin(), ref.edges.end(), k);
        ASSERT_NE(next, ref.edges.end());
        const Time expected_edge = at_clock(load + *next);
        for (Time t : {std::max(at_clock(load + k), load_time), at_clock(load + k + 1) - 1}) {
            ASSERT_EQ(pit.current_count(t), ref.samples[k].count) << "clock " << k;
            ASSERT_EQ(pit.output(t), ref.samples[k].out) << "clock " << k;
            ASSERT_EQ(pit.next_irq_edge(t), expected_edge) << "clock " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pit, PitClosedForm,
                         testing::Values(ClosedFormCase{2, 2, 3, 0}, ClosedFormCase{2, 3, 2, 2},
                                         ClosedFormCase{2, 119, 1193, 40}, ClosedFormCase{2, 65536, 119, 65535},
                                         ClosedFormCase{3, 2, 3, 0}, ClosedFormCase{3, 3, 4, 1},
                                         ClosedFormCase{3, 3, 5, 2}, ClosedFormCase{3, 119, 120, 30},
                                         ClosedFormCase{3, 119, 118, 59}, ClosedFormCase{3, 119, 11, 100},
                                         ClosedFormCase{3, 120, 119, 90}, ClosedFormCase{3, 65536, 11931, 1000},
                                         ClosedFormCase{3, 65536, 3, 40000}));

TEST(Pit, ResetLeavesModeThreeAtFullCount) {
    Pit pit;
    const Time now = machine::seconds(2) + 123;
    pit.reset(now);
    EXPECT_EQ(pit.mode(), 3);
    EXPECT_EQ(pit.divisor(), 65536u);
    EXPECT_EQ(pit.current_count(now), 0);  // 65536 reads as 0
    EXPECT_EQ(pit.next_irq_edge(now), at_clock(ticks_at(now, kHz) + 65536));
}

TEST(Pit, ControlWordStopsTheChannelUntilTheCountIsComplete) {
    Pit pit;
    pit.reset(0);
    const Time t = machine::milliseconds(10);
    pit.write(3, 0x34, t);
    EXPECT_EQ(pit.mode(), 2);
    EXPECT_EQ(pit.next_irq_edge(t), machine::kNever);
    EXPECT_TRUE(pit.output(t));

    pit.write(0, 119, t + machine::microseconds(5));
    EXPECT_EQ(pit.next_irq_edge(t + machine::microseconds(5)), machine::kNever);  // high byte still to come

    const Time loaded = t + machine::microseconds(9);
    pit.write(0, 0, loaded);
    EXPECT_EQ(pit.divisor(), 119u);
    EXPECT_EQ(pit.current_count(loaded), 119);
    EXPECT_EQ(pit.next_irq_edge(loaded), at_clock(ticks_at(loaded, kHz) + 119));
}

TEST(Pit, AccessModesTakeTheirBytes) {
    struct Case {
        uint8_t control;
        std::vector<uint8_t> bytes;
        uint32_t divisor;
    };
    const Case cases[] = {
        {0x34, {0x34, 0x12}, 0x1234},  // low then high
        {0x34, {0x00, 0x00}, 65536},
        {0x14, {0x77}, 0x77},          // low byte only
        {0x24, {0x12}, 0x1200},        // high byte only
        {0x14, {0x00}, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << std::hex << int{c.control});
        Pit pit;
        pit.reset(0);
        const Time t = machine::milliseconds(1);
        pit.write(3, c.control, t);
        for (uint8_t b : c.bytes) pit.write(0, b, t);
        EXPECT_EQ(pit.divisor(), c.divisor);
        EXPECT_EQ(pit.next_irq_edge(t), at_clock(ticks_at(t, kHz) + c.divisor));
        // Reads follow the same access mode.
        const uint16_t count = static_cast<uint16_t>(c.divisor);
        if (c.control == 0x24) {
            EXPECT_EQ(pit.read(0, t), count >> 8);
        } else {
            EXPECT_EQ(pit.read(0, t), count & 0xFF);
            if (c.control == 0x34) {
                EXPECT_EQ(pit.read(0, t), count >> 8);
            }
        }
    }
}

TEST(Pit, ModesSixAndSevenAreTwoAndThree) {
    Pit pit;
    pit.reset(0);
    pit.write(3, 0x3C, 0);
    EXPECT_EQ(pit.mode(), 2);
    pit.write(3, 0x3E, 0);
    EXPECT_EQ(pit.mode(), 3);
}

TEST(Pit, LatchFreezesTheCountUntilBothBytesAreRead) {
    Pit pit;
    pit.reset(0);
    const Time start = machine::milliseconds(1);
    const uint64_t load = ticks_at(start, kHz);
    pit.write(3, 0x34, start);
    write_count(pit, 1000, start);

    pit.write(3, 0x00, at_clock(load + 300));
    pit.write(3, 0x00, at_clock(load + 400));  // ignored: the first latch is still unread
    EXPECT_EQ(pit.read(0, at_clock(load + 500)), (1000 - 300) & 0xFF);
    EXPECT_EQ(pit.read(0, at_clock(load + 600)), (1000 - 300) >> 8);
    // Released: the live count again, low byte first.
    EXPECT_EQ(pit.read(0, at_clock(load + 700)), (1000 - 700) & 0xFF);
    EXPECT_EQ(pit.read(0, at_clock(load + 701)), (1000 - 701) >> 8);
}

TEST(Pit, ReadBackLatchesStatusThenCount) {
    Pit pit;
    pit.reset(0);
    const Time t = machine::milliseconds(1);
    pit.write(3, 0x34, t);
    pit.write(3, 0xE2, t);  // status of channel 0 only
    EXPECT_EQ(pit.read(0, t), 0x80 | 0x40 | 0x34);  // OUT high, null count: no count written yet

    write_count(pit, 1000, t);
    const uint64_t load = ticks_at(t, kHz);
    pit.write(3, 0xC2, at_clock(load + 999));  // count and status
    EXPECT_EQ(pit.read(0, at_clock(load + 1200)), 0x34);  // OUT was low for count 1
    EXPECT_EQ(pit.read(0, at_clock(load + 1200)), 1);
    EXPECT_EQ(pit.read(0, at_clock(load + 1200)), 0);
}

TEST(Pit, ModeZeroRisesOnceAtTerminalCount) {
    Pit pit;
    pit.reset(0);
    const Time t = machine::milliseconds(1);
    const uint64_t load = ticks_at(t, kHz);
    pit.write(3, 0x30, t);
    EXPECT_FALSE(pit.output(t));
    write_count(pit, 100, t);
    EXPECT_FALSE(pit.output(at_clock(load + 99)));
    EXPECT_EQ(pit.next_irq_edge(t), at_clock(load + 100));
    EXPECT_TRUE(pit.output(at_clock(load + 100)));
    EXPECT_EQ(pit.next_irq_edge(at_clock(load + 100)), machine::kNever);
    EXPECT_EQ(pit.current_count(at_clock(load + 101)), 0xFFFF);  // counts on down, no reload
}

// The machine chains next_irq_edge from one edge to the next; after 10^9 clocks
// each edge must still sit on the first picosecond of its clock.
TEST(Pit, EdgesStayExactOverLongRuns) {
    Pit pit;
    pit.reset(0);
    Time edge = 0;
    uint64_t clock = 0;
    while (clock < 1'000'000'000) {
        edge = pit.next_irq_edge(edge);
        clock += 65536;
        ASSERT_EQ(ticks_at(edge, kHz), clock);
        ASSERT_EQ(ticks_at(edge - 1, kHz), clock - 1);
    }

    // A rate generator loaded late into a long run: the edge after 10^9 more clocks.
    const Time load_time = edge + 12345;
    const uint64_t load = ticks_at(load_time, kHz);
    pit.write(3, 0x34, load_time);
    write_count(pit, 119, load_time);
    const uint64_t later = load + 1'000'000'000;
    const Time t = time_of_tick(later, kHz);
    const uint64_t expected_clock = load + ((later - load) / 119 + 1) * 119;
    const Time expected = pit.next_irq_edge(t);
    EXPECT_EQ(ticks_at(expected, kHz), expected_clock);
    EXPECT_EQ(ticks_at(expected - 1, kHz), expected_clock - 1);
    EXPECT_EQ(pit.current_count(t), 119 - (later - load) % 119);
}

// Each edge asked for at the moment of the last one, as the timer's event
// does, against a channel that has never answered before, through
// reprogramming: a new mode, a count written while one runs, a one-shot.
TEST(Pit, TheNextEdgeOnePeriodOnIsTheOneWorkedOutInFull) {
    struct Write {
        Time at;
        uint8_t control;
        uint16_t count;
    };
    const Write writes[] = {{0, 0x36, 119},
                            {at_clock(5000), 0x34, 1000},
                            {at_clock(9100), 0x00, 0},  // a count written while one runs
                            {at_clock(9101), 0x00, 0},
                            {at_clock(20000), 0x36, 3},
                            {at_clock(20500), 0x30, 700},
                            {at_clock(30000), 0x34, 1}};
    auto programmed_until = [&](Pit& pit, Time t) {
        pit.reset(0);
        for (const Write& w : writes) {
            if (w.at > t) break;
            if (w.control) pit.write(3, w.control, w.at);
            write_count(pit, w.count ? w.count : 250, w.at);
        }
    };
    Pit hinted;
    programmed_until(hinted, 0);
    std::size_t next_write = 1;
    Time edge = 0;
    for (int i = 0; i < 3000 && edge != machine::kNever; ++i) {
        while (next_write < std::size(writes) && writes[next_write].at <= edge) {
            const Write& w = writes[next_write++];
            if (w.control) hinted.write(3, w.control, w.at);
            write_count(hinted, w.count ? w.count : 250, w.at);
        }
        Pit fresh;
        programmed_until(fresh, edge);
        const Time want = fresh.next_irq_edge(edge);
        ASSERT_EQ(hinted.next_irq_edge(edge), want) << "after " << edge;
        edge = want;
    }
    EXPECT_GT(edge, at_clock(30000));
}

// Chained edges, each the moment of its own clock: through one that falls on
// a whole picosecond (clock 596591: 0.5 s), and at the end of Time's range,
// up to the last that fits, then none.
TEST(Pit, ChainedEdgesAreTheirClocksMoments) {
    struct Case {
        Time load;
        uint16_t count;
        int edges;  // at most
    };
    const Case cases[] = {{at_clock(591), 1000, 700}, {machine::kNever - machine::milliseconds(200), 119, 1'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        Pit pit;
        pit.reset(0);
        pit.write(3, 0x34, c.load);
        write_count(pit, c.count, c.load);
        uint64_t clock = ticks_at(c.load, kHz);
        Time edge = c.load;
        for (int i = 0; i < c.edges && edge != machine::kNever; ++i) {
            edge = pit.next_irq_edge(edge);
            clock += c.count;
            ASSERT_EQ(edge, time_of_tick(clock, kHz)) << "edge " << i;
        }
    }
}

// The conversions against plain rational arithmetic in 128 bits, for every
// clock we use, at whole seconds and their neighbours, near the end of Time's
// range and at pseudo-random moments.
TEST(Time, ConversionsAreExactRationalArithmetic) {
    const auto exact_ticks = [](Time t, uint64_t hz) {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * hz / machine::kPicosPerSecond);
    };
    const auto exact_time = [](uint64_t k, uint64_t hz) {
        const unsigned __int128 t = (static_cast<unsigned __int128>(k) * machine::kPicosPerSecond + hz - 1) / hz;
        return t > machine::kNever ? machine::kNever : static_cast<Time>(t);
    };
    uint64_t state = 88172645463325252ull;
    const auto next_random = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (uint64_t hz : {uint64_t{1}, uint64_t{44100}, uint64_t{48000}, kHz, uint64_t{1843200}, uint64_t{16777215}}) {
        SCOPED_TRACE(hz);
        std::vector<uint64_t> values = {0, 1, hz - 1, hz, hz + 1, machine::kPicosPerSecond - 1, machine::kPicosPerSecond,
                                        machine::kNever - 1, machine::kNever};
        for (int i = 0; i < 20000; ++i) values.push_back(next_random() >> (i % 40));
        for (uint64_t v : values) {
            ASSERT_EQ(ticks_at(v, hz), exact_ticks(v, hz)) << v;
            ASSERT_EQ(time_of_tick(v, hz), exact_time(v, hz)) << v;
        }
    }
}

}  // namespace
