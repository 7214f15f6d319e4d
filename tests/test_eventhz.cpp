// EVENTHZ in the simulated PC: modem-status interrupts counted in one-second
// gates, the port interrupt set up and taken down as pattern 8 and 9 give it,
// and the key that ends it left in the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/freqmeter_test_support.h"
#include "tests/support/run_linelab.h"

namespace {

using freqmeter_test::command;
using freqmeter_test::readings;
using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::to_text;

const char* const kUsage =
    "\r\n"
    "EVENTHZ par1 par2\r\n"
    "Pomiar czestotliwosci metoda zliczania zdarzen w jednostce czasu\r\n"
    "par1 - numer portu\r\n"
    "par2 - D dla DSR, C dla CTS\r\n";

const char* const kHead =
    "\n\rPomiar czestotliwosci przez zliczanie zdarzen.\r\n"
    "Nacisnij dowolny klawisz aby zakonczyc\r\n"
    "Mierzona czestotliwosc [Hz]=";

const char* const kCaption = "Mierzona czestotliwosc [Hz]=";

LinelabRun eventhz(const std::vector<std::string>& options, const std::vector<std::string>& args) {
    return run_linelab(command(options, "EVENTHZ", args));
}

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = eventhz({"--line", "dsr=square:100", "--keys", "0.1s:x"}, GetParam());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
    EXPECT_TRUE(run.json("state.json")["vectors"].empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1"},
    std::vector<std::string>{"1", "D", "x"},
    std::vector<std::string>{"3", "D"},
    std::vector<std::string>{"1", "R"}));

struct CountCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> args;
    int64_t low, high;  // every reading in [low, high]
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class Counts : public testing::TestWithParam<CountCase> {};

