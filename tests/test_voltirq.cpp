// VOLTIRQ as a user sees it: the rates it takes, the readings its handler
// assembles from the transmitter's clock, and the machine it gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bench/tlc549.h"
#include "platform/bench/vcd_reader.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using linelab_test::to_text;

const std::string kUsage =
    "\r\n"
    "VOLTIRQ par1 [par2]\r\n"
    "Odczyt napiecia z przetwornika TLC549, impulsy zegarowe sa generowane\r\n"
    "przez nadajnik UART - wysylanie znaku \"U\"\r\n"
    "par1 - numer portu\r\n"
    "par2 - czestotliwosc probkowania\r\n"
    "Dopuszczalne wartosci czestotliwosci probkowania:\r\n"
    "1,2,4,5,8,10,16,20,25,32,40,50,64,80,100,128,160,200,256,320,400,640,800,1280,1600,3200,6400,"
    "\b.\r\n";

const std::string kHeader =
    "\n\rPomiar napiecia\r\nNacisnij dowolny klawisz aby zakonczyc\r\nMierzone napiecie [V]=";

LinelabRun voltirq(std::vector<std::string> options, std::vector<std::string> args) {
    std::vector<std::string> command{"sim", "--trace", "trace.txt", "--state", "state.json"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("VOLTIRQ");
    command.insert(command.end(), args.begin(), args.end());
    return run_linelab(command);
}

// The readings after the header: "V.VVs\b\b\b\b\b" each; fails on anything else.
std::vector<std::string> readings(const std::string& out) {
    std::vector<std::string> shown;
    if (out.compare(0, kHeader.size(), kHeader) != 0) {
        ADD_FAILURE() << "no header: " << testing::PrintToString(out);
        return shown;
    }
    for (std::size_t at = kHeader.size(); at < out.size(); at += 10) {
        std::string item = out.substr(at, 10);
        if (item.size() != 10 || item.substr(5) != "\b\b\b\b\b" || item[1] != '.') {
            ADD_FAILURE() << "not a reading: " << testing::PrintToString(item);
            break;
        }
        shown.push_back(item.substr(0, 5));
    }
    return shown;
}

TEST(Voltirq, RefusedCommandLinesShowTheUsageAndTouchNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"3"}, {"x"}, {"1", "3"}, {"1", "6401"}, {"1", "0"}, {"1", "x"}, {"1", "65536"}, {"1", "-100"},
    };
    for (const auto& args : cases) {
        LinelabRun run = voltirq({"--keys", "0.1s:x"}, args);
        EXPECT_EQ(run.exit_status, 0) << testing::PrintToString(args);
        EXPECT_EQ(run.out, kUsage) << testing::PrintToString(args);
        EXPECT_TRUE(run.trace("trace.txt").empty()) << testing::PrintToString(args);
    }
}

