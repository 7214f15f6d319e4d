// The same command line gives the same bytes, every time: console, trace,
// recorded lines, speaker and final state. And a trace only watches: with
// it every access takes the full path, without it the quick paths answer
// most, and every other output is the same byte for byte.
#include <gtest/gtest.h>

#include "tests/support/run_linelab.h"

namespace {

using linelab_test::run_linelab;

struct Case {
    const char* name;
    std::vector<std::string> args;  // between the recorders and PROGRAM ARGS
};

class SameBytes : public testing::TestWithParam<Case> {};

TEST_P(SameBytes, TwoRunsGiveIdenticalFiles) {
    std::vector<std::string> args = {"sim", "--no-realtime", "--trace", "t.txt", "--record", "r.vcd",
                                     "--speaker", "s.wav", "--state", "s.json", "--text-screen", "screen.txt"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    auto first = run_linelab(args);
    auto second = run_linelab(args);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    ASSERT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(first.out, second.out);
    for (const char* file : {"t.txt", "r.vcd", "s.wav", "s.json", "screen.txt"}) {
        SCOPED_TRACE(file);
        std::string a = first.file(file);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == second.file(file));  // not EXPECT_EQ: a mismatch would print megabytes
    }
}

INSTANTIATE_TEST_SUITE_P(Instruments, SameBytes,
                         testing::Values(Case{"BEEPLINE", {"--line", "dsr=square:1000", "--keys", "0.3s:x 0.5s:ESC",
                                                           "BEEPLINE", "1", "D"}}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class TraceOnlyWatches : public testing::TestWithParam<Case> {};

TEST_P(TraceOnlyWatches, SameOutputsWithAndWithoutTheTrace) {
    std::vector<std::string> quiet = {"sim", "--no-realtime", "--record", "r.vcd", "--speaker", "s.wav",
                                      "--state", "s.json", "--text-screen", "screen.txt"};
    std::vector<std::string> traced = quiet;
    traced.insert(traced.begin() + 2, {"--trace", "t.txt"});
    quiet.insert(quiet.end(), GetParam().args.begin(), GetParam().args.end());
    traced.insert(traced.end(), GetParam().args.begin(), GetParam().args.end());
    auto without = run_linelab(quiet);
    auto with = run_linelab(traced);
    ASSERT_EQ(without.exit_status, with.exit_status) << without.err << with.err;
    EXPECT_EQ(without.out, with.out);
    EXPECT_FALSE(with.file("t.txt").empty());
    for (const char* file : {"r.vcd", "s.wav", "s.json", "screen.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(without.file(file) == with.file(file));
    }
}

// Polls of a line between its edges, of LSR while a frame goes out, of MSR
// in loop-back and with the modem-status interrupt armed.
INSTANTIATE_TEST_SUITE_P(
    Instruments, TraceOnlyWatches,
    testing::Values(
        Case{"BEEPLINE", {"--line", "dsr=square:1000", "--keys", "0.4s:ESC", "BEEPLINE", "1", "D"}},
        Case{"PERIODHZ", {"--line", "cts=square:3000", "--keys", "0.6s:ESC", "PERIODHZ", "1", "C", "7"}},
        Case{"GATEHZ_xt", {"--profile", "xt", "--keys", "1.2s:ESC", "GATEHZ", "1", "D"}},
        Case{"TEXTLOOP", {"--keys", "0.2s:ESC", "TEXTLOOP", "2", "115200", "ala_ma_kota"}},
        Case{"WAVEUART", {"--profile", "pentium", "--keys", "0.2s:x", "WAVEUART", "1", "57600"}},
        Case{"EVENTHZ", {"--line", "dsr=square:20000", "--keys", "0.3s:x", "EVENTHZ", "1", "D"}},
        Case{"VOLTIRQ", {"--adc", "sine:5:1.2:1", "--keys", "0.3s:x", "VOLTIRQ", "1"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
