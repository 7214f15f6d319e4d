// The same command line gives the same bytes, every time: console, trace,
// recorded lines, speaker and final state.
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

}  // namespace
