#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bench/vcd_reader.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::to_text;

const char* const kUsage =
    "\n\rProgram transmituje cyklicznie ciag znakow\r\n"
    "Uzycie: TEXTLOOP par1 par2 par3\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - predkosc transmisji 1-115200 [bps]\r\n"
    "par3 - ciag znakow\r\n"
    "Przyklad: TEXTLOOP 1 1200 ala_ma_kota\r\n";

std::string status(const std::string& port, const std::string& speed) {
    return "Trwa transmisja do portu com" + port + "[" + speed + "bps]\r\nNacisnij ESC aby zakonczyc\r\n";
}

std::vector<std::string> textloop(std::vector<std::string> options, std::vector<std::string> args) {
    std::vector<std::string> command{"sim", "--trace", "trace.txt", "--state", "state.json"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("TEXTLOOP");
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

constexpr machine::Time kMillisecond = 1'000'000'000;

class TextloopRefused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(TextloopRefused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = run_linelab(textloop({"--keys", "0.1s:ESC"}, GetParam()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLines, TextloopRefused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1", "1200"},
    std::vector<std::string>{"1", "1200", "ab", "cd"},
    std::vector<std::string>{"3", "1200", "ab"},
    std::vector<std::string>{"a", "1200", "ab"},
    std::vector<std::string>{"1", "0", "ab"},
    std::vector<std::string>{"1", "-1200", "ab"},
    std::vector<std::string>{"1", "115201", "ab"},
    std::vector<std::string>{"1", "12OO", "ab"},
    std::vector<std::string>{"1", "fast", "ab"},
    std::vector<std::string>{"1", "", "ab"}));

struct SpeedCase {
    std::string port, speed;
    uint16_t base;
    const char* dlm;
    const char* dll;
    uint32_t divisor;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.port << " " << c.speed; }

class TextloopSpeed : public testing::TestWithParam<SpeedCase> {};

// ESC waits from the start, so the whole run is the set-up, one character
// and the last MCR write.
TEST_P(TextloopSpeed, ProgramsTheDivisorThenSendsUntilEsc) {
    const SpeedCase& c = GetParam();
    LinelabRun run = run_linelab(textloop({"--keys", "0s:ESC"}, {c.port, c.speed, "xy"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status(c.port, c.speed));

    char lcr[8], dlm[8], dll[8], thr[8], mcr[8], lsr[8];
    std::snprintf(lcr, sizeof lcr, "%03X", c.base + 3);
    std::snprintf(dlm, sizeof dlm, "%03X", c.base + 1);
    std::snprintf(dll, sizeof dll, "%03X", c.base + 0);
    std::snprintf(thr, sizeof thr, "%03X", c.base + 0);
    std::snprintf(mcr, sizeof mcr, "%03X", c.base + 4);
    std::snprintf(lsr, sizeof lsr, "%03X", c.base + 5);
    std::vector<std::string> expected{
        std::string("R ") + lcr + " 00",  std::string("W ") + lcr + " 80",
        std::string("W ") + dlm + " " + c.dlm, std::string("W ") + dll + " " + c.dll,
        std::string("R ") + lcr + " 80",  std::string("W ") + lcr + " 00",
        std::string("W ") + lcr + " 03",  std::string("W ") + mcr + " 03",
        std::string("R ") + lsr + " 60",  std::string("W ") + thr + " 78",
        std::string("W ") + mcr + " 00",
    };
    std::vector<std::string> seen;
    for (const PortAccess& access : run.trace("trace.txt")) seen.push_back(to_text(access));
    EXPECT_EQ(seen, expected);

    nlohmann::json port = run.json("state.json")[c.base == 0x3F8 ? "com1" : "com2"];
    EXPECT_EQ(port["divisor"], c.divisor);
    EXPECT_EQ(port["lcr"], 0x03);
    EXPECT_EQ(port["mcr"], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Table, TextloopSpeed, testing::Values(
    SpeedCase{"1", "2", 0x3F8, "E1", "00", 57600},
    SpeedCase{"1", "300", 0x3F8, "01", "80", 384},
    SpeedCase{"1", "1000", 0x3F8, "00", "73", 115},  // truncated: 1001.74 bit/s
    SpeedCase{"1", "1200", 0x3F8, "00", "60", 96},
    SpeedCase{"1", "115200", 0x3F8, "00", "01", 1},
    // 115200 does not fit the latch: its largest value instead.
    SpeedCase{"1", "1", 0x3F8, "FF", "FF", 65535},
    // Echoed as typed, converted by parse_number.
    SpeedCase{"12", "$4B0", 0x3F8, "00", "60", 96},
    SpeedCase{"2x", "+9600", 0x2F8, "00", "0C", 12}));

// ---- The recorded TxD, decoded by sigrok ---------------------------------------

bool have_sigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

std::string run_command(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
}

struct Decoded {
    std::vector<uint64_t> starts;  // first sample of each byte's annotation
    std::string bytes;
    std::string warnings;
};

// LineLab's VCD has a 1 ns timescale; sigrok makes one sample per unit, so
// `downsample` sets the sample rate to 1 GHz / downsample.
Decoded sigrok_decode(const std::string& vcd, const std::string& line, int baud, int downsample) {
    Decoded decoded;
    std::string base = "sigrok-cli -I vcd:downsample=" + std::to_string(downsample) + " -i " + vcd +
                       " -P uart:tx=" + line + ":baudrate=" + std::to_string(baud);
    int status = -1;
    std::string out = run_command(base + " -A uart=tx-data --protocol-decoder-samplenum 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string text;
    while (std::getline(lines, text)) {
        unsigned long long start, end;
        unsigned byte;
        if (std::sscanf(text.c_str(), "%llu-%llu uart-1: %x", &start, &end, &byte) != 3) {
            ADD_FAILURE() << "unexpected sigrok line: " << text;
            continue;
        }
        decoded.starts.push_back(start);
        decoded.bytes.push_back(static_cast<char>(byte));
    }
    decoded.warnings = run_command(base + " -A uart=tx-warnings 2>&1", &status);
    return decoded;
}

struct PeerCase {
    std::string port, speed, text;
    const char* line;
    int baud;           // what sigrok is told
    double bits_per_s;  // what the divisor makes
    int esc_ms;
    int downsample;
};

void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.port << " " << c.speed << " " << c.text; }

class TextloopPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(TextloopPeer, DecodesTheTextRepeatedWithNoGapAtTheAskedRate) {
    const PeerCase& c = GetParam();
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli not installed";
    LinelabRun run = run_linelab({"sim", "--keys", std::to_string(c.esc_ms) + "ms:ESC", "--record", "t.vcd", "--state",
                                  "s.json", "TEXTLOOP", c.port, c.speed, c.text});
    ASSERT_EQ(run.exit_status, 0) << run.err;

    Decoded decoded = sigrok_decode(run.dir.file_path("t.vcd"), c.line, c.baud, c.downsample);
    EXPECT_EQ(decoded.warnings, "");
    ASSERT_GE(decoded.bytes.size(), 20u);
    std::string repeated;
    while (repeated.size() < decoded.bytes.size()) repeated += c.text;
    EXPECT_EQ(decoded.bytes, repeated.substr(0, decoded.bytes.size()));

    // No gap: every character starts ten bit times after the one before.
    const double samples_per_s = 1e9 / c.downsample;
    const double frame = 10 * samples_per_s / c.bits_per_s;
    for (std::size_t i = 1; i < decoded.starts.size(); ++i)
        ASSERT_NEAR(static_cast<double>(decoded.starts[i] - decoded.starts[i - 1]), frame, 1.0) << "byte " << i;
    double measured = 10 * samples_per_s * static_cast<double>(decoded.starts.size() - 1) /
                      static_cast<double>(decoded.starts.back() - decoded.starts.front());
    EXPECT_NEAR(measured, c.bits_per_s, c.bits_per_s * 1e-4);

    // DTR and RTS come on once before the first start bit and go off once after ESC.
    bench::VcdReader vcd;
    std::string error;
    ASSERT_TRUE(vcd.read(run.dir.file_path("t.vcd"), &error)) << error;
    std::string com = c.port == "1" ? "com1" : "com2";
    const bench::VcdSignal* txd = vcd.find(com + "_txd");
    ASSERT_NE(txd, nullptr);
    ASSERT_FALSE(txd->changes.empty());
    // Finer than sigrok's samples: every TxD edge on the bit grid of the first.
    const double bit_ps = 1e12 / c.bits_per_s;
    for (machine::Time t : txd->changes) {
        double bits = static_cast<double>(t - txd->changes.front()) / bit_ps;
        ASSERT_NEAR((bits - std::round(bits)) * bit_ps, 0.0, 2000.0) << "edge at " << t << " ps";
    }
    for (const char* name : {"_dtr", "_rts"}) {
        const bench::VcdSignal* output = vcd.find(com + name);
        ASSERT_NE(output, nullptr) << name;
        EXPECT_FALSE(output->initial_level) << name;
        ASSERT_EQ(output->changes.size(), 2u) << name;
        EXPECT_LT(output->changes[0], txd->changes.front()) << name;
        EXPECT_GE(output->changes[1], c.esc_ms * kMillisecond) << name;
    }

    nlohmann::json state = run.json("s.json")[com];
    EXPECT_EQ(state["lcr"], 0x03);
    EXPECT_EQ(state["mcr"], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Sigrok, TextloopPeer, testing::Values(
    PeerCase{"1", "1200", "ala_ma_kota", "com1_txd", 1200, 1200.0, 250, 1000},
    // The truncated divisor: sigrok, told 1000, still follows 115200 / 115.
    PeerCase{"2", "1000", "ab", "com2_txd", 1000, 115200.0 / 115, 250, 1000},
    PeerCase{"1", "115200", "Zz~0", "com1_txd", 115200, 115200.0, 5, 100}));

// ---- Keys -------------------------------------------------------------------------

TEST(TextloopKeys, OthersAreDroppedAndEscEndsAfterTheNextCharacter) {
    LinelabRun run = run_linelab(
        textloop({"--record", "t.vcd", "--keys", "50ms:x 100ms:F1 150ms:SPACE 200ms:^C 250ms:ESC"},
                 {"1", "9600", "abc"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status("1", "9600"));
    nlohmann::json state = run.json("state.json");
    EXPECT_TRUE(state["keyboard"].empty());
    // One character takes 10 / 9600 s.
    EXPECT_GE(state["time_ns"].get<uint64_t>(), 250'000'000u);
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 250'000'000u + 1'100'000u);

    bench::VcdReader vcd;
    std::string error;
    ASSERT_TRUE(vcd.read(run.dir.file_path("t.vcd"), &error)) << error;
    const bench::VcdSignal* dtr = vcd.find("com1_dtr");
    ASSERT_NE(dtr, nullptr);
    ASSERT_EQ(dtr->changes.size(), 2u);
    EXPECT_GE(dtr->changes[1], 250 * kMillisecond);
}

// At 2 bit/s a frame takes 5 s. The first character goes straight into the
// shift register and the second into THR, so the ESC of 0.1 s is seen only
// when the third has gone into THR, 5 s in.
TEST(TextloopKeys, AtTwoBitsPerSecondEscWaitsForTheNextCharacter) {
    LinelabRun run = run_linelab(textloop({"--keys", "0.1s:ESC"}, {"1", "2", "ab"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    nlohmann::json state = run.json("state.json");
    EXPECT_GE(state["time_ns"].get<uint64_t>(), 5'000'000'000u);
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 5'010'000'000u);
    EXPECT_EQ(state["com1"]["lsr"].get<int>() & 0x60, 0);  // THR full, shift register busy
    EXPECT_EQ(state["com1"]["mcr"], 0x00);
    EXPECT_TRUE(state["keyboard"].empty());
}

// A command line cannot give an empty text under DOS, but the launcher can:
// nothing to send, and ESC still ends it.
TEST(TextloopKeys, EmptyTextSendsNothingAndStillEndsOnEsc) {
    LinelabRun run = run_linelab(textloop({"--keys", "50ms:ESC"}, {"1", "1200", ""}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    int writes_to_offset_0 = 0;  // DLL, then THR
    for (const PortAccess& access : run.trace("trace.txt"))
        if (access.write && access.port == 0x3F8) ++writes_to_offset_0;
    EXPECT_EQ(writes_to_offset_0, 1);
    EXPECT_EQ(run.json("state.json")["com1"]["mcr"], 0x00);
}

}  // namespace

namespace {

// The recording goes on after the program until the transmitter is idle:
// every character written to THR is on the recorded TxD, which ends at mark.
TEST(TextloopRecording, EndsWithTheTransmitterIdle) {
    for (const char* program : {"TEXTLOOP", "WAVEUART"}) {
        SCOPED_TRACE(program);
        std::vector<std::string> command{"sim", "--record", "lines.vcd", "--trace", "t.txt", "--state", "s.json",
                                         "--sent", "sent.bin", "--keys", "0.1s:ESC", program, "1"};
        // 1200 bit/s either way: WAVEUART's line runs at twice its frequency.
        bool textloop = std::string(program) == "TEXTLOOP";
        command.push_back(textloop ? "1200" : "600");
        if (textloop) command.push_back("ab");
        LinelabRun run = run_linelab(command);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        bench::VcdReader vcd;
        std::string error;
        ASSERT_TRUE(vcd.read(run.dir.file_path("lines.vcd"), &error)) << error;
        const bench::VcdSignal* txd = vcd.find("com1_txd");
        ASSERT_TRUE(txd);
        // Decoded 8N1 at 1200 bit/s: each frame sampled mid-bit from its start bit's fall.
        const double bit = static_cast<double>(machine::kPicosPerSecond) / 1200;
        auto at = [&](machine::Time start, double bits) { return start + static_cast<machine::Time>(bits * bit); };
        std::vector<uint8_t> bytes;
        machine::Time start = txd->next_change(0);
        while (start != machine::kNever) {
            uint8_t byte = 0;
            for (int i = 0; i < 8; ++i)
                if (txd->level(at(start, 1.5 + i))) byte |= static_cast<uint8_t>(1 << i);
            ASSERT_TRUE(txd->level(at(start, 9.5))) << "no stop bit in frame " << bytes.size();
            bytes.push_back(byte);
            machine::Time t = at(start, 9.5);
            do t = txd->next_change(t);
            while (t != machine::kNever && txd->level(t));
            start = t;
        }
        std::vector<uint8_t> sent;  // THR writes: port 0x3F8 with DLAB clear
        bool dlab = false;
        for (const PortAccess& a : run.trace("t.txt")) {
            if (a.write && a.port == 0x3FB) dlab = a.value & 0x80;
            if (a.write && a.port == 0x3F8 && !dlab) sent.push_back(a.value);
        }
        EXPECT_EQ(bytes, sent);
        // --sent reads the same bytes off the line.
        std::string sent_file = run.file("sent.bin");
        EXPECT_EQ(std::vector<uint8_t>(sent_file.begin(), sent_file.end()), sent);
        EXPECT_TRUE(txd->level(vcd.end()));  // back at mark
        EXPECT_GT(txd->changes.back(), run.json("s.json")["time_ns"].get<uint64_t>() * 1000);
    }
}

}  // namespace
