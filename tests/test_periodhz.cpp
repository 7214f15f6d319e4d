// PERIODHZ in the simulated PC: its command line, its texts, its accuracy, the
// periods it times, its ways out, and the PitStopwatch under it at a timer
// wrap and across midnight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/freqmeter_test_support.h"
#include "tests/support/run_linelab.h"

namespace {

using freqmeter_test::command;
using freqmeter_test::readings;
using freqmeter_test::timer_control_writes;
using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;

const char* const kUsage =
    "\n\rProgram dokonuje pomiaru czestosci na wybranym wejsciu portu (CTS lub DSR)\r\n"
    "Uzycie: PERIODHZ par1 par2 [par3]\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" pomiar czestosci na linii DSR, \"C\" to samo ale na CTS\r\n"
    "par3 - dla ilu okresow ma byc usredniany pomiar domyslnie 10\r\n"
    "(im wiecej tym szerszy zakres, ale mniejsza dokladnosc)\r\n"
    "Przyklad: PERIODHZ 1 D\r\n";

const char* const kCaption = "Mierzona czestosc[Hz]:";

LinelabRun periodhz(const std::vector<std::string>& options, const std::vector<std::string>& args) {
    return run_linelab(command(options, "PERIODHZ", args));
}

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = periodhz({"--line", "dsr=square:1000", "--keys", "0.1s:ESC"}, GetParam());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1"},
    std::vector<std::string>{"1", "D", "10", "x"},
    std::vector<std::string>{"3", "D"},
    std::vector<std::string>{"1", "R"},
    std::vector<std::string>{"1", "D", "abc"},
    std::vector<std::string>{"1", "D", "5x"},
    std::vector<std::string>{"1", "D", ""}));

