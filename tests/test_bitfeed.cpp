/*
 * Runs BITFEED in the simulator and checks what it prints, its exit status and the port accesses
 * it leaves in a trace. Most tests go through bitfeed(), which puts a file in a fresh folder and
 * starts the program there; playing_in() then splits the traced MCR writes at the moment the timer
 * is stopped, and expect_restored() reads the saved state for leftovers. The dialogue is compared
 * byte for byte, odd spacing included. The last test covers BITGRAB as well, and holds both
 * programs to one order of giving the timer back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::TestDir;

// Compared whole with the program's output, so the line ends matter: the text opens with \n\r, yet
// its lines end in \r\n.
const char* const kUsage =
    "\n\rProgram odtwarza bity z pliku(max 64KB) do linii DTR lub RTS z zadana czestoscia probkowania.\r\n"
    "Uzycie: BITFEED par1 par2 par3 [par4]\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" play na linii DTR, \"R\" to samo ale na RTS\r\n"
    "par3 - nazwa pliku\r\n"
    "par4 - czestosc probkowania w Hz domyslnie 10000\r\n"
    "Przyklad: BITFEED 1 D test\r\n";

// Fits only runs started with port 1 and an upper-case D, since both are echoed in the first line.
// The last line ends in a bare \r, so whatever is printed next starts on the same screen line.
const std::string kLoading =
    "Trwa odtwarzanie na port com1na linii D\r\n"
    "Nacisnij ESC aby zakonczyc odtwarzanie\r\n"
    "Ladowanie...\r";

// 1193182 / 119 ticks a second.
constexpr double kTickNs = 1e9 * 119 / 1193182;

// BITFEED in a folder holding `name` with `bytes`, on the bare bench.
LinelabRun bitfeed(std::vector<std::string> options, std::vector<std::string> args, const std::string& name = "",
                   const std::string& bytes = "", std::chrono::seconds timeout = std::chrono::seconds(60)) {
    TestDir dir;
    if (!name.empty()) dir.write_file(name, bytes);
    std::vector<std::string> line{"sim", "--bare", "--trace", "trace.txt", "--state", "state.json"};
    // Simulator options have to come before the program's name and the program's own arguments
    // after it.
    line.insert(line.end(), options.begin(), options.end());
    line.push_back("BITFEED");
    line.insert(line.end(), args.begin(), args.end());
    return run_linelab(std::move(dir), line, timeout);
}

// The MCR writes while the timer runs (the handler's) and after it stopped.
struct Playing {
    // Stays empty when the trace has no control write or ends less than two accesses after it, so
    // check its size before indexing.
    std::vector<PortAccess> pit_start;  // 43, 40 low, 40 high
    std::vector<PortAccess> played;
    std::vector<PortAccess> after_stop;
    bool stopped = false;
};

// Relies on the trace being in time order and on exactly two writes to port 43: the first starts
// the playing rate, the second ends it. MCR writes before the second count as played, even those
// before the first. Reads are ignored, and so is the MCR of the other port.
Playing playing_in(const std::vector<PortAccess>& trace, uint16_t mcr_port = 0x3FC) {
    Playing p;
    int pit_controls = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const PortAccess& a = trace[i];
        if (a.write && a.port == 0x43) {
            // Takes the two accesses that directly follow the control write, whatever they are; an
            // access slipped in between would show up as a wrong divisor.
            if (++pit_controls == 1 && i + 2 < trace.size()) p.pit_start = {a, trace[i + 1], trace[i + 2]};
            p.stopped = pit_controls >= 2;
        }
        if (a.write && a.port == mcr_port) (p.stopped ? p.after_stop : p.played).push_back(a);
    }
    return p;
}

std::vector<int> values(const std::vector<PortAccess>& writes) {
    std::vector<int> v;
    for (const PortAccess& a : writes) v.push_back(a.value);
    return v;
}

// Looks at both ports, so a run that touched the wrong one is caught too. A divisor of 65536 is
// the timer's full count, about 18.2 ticks a second, and the empty object means that no interrupt
// vector is listed as changed.
void expect_restored(const LinelabRun& run) {
    nlohmann::json state = run.json("state.json");
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_EQ(state["com2"]["mcr"], 0);
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_EQ(state["vectors"], nlohmann::json::object());
}

// ---- Command line -----------------------------------------------------------------

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    // The file f exists and is readable, so a refusal can come only from the command line.
    LinelabRun run = bitfeed({"--keys", "0.1s:ESC"}, GetParam(), "f", "\xFF");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
}

// In order: no arguments, too few, too many, a port other than 1 or 2, an unknown line letter, an
// empty one, a rate that is no number, and a rate with a trailing blank.
INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1", "D"},
    std::vector<std::string>{"1", "D", "f", "100", "x"},
    std::vector<std::string>{"3", "D", "f"},
    std::vector<std::string>{"1", "C", "f"},
    std::vector<std::string>{"1", "", "f"},
    std::vector<std::string>{"1", "D", "f", "abc"},
    std::vector<std::string>{"1", "D", "f", "5000 "}));

// ---- Playing ----------------------------------------------------------------------------

TEST(Play, TwoBytesOnDtrOneBitPerTickThenAllOff) {
    LinelabRun run = bitfeed({}, {"1", "D", "two.bin"}, "two.bin", "\x81\x7F");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string head = kLoading + "Odtwarzanie:2bajt(ow)\r\n";
    std::string tail = "Zakonczone.\r\n";
    // Head and tail are asserted, not just expected, because the slice below is cut by their
    // lengths.
    ASSERT_EQ(run.out.compare(0, head.size(), head), 0) << run.out;
    ASSERT_EQ(run.out.compare(run.out.size() - tail.size(), tail.size(), tail), 0) << run.out;
    std::string progress = run.out.substr(head.size(), run.out.size() - head.size() - tail.size());
    // Each progress field is five characters: three for the number, then % and \r. How many are
    // printed is left open; only their values are fixed, and with two bytes these can be 0, 50 or
    // 100.
    for (std::size_t at = 0; at < progress.size(); at += 5) {
        std::string field = progress.substr(at, 5);
        EXPECT_TRUE(field == "  0%\r" || field == " 50%\r" || field == "100%\r") << testing::PrintToString(field);
    }

    Playing p = playing_in(run.trace("trace.txt"));
    // Bits go out from the highest down: 0x81 is 1000 0001 and 0x7F is 0111 1111. A bit equal to
    // the one before it still gets its own write.
    EXPECT_EQ(values(p.played), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1}));
    ASSERT_EQ(p.played.size(), 16u);
    // One write per tick: each lies close to its tick, counted from the first.
    for (std::size_t k = 1; k < p.played.size(); ++k) {
        // Measured from the first write, not from the one before, so small delays may not add up.
        // The allowance is 15 us on a tick of about 99.7 us.
        double expected = static_cast<double>(p.played[0].time_ns) + static_cast<double>(k) * kTickNs;
        EXPECT_NEAR(static_cast<double>(p.played[k].time_ns), expected, 15000) << "bit " << k;
    }
    ASSERT_EQ(p.after_stop.size(), 1u);
    EXPECT_EQ(to_text(p.after_stop[0]), "W 3FC 00");
    expect_restored(run);
}

struct LineCase {
    std::vector<std::string> args;
    uint16_t mcr_port;
    int on_value;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << '"' << a << "\" ";
}

class Lines : public testing::TestWithParam<LineCase> {};

// 0xA5 is 1010 0101. The full register value is compared, so any other MCR bit set along with the
// chosen line fails the test.
TEST_P(Lines, TheWholeMcrHoldsOnlyTheChosenLine) {
    const LineCase& c = GetParam();
    LinelabRun run = bitfeed({}, c.args, "f.bin", "\xA5");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    Playing p = playing_in(run.trace("trace.txt"), c.mcr_port);
    int on = c.on_value;
    EXPECT_EQ(values(p.played), (std::vector<int>{on, 0, on, 0, 0, on, 0, on}));
    EXPECT_EQ(values(p.after_stop), std::vector<int>{0});
    expect_restored(run);
}

// Lower-case letters work like upper-case ones, and "2x" still selects port 2.
INSTANTIATE_TEST_SUITE_P(Par2, Lines, testing::Values(
    LineCase{{"1", "D", "f.bin"}, 0x3FC, 0x01},
    LineCase{{"1", "r", "f.bin"}, 0x3FC, 0x02},
    LineCase{{"2x", "d", "f.bin"}, 0x2FC, 0x01},
    LineCase{{"2", "R", "f.bin"}, 0x2FC, 0x02}));

struct RateCase {
    std::string par4;  // empty: absent
    std::string shown;  // step 4 of the dialogue
    uint16_t divisor;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << "par4 '" << c.par4 << "'"; }

class Rates : public testing::TestWithParam<RateCase> {};

// The rate stands as typed between "Odtwarzanie:" and the count; 0 and 1 to
// 18 play at the timer's slowest rate, 18.2 a second.
TEST_P(Rates, ShowAndProgramTheRate) {
    const RateCase& c = GetParam();
    std::vector<std::string> args{"1", "D", "one.bin"};
    if (!c.par4.empty()) args.push_back(c.par4);
    LinelabRun run = bitfeed({}, args, "one.bin", "\x80");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string head = kLoading + c.shown + "\r\n";
    EXPECT_EQ(run.out.compare(0, head.size(), head), 0) << run.out;
    Playing p = playing_in(run.trace("trace.txt"));
    ASSERT_EQ(p.pit_start.size(), 3u);
    EXPECT_EQ(to_text(p.pit_start[0]), "W 43 34");
    // The divisor arrives low byte first: 238 is written as EE, then 00.
    EXPECT_EQ(p.pit_start[1].value | p.pit_start[2].value << 8, c.divisor);
    ASSERT_EQ(p.played.size(), 8u);
    // The timer takes a divisor of 0 as 65536, which makes a tick about 54.9 ms.
    uint32_t period = c.divisor == 0 ? 65536 : c.divisor;
    double tick_ns = 1e9 * period / 1193182;
    // Eight writes span seven ticks; at divisor 238 that is about 1.4 ms.
    EXPECT_NEAR(static_cast<double>(p.played[7].time_ns - p.played[0].time_ns), 7 * tick_ns, 15000);
    expect_restored(run);
}

// The divisor is 1193182 over the rate, rounded down: 5000 gives 238. $1388 is 5000 in
// hexadecimal. 70000 wraps at 16 bits to 4464, which gives 267, though it is shown as typed. At 10
// the quotient, 119318, does not fit 16 bits, so 0 is programmed.
INSTANTIATE_TEST_SUITE_P(Par4, Rates, testing::Values(
    RateCase{"", "Odtwarzanie:1bajt(ow)", 119},
    RateCase{"5000", "Odtwarzanie:50001bajt(ow)", 238},
    RateCase{"$1388", "Odtwarzanie:$13881bajt(ow)", 238},
    RateCase{"70000", "Odtwarzanie:700001bajt(ow)", 267},
    RateCase{"10", "Odtwarzanie:101bajt(ow)", 0},
    RateCase{"0", "Odtwarzanie:01bajt(ow)", 0}));

// The file's explicit length of 3 keeps the zero byte in the middle, where a plain literal would
// end.
TEST(Play, EndsByItselfAfterTheLastBit) {
    // No keys at all: a run that waited for one would be cut off.
    LinelabRun run = bitfeed({}, {"1", "D", "three.bin"}, "three.bin", std::string("\xFF\x00\xFF", 3));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    Playing p = playing_in(run.trace("trace.txt"));
    EXPECT_EQ(p.played.size(), 24u);
    EXPECT_EQ(values(p.after_stop), std::vector<int>{0});
    // The loop ends on the byte count; its last percentage is the one shown before it.
    EXPECT_NE(run.out.find(" 67%\rZakonczone.\r\n"), std::string::npos) << run.out;
    expect_restored(run);
}

TEST(Play, EscStopsEarlyAndStillClearsTheOutputs) {
    // 800 bits at 100 a second would take 8 s; ESC comes at 0.2 s, other keys before it are dropped.
    LinelabRun run = bitfeed({"--keys", "0.1s:x 0.15s:SPACE 0.2s:ESC"}, {"1", "D", "long.bin", "100"}, "long.bin",
                             std::string(100, '\xFF'));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    Playing p = playing_in(run.trace("trace.txt"));
    // A tick is about 10 ms here, so some 20 bits fit before the ESC; the range leaves room for
    // when the key is noticed.
    EXPECT_GE(p.played.size(), 18u);
    EXPECT_LE(p.played.size(), 20u);
    EXPECT_EQ(values(p.after_stop), std::vector<int>{0});
    char last[24];
    // Only whole bytes count: 18 to 20 bits are 2 bytes, shown as "  2%".
    std::snprintf(last, sizeof last, "%3zu%%\r", p.played.size() / 8);  // a byte is 1 % of this file
    EXPECT_NE(run.out.find(std::string(last) + "Zakonczone.\r\n"), std::string::npos) << run.out;
    EXPECT_TRUE(run.json("state.json")["keyboard"].empty());
    expect_restored(run);
}

// 64000 bytes make 512000 writes. A file cut one byte short would have no 1 at all, and one played
// too far would have many.
TEST(Play, ALongerFileIsPlayedAsItsFirst64000Bytes) {
    // Only the last bit of byte 63999 is 1; what follows it is all ones.
    std::string bytes(63999, '\0');
    bytes += '\x01';
    bytes += std::string(6000, '\xFF');
    LinelabRun run = bitfeed({}, {"1", "D", "big.bin"}, "big.bin", bytes, std::chrono::seconds(120));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string head = kLoading + "Odtwarzanie:64000bajt(ow)\r\n";
    EXPECT_EQ(run.out.compare(0, head.size(), head), 0);
    Playing p = playing_in(run.trace("trace.txt"));
    ASSERT_EQ(p.played.size(), 512000u);
    EXPECT_EQ(p.played.back().value, 1);
    std::size_t ones = 0;
    for (const PortAccess& a : p.played) ones += a.value != 0;
    EXPECT_EQ(ones, 1u);
    expect_restored(run);
}

TEST(Play, AnEmptyFileIsCompleteAtOnce) {
    LinelabRun run = bitfeed({}, {"1", "D", "empty.bin"}, "empty.bin", "");
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kLoading + "Odtwarzanie:0bajt(ow)\r\n100%\rZakonczone.\r\n");
    Playing p = playing_in(run.trace("trace.txt"));
    EXPECT_TRUE(p.played.empty());
    // A write lands here only after a second timer control write, so the timer is started and
    // stopped even with nothing to play.
    EXPECT_EQ(values(p.after_stop), std::vector<int>{0});
    expect_restored(run);
}

class Unreadable : public testing::TestWithParam<const char*> {};

// Unlike a bad command line, this exits with 1, and the loading text is already out when the error
// is reported. The names stand for a missing file, a directory and a file in a folder that does
// not exist.
TEST_P(Unreadable, ReportsAndLeavesPortAndTimerAlone) {
    TestDir dir;
    std::filesystem::create_directory(dir.file_path("folder"));
    std::vector<std::string> line{"sim", "--bare", "--trace", "trace.txt", "--state", "state.json",
                                  "BITFEED", "1", "D", GetParam()};
    LinelabRun run = run_linelab(std::move(dir), line);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.out, kLoading + "Klopoty z odczytem pliku!\r\n");
    EXPECT_TRUE(run.trace("trace.txt").empty());
    expect_restored(run);
}

INSTANTIATE_TEST_SUITE_P(Names, Unreadable, testing::Values("missing.bin", "folder", "nowhere/x.bin"));

}  // namespace

namespace {

// BITFEED and BITGRAB give the timer back in one order on every way out:
// the end of the data or ESC, the break key, an I/O error.
TEST(TimerOrder, EveryWayOutGivesTheTimerBackAlike) {
    struct Case {
        std::vector<std::string> command;
        int status;
    };
    const std::vector<std::string> head{"sim", "--bare", "--trace", "t.txt", "--state", "s.json"};
    auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = head;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // feed.bin holds 32 bits: 32 ms at 1000 a second, so the first run reaches its end, but 320 ms
    // at 100, so the keys at 0.02 s arrive while it still plays. Both break keys exit with 130,
    // and the injected console fault ends the run with its own code, 29.
    const Case cases[] = {
        {with({"BITFEED", "1", "D", "feed.bin", "1000"}), 0},
        {with({"--keys", "0.02s:ESC", "BITFEED", "1", "D", "feed.bin", "100"}), 0},
        {with({"--keys", "0.02s:^C", "BITFEED", "1", "D", "feed.bin", "100"}), 130},
        {with({"--keys", "0.02s:^BREAK", "BITFEED", "1", "D", "feed.bin", "100"}), 130},
        {with({"--line", "dsr=high", "--keys", "0.1s:ESC 0.2s:ENTER", "BITGRAB", "1", "D"}), 0},
        {with({"--line", "dsr=high", "--keys", "0.1s:^C", "BITGRAB", "1", "D"}), 130},
        {with({"--line", "dsr=high", "--fault", "console:15=29", "--keys", "1s:ESC", "BITGRAB", "1", "D"}), 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.command));
        TestDir dir;
        dir.write_file("feed.bin", std::string("\x81\x7f\x55\xaa", 4));
        LinelabRun run = run_linelab(std::move(dir), c.command);
        EXPECT_EQ(run.exit_status, c.status) << run.err << run.out;
        linelab_test::expect_timer_given_back_in_order(run.trace("t.txt"));
        linelab_test::expect_timer_given_back(run.json("s.json"));
    }
}

}  // namespace
