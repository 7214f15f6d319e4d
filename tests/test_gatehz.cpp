// GATEHZ in the simulated PC: its command line and texts, its readings, a
// gate that opens and closes on a rising edge, and its ways out.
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
using freqmeter_test::timer_control_writes;
using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;

const char* const kUsage =
    "\n\rProgram dokonuje pomiaru czestosci na wybranym wejsciu portu (CTS lub DSR)\r\n"
    "Uzycie: GATEHZ par1 par2\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" pomiar czestosci na linii DSR, \"C\" to samo ale na CTS\r\n"
    "Przyklad: GATEHZ 1 D\r\n";

const char* const kCaption = "Mierzona czestosc [Hz]:";

LinelabRun gatehz(const std::vector<std::string>& options, const std::vector<std::string>& args) {
    return run_linelab(command(options, "GATEHZ", args));
}

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = gatehz({"--line", "dsr=square:50", "--keys", "0.1s:ESC"}, GetParam());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1"},
    std::vector<std::string>{"1", "D", "10"},
    std::vector<std::string>{"4", "D"},
    std::vector<std::string>{"1", "R"}));

TEST(Texts, StatusLinesEchoTheArguments) {
    LinelabRun run = gatehz({"--line", "com2.cts=square:50", "--keys", "1.2s:ESC"}, {"2", "c"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Trwa pomiar czestosci w porcie com2na linii c\r\n"
              "na podstawie ilosci impulsow zliczonych w ciagu 1s\r\n"
              "Nacisnij ESC aby zakonczyc\r\n"
              "Mierzona czestosc [Hz]:    50\b\b\b\b\b\b");
}

struct GateCase {
    const char* frequency;
    const char* seconds;
    std::vector<int64_t> readings;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.frequency << " Hz"; }

class Gate : public testing::TestWithParam<GateCase> {};

TEST_P(Gate, CountsWholePeriodsInTheGate) {
    const GateCase& c = GetParam();
    LinelabRun run =
        gatehz({"--line", std::string("dsr=square:") + c.frequency, "--keys", std::string(c.seconds) + ":ESC"},
               {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(readings(run.out, kCaption), c.readings);
}

// 10000 ticks at 10026.7 a second last 0.9973 s; a period longer than the
// gate still reads 1, since the gate closes only on an edge.
INSTANTIATE_TEST_SUITE_P(Squares, Gate, testing::Values(
    GateCase{"50", "3.3s", {50, 50, 50}},
    GateCase{"1000", "3.1s", {998, 998, 998}},
    GateCase{"0.5", "11s", {1, 1}}));

TEST(Gate, OpensAndClosesOnARisingEdge) {
    LinelabRun run = gatehz({"--line", "dsr=square:1000", "--keys", "2.1s:ESC"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The start writes divisor 119, the stop divisor 0; each high byte is the
    // moment. The rising edges are at whole milliseconds.
    std::vector<PortAccess> counts = accesses_to(run.trace("trace.txt"), 0x40, Access::write);
    ASSERT_EQ(counts.size(), 12u);  // gates at 0, 1 and 2 s, the last one ended by ESC
    for (std::size_t i = 1; i + 2 < counts.size(); i += 2) {
        uint64_t after_edge_ns = counts[i].time_ns % 1000000;
        EXPECT_LT(after_edge_ns, 20000u) << "access " << i << " at " << counts[i].time_ns << " ns";
    }
}

TEST(WaysOut, EscBeforeTheFirstEdgeStartsNoStopwatch) {
    LinelabRun run = gatehz({"--line", "dsr=low", "--keys", "0.3s:ESC"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(kCaption).size()), kCaption);
    std::vector<PortAccess> trace = run.trace("trace.txt");
    EXPECT_TRUE(accesses_to(trace, 0x43).empty());
    EXPECT_TRUE(accesses_to(trace, 0x21).empty());
    nlohmann::json state = run.json("state.json");
    EXPECT_TRUE(state["vectors"].empty());
    EXPECT_EQ(state["pit"]["mode"], 3) << "as the BIOS left it";
}

TEST(WaysOut, EscWithTheGateOpenStopsTheStopwatchFirst) {
    // Edges at 0, 2 s and 4 s: the gate opens at 2 s and waits for the next.
    LinelabRun run = gatehz({"--line", "dsr=square:0.5", "--keys", "3s:ESC"}, {"1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - std::string(kCaption).size()), kCaption) << "no reading shown";
    std::vector<PortAccess> control = timer_control_writes(run.trace("trace.txt"));
    ASSERT_EQ(control.size(), 2u);
    EXPECT_LT(control[0].time_ns, 2100000000u);
    EXPECT_GT(control[1].time_ns, 3000000000u);
    linelab_test::expect_timer_given_back(run.json("state.json"));
}

}  // namespace
