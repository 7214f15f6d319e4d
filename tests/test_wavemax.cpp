// WAVEMAX in the simulated PC: its command line, the pace of the toggling on
// each timing profile and with a delay count, and the key that ends it and
// stays in the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bench/vcd_reader.h"
#include "platform/machine/chips/profile.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::accesses_to;
using linelab_test::Access;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::to_text;
using machine::Time;

// Tests compare this with the program's whole output, so each byte counts, including the opening
// line feed before its carriage return.
const char* const kUsage =
    "\n\rProgram generuje na wybranym wyjsciu portu sygnal o czestotliwosci zaleznej\r\n"
    "od szybkosci procesora i wypelnieniu 50%.\r\n"
    "Uzycie: WAVEMAX par1 par2 [par3]\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" genrowanie impulsow na linii DTR, \"R\" to samo ale na RTS\r\n"
    "par3 - opoznienie domyslnie 0\r\n"
    "Przyklad: WAVEMAX 1 R\r\n";

// Both parameters come back as typed, not as parsed: par1 "12" drives COM1 but is shown as com12,
// and a lower-case "r" stays lower-case.
std::string status(const std::string& par1, const std::string& par2) {
    return "Trwa generowanie max czestosci w porcie com" + par1 + "na linii " + par2 +
           "\r\nNacisnij dowolny klawisz aby zakonczyc\r\n";
}

// Options before the program's name belong to the simulator, and whatever follows it is the
// program's own command line, so args must be appended last.
std::vector<std::string> wavemax(const std::string& keys, std::vector<std::string> args,
                                 const std::string& profile = "486") {
    std::vector<std::string> command{"sim", "--profile", profile, "--keys", keys, "--record", "w.vcd",
                                     "--state", "s.json", "--trace", "t.txt", "WAVEMAX"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// ---- Command lines ------------------------------------------------------------

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

// A refusal exits with 0, so only the usage text and the empty port trace tell it from a run. The
// ESC would end a line accepted by mistake, which then fails on its output.
TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = run_linelab(wavemax("0.1s:ESC", GetParam()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("t.txt").empty());
}

// In turn: too few and too many parameters, a port other than 1 or 2, an unknown line letter, two
// malformed delays, and 2^32, which no longer fits 32 bits.
INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{"1"},
    std::vector<std::string>{"1", "R", "0", "0"},
    std::vector<std::string>{"3", "R"},
    std::vector<std::string>{"1", "C"},
    std::vector<std::string>{"1", "R", "x"},
    std::vector<std::string>{"1", "R", "1x"},
    std::vector<std::string>{"1", "R", "4294967296"}));

// ---- The pace of the toggling -----------------------------------------------------

struct PaceCase {
    const char* profile;
    std::vector<std::string> args;
    // The delay after par3 is cut to 16 bits; the expected half period takes it times cpu_pass.
    uint32_t delay_passes;
    // The key must come late enough for at least three toggles, so the slowest delay gets 400 ms.
    const char* keys;
};

void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.profile;
    for (const std::string& arg : c.args) *os << " \"" << arg << '"';
}

class Pace : public testing::TestWithParam<PaceCase> {};

