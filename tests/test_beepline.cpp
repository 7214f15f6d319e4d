#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_linelab.h"

namespace {

using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;

const char* const kUsage =
    "\n\rProgram odtwarza stan linii CTS lub DSR na glosniczek\r\n"
    "Uzycie: BEEPLINE par1 par2\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" rejestrowanie linii DSR, \"C\" to samo ale na CTS\r\n"
    "Przyklad: BEEPLINE 1 D\r\n";

const char* const kRunning = "Nacisnij ESC aby zakonczyc\r\n";

std::vector<std::string> beepline(std::vector<std::string> options, std::vector<std::string> args) {
    std::vector<std::string> command{"sim", "--trace", "trace.txt", "--state", "state.json"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("BEEPLINE");
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

bool is_uart(uint16_t port) {
    return (port >= 0x3F8 && port <= 0x3FF) || (port >= 0x2F8 && port <= 0x2FF);
}

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = run_linelab(beepline({"--keys", "0.1s:ESC"}, GetParam()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
    EXPECT_EQ(run.json("state.json")["port61"], 0);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1"},
    std::vector<std::string>{"1", "D", "x"},
    std::vector<std::string>{"3", "D"},
    std::vector<std::string>{"0", "D"},
    std::vector<std::string>{"a", "D"},
    std::vector<std::string>{"", "D"},
    std::vector<std::string>{"1", "R"},
    std::vector<std::string>{"1", "x"},
    std::vector<std::string>{"1", ""}));

struct AcceptedCase {
    std::vector<std::string> args;
    const char* line;
    uint16_t msr_port;
    uint8_t speaker_bit;  // inverse of the line that was watched
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
    for (const std::string& arg : c.args) *os << '"' << arg << "\" ";
    *os << c.line;
}

class Accepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(Accepted, WatchesTheChosenLineOfTheChosenPort) {
    const AcceptedCase& c = GetParam();
    LinelabRun run = run_linelab(beepline({"--line", c.line, "--keys", "0.1s:ESC"}, c.args));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kRunning);

    std::vector<PortAccess> trace = run.trace("trace.txt");
    EXPECT_GT(accesses_to(trace, c.msr_port, Access::read).size(), 100u);
    for (const PortAccess& access : trace) {
        if (is_uart(access.port)) {
            EXPECT_FALSE(access.write) << "a UART register written";
            EXPECT_EQ(access.port, c.msr_port);
        }
    }
    nlohmann::json state = run.json("state.json");
    EXPECT_EQ(state["port61"].get<int>() & 0x02, c.speaker_bit);
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_EQ(state["com2"]["mcr"], 0);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, Accepted, testing::Values(
    AcceptedCase{{"12", "D"}, "dsr=high", 0x3FE, 0x00},
    AcceptedCase{{"2x", "d"}, "dsr=high", 0x2FE, 0x00},
    AcceptedCase{{"1", "c"}, "cts=high", 0x3FE, 0x00},
    AcceptedCase{{"1", "C"}, "dsr=high", 0x3FE, 0x02},     // C is CTS, not DSR
    AcceptedCase{{"2", "D"}, "com1.dsr=high", 0x2FE, 0x02},  // COM2's own DSR
    AcceptedCase{{"1", "D"}, "dsr=low", 0x3FE, 0x02}));

// 16-bit samples of a PCM WAV file.
std::vector<int16_t> wav_samples(const std::string& file) {
    std::vector<int16_t> samples;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        uint32_t size;
        std::memcpy(&size, file.data() + at + 4, 4);
        if (file.compare(at, 4, "data") == 0) {
            samples.resize(std::min<std::size_t>(size, file.size() - at - 8) / 2);
            std::memcpy(samples.data(), file.data() + at + 8, samples.size() * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

TEST(Monitor, SquareOnDsrIsHeardInverted) {
    LinelabRun run = run_linelab(beepline(
        {"--line", "dsr=square:1000", "--keys", "2s:ESC", "--speaker", "out.wav"}, {"1", "D"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kRunning);

    // Every pass: one MSR read, then one read-modify-write of port 0x61
    // holding the inverse of what was read; nothing else touches a port.
    std::vector<PortAccess> trace = run.trace("trace.txt");
    ASSERT_EQ(trace.size() % 3, 0u);
    ASSERT_GT(trace.size(), 30000u);
    int changes = 0;
    uint8_t last_bit = 0;
    for (std::size_t i = 0; i + 2 < trace.size(); i += 3) {
        const PortAccess& msr = trace[i];
        const PortAccess& in61 = trace[i + 1];
        const PortAccess& out61 = trace[i + 2];
        ASSERT_TRUE(!msr.write && msr.port == 0x3FE) << "pass " << i / 3;
        ASSERT_TRUE(!in61.write && in61.port == 0x61) << "pass " << i / 3;
        ASSERT_TRUE(out61.write && out61.port == 0x61) << "pass " << i / 3;
        uint8_t expected_bit = (msr.value & 0x20) ? 0x00 : 0x02;
        ASSERT_EQ(out61.value & 0x02, expected_bit) << "pass " << i / 3;
        ASSERT_EQ(out61.value & ~0x02, in61.value & ~0x02) << "other bits kept, pass " << i / 3;
        if (i > 0 && expected_bit != last_bit) ++changes;
        last_bit = expected_bit;
    }
    // 2000 edges a second; the loop starts after its console line, about 1 ms in.
    EXPECT_NEAR(changes, 4000, 4);
    // After ESC the speaker bit still holds the inverse of the last sample.
    EXPECT_EQ(run.json("state.json")["port61"].get<int>() & 0x02, last_bit);

    // The square has just risen at 0: DSR is high in the first half of each
    // millisecond, so the speaker is low there and high in the second half.
    std::vector<int16_t> samples = wav_samples(run.file("out.wav"));
    ASSERT_GE(samples.size(), 88200u);
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 4000, 4);
    for (int ms = 10; ms < 1990; ++ms) {
        std::size_t first_half = static_cast<std::size_t>((ms + 0.25) * 44.1);
        std::size_t second_half = static_cast<std::size_t>((ms + 0.75) * 44.1);
        ASSERT_LT(samples[first_half], 0) << "at " << ms << ".25 ms";
        ASSERT_GT(samples[second_half], 0) << "at " << ms << ".75 ms";
    }
}

TEST(Monitor, OtherKeysAreConsumedAndIgnored) {
    // A Ctrl-Break is flagged by the BIOS for DOS's next break check, and a
    // Ctrl-C is only a key to the BIOS poll: the loop makes no DOS call, so
    // neither ends BEEPLINE. ESC at 1 s does.
    LinelabRun run = run_linelab(beepline(
        {"--line", "dsr=high", "--keys", "0.2s:x 0.4s:^C 0.5s:^BREAK 0.6s:F1 0.8s:SPACE 1s:ESC"},
        {"1", "D"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kRunning);
    nlohmann::json state = run.json("state.json");
    EXPECT_TRUE(state["keyboard"].empty());
    EXPECT_GE(state["time_ns"].get<uint64_t>(), 1'000'000'000u);
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 1'001'000'000u);
    EXPECT_EQ(state["port61"].get<int>() & 0x02, 0);
    EXPECT_EQ(state["vectors"], nlohmann::json::object());
}

}  // namespace
