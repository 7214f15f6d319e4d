#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bench/vcd_reader.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::to_text;

// The divisors of 57600, on one line; the backspace puts " [Hz]" over the last comma.
const std::string kUsage =
    "\n\rWAVEUART par1 par2\r\n"
    "generowanie sygnalu prostokatnego o wypelnieniu 50% na linii TxD\r\n"
    "par1- numer portu\r\n"
    "par2- czestotliwosc\r\n"
    "Dopuszczalne czestotliwosci:\r\n"
    "1,2,3,4,5,6,8,9,10,12,15,16,18,20,24,25,30,32,36,40,45,48,50,60,64,72,75,80,90,96,100,"
    "120,128,144,150,160,180,192,200,225,240,256,288,300,320,360,384,400,450,480,576,600,640,"
    "720,768,800,900,960,1152,1200,1280,1440,1600,1800,1920,2304,2400,2880,3200,3600,3840,"
    "4800,5760,6400,7200,9600,11520,14400,19200,28800,57600,"
    "\b [Hz]\r\n";

std::string status(const std::string& hz) {
    return "\n\rTrwa generacja czestotliwosci " + hz + "Hz\r\nNacisnij dowolny klawisz aby zakonczyc\r\n";
}

std::vector<std::string> waveuart(std::vector<std::string> options, std::vector<std::string> args) {
    std::vector<std::string> command{"sim", "--trace", "trace.txt", "--state", "state.json"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("WAVEUART");
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::string hex3(unsigned port) {
    char text[8];
    std::snprintf(text, sizeof text, "%03X", port);
    return text;
}

// The set-up of the transmitter at `base` with the divisor bytes, as trace text.
std::vector<std::string> setup(unsigned base, const std::string& dlm, const std::string& dll) {
    std::string lcr = hex3(base + 3);
    return {"R " + lcr + " 00", "W " + lcr + " 80", "W " + hex3(base + 1) + " " + dlm,
            "W " + hex3(base) + " " + dll, "R " + lcr + " 80", "W " + lcr + " 00", "W " + lcr + " 03"};
}

class WaveuartRefused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WaveuartRefused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = run_linelab(waveuart({"--keys", "0.1s:x"}, GetParam()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, WaveuartRefused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1"},
    std::vector<std::string>{"1", "1200", "x"},
    std::vector<std::string>{"3", "1200"},
    std::vector<std::string>{"a", "1200"},
    std::vector<std::string>{"1", "0"},
    std::vector<std::string>{"1", "7"},
    std::vector<std::string>{"1", "1000"},
    std::vector<std::string>{"1", "65536"},   // low 16 bits 0
    std::vector<std::string>{"1", "-1"},      // 65535
    std::vector<std::string>{"1", "1200Hz"},
    std::vector<std::string>{"1", ""}));

struct AcceptedCase {
    std::string port, frequency, shown;
    unsigned base;
    std::string dlm, dll;
    uint32_t divisor;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.port << " " << c.frequency; }

class WaveuartAccepted : public testing::TestWithParam<AcceptedCase> {};

// A key waits from the start: one character, then the key ends it and is
// left in the buffer.
TEST_P(WaveuartAccepted, ProgramsTheDivisorAndSendsU) {
    const AcceptedCase& c = GetParam();
    LinelabRun run = run_linelab(waveuart({"--keys", "0s:x"}, {c.port, c.frequency}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status(c.shown));

    std::vector<std::string> expected = setup(c.base, c.dlm, c.dll);
    expected.push_back("R " + hex3(c.base + 5) + " 60");
    expected.push_back("W " + hex3(c.base) + " 55");
    std::vector<std::string> seen;
    for (const PortAccess& access : run.trace("trace.txt")) seen.push_back(to_text(access));
    EXPECT_EQ(seen, expected);

    nlohmann::json state = run.json("state.json");
    nlohmann::json port = state[c.base == 0x3F8 ? "com1" : "com2"];
    EXPECT_EQ(port["divisor"], c.divisor);
    EXPECT_EQ(port["lcr"], 0x03);
    EXPECT_EQ(state["keyboard"], nlohmann::json::array({0x2D78}));  // the x
}

INSTANTIATE_TEST_SUITE_P(Table, WaveuartAccepted, testing::Values(
    AcceptedCase{"1", "1", "1", 0x3F8, "E1", "00", 57600},
    AcceptedCase{"1", "1200", "1200", 0x3F8, "00", "30", 48},
    AcceptedCase{"1", "57600", "57600", 0x3F8, "00", "01", 1},
    AcceptedCase{"12", "65537", "1", 0x3F8, "E1", "00", 57600},  // a 16-bit variable
    AcceptedCase{"2x", "$4B0", "1200", 0x2F8, "00", "30", 48}));

constexpr machine::Time kSecond = 1'000'000'000'000;

TEST(WaveuartSquare, TxdIsExactly1200HzAtHalfDuty) {
    LinelabRun run = run_linelab(waveuart({"--record", "t.vcd", "--keys", "200ms:F1"}, {"1", "1200"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status("1200"));

    bench::VcdReader vcd;
    std::string error;
    ASSERT_TRUE(vcd.read(run.dir.file_path("t.vcd"), &error)) << error;
    const bench::VcdSignal* txd = vcd.find("com1_txd");
    ASSERT_NE(txd, nullptr);
    EXPECT_TRUE(txd->initial_level);  // idle at mark until the first start bit
    // Every level lasts one bit time of 2400 bit/s, to the VCD's nanosecond.
    ASSERT_GT(txd->changes.size(), 400u);
    const double bit = static_cast<double>(kSecond) / 2400;
    for (std::size_t i = 1; i < txd->changes.size(); ++i)
        ASSERT_NEAR(static_cast<double>(txd->changes[i] - txd->changes[i - 1]), bit, 1000.0) << "change " << i;
    bench::SquareMeasurement square = bench::measure_square(*txd, 0, vcd.end());
    // Within the VCD's rounding to whole nanoseconds.
    EXPECT_NEAR(square.frequency_hz, 1200.0, 1e-4);
    EXPECT_NEAR(square.duty, 0.5, 1e-6);

    // After the set-up only LSR reads and THR writes of 0x55: MCR, IER and
    // the rest are never touched. The F1 is still in the buffer.
    std::vector<PortAccess> trace = run.trace("trace.txt");
    ASSERT_GT(trace.size(), 7u);
    int characters = 0;
    uint64_t first_ns = 0;
    for (std::size_t i = 7; i < trace.size(); ++i) {
        const PortAccess& access = trace[i];
        bool lsr_read = !access.write && access.port == 0x3FD;
        bool thr_write = access.write && access.port == 0x3F8 && access.value == 0x55;
        ASSERT_TRUE(lsr_read || thr_write) << to_text(access);
        if (thr_write && characters++ == 0) first_ns = access.time_ns;
    }
    // Two at once at the start, then one each frame of 10 / 2400 s.
    nlohmann::json state = run.json("state.json");
    double frames = static_cast<double>(state["time_ns"].get<uint64_t>() - first_ns) / (1e9 * 10 / 2400);
    EXPECT_NEAR(characters, 2 + frames, 1.0);
    EXPECT_EQ(state["keyboard"], nlohmann::json::array({0x3B00}));
    EXPECT_EQ(state["com1"]["mcr"], 0x00);
}

// At 1 Hz a frame takes 5 s: the first character goes straight into the shift
// register, the second into THR, and the key of 0.1 s is seen only after the
// third has gone into THR.
TEST(WaveuartSquare, AtOneHertzTheKeyWaitsForTheNextCharacter) {
    LinelabRun run = run_linelab({"sim", "--state", "state.json", "--keys", "0.1s:x", "WAVEUART", "1", "65537"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status("1"));
    nlohmann::json state = run.json("state.json");
    EXPECT_GE(state["time_ns"].get<uint64_t>(), 5'000'000'000u);
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 5'010'000'000u);
    EXPECT_EQ(state["com1"]["lsr"].get<int>() & 0x60, 0);  // THR full, shift register busy
    EXPECT_EQ(state["com1"]["divisor"], 57600);
    EXPECT_EQ(state["keyboard"], nlohmann::json::array({0x2D78}));
}

}  // namespace