TEST(Texts, StatusLinesEchoTheArgumentsAndReadingsRefreshInPlace) {
    LinelabRun run = periodhz({"--line", "com2.dsr=square:1000", "--keys", "50ms:ESC"}, {"2x", "dsr"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string head =
        "Trwa pomiar czestosci w porcie com2xna linii dsr\r\n"
        "Nacisnij ESC aby zakonczyc\r\n"
        "Mierzona czestosc[Hz]:";
    ASSERT_EQ(run.out.substr(0, head.size()), head);
    EXPECT_EQ(run.out.substr(head.size(), 12), "  1000\b\b\b\b\b\b");
    std::string tail;
    std::vector<int64_t> values = readings(run.out, kCaption, &tail);
    EXPECT_GE(values.size(), 3u);
    EXPECT_EQ(tail, "") << "nothing after the last reading";

    // COM2's MSR read, nothing written to a UART.
    for (const PortAccess& a : run.trace("trace.txt")) {
        if ((a.port & 0xFFF8) == 0x3F8 || (a.port & 0xFFF8) == 0x2F8) {
            EXPECT_FALSE(a.write);
            EXPECT_EQ(a.port, 0x2FE);
        }
    }
}

struct AccuracyCase {
    const char* frequency;
    std::vector<std::string> args;
    const char* seconds;  // the run
    double hertz;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) {
    *os << c.frequency << " Hz, par3 " << (c.args.size() > 2 ? c.args[2] : "-");
}

class Accuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(Accuracy, EveryReadingWithinOneHertz) {
    const AccuracyCase& c = GetParam();
    std::string line = c.args[1] == "C" ? "cts" : "dsr";
    LinelabRun run = periodhz({"--line", line + "=square:" + c.frequency, "--keys", std::string(c.seconds) + ":ESC"},
                              c.args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int64_t> values = readings(run.out, kCaption);
    ASSERT_GE(values.size(), 2u);
    for (int64_t value : values) EXPECT_NEAR(static_cast<double>(value), c.hertz, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Squares, Accuracy, testing::Values(
    AccuracyCase{"1", {"1", "D"}, "23s", 1},
    AccuracyCase{"10", {"1", "C"}, "3s", 10},
    AccuracyCase{"137", {"1", "D"}, "1s", 137},
    AccuracyCase{"1000", {"1", "D"}, "0.5s", 1000},
    AccuracyCase{"2000", {"1", "D", "1000"}, "1.6s", 2000},
    AccuracyCase{"5000", {"1", "C", "1000"}, "0.7s", 5000},
    AccuracyCase{"10000", {"1", "D", "1000"}, "0.4s", 10000}));

// The time between the stopwatch's restart of channel 0 and its latch.
std::vector<double> timed_seconds(const std::vector<PortAccess>& trace) {
    std::vector<double> spans;
    double started = -1;
    for (const PortAccess& a : timer_control_writes(trace)) {
        if (a.value == 0x34) started = a.time_ns * 1e-9;
        if (a.value == 0x00 && started >= 0) spans.push_back(a.time_ns * 1e-9 - started);
    }
    return spans;
}

struct PeriodsCase {
    std::vector<std::string> args;
    const char* keys;
    double periods;  // of a 10 kHz square
};

class Periods : public testing::TestWithParam<PeriodsCase> {};

TEST_P(Periods, StopwatchSpansPeriodCountPeriods) {
    const PeriodsCase& c = GetParam();
    LinelabRun run = periodhz({"--line", "dsr=square:10000", "--keys", c.keys}, c.args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int64_t> values = readings(run.out, kCaption);
    ASSERT_GE(values.size(), 1u);
    // The last span may be a reading that ESC cut short.
    std::vector<double> spans = timed_seconds(run.trace("trace.txt"));
    ASSERT_GE(spans.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(spans[i], c.periods / 10000, 10e-6);
        // Off by about one polling pass (4 us here) over the periods timed.
        EXPECT_NEAR(static_cast<double>(values[i]), 10000, 1 + 10000 * 4e-6 / (c.periods / 10000));
    }
}

// 65535 periods (par3 -1, whose low 16 bits are all ones) are counted in full
// rather than skipped.
INSTANTIATE_TEST_SUITE_P(Par3, Periods, testing::Values(
    PeriodsCase{{"1", "D"}, "20ms:ESC", 10},
    PeriodsCase{{"1", "D", "100"}, "50ms:ESC", 100},
    PeriodsCase{{"1", "D", "70000"}, "1s:ESC", 4464},
    PeriodsCase{{"1", "D", "$8000"}, "4s:ESC", 32768},
    PeriodsCase{{"1", "D", "-1"}, "6.6s:ESC", 65535}));

TEST(Periods, ZeroShowsZeroAtEveryRisingEdge) {
    LinelabRun run = periodhz({"--line", "dsr=square:10", "--keys", "1.05s:ESC"}, {"1", "D", "0"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The edge at 0 s comes before the program looks; those at 0.1 s to 1 s count.
    EXPECT_EQ(readings(run.out, kCaption), std::vector<int64_t>(10, 0));
}

TEST(WaysOut, EscBeforeTheFirstEdgeLeavesTheTimerAlone) {
    LinelabRun run = periodhz({"--line", "dsr=low", "--keys", "0.2s:ESC"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(kCaption).size()), kCaption);
    EXPECT_TRUE(accesses_to(run.trace("trace.txt"), 0x40).empty());
    EXPECT_TRUE(accesses_to(run.trace("trace.txt"), 0x43).empty());
    EXPECT_EQ(run.json("state.json")["pit"]["mode"], 3) << "as the BIOS left it";
}

TEST(WaysOut, EscInTheMiddleOfAReadingStopsTheStopwatch) {
    LinelabRun run = periodhz({"--line", "dsr=square:1", "--keys", "3s:ESC"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(kCaption).size()), kCaption) << "no reading shown";
    std::vector<PortAccess> trace = run.trace("trace.txt");
    std::vector<PortAccess> control = timer_control_writes(trace);
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[0].value, 0x34);  // the start at the edge at 1 s
    EXPECT_EQ(control[1].value, 0x00);  // the stop's latch, after ESC
    EXPECT_GT(control[1].time_ns, 3000000000u);
    // The latched count is read out, and the port is left alone.
    EXPECT_EQ(accesses_to(trace, 0x40, Access::read).size(), 2u);
    nlohmann::json state = run.json("state.json");
    EXPECT_EQ(state["pit"]["mode"], 2);
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_TRUE(state["vectors"].empty());
    EXPECT_EQ(state["com1"]["mcr"], 0);
}

TEST(Midnight, ReadsRightAcrossIt) {
    LinelabRun run = periodhz({"--line", "dsr=square:10", "--keys", "4s:ESC", "--time-of-day", "23:59:59"},
                              {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(readings(run.out, kCaption), std::vector<int64_t>(3, 10));
    // 23:59:59 is 18 ticks before midnight; 4 s later the count is small again.
    EXPECT_LT(run.json("state.json")["bios_ticks"].get<int>(), 60);
}

// One period of exactly one BIOS tick (54925.4 us) after the edge at 30 ms,
// the second edge moved in half-microsecond steps, so that the stop's latch
// falls at every place against the timer wrap. One period must read 18 Hz
// wherever the wrap falls; a tick counted to the wrong side would read 9.
TEST(TimerWrap, AtTheLatchDoesNotShowAsAJump) {
    int wrap_after_latch = 0;
    for (int half_us = -12; half_us <= 12; ++half_us) {
        char second_edge[32];
        std::snprintf(second_edge, sizeof second_edge, "%.1fus", 30000 + 54925.4 + half_us * 0.5);
        std::string steps = std::string("dsr=steps:0=0,30ms=1,50ms=0,") + second_edge + "=1,120ms=0";
        LinelabRun run = periodhz({"--line", steps, "--keys", "150ms:ESC"}, {"1", "D", "1"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(readings(run.out, kCaption), std::vector<int64_t>{18}) << "second edge at " << second_edge;

        // The latch, then the count: 1 or 2 clocks left means the wrap came
        // within the next two microseconds, and a gap of more than 10 us before
        // the count's low byte was read is the BIOS timer routine counting it.
        std::vector<PortAccess> trace = run.trace("trace.txt");
        for (std::size_t i = 0; i + 2 < trace.size(); ++i) {
            if (!(trace[i].write && trace[i].port == 0x43 && trace[i].value == 0x00)) continue;
            unsigned count = trace[i + 1].value | trace[i + 2].value << 8;
            bool counted_between = trace[i + 2].time_ns - trace[i].time_ns > 10000;
            if (count >= 1 && count <= 2 && counted_between) ++wrap_after_latch;
        }
    }
    EXPECT_GT(wrap_after_latch, 0) << "the sweep never put the wrap between the latch and the tick read";
}

}  // namespace