// The same half period is checked twice, from the port trace's timestamps and from the recorded
// line.
TEST_P(Pace, HalfPeriodIsOneToggleTheDelayAndOneKeyboardLook) {
    const PaceCase& c = GetParam();
    // The result is dereferenced unchecked, so a case must name an existing profile.
    const machine::TimingProfile& p = *machine::find_profile(c.profile);
    LinelabRun run = run_linelab(wavemax(c.keys, c.args, c.profile));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status(c.args[0], c.args[1]));
    // Only an exact "2" picks COM2 here; "12" falls to COM1, as in the program, which goes by the
    // first digit.
    uint16_t mcr = c.args[0] == "2" ? 0x2FC : 0x3FC;
    uint8_t line = (c.args[1] == "D" || c.args[1] == "d") ? 0x01 : 0x02;

    // Nothing but MCR read-modify-writes, then the clear.
    std::vector<PortAccess> trace = run.trace("t.txt");
    // Seven accesses are three read-write pairs and the clear, enough for two gaps below; the lone
    // clear makes the count odd.
    ASSERT_GE(trace.size(), 7u);
    ASSERT_EQ(trace.size() % 2, 1u);
    for (std::size_t i = 0; i + 1 < trace.size(); i += 2) {
        // i / 2 numbers the toggle: even ones read 0 and write the line's bit, odd ones the
        // reverse. The time of 0 is a filler, as to_text does not show it.
        ASSERT_EQ(to_text(trace[i]), to_text({0, false, mcr, static_cast<uint8_t>(i / 2 % 2 ? line : 0)}));
        ASSERT_EQ(to_text(trace[i + 1]), to_text({0, true, mcr, static_cast<uint8_t>(i / 2 % 2 ? 0 : line)}));
    }
    EXPECT_EQ(to_text(trace.back()), to_text({0, true, mcr, 0}));

    // From one toggle to the next: the read and the write, the delay passes,
    // the keyboard-status call. Only the BIOS's timer tick now and then
    // stretches one.
    Time half = 2 * p.io_access + c.delay_passes * p.cpu_pass + p.bios_call;
    std::vector<uint64_t> gaps;
    // Odd indices hold the writes, so this starts at the second write and takes the distance to
    // the one before.
    for (std::size_t i = 3; i + 1 < trace.size(); i += 2) gaps.push_back(trace[i].time_ns - trace[i - 2].time_ns);
    std::sort(gaps.begin(), gaps.end());
    // Times inside the machine are in picoseconds, the trace's in nanoseconds. A tick can only
    // lengthen a gap, so the smallest and the median must both be exact.
    EXPECT_EQ(gaps.front(), half / 1000);
    EXPECT_EQ(gaps[gaps.size() / 2], half / 1000);

    bench::VcdReader vcd;
    std::string error;
    ASSERT_TRUE(vcd.read(run.dir.file_path("w.vcd"), &error)) << error;
    // COM2 is looked up as RTS only, which fits the one COM2 case in the list.
    const bench::VcdSignal* signal = vcd.find(mcr == 0x3FC ? (line == 1 ? "com1_dtr" : "com1_rts") : "com2_rts");
    ASSERT_NE(signal, nullptr);
    bench::SquareMeasurement wave = bench::measure_square(*signal, 0, vcd.end());
    // A period is two halves, and 1e12 picoseconds make a second.
    double expected = 1e12 / (2.0 * static_cast<double>(half));
    EXPECT_NEAR(wave.frequency_hz, expected, expected * 0.005);
    EXPECT_NEAR(wave.duty, 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pace, testing::Values(
    PaceCase{"486", {"1", "D"}, 0, "50ms:F1"},
    PaceCase{"xt", {"1", "D"}, 0, "200ms:F1"},
    PaceCase{"pentium", {"1", "D"}, 0, "50ms:F1"},
    PaceCase{"486", {"12", "r", "1"}, 1, "50ms:x"},
    PaceCase{"486", {"2", "R", "$10"}, 16, "50ms:x"},
    // Only the low 16 bits count: -1 is 65535, the slowest; 65537 is 1.
    PaceCase{"486", {"1", "d", "-1"}, 65535, "400ms:x"},
    PaceCase{"486", {"1", "R", "65537"}, 1, "50ms:x"}));

// ---- The key that ends it -------------------------------------------------------------

struct KeyCase {
    const char* keys;
    uint16_t left;  // scan x 256 + character
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.keys; }

class EndingKey : public testing::TestWithParam<KeyCase> {};

TEST_P(EndingKey, AnyKeyEndsItAndStaysInTheBuffer) {
    const KeyCase& c = GetParam();
    LinelabRun run = run_linelab(wavemax(c.keys, {"1", "R"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status("1", "R"));
    nlohmann::json state = run.json("s.json");
    // Exactly one entry: the key was seen but not taken out. For x that is 0x2D * 256 + 0x78 =
    // 0x2D78.
    EXPECT_EQ(state["keyboard"], nlohmann::json::array({c.left}));
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_EQ(state["vectors"], nlohmann::json::object());
    // The key falls at 100 ms, which leaves the program 20 microseconds to notice it, clear MCR
    // and exit.
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 100'020'000u);
}

// Ctrl-C counts as a plain key here: exit status 0 and its code left in the buffer, not a break.
INSTANTIATE_TEST_SUITE_P(Keys, EndingKey, testing::Values(
    KeyCase{"0.1s:ESC", 0x011B},
    KeyCase{"0.1s:x", 0x2D78},
    KeyCase{"0.1s:F1", 0x3B00},  // no character code
    KeyCase{"0.1s:^C", 0x2E03}));

}  // namespace
