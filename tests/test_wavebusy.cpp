// WAVEBUSY in the simulated PC: the calibration on each timing profile, the
// wave where its pass counts put it, the too-high end, and ESC in either loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

const char* const kUsage =
    "\n\rProgram generuje na wybranym wyjsciu portu sygnal o zadanej czestotliwosci\r\n"
    "i wypelnieniu 50% wykorzystujac procesor.\r\n"
    "Uzycie: WAVEBUSY par1 par2 par3\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" genrowanie impulsow na linii DTR, \"R\" to samo ale na RTS\r\n"
    "par3 - czestotliwosc w Hz\r\n"
    "Przyklad: WAVEBUSY 1 R 1200\r\n";

const std::string kMeasuring = "Pomiar szybkosci komputera...(1s)\r";
const std::string kTooHigh = "Za wysoka czestosc (za wolny komputer)!\r\n";
const std::string kMaximum = "Maks. czestosc, jaka mozna wygenerowac na tym komputerze to ";

constexpr double kPitHz = 1193182.0;

std::vector<std::string> wavebusy(const std::string& keys, std::vector<std::string> args,
                                  const std::string& profile = "486") {
    std::vector<std::string> command{"sim", "--profile", profile, "--keys", keys, "--record", "w.vcd",
                                     "--state", "s.json", "--trace", "t.txt", "WAVEBUSY"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::string running(const std::string& maximum, const std::string& hz, const std::string& par1,
                    const std::string& par2) {
    return kMeasuring + kMaximum + maximum + "Hz\r\nTrwa generowanie czestotliwosci " + hz + "Hz w porcie com" +
           par1 + " na linii " + par2 + "\r\nNacisnij ESC aby zakonczyc\r\n";
}

// The maximum the run printed; -1 when it printed none.
long printed_maximum(const std::string& out) {
    std::size_t at = out.find(kMaximum);
    if (at == std::string::npos) return -1;
    return std::stol(out.substr(at + kMaximum.size()));
}

bench::SquareMeasurement measure(const LinelabRun& run, const std::string& signal, Time from) {
    bench::VcdReader vcd;
    std::string error;
    EXPECT_TRUE(vcd.read(run.dir.file_path("w.vcd"), &error)) << error;
    const bench::VcdSignal* line = vcd.find(signal);
    if (!line) {
        ADD_FAILURE() << "no " << signal << " in the recording";
        return {};
    }
    return bench::measure_square(*line, from, vcd.end());
}

double seconds(Time t) { return static_cast<double>(t) / 1e12; }

// ---- Command lines ------------------------------------------------------------

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = run_linelab(wavebusy("0.1s:ESC", GetParam()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("t.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{"1", "R"},
    std::vector<std::string>{"1", "R", "1000", "1"},
    std::vector<std::string>{"0", "R", "1000"},
    std::vector<std::string>{"1", "C", "1000"},
    std::vector<std::string>{"1", "R", "1k"},
    std::vector<std::string>{"1", "R", "x"},
    std::vector<std::string>{"1", "R", "4294967296"},
    // No wave has 0 Hz or less.
    std::vector<std::string>{"1", "R", "0"},
    std::vector<std::string>{"1", "R", "-1000"}));

// ---- The calibration and the wave on each profile ---------------------------------

// The loop costs as the profile gives them: the offset a user sees follows
// from these, so the test works it out the same way the README explains it.
struct Costs {
    double measuring_pass, delay_pass, toggle, tick_interrupt, bios_tick;
};

Costs costs_of(const machine::TimingProfile& p) {
    return {
        seconds(p.bios_call + p.memory_access + p.cpu_pass),  // poll, the Ticks read, the count
        seconds(p.bios_call + p.cpu_pass),                    // poll, the count
        seconds(2 * p.io_access),                             // MCR read and write
        seconds(p.interrupt_entry + 2 * p.memory_access + p.io_access + p.interrupt_return),
        seconds(p.interrupt_entry + p.bios_timer + p.interrupt_return),
    };
}

struct CalibrationCase {
    const char* profile;
    double least_hz, most_hz;  // where 1 kHz lands: high by the share the tick interrupts took
};

void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.profile; }

class Calibration : public testing::TestWithParam<CalibrationCase> {};

TEST_P(Calibration, OneKilohertzComesOutWhereThePassCountsPutIt) {
    const CalibrationCase& k = GetParam();
    Costs c = costs_of(*machine::find_profile(k.profile));
    LinelabRun run = run_linelab(wavebusy("3s:ESC", {"1", "R", "1000"}, k.profile));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    long maximum = printed_maximum(run.out);
    ASSERT_GT(maximum, 0) << run.out;
    EXPECT_EQ(run.out, running(std::to_string(maximum), "1000", "1", "R"));

    // The stopwatch's second is 10000 periods of 119 PIT clocks, less what
    // its 10000 interrupts take.
    double measuring_time = 10000 * 119 / kPitHz - 10000 * c.tick_interrupt;
    double predicted_passes = measuring_time / c.measuring_pass;
    EXPECT_NEAR(2.0 * maximum, predicted_passes, predicted_passes * 0.001);

    // PassCount is 2 x maximum or one more; either divides by 2000 alike.
    long half_count = 2 * maximum / 2000;
    // The BIOS's own 18.2 ticks a second are back during the wave.
    double bios_share = c.bios_tick * kPitHz / 65536;
    double predicted_hz = (1 - bios_share) / (2 * (half_count * c.delay_pass + c.toggle));
    bench::SquareMeasurement wave = measure(run, "com1_rts", machine::milliseconds(1100));
    EXPECT_NEAR(wave.frequency_hz, predicted_hz, predicted_hz * 0.001);
    EXPECT_NEAR(wave.duty, 0.5, 0.005);
    EXPECT_GT(wave.frequency_hz, k.least_hz);
    EXPECT_LT(wave.frequency_hz, k.most_hz);

    nlohmann::json state = run.json("s.json");
    EXPECT_EQ(state["com1"]["mcr"], 0);
    linelab_test::expect_timer_given_back(run.json("s.json"));
}

INSTANTIATE_TEST_SUITE_P(Profiles, Calibration, testing::Values(
    CalibrationCase{"486", 1030, 1080},  // a few per cent
    CalibrationCase{"pentium", 1020, 1060},
    // An 8088 spends a quarter of the measuring second in the stopwatch's
    // interrupts, and 7 passes where 7.8 were due round the rest up.
    CalibrationCase{"xt", 1400, 1600}));

// ---- The top of the range ------------------------------------------------------------

struct TopCase {
    long over_maximum;  // par3 is the printed maximum plus this; or, with `fixed`, that value
    const char* fixed;
    bool runs;
};

void PrintTo(const TopCase& c, std::ostream* os) {
    if (c.fixed) *os << c.fixed;
    else *os << "maximum + " << c.over_maximum;
}

class Top : public testing::TestWithParam<TopCase> {};

long DefaultMaximum() {
    static long maximum = [] {
        LinelabRun run = run_linelab(wavebusy("1.5s:ESC", {"1", "R", "1"}));
        return printed_maximum(run.out);
    }();
    return maximum;
}

TEST_P(Top, AboveTheMaximumIsRefusedWithoutTouchingMcr) {
    const TopCase& c = GetParam();
    long maximum = DefaultMaximum();
    ASSERT_GT(maximum, 0);
    std::string hz = c.fixed ? c.fixed : std::to_string(maximum + c.over_maximum);
    LinelabRun run = run_linelab(wavebusy("1.5s:ESC", {"1", "R", hz}));
    std::vector<PortAccess> mcr_writes = accesses_to(run.trace("t.txt"), 0x3FC, Access::write);
    if (c.runs) {
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, running(std::to_string(maximum), hz, "1", "R"));
        EXPECT_GT(mcr_writes.size(), 1000u);
    } else {
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_EQ(run.out, kMeasuring + kTooHigh);
        EXPECT_TRUE(mcr_writes.empty());
        EXPECT_TRUE(accesses_to(run.trace("t.txt"), 0x3FC, Access::read).empty());
    }
    linelab_test::expect_timer_given_back(run.json("s.json"));
}

INSTANTIATE_TEST_SUITE_P(Frequencies, Top, testing::Values(
    TopCase{0, nullptr, true},
    TopCase{1, nullptr, false},
    // Twice these wraps in 32 bits, to 0 and to -2.
    TopCase{0, "1073741824", false},
    TopCase{0, "2147483647", false}));

// ---- ESC and other keys -------------------------------------------------------------

TEST(Keys, EscDuringTheMeasurementStopsTheStopwatchAndClearsMcr) {
    LinelabRun run = run_linelab(wavebusy("0.5s:ESC", {"1", "R", "1000"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kMeasuring);
    std::vector<PortAccess> trace = run.trace("t.txt");
    ASSERT_GE(trace.size(), 8u);
    std::vector<std::string> tail;
    for (std::size_t i = trace.size() - 8; i < trace.size(); ++i) tail.push_back(to_text(trace[i]));
    EXPECT_EQ(std::vector<std::string>(tail.begin() + 2, tail.end()),
              (std::vector<std::string>{"W 43 34", "W 40 00", "W 40 00", "R 21 B9", "W 21 B8", "W 3FC 00"}));
    nlohmann::json state = run.json("s.json");
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 500'100'000u);
    linelab_test::expect_timer_given_back(run.json("s.json"));
}

TEST(Keys, EscDuringTheWaveIsSeenWithinOnePass) {
    // At 1 Hz a half period is half a second of passes; ESC lands inside one.
    LinelabRun run = run_linelab(wavebusy("1.8s:ESC", {"2", "d", "1"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    long maximum = printed_maximum(run.out);
    EXPECT_EQ(run.out, running(std::to_string(maximum), "1", "2", "d"));
    nlohmann::json state = run.json("s.json");
    uint64_t ended = state["time_ns"];
    const machine::TimingProfile& p = machine::default_profile();
    Time pass = p.bios_call + p.cpu_pass;
    EXPECT_LT(ended - 1'800'000'000u, (2 * pass + p.bios_call + p.io_access) / 1000);
    EXPECT_EQ(state["com2"]["mcr"], 0);
    std::vector<PortAccess> writes = accesses_to(run.trace("t.txt"), 0x2FC, Access::write);
    ASSERT_EQ(writes.size(), 2u);  // one toggle of DTR about 0.5 s into the wave, then the clear
    EXPECT_EQ(writes[0].value, 0x01);
    EXPECT_EQ(writes[1].value, 0x00);
}

TEST(Keys, OtherKeysInEitherLoopAreDropped) {
    LinelabRun run = run_linelab(wavebusy("0.3s:x 0.5s:F1 0.7s:^C 1.3s:y 1.5s:F10 1.7s:SPACE 2s:ESC", {"1", "R", "1000"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    long maximum = printed_maximum(run.out);
    EXPECT_EQ(run.out, running(std::to_string(maximum), "1000", "1", "R"));
    nlohmann::json state = run.json("s.json");
    EXPECT_TRUE(state["keyboard"].empty());
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_GE(state["time_ns"].get<uint64_t>(), 2'000'000'000u);
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 2'000'100'000u);
}

}  // namespace
