#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/bench/bench.h"
#include "platform/bench/vcd_reader.h"
#include "platform/machine/chips/line_side.h"
#include "platform/machine/chips/uart.h"
#include "platform/record/vcd_recorder.h"

namespace {

using namespace machine;
using bench::Bench;

constexpr Time kUs = 1'000'000ULL;
constexpr Time kMs = 1'000'000'000ULL;

struct Plugs {
    std::vector<std::string> lines;
    std::vector<std::string> wires = {};
};

void build(Bench& bench, const Plugs& plugs) {
    std::string error;
    for (const std::string& line : plugs.lines) ASSERT_TRUE(bench.add_line(line, &error)) << line << ": " << error;
    for (const std::string& wire : plugs.wires) ASSERT_TRUE(bench.add_wire(wire, &error)) << wire << ": " << error;
}

TEST(Bench, WiredInputsFollowTheirOutputs) {
    struct Case {
        Plugs plugs;
        int port;      // whose outputs change
        uint8_t pins;  // to these
        uint8_t com1_before, com2_before, com1_after, com2_after;
    };
    const Case cases[] = {
        {{{}, {"dtr:dsr"}}, 0, kPinDtr | kPinTxd, 0, 0, kInDsr, 0},
        {{{}, {"dtr:dsr:inv"}}, 1, kPinDtr | kPinTxd, kInDsr, kInDsr, kInDsr, 0},
        {{{}, {"rts:cts"}}, 1, kPinRts | kPinTxd, 0, 0, 0, kInCts},
        {{{}, {"out1:ri", "out2:dcd"}}, 0, kPinOut1 | kPinOut2 | kPinTxd, 0, 0, kInRi | kInDcd, 0},
        // TxD carries its logic level: mark (idle) is 1, a start bit 0.
        {{{}, {"txd:dcd"}}, 0, 0, kInDcd, kInDcd, 0, kInDcd},
        {{{}, {"txd:cts:inv"}}, 1, 0, 0, 0, 0, kInCts},
        // Across ports, each way.
        {{{}, {"com1.dtr:com2.cts"}}, 0, kPinDtr | kPinTxd, 0, 0, 0, kInCts},
        {{{}, {"com2.rts:com1.ri:inv"}}, 1, kPinRts | kPinTxd, kInRi, 0, 0, 0},
        {{{}, {"com1.txd:com1.dsr", "com1.txd:com2.dsr:inv"}}, 0, 0, kInDsr, 0, 0, kInDsr},
        // A wire overrides a line source on its input, and only there.
        {{{"dsr=high", "cts=high"}, {"dtr:dsr"}}, 0, kPinDtr | kPinTxd, kInCts, kInCts, kInCts | kInDsr, kInCts},
    };
    for (const Case& c : cases) {
        Bench bench;
        build(bench, c.plugs);
        std::string label = ::testing::PrintToString(c.plugs.wires) + " port " + std::to_string(c.port + 1);
        EXPECT_EQ(bench.port(0)->inputs_at(0), c.com1_before) << label;
        EXPECT_EQ(bench.port(1)->inputs_at(0), c.com2_before) << label;
        bench.port(c.port)->outputs_changed(5 * kUs, c.pins);
        EXPECT_EQ(bench.port(0)->inputs_at(5 * kUs), c.com1_after) << label;
        EXPECT_EQ(bench.port(1)->inputs_at(5 * kUs), c.com2_after) << label;
    }
}

TEST(Bench, LineSourcesOnBothPortsOrOne) {
    struct Case {
        Plugs plugs;
        Time t;
        uint8_t com1, com2;
    };
    const Case cases[] = {
        {{}, 0, 0, 0},  // nothing plugged in reads inactive
        {{{"dsr=high"}}, 0, kInDsr, kInDsr},
        {{{"com2.cts=high"}}, 0, 0, kInCts},
        {{{"com1.ri=high", "com2.dcd=high"}}, 0, kInRi, kInDcd},
        {{{"dcd=high", "com1.dcd=low"}}, 0, 0, kInDcd},  // the later source replaces the first
        {{{"cts=square:1000", "com2.ri=square:1000:50:0.5ms"}}, 0, kInCts, kInCts},
        {{{"cts=square:1000", "com2.ri=square:1000:50:0.5ms"}}, 600 * kUs, 0, kInRi},
        {{{"cts=high", "dsr=high", "dcd=high", "ri=high"}}, 0, 0xF0, 0xF0},
    };
    for (const Case& c : cases) {
        Bench bench;
        build(bench, c.plugs);
        std::string label = ::testing::PrintToString(c.plugs.lines);
        EXPECT_EQ(bench.port(0)->inputs_at(c.t), c.com1) << label;
        EXPECT_EQ(bench.port(1)->inputs_at(c.t), c.com2) << label;
    }
}

TEST(Bench, AnalyticChangesAndTheNextOne) {
    Bench bench;
    build(bench, {{"com1.cts=square:1000", "com1.dsr=steps:1ms=1,3ms=0", "com1.ri=steps:1ms=1,2ms=0,3ms=1,5ms=0"}});
    LineSide* com1 = bench.port(0);
    struct Case {
        Time from, to;
        uint8_t deltas;
    };
    const Case cases[] = {
        {0, 499 * kUs, 0},
        {0, 500 * kUs, kDeltaCts},                    // the square falls at the end of the interval
        {500 * kUs, 999 * kUs, 0},                    // ... and not again after it
        {600 * kUs, 1 * kMs, kDeltaCts | kDeltaDsr},  // RI rises: no trailing edge
        {1 * kMs, 2 * kMs, kDeltaCts | kTrailingRi},  // CTS twice, back where it was: still a change
        {0, 2500 * kUs, kDeltaCts | kDeltaDsr | kTrailingRi},  // RI rose and fell
        {2 * kMs, 3 * kMs, kDeltaCts | kDeltaDsr},             // RI rises
        {1500 * kUs, 3500 * kUs, kDeltaCts | kDeltaDsr | kTrailingRi},  // RI fell and rose again
        {3 * kMs, 3 * kMs, 0},
        {4 * kMs, 5 * kMs, kDeltaCts | kTrailingRi},
    };
    for (const Case& c : cases)
        EXPECT_EQ(com1->changes_between(c.from, c.to), c.deltas) << c.from << ".." << c.to;

    struct Next {
        Time t, next;
    };
    const Next nexts[] = {{0, 500 * kUs}, {500 * kUs, 1 * kMs}, {999 * kUs, 1 * kMs}, {1 * kMs, 1500 * kUs}};
    for (const Next& n : nexts) EXPECT_EQ(com1->next_input_change(n.t), n.next) << n.t;
    // The other port has nothing that changes by itself.
    EXPECT_EQ(bench.port(1)->next_input_change(0), kNever);
}

// Walking forward as the UART does, the port says what its sources say, at
// steps that sometimes skip edges and sometimes land on them.
TEST(Bench, AnalyticInputsAgreeWithTheirSourcesOverARun) {
    const std::string cts = "square:1000:30:0.1ms", dcd = "square:3", ri = "steps:1ms=1,1.1ms=0,7ms=1,7.5ms=0";
    Bench bench;
    build(bench, {{"com1.cts=" + cts, "com1.dcd=" + dcd, "com1.ri=" + ri}});
    std::string error;
    auto cts_source = bench::parse_line_source(cts, &error);
    auto dcd_source = bench::parse_line_source(dcd, &error);
    auto ri_source = bench::parse_line_source(ri, &error);
    LineSide* com1 = bench.port(0);
    Time previous = 0;
    for (Time t = 0; t < 20 * kMs; t += (t / kUs) % 3 == 0 ? 100 * kUs : 37 * kUs) {
        uint8_t levels = (cts_source->level(t) ? kInCts : 0) | (dcd_source->level(t) ? kInDcd : 0) |
                         (ri_source->level(t) ? kInRi : 0);
        uint8_t deltas = (cts_source->next_change(previous) <= t ? kDeltaCts : 0) |
                         (dcd_source->next_change(previous) <= t ? kDeltaDcd : 0);
        for (Time edge = ri_source->next_change(previous); edge <= t; edge = ri_source->next_change(edge))
            if (!ri_source->level(edge)) deltas |= kTrailingRi;
        Time next = std::min({cts_source->next_change(t), dcd_source->next_change(t), ri_source->next_change(t)});
        EXPECT_EQ(com1->changes_between(previous, t), deltas) << previous << ".." << t;
        EXPECT_EQ(com1->inputs_at(t), levels) << t;
        EXPECT_EQ(com1->next_input_change(t), next) << t;
        previous = t;
    }
}

TEST(Bench, SampleAgreesWithTheTwoQuestionsItReplaces) {
    // The UART's one call against two fresh benches asked the long way, at
    // steps that land inside stretches, on edges and across several edges.
    Plugs plugs{{"dsr=square:1000", "cts=square:3:25", "ri=steps:1ms=1,1.5ms=0,1.7ms=1,1.71ms=0"}};
    Bench fast, slow;
    build(fast, plugs);
    build(slow, plugs);
    const Time steps[] = {1, 7 * kUs, 250 * kUs, 500 * kUs, 499 * kUs, 3 * kMs, 1};
    Time from = 0, to = 0;
    for (int i = 0; i < 400; ++i) {
        to = from + steps[i % 7];
        uint8_t deltas = 0;
        uint8_t levels = fast.port(0)->sample(from, to, &deltas);
        uint8_t want_deltas = slow.port(0)->changes_between(from, to);
        EXPECT_EQ(levels, slow.port(0)->inputs_at(to)) << "at " << to;
        EXPECT_EQ(deltas, want_deltas) << "in (" << from << ", " << to << "]";
        from = to;
    }
}

// A promising port's one call, which follows its squares by their own
// arithmetic, against the sources asked the long way: a lone square and
// several (RI among them), looks on edges, just past them, inside stretches
// and across many edges, and a square only the 128-bit form can follow.
TEST(Bench, APromisingLookAgreesWithTheSourcesItFollows) {
    const std::vector<std::vector<std::string>> benches = {
        {"dsr=square:1000000"},
        {"cts=square:3:25:1us"},
        {"dsr=square:37000:30:3us", "cts=square:3", "dcd=square:12345.678:12.5", "ri=square:20000:10"},
        {"dcd=square:1234.567891:33.333333"},
    };
    for (const auto& lines : benches) {
        Bench bench;
        build(bench, {lines});
        std::vector<std::pair<int, std::unique_ptr<bench::LineSource>>> sources;
        std::string error;
        for (const std::string& line : lines) {
            const int input = line[0] == 'c' ? 0 : line[0] == 'd' && line[1] == 's' ? 1 : line[0] == 'r' ? 2 : 3;
            sources.push_back({input, bench::parse_line_source(line.substr(line.find('=') + 1), &error)});
            ASSERT_TRUE(sources.back().second) << line << ": " << error;
        }
        LineSide* com1 = bench.port(0);
        ASSERT_TRUE(com1->promises());
        const Time steps[] = {1, 7 * kUs, 250 * kUs, 499 * kUs, 3 * kMs, 1, 0};
        Time from = 0;
        for (int i = 0; i < 3000; ++i) {
            Time next = kNever;
            for (const auto& [input, source] : sources) next = std::min(next, source->next_change(from));
            // Every third look lands on the next change itself, as an event does.
            const Time to = i % 3 == 0 && next != kNever ? next : from + (steps[i % 7] ? steps[i % 7] : 1);
            uint8_t levels = 0, deltas = 0;
            for (const auto& [input, source] : sources) {
                if (source->level(to)) levels |= static_cast<uint8_t>(kInCts << input);
                for (Time edge = source->next_change(from); edge <= to; edge = source->next_change(edge))
                    if (input != 2 || !source->level(edge)) deltas |= static_cast<uint8_t>(kDeltaCts << input);
            }
            Time quiet_want = kNever;
            for (const auto& [input, source] : sources) quiet_want = std::min(quiet_want, source->next_change(to));
            uint8_t got_deltas = 0;
            Time quiet = 0;
            EXPECT_EQ(com1->sample_promised(from, to, &got_deltas, &quiet), levels) << lines[0] << " at " << to;
            EXPECT_EQ(got_deltas, deltas) << lines[0] << " in (" << from << ", " << to << "]";
            EXPECT_EQ(quiet, quiet_want) << lines[0] << " after " << to;
            from = to;
        }
    }
}

TEST(Bench, WiredChangesAreToldOnce) {
    Bench bench;
    build(bench, {{"com1.cts=square:1000"}, {"com1.dtr:com1.dsr", "com1.out1:com1.ri", "com1.rts:com2.dcd"}});
    LineSide* com1 = bench.port(0);
    LineSide* com2 = bench.port(1);

    // Wired inputs change only with outputs: they never show as a next change.
    EXPECT_EQ(com1->next_input_change(0), 500 * kUs);
    EXPECT_EQ(com2->next_input_change(0), kNever);

    com1->outputs_changed(0, kPinTxd);  // the UART's reset: nothing changes
    EXPECT_EQ(com1->changes_between(0, 0), 0);

    com1->outputs_changed(100 * kUs, kPinDtr | kPinRts | kPinTxd);
    EXPECT_EQ(com1->changes_between(0, 200 * kUs), kDeltaDsr);
    EXPECT_EQ(com2->changes_between(0, 200 * kUs), kDeltaDcd);
    EXPECT_EQ(com1->changes_between(200 * kUs, 300 * kUs), 0);
    EXPECT_EQ(com2->changes_between(200 * kUs, 300 * kUs), 0);

    // An output change at the moment the UART last asked: the next question
    // starts there and must still see it.
    EXPECT_EQ(com1->changes_between(300 * kUs, 400 * kUs), 0);
    com1->outputs_changed(400 * kUs, kPinTxd);
    EXPECT_EQ(com1->changes_between(400 * kUs, 400 * kUs), kDeltaDsr);
    EXPECT_EQ(com1->changes_between(400 * kUs, 450 * kUs), 0);

    // RI: the rise is not told, the fall is.
    com1->outputs_changed(450 * kUs, kPinOut1 | kPinTxd);
    EXPECT_EQ(com1->inputs_at(450 * kUs), kInCts | kInRi);
    EXPECT_EQ(com1->changes_between(450 * kUs, 460 * kUs), 0);
    com1->outputs_changed(470 * kUs, kPinTxd);
    EXPECT_EQ(com1->changes_between(460 * kUs, 480 * kUs), kTrailingRi);
    // Wired and analytic together.
    com1->outputs_changed(490 * kUs, kPinDtr | kPinTxd);
    EXPECT_EQ(com1->changes_between(480 * kUs, 500 * kUs), kDeltaDsr | kDeltaCts);
    EXPECT_EQ(com1->inputs_at(500 * kUs), kInDsr);
}

// A driver that never moves: plugged in, it takes the bench off the plain
// wires' quick path and onto the ports' own walk.
class Steady : public bench::InputDriver {
public:
    bool level_after(Time, const std::array<uint8_t, 2>&) override { return false; }
};

// Looks that go back over a stretch already told, or stop short of a change
// already made, are answered from the changes' moments, not from what is
// still untold; on the plain wires' path and on the walk alike.
TEST(Bench, LooksOutOfOrderAnswerFromTheMomentsOfTheChanges) {
    struct Look {
        Time change_at;  // DTR toggled first, unless kNever
        Time from, to;
        uint8_t deltas;
    };
    const Look looks[] = {
        {10 * kUs, 0, 20 * kUs, kDeltaDsr},
        {kNever, 5 * kUs, 30 * kUs, kDeltaDsr},    // back over the change: told again
        {kNever, 30 * kUs, 40 * kUs, 0},
        {50 * kUs, 40 * kUs, 45 * kUs, 0},         // short of the change
        {kNever, 45 * kUs, 60 * kUs, kDeltaDsr},
        {kNever, 60 * kUs, 70 * kUs, 0},
        {80 * kUs, 70 * kUs, 90 * kUs, kDeltaDsr},  // in order again
    };
    for (bool walk : {false, true}) {
        Bench bench;
        build(bench, {{}, {"com1.dtr:com1.dsr"}});
        std::string error;
        if (walk) {
            ASSERT_TRUE(bench.plug(0, bench::kInputCts, std::make_unique<Steady>(), &error)) << error;
        }
        LineSide* com1 = bench.port(0);
        uint8_t pins = kPinTxd;
        for (const Look& look : looks) {
            if (look.change_at != kNever) com1->outputs_changed(look.change_at, pins ^= kPinDtr);
            uint8_t deltas = 0xFF;
            com1->sample(look.from, look.to, &deltas);
            EXPECT_EQ(deltas, look.deltas) << (walk ? "walk" : "wires") << " (" << look.from / kUs << ", "
                                           << look.to / kUs << "]";
        }
    }
}

// The UART looks at a wired input only when a register shows it, or at once
// when the modem-status interrupt is armed; either way a pulse between two
// looks is seen once, and every frame edge on TxD reaches a wire from it.
TEST(Bench, AUartSeesWiredPulsesBetweenItsLooks) {
    Bench bench;
    build(bench, {{}, {"dtr:dsr", "txd:dcd"}});
    Uart uart;
    uart.attach(bench.port(0));
    uart.reset(0);
    constexpr unsigned kMcr = 4, kMsr = 6, kIer = 1, kIir = 2;
    EXPECT_EQ(uart.read(kMsr, 1 * kUs), kInDcd);
    uart.write(kMcr, 0x01, 2 * kUs);  // DTR on, off: a pulse on DSR
    uart.write(kMcr, 0x00, 3 * kUs);
    EXPECT_EQ(uart.read(kMsr, 4 * kUs), kInDcd | kDeltaDsr);
    EXPECT_EQ(uart.read(kMsr, 5 * kUs), kInDcd);

    // A byte out at 115200 bit/s: its start bit takes DCD low.
    uart.write(3, 0x80, 6 * kUs);
    uart.write(0, 1, 6 * kUs);
    uart.write(3, 0x03, 6 * kUs);
    uart.write(0, 0x00, 7 * kUs);
    while (uart.next_event() != kNever) uart.advance(uart.next_event());
    EXPECT_EQ(uart.read(kMsr, 200 * kUs), kInDcd | kDeltaDcd);

    // Armed, with OUT2 on: the interrupt rises at the start bit's own edge.
    uart.write(kMcr, 0x08, 300 * kUs);
    uart.write(kIer, 0x08, 300 * kUs);
    uart.write(0, 0x00, 301 * kUs);
    const Time start_bit = uart.next_event();
    uart.advance(start_bit);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(uart.read(kIir, start_bit), 0x00);
    EXPECT_EQ(uart.read(kMsr, start_bit), kDeltaDcd);
}

// A bench port that keeps to itself that its inputs follow only its own
// outputs: the UART then looks at them after every MCR write, the full path.
class Reticent : public LineSide {
public:
    explicit Reticent(LineSide* line) : line_(line) {}
    void outputs_changed(Time t, uint8_t pins) override { line_->outputs_changed(t, pins); }
    uint8_t inputs_at(Time t) override { return line_->inputs_at(t); }
    uint8_t changes_between(Time from, Time to) override { return line_->changes_between(from, to); }
    uint8_t sample(Time from, Time to, uint8_t* deltas) override { return line_->sample(from, to, deltas); }
    Time next_input_change(Time t) override { return line_->next_input_change(t); }
    Time quiet_until(Time t) override { return line_->quiet_until(t); }
    bool promises() const override { return line_->promises(); }
    bool remembers_changes() const override { return line_->remembers_changes(); }

private:
    LineSide* line_;
};

// MCR writes that leave the wired inputs to the bench's memory until a
// register shows them: every MSR and IIR read, and the interrupt line after
// every access, the same as with a look at every write. With loop-back going
// on and off, the modem-status interrupt armed for a while, frames and
// breaks on TxD, and (where no write is left) sources and a wire across.
TEST(Bench, McrWritesLeftToTheBenchReadAsWithALookAtEach) {
    const Plugs cases[] = {{{}, {"com1.rts:com1.cts", "com1.dtr:com1.ri:inv", "com1.out2:com1.dcd"}},
                           {{}, {"dtr:dsr", "rts:cts", "txd:dcd"}},
                           {{}, {"com1.out1:com1.ri", "com1.txd:com1.cts:inv"}},
                           {{"dcd=square:3000"}, {"dtr:dsr", "rts:cts", "out1:ri"}},
                           {{}, {"com1.rts:com1.cts", "com2.dtr:com1.dsr"}}};
    for (const Plugs& plugs : cases) {
        const std::string label = ::testing::PrintToString(plugs.lines) + ::testing::PrintToString(plugs.wires);
        Bench remembering, looking;
        build(remembering, plugs);
        build(looking, plugs);
        Reticent reticent(looking.port(0));
        Uart quick, full;
        quick.attach(remembering.port(0));
        full.attach(&reticent);
        quick.reset(0);
        full.reset(0);
        auto both_write = [&](unsigned offset, uint8_t value, Time t) {
            quick.write(offset, value, t);
            full.write(offset, value, t);
        };
        both_write(3, 0x80, 0);
        both_write(0, 1, 0);  // 115200 bit/s
        both_write(3, 0x03, 0);
        uint32_t random = 12345;
        Time t = 0;
        for (int i = 0; i < 20000; ++i) {
            random = random * 1103515245u + 12345u;
            const unsigned r = random >> 16;
            t += 1 + r % 7 * kUs / 3;
            for (Uart* uart : {&quick, &full})
                while (uart->next_event() <= t) uart->advance(uart->next_event());
            SCOPED_TRACE(label + " step " + std::to_string(i));
            switch (r % 20) {
            case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
                // Mostly the modem controls; now and then loop-back on.
                both_write(4, static_cast<uint8_t>(((r >> 5) & 0x0F) | (r % 9 == 0 ? 0x10 : 0)), t);
                break;
            case 8:
                both_write(1, i % 3000 < 600 ? 0x08 : 0x00, t);
                break;
            case 9:
                if (!quick.transmitting()) both_write(0, static_cast<uint8_t>(r >> 3), t);
                break;
            case 10:
                both_write(3, r & 0x100 ? 0x43 : 0x03, t);  // a break now and then
                break;
            case 11:
                remembering.port(1)->outputs_changed(t, static_cast<uint8_t>((r >> 4) & 0x1F));
                looking.port(1)->outputs_changed(t, static_cast<uint8_t>((r >> 4) & 0x1F));
                break;
            case 12: case 13: case 14:
                ASSERT_EQ(quick.read(6, t), full.read(6, t));
                break;
            case 15:
                ASSERT_EQ(quick.read(2, t), full.read(2, t));
                break;
            default:
                ASSERT_EQ(quick.read(5, t), full.read(5, t));
                break;
            }
            ASSERT_EQ(quick.irq_line(), full.irq_line());
            ASSERT_EQ(quick.next_event(), full.next_event());
        }
        quick.settle(t + 1);
        full.settle(t + 1);
        EXPECT_EQ(quick.msr(), full.msr());
    }
}

// Random output changes of both ports, several pins at once now and then:
// the quick path and the walk give every input the same levels and changes.
TEST(Bench, PlainWiresGoStraightToTheSameInputsAsTheWalk) {
    const Plugs plugs{{}, {"com1.dtr:com1.dsr", "com1.rts:com1.cts:inv", "com1.txd:com2.dcd", "com2.out1:com1.ri",
                           "com1.dtr:com2.ri:inv", "com2.txd:com2.cts"}};
    Bench quick, walk;
    build(quick, plugs);
    build(walk, plugs);
    std::string error;
    ASSERT_TRUE(walk.plug(0, bench::kInputDcd, std::make_unique<Steady>(), &error)) << error;
    uint32_t random = 99;
    Time t = 0;
    for (int i = 0; i < 5000; ++i) {
        random = random * 1103515245u + 12345u;
        const unsigned r = random >> 16;
        t += 1 + r % 5 * kUs;
        const int port = r & 1;
        const uint8_t pins = static_cast<uint8_t>(r >> 3 & 0x1F);
        quick.port(port)->outputs_changed(t, pins);
        walk.port(port)->outputs_changed(t, pins);
        if (r % 3 == 0) continue;  // a change or two left for the next look
        for (int p = 0; p < 2; ++p) {
            uint8_t quick_deltas = 0, walk_deltas = 0;
            ASSERT_EQ(quick.port(p)->sample(t - 1, t, &quick_deltas), walk.port(p)->sample(t - 1, t, &walk_deltas))
                << "COM" << p + 1 << " step " << i;
            ASSERT_EQ(quick_deltas, walk_deltas) << "COM" << p + 1 << " step " << i;
        }
    }
}

// A device that drives an input from the outputs: toggles on every TxD fall of COM1.
class EdgeCounter : public bench::InputDriver {
public:
    bool level_after(Time, const std::array<uint8_t, 2>& pins) override {
        bool txd = pins[0] & kPinTxd;
        if (last_txd_ && !txd) level_ = !level_;
        last_txd_ = txd;
        return level_;
    }

private:
    bool last_txd_ = true;
    bool level_ = false;
};

TEST(Bench, DevicesPlugIntoAnInput) {
    Bench bench;
    build(bench, {{"cts=high"}});
    std::string error;
    ASSERT_TRUE(bench.plug(0, bench::kInputCts, std::make_unique<EdgeCounter>(), &error));
    EXPECT_FALSE(bench.plug(0, bench::kInputCts, std::make_unique<EdgeCounter>(), &error));
    EXPECT_EQ(error, "com1.cts is already driven");
    LineSide* com1 = bench.port(0);
    EXPECT_EQ(com1->inputs_at(0), 0);  // the device, not the source
    com1->outputs_changed(10, 0);
    EXPECT_EQ(com1->inputs_at(10), kInCts);
    EXPECT_EQ(com1->changes_between(0, 10), kDeltaCts);
    com1->outputs_changed(20, kPinTxd);
    com1->outputs_changed(30, 0);
    EXPECT_EQ(com1->inputs_at(30), 0);
    EXPECT_EQ(bench.port(1)->inputs_at(30), kInCts);
}

TEST(Bench, HasAnyConnection) {
    struct Case {
        Plugs plugs;
        bool connected;
    };
    const Case cases[] = {
        {{}, false}, {{{"dsr=low"}}, true}, {{{"com2.ri=high"}}, true}, {{{}, {"com2.dtr:com1.dsr"}}, true}};
    for (const Case& c : cases) {
        Bench bench;
        build(bench, c.plugs);
        EXPECT_EQ(bench.has_any_connection(), c.connected);
    }
}

TEST(Bench, RefusesOptionsSayingWhy) {
    struct Case {
        const char* kind;  // "line" or "wire"
        std::string option;
        std::string error;
    };
    const Case cases[] = {
        {"line", "dsr", "--line 'dsr': expected INPUT=SOURCE, e.g. dsr=square:1000"},
        {"line", "dtr=high", "--line 'dtr=high': 'dtr' is not an input (cts, dsr, dcd, ri)"},
        {"line", "=high", "--line '=high': '' is not an input (cts, dsr, dcd, ri)"},
        {"line", "com3.dsr=high", "--line 'com3.dsr=high': the port is com1 or com2"},
        {"line", "com1.=high", "--line 'com1.=high': '' is not an input (cts, dsr, dcd, ri)"},
        {"line", "cts=square:abc", "square frequency must be a positive number: 'square:abc'"},
        {"line", "cts=", "unknown line source (low, high, square:HZ[:DUTY[:PHASE]], steps:T=V,...): ''"},
        {"wire", "dtr", "--wire 'dtr': expected OUT:IN[:inv], e.g. dtr:dsr"},
        {"wire", "dsr:dtr", "--wire 'dsr:dtr': 'dsr' is not an output (dtr, rts, txd, out1, out2)"},
        {"wire", "dtr:rts", "--wire 'dtr:rts': 'rts' is not an input (cts, dsr, dcd, ri)"},
        {"wire", "dtr:dsr:not", "--wire 'dtr:dsr:not': the only wire option is inv"},
        {"wire", "dtr:dsr:inv:inv", "--wire 'dtr:dsr:inv:inv': the only wire option is inv"},
        {"wire", "com1.dtr:dsr", "--wire 'com1.dtr:dsr': give the port on both ends or on neither"},
        {"wire", "dtr:com2.dsr", "--wire 'dtr:com2.dsr': give the port on both ends or on neither"},
        {"wire", "com0.dtr:com1.dsr", "--wire 'com0.dtr:com1.dsr': the port is com1 or com2"},
    };
    for (const Case& c : cases) {
        Bench bench;
        std::string error;
        bool accepted = std::string(c.kind) == "line" ? bench.add_line(c.option, &error) : bench.add_wire(c.option, &error);
        EXPECT_FALSE(accepted) << c.option;
        EXPECT_EQ(error, "linelab: " + c.error);
        EXPECT_FALSE(bench.has_any_connection()) << c.option;
    }

    // Two wires into one input.
    Bench bench;
    std::string error;
    ASSERT_TRUE(bench.add_wire("com1.rts:com2.cts", &error));
    EXPECT_FALSE(bench.add_wire("rts:cts", &error));
    EXPECT_EQ(error, "linelab: --wire 'rts:cts': com2.cts is already driven");
    bench.port(0)->outputs_changed(1, kPinRts | kPinTxd);
    EXPECT_EQ(bench.port(0)->inputs_at(1), 0);  // the refused wire left nothing on com1
    EXPECT_EQ(bench.port(1)->inputs_at(1), kInCts);
}

// Through the line tap, as a run records them.
TEST(Bench, RecordsEveryLineOfBothPorts) {
    std::string path = ::testing::TempDir() + "bench_" + std::to_string(getpid()) + ".vcd";
    Bench bench;
    build(bench, {{"com1.cts=square:1000", "ri=steps:1500us=1"}, {"dtr:dsr", "com1.txd:com2.dcd:inv"}});
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path, &error)) << error;
    record::LineTap tap;
    tap.record_to(&vcd, bench.lines_at_start());
    bench.report_to(&tap);

    LineSide* com1 = bench.port(0);
    LineSide* com2 = bench.port(1);
    com1->outputs_changed(0, kPinTxd);
    com2->outputs_changed(0, kPinTxd);
    com1->outputs_changed(1 * kMs, kPinDtr | kPinTxd);
    com1->outputs_changed(1200 * kUs, kPinDtr);  // start bit
    com1->outputs_changed(1300 * kUs, kPinDtr | kPinTxd);
    com2->outputs_changed(1700 * kUs, kPinOut2 | kPinTxd);
    com1->outputs_changed(2 * kMs, kPinTxd);
    ASSERT_TRUE(vcd.finish(3 * kMs, &error)) << error;

    bench::VcdReader reader;
    ASSERT_TRUE(reader.read(path, &error)) << error;
    std::remove(path.c_str());

    const std::vector<std::string> names = {"dtr", "rts", "out1", "out2", "txd", "cts", "dsr", "dcd", "ri"};
    std::vector<std::string> expected_names, recorded_names;
    for (const char* port : {"com1_", "com2_"})
        for (const std::string& name : names) expected_names.push_back(port + name);
    for (const bench::VcdSignal& s : reader.signals()) recorded_names.push_back(s.name.substr(s.name.rfind('.') + 1));
    EXPECT_EQ(recorded_names, expected_names);

    struct Line {
        const char* name;
        bool initial;
        std::vector<Time> changes;
    };
    const Line lines[] = {
        {"com1_dtr", false, {1 * kMs, 2 * kMs}},
        {"com1_txd", true, {1200 * kUs, 1300 * kUs}},
        {"com1_cts", true, {500 * kUs, 1 * kMs, 1500 * kUs, 2 * kMs, 2500 * kUs, 3 * kMs}},
        {"com1_dsr", false, {1 * kMs, 2 * kMs}},
        {"com1_dcd", false, {}},
        {"com1_ri", false, {1500 * kUs}},
        {"com2_out2", false, {1700 * kUs}},
        {"com2_txd", true, {}},
        {"com2_cts", false, {}},
        {"com2_dsr", false, {}},
        {"com2_dcd", false, {1200 * kUs, 1300 * kUs}},
        {"com2_ri", false, {1500 * kUs}},
    };
    for (const Line& line : lines) {
        const bench::VcdSignal* signal = reader.find(line.name);
        ASSERT_NE(signal, nullptr) << line.name;
        EXPECT_EQ(signal->initial_level, line.initial) << line.name;
        EXPECT_EQ(signal->changes, line.changes) << line.name;
    }
}

}  // namespace