TEST_P(Counts, EveryGate) {
    const CountCase& c = GetParam();
    std::vector<std::string> options;
    for (const std::string& line : c.lines) options.insert(options.end(), {"--line", line});
    options.insert(options.end(), {"--keys", "3.5s:ESC"});
    LinelabRun run = eventhz(options, c.args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(run.out.substr(0, std::string(kHead).size()), kHead);
    std::vector<int64_t> values = readings(run.out, kCaption);
    ASSERT_EQ(values.size(), 4u);
    for (int64_t value : values) {
        EXPECT_GE(value, c.low);
        EXPECT_LE(value, c.high);
    }
}

INSTANTIATE_TEST_SUITE_P(Squares, Counts, testing::Values(
    CountCase{"ChosenLine", {"dsr=square:100"}, {"1", "D"}, 99, 100},
    CountCase{"ChosenLineCom2", {"com2.cts=square:100"}, {"2", "c"}, 99, 100},
    // Both edges of the other line change MSR while the chosen one is inactive.
    CountCase{"OtherLine", {"cts=square:100", "dsr=low"}, {"1", "D"}, 199, 200},
    CountCase{"NoSignal", {}, {"1", "D"}, 0, 0}));

// A 200 kHz square changes DSR every 2.5 us, faster than one run of the
// handler: several changes share one interrupt, and each interrupt - one MSR
// read in the handler - counts once at most.
TEST(Counts, FastChangesCountOnceAtMostPerInterrupt) {
    LinelabRun run = eventhz({"--line", "dsr=square:200000", "--keys", "0.5s:x"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int64_t> values = readings(run.out, kCaption);
    ASSERT_EQ(values.size(), 1u);
    std::vector<PortAccess> trace = run.trace("trace.txt");
    double run_seconds = trace.back().time_ns * 1e-9;
    double changes = 400000 * run_seconds;
    std::size_t interrupts = accesses_to(trace, 0x3FE, Access::read).size();
    EXPECT_LT(interrupts, 0.8 * changes);
    EXPECT_LE(values[0], static_cast<int64_t>(interrupts));
    EXPECT_GT(values[0], 10000);
}

struct EndCase {
    std::vector<std::string> args;
    const char* com;
    int com_irq_bit;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.com; }

class End : public testing::TestWithParam<EndCase> {};

TEST_P(End, AnyKeyEndsAtTheEndOfTheGateAndGivesEverythingBack) {
    const EndCase& c = GetParam();
    LinelabRun run = eventhz({"--line", "dsr=square:100", "--keys", "1.5s:x"}, c.args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string tail;
    std::vector<int64_t> values = readings(run.out, kCaption, &tail);
    EXPECT_EQ(values.size(), 2u) << "the gate under way when the key came is finished";
    EXPECT_EQ(tail, "\r\n");

    nlohmann::json state = run.json("state.json");
    ASSERT_EQ(state["keyboard"].size(), 1u);
    EXPECT_EQ(state["keyboard"][0].get<int>() & 0xFF, 'x');
    EXPECT_EQ(state[c.com]["ier"], 0);
    EXPECT_EQ(state[c.com]["mcr"], 0);
    EXPECT_EQ(state["pic"]["imr"].get<int>() & c.com_irq_bit, c.com_irq_bit);
    // The port's vector and INT 08h as found, the timer at its standard rate.
    linelab_test::expect_timer_given_back(state);
    EXPECT_GT(state["time_ns"].get<double>(), 2.0e9);
    EXPECT_LT(state["time_ns"].get<double>(), 2.1e9);
}

INSTANTIATE_TEST_SUITE_P(Ports, End, testing::Values(
    EndCase{{"1", "D"}, "com1", 0x10},
    EndCase{{"2", "D"}, "com2", 0x08}));

struct ForcedEndCase {
    const char* keys;
    const char* fault;  // "" for none
    int exit_status;
    const char* report;
};

void PrintTo(const ForcedEndCase& c, std::ostream* os) { *os << c.keys << ' ' << c.fault; }

class ForcedEnd : public testing::TestWithParam<ForcedEndCase> {};

// DOS sees the break, or fails a write, at the first reading: the port
// interrupt is still on and must come off on the way out.
TEST_P(ForcedEnd, AtTheFirstReadingTakesThePortInterruptOff) {
    const ForcedEndCase& c = GetParam();
    std::vector<std::string> options{"--line", "dsr=square:100", "--keys", c.keys};
    if (*c.fault) options.insert(options.end(), {"--fault", c.fault});
    LinelabRun run = eventhz(options, {"1", "D"});
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    ASSERT_GE(run.out.size(), std::string(c.report).size());
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(c.report).size()), c.report);
    nlohmann::json state = run.json("state.json");
    EXPECT_EQ(state["com1"]["ier"], 0);
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x11, 0x10);
    EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
    EXPECT_EQ(state["pit"]["divisor"], 65536);
}

// Two console writes for each status line, one for the caption; the sixth
// is the first reading.
INSTANTIATE_TEST_SUITE_P(Ways, ForcedEnd, testing::Values(
    ForcedEndCase{"0.5s:^BREAK", "", 130, "^C\r\nPrzerwano (Ctrl-C / Ctrl-Break)\r\n"},
    ForcedEndCase{"3s:x", "console:6=29", 29, "Blad wejscia-wyjscia nr 29\r\n"}));

// Set-up and teardown in the order of patterns 8 and 9, and one gate of the
// PaceTimer at 100 a second (divisor 11931) per reading.
TEST(Order, PortInterruptAroundTheGates) {
    LinelabRun run = eventhz({"--line", "dsr=square:100", "--keys", "0.5s:x"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> writes;
    for (const PortAccess& a : run.trace("trace.txt"))
        if (a.write && a.port != 0x20) writes.push_back(to_text(a));
    const std::vector<std::string> expected = {
        "W 21 A8",                        // COM1's IRQ4 let through (the BIOS left 0xB8)
        "W 3F9 08", "W 3FC 0C",           // modem-status interrupt, OUT1 and OUT2
        "W 43 34", "W 40 9B", "W 40 2E",  // the gate: divisor 11931
        "W 21 A9", "W 21 A8",             // INT 08h swapped with IRQ0 masked
        "W 21 A9", "W 43 34", "W 40 00", "W 40 00", "W 21 A8",  // and given back
        "W 3F9 00", "W 3FC 00", "W 21 B8",  // pattern 9
    };
    EXPECT_EQ(writes, expected);
}

}  // namespace
