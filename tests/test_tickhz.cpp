// TICKHZ in the simulated PC: the period-averaging main routine it shares with
// PERIODHZ, here on the TickStopwatch - its command line, its readings, a
// reading with no tick in it, a wrapped tick count, and the timer given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/freqmeter_test_support.h"
#include "tests/support/run_linelab.h"

namespace {

using freqmeter_test::command;
using freqmeter_test::readings;
using freqmeter_test::timer_control_writes;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::expect_timer_given_back;
using linelab_test::run_linelab;

const char* const kUsage =
    "\n\rProgram dokonuje pomiaru czestosci na wybranym wejsciu portu (CTS lub DSR)\r\n"
    "Uzycie: TICKHZ par1 par2 [par3]\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" pomiar czestosci na linii DSR, \"C\" to samo ale na CTS\r\n"
    "par3 - dla ilu okresow ma byc usredniany pomiar domyslnie 10\r\n"
    "(im wiecej tym szerszy zakres, ale mniejsza dokladnosc)\r\n"
    "Przyklad: TICKHZ 1 D\r\n";

const char* const kCaption = "Mierzona czestosc[Hz]:";

LinelabRun tickhz(const std::vector<std::string>& options, const std::vector<std::string>& args) {
    return run_linelab(command(options, "TICKHZ", args));
}

// The state of a timer given back: the BIOS's INT 08h, channel 0 in mode 2
// at 65536, IRQ0 let through.
class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = tickhz({"--line", "dsr=square:50", "--keys", "0.1s:ESC"}, GetParam());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1", "D", "10", "10"},
    std::vector<std::string>{"0", "D"},
    std::vector<std::string>{"1", "x"},
    std::vector<std::string>{"1", "D", "abc"},
    std::vector<std::string>{"1", "D", "5x"}));

TEST(Readings, FiftyHertzReadsFifty) {
    LinelabRun run = tickhz({"--line", "cts=square:50", "--keys", "1.5s:ESC"}, {"1", "c"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 48),
              "Trwa pomiar czestosci w porcie com1na linii c\r\nN");
    std::vector<int64_t> values = readings(run.out, kCaption);
    ASSERT_GE(values.size(), 5u);
    EXPECT_EQ(values, std::vector<int64_t>(values.size(), 50));
}

// A TickStopwatch run: from the start's divisor 119 (W 40 77) to the stop's
// divisor 0, as the trace times them.
std::vector<double> timed_seconds(const std::vector<PortAccess>& trace) {
    std::vector<double> spans;
    std::vector<PortAccess> counts = accesses_to(trace, 0x40, linelab_test::Access::write);
    double started = -1;
    for (std::size_t i = 0; i + 1 < counts.size(); i += 2) {
        unsigned divisor = counts[i].value | counts[i + 1].value << 8;
        if (divisor == 119) started = counts[i + 1].time_ns * 1e-9;
        if (divisor == 0 && started >= 0) spans.push_back(counts[i + 1].time_ns * 1e-9 - started);
    }
    return spans;
}

TEST(Readings, Par3Of70000TimesItsLow16Bits) {
    LinelabRun run = tickhz({"--line", "dsr=square:1000", "--keys", "5s:ESC"}, {"1", "D", "70000"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<double> spans = timed_seconds(run.trace("trace.txt"));
    ASSERT_GE(spans.size(), 1u);
    EXPECT_NEAR(spans[0], 4.464, 20e-6);
    // 4464 periods in about 44759 ticks, divided by the nominal 10000 a second.
    EXPECT_EQ(readings(run.out, kCaption), std::vector<int64_t>{997});
}

// One period of 20 us is shorter than a tick (99.7 us): most readings have
// no tick in them. They are taken as one tick, the most the meter can tell.
TEST(Readings, NoTickInAReadingShowsOnePeriodPerTick) {
    LinelabRun run = tickhz({"--line", "dsr=square:50000", "--keys", "20ms:ESC"}, {"1", "D", "1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int64_t> values = readings(run.out, kCaption);
    ASSERT_GE(values.size(), 20u);
    EXPECT_EQ(values, std::vector<int64_t>(values.size(), 10000));
    expect_timer_given_back(run.json("state.json"));
}

TEST(Readings, Par3ZeroShowsZero) {
    LinelabRun run = tickhz({"--line", "dsr=square:10", "--keys", "1.05s:ESC"}, {"1", "D", "0"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(readings(run.out, kCaption), std::vector<int64_t>(10, 0));
}

// 200 periods lasting 65537.5 ticks wrap the 16-bit count to 1 or 2: the
// reading needs seven digits, and its backspaces leave the cursor one column
// right of where it started, so each later reading is written further right.
TEST(Readings, SevenDigitsPushLaterReadingsRight) {
    LinelabRun run = tickhz({"--line", "dsr=square:30.59849", "--keys", "21s:ESC", "--text-screen", "screen.txt"},
                            {"1", "D", "200"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int64_t> values = readings(run.out, kCaption);
    ASSERT_EQ(values.size(), 3u);
    std::string row = kCaption;
    std::size_t column = row.size();
    for (int64_t value : values) {
        ASSERT_GE(value, 1000000);
        std::string digits = std::to_string(value);
        row.replace(column, std::string::npos, digits);
        column += digits.size() - 6;
    }
    std::vector<std::string> rows = linelab_test::lines_containing(run.file("screen.txt"), kCaption);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], row);
    EXPECT_EQ(row, std::string(kCaption) + "222000000");
}

TEST(WaysOut, EscBeforeTheFirstEdgeLeavesTheTimerAlone) {
    LinelabRun run = tickhz({"--line", "dsr=high", "--keys", "0.2s:ESC"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(kCaption).size()), kCaption);
    EXPECT_TRUE(accesses_to(run.trace("trace.txt"), 0x43).empty());
    EXPECT_TRUE(accesses_to(run.trace("trace.txt"), 0x21).empty());
}

TEST(WaysOut, EscInTheMiddleOfAReadingGivesTheTimerBack) {
    LinelabRun run = tickhz({"--line", "dsr=square:1", "--keys", "3s:ESC"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(kCaption).size()), kCaption) << "no reading shown";
    std::vector<PortAccess> control = timer_control_writes(run.trace("trace.txt"));
    ASSERT_EQ(control.size(), 2u);  // the start, and the stop after ESC
    EXPECT_GT(control[1].time_ns, 3000000000u);
    expect_timer_given_back(run.json("state.json"));
}

}  // namespace