TEST(Voltirq, TheRateGivesTheDivisor) {
    struct Case {
        std::vector<std::string> args;
        uint16_t port;
        int divisor;
        const char* dlm;
        const char* dll;
    };
    const Case cases[] = {
        {{"1"}, 0x3F8, 523, "02", "0B"},
        {{"1", "1", "9"}, 0x3F8, 523, "02", "0B"},  // par2 is looked at only as the second of two
        {{"2", "6400"}, 0x2F8, 1, "00", "01"},
        {{"2", "25"}, 0x2F8, 256, "01", "00"},
        {{"1", "71936"}, 0x3F8, 1, "00", "01"},  // the low 16 bits are 6400
        {{"1", "100"}, 0x3F8, 64, "00", "40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        LinelabRun run = voltirq({"--keys", "0.2s:x"}, c.args);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        nlohmann::json state = run.json("state.json");
        const char* com = c.port == 0x3F8 ? "com1" : "com2";
        EXPECT_EQ(state[com]["divisor"], c.divisor);
        auto trace = run.trace("trace.txt");
        auto dlm = accesses_to(trace, c.port + 1, Access::write);
        auto dll = accesses_to(trace, c.port, Access::write);
        ASSERT_FALSE(dlm.empty());
        ASSERT_FALSE(dll.empty());
        EXPECT_EQ(to_text(dlm.front()).substr(6), c.dlm);
        EXPECT_EQ(to_text(dll.front()).substr(6), c.dll);
    }
}

// With CTS always set every bit reads 1; the spinner turns one step a reading.
TEST(Voltirq, CtsAlwaysSetReads247WithTheSpinnerTurning) {
    LinelabRun run = voltirq({"--bare", "--line", "cts=high", "--wire", "txd:dcd:inv", "--keys", "1s:x"}, {"1", "10"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> shown = readings(run.out);
    ASSERT_GE(shown.size(), 4u);
    const char spinner[] = {'/', '|', '\\'};
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], std::string("2.47") + spinner[i % 3]) << i;
}

// r readings a second of machine time: nine clock periods each, the first
// after the deselect that starts the count. A steady CTS raises no
// interrupts of its own.
TEST(Voltirq, RateReadingsASecond) {
    for (int rate : {1, 10, 100, 400}) {
        SCOPED_TRACE(rate);
        LinelabRun run = voltirq({"--bare", "--line", "cts=low", "--wire", "txd:dcd:inv", "--keys", "2s:x"},
                                 {"1", std::to_string(rate)});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        double count = static_cast<double>(readings(run.out).size());
        EXPECT_NEAR(count, 2.0 * rate, 1.0 + 0.005 * rate);
    }
}

// A step is a rising edge of DCD: interrupts that find DCD set but not
// changed - CTS moving while the clock is high, as a square on CTS does, or
// the converter's DATA OUT dropping at the deselect - take no step, so a
// reading stays nine clock periods.
TEST(Voltirq, OnlyARisingClockEdgeSteps) {
    struct Case {
        const char* what;
        std::vector<std::string> bench;
        const char* reading;  // every reading shown, "" for any
    };
    const Case cases[] = {
        {"a 3 kHz square on CTS", {"--bare", "--line", "cts=square:3000", "--wire", "txd:dcd:inv"}, ""},
        {"the converter at full scale", {"--adc", "volts:2.4727"}, "2.47"},
        {"the converter at 1.5 V (code 154)", {"--adc", "volts:1.5"}, "1.49"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> options = c.bench;
        options.insert(options.end(), {"--keys", "2s:x"});
        LinelabRun run = voltirq(options, {"1", "100"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        std::vector<std::string> shown = readings(run.out);
        EXPECT_NEAR(static_cast<double>(shown.size()), 200.0, 2.0);
        if (*c.reading) {
            for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i].substr(0, 4), c.reading) << i;
        }
    }
}

TEST(Voltirq, KeyGivesTheMachineBackAndStaysInTheBuffer) {
    LinelabRun run = voltirq({"--keys", "0.5s:x"}, {"2", "50"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    nlohmann::json state = run.json("state.json");
    EXPECT_EQ(state["com2"]["ier"], 0);
    EXPECT_EQ(state["com2"]["mcr"], 0);
    EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x08, 0x08);
    EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
    EXPECT_EQ(state["keyboard"], nlohmann::json::array({0x2D78}));
    EXPECT_TRUE(state["interrupts_enabled"].get<bool>());
    // The tear-down, in order, with interrupts off: IER, MCR, the mask bit.
    auto trace = run.trace("trace.txt");
    std::vector<std::string> tail;
    for (auto it = trace.end() - 4; it != trace.end(); ++it) tail.push_back(to_text(*it));
    EXPECT_EQ(tail, (std::vector<std::string>{"W 2F9 00", "W 2FC 00", "R 21 B0", "W 21 B8"}));
}

// On the converter: each reading shown is one the chip held, within a code
// (the display's 0.01 V is about one code).
TEST(Voltirq, ReadingsFollowASineWithinOneCode) {
    LinelabRun run = voltirq({"--adc", "sine:2:1.24:1.2", "--record", "lines.vcd", "--keys", "1s:x"}, {"1", "64"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> shown = readings(run.out);
    bench::VcdReader vcd;
    std::string error;
    ASSERT_TRUE(vcd.read(run.dir.file_path("lines.vcd"), &error)) << error;
    const bench::VcdReal* input = vcd.find_real("com1_adc_in");
    ASSERT_TRUE(input);
    std::vector<int> held;  // the codes of the inputs the chip held, in order
    for (const auto& [at, volts] : input->values) held.push_back(bench::Tlc549::code_for(volts));
    ASSERT_GE(shown.size(), 50u);
    ASSERT_GE(held.size(), shown.size());
    // Reading k shows the conversion held at the end of the cycle before it;
    // the first cycles, from before the first deselect, set where the count starts.
    int best = static_cast<int>(shown.size());
    for (std::size_t offset = 0; offset < 3; ++offset) {
        int misses = 0;
        for (std::size_t k = 0; k < shown.size() && k + offset < held.size(); ++k) {
            int code = static_cast<int>(std::lround(std::atof(shown[k].c_str()) * 256 / 2.48));
            if (std::abs(code - held[k + offset]) > 1) ++misses;
        }
        best = std::min(best, misses);
    }
    EXPECT_EQ(best, 0);
}

}  // namespace
