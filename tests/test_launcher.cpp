// The launcher as a user meets it: its errors, its time limit, its options
// before PROGRAM and the program's own arguments after it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::run_linelab;

struct LauncherError {
    std::vector<std::string> args;
    const char* message_part;
};

class LauncherErrors : public testing::TestWithParam<LauncherError> {};

TEST_P(LauncherErrors, OneLineOnStandardErrorAndStatus2BeforeTheProgramStarts) {
    std::vector<std::string> args = {"sim", "--no-realtime"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    auto run = run_linelab(args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");  // the program never ran
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(GetParam().message_part), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherErrors,
    testing::Values(LauncherError{{"NOSUCH", "1"}, "unknown program 'NOSUCH'"},
                    LauncherError{{}, "needs a PROGRAM"},
                    LauncherError{{"--frobnicate", "BEEPLINE", "1", "D"}, "frobnicate"},
                    LauncherError{{"--line", "dsr=square:abc", "BEEPLINE", "1", "D"}, "square:abc"},
                    LauncherError{{"--line", "xyz=high", "BEEPLINE", "1", "D"}, "xyz"},
                    LauncherError{{"--wire", "dtr:nowhere", "BEEPLINE", "1", "D"}, "nowhere"},
                    LauncherError{{"--keys", "1s:NOKEY", "BEEPLINE", "1", "D"}, "NOKEY"},
                    LauncherError{{"--until", "soon", "BEEPLINE", "1", "D"}, "--until"},
                    LauncherError{{"--time-of-day", "25:00:00", "BEEPLINE", "1", "D"}, "--time-of-day"},
                    LauncherError{{"--profile", "z80", "BEEPLINE", "1", "D"}, "--profile: unknown profile 'z80'"},
                    // A bad value with a line break or an escape shows them escaped, on one line.
                    LauncherError{{"--until", "1\ns", "BEEPLINE", "1", "D"}, "--until takes a time such as 2s or 250ms: '1\\ns'"},
                    LauncherError{{"--line", "dsr=squ\x1b[2Jare", "BEEPLINE", "1", "D"}, "squ\\x1B[2Jare"},
                    LauncherError{{"--time-of-day", "1:2:3", "BEEPLINE", "1", "D"}, "--time-of-day takes HH:MM:SS"},
                    LauncherError{{"--time-of-day", "12:00:00x", "BEEPLINE", "1", "D"}, "--time-of-day takes HH:MM:SS"},
                    LauncherError{{"--time-of-day", "12:00:0", "BEEPLINE", "1", "D"}, "--time-of-day takes HH:MM:SS"},
                    // The drive must be a folder; two outputs may not share one file.
                    LauncherError{{"--drive", "/nonexistent", "BITGRAB", "1", "D"}, "--drive '/nonexistent' is not a folder"},
                    LauncherError{{"--record", "same.vcd", "--trace", "same.vcd", "BEEPLINE", "1", "D"},
                                  "--record and --trace name the same file"},
                    LauncherError{{"--state", "x.vcd", "--record", "./x.vcd", "BEEPLINE", "1", "D"},
                                  "--record and --state name the same file"},
                    LauncherError{{"--screen", "a.png", "--screen-at", "1s=a.png", "DUOTRACE", "1"},
                                  "--screen and --screen-at name the same file"},
                    LauncherError{{"--state", "/nonexistent/dir/s.json", "BEEPLINE", "1", "D"}, "--state: cannot write /nonexistent/dir/s.json: No such file or directory"},
                    LauncherError{{"--trace", "/nonexistent/dir/t.txt", "BEEPLINE", "1", "D"}, "--trace: cannot write /nonexistent/dir/t.txt: No such file or directory"},
                    LauncherError{{"--record", "/nonexistent/r.vcd", "BEEPLINE", "1", "D"}, "--record: "},
                    LauncherError{{"--screen-at", "1s=/nonexistent/a.png", "DUOTRACE", "1"}, "--screen-at: "}));

TEST(Launcher, UntilEndsTheRunWithStatus124AndANote) {
    auto run = run_linelab({"sim", "--no-realtime", "--until", "250ms", "--state", "s.json", "BEEPLINE", "1", "D"});
    EXPECT_EQ(run.exit_status, 124);
    EXPECT_NE(run.err.find("time limit"), std::string::npos) << run.err;
    // The recorders still write what the machine was at that moment: the
    // first platform call at or after the limit.
    uint64_t end = run.json("s.json")["time_ns"];
    EXPECT_GE(end, 250000000u);
    EXPECT_LT(end, 250010000u);
}

TEST(Launcher, OptionsRepeatAndProgramArgumentsPassUntouched) {
    // Two --line options and a wire before PROGRAM; "-x" after it is the program's.
    auto run = run_linelab({"sim", "--no-realtime", "--line", "dsr=high", "--line", "cts=low", "--wire",
                            "dtr:dcd", "--keys", "10ms:ESC", "beepline", "1", "D", "-x"});
    EXPECT_EQ(run.exit_status, 0);  // three arguments: BEEPLINE's own usage screen
    EXPECT_NE(run.out.find("Uzycie: BEEPLINE par1 par2"), std::string::npos);
}

// What the launcher itself prints, to a device that takes nothing: one line
// of why and a failure; the same to one that takes it all: status 0.
TEST(Launcher, AFailedWriteToStandardOutputIsSeen) {
    auto made = run_linelab({"sim", "--no-realtime", "--keys", "100ms:ESC", "--record", "w.vcd", "WAVETICK", "1", "R", "1200"});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    const std::vector<std::vector<std::string>> lines = {
        {"list"}, {"--version"}, {"--help"}, {"sim", "--help"}, {"measure", made.dir.file_path("w.vcd"), "com1_rts"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        for (const char* device : {"/dev/full", "/dev/null"}) {
            int out = open(device, O_WRONLY | O_CLOEXEC);
            ASSERT_GE(out, 0);
            linelab_test::Child::Setup setup;
            setup.stdout_fd = out;
            linelab_test::Child run(linelab_test::Child::linelab(args), setup);
            int status = run.wait();
            close(out);
            bool full = std::string(device) == "/dev/full";
            EXPECT_EQ(status, full ? 2 : 0) << device;
            EXPECT_EQ(run.err, full ? "linelab: cannot write standard output: No space left on device\n" : "");
        }
    }
}

TEST(Launcher, ListNamesEveryInstrumentOnALine) {
    auto run = run_linelab({"list"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find("BEEPLINE "), std::string::npos);
    for (size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LT(end - start, 100u);
}

}  // namespace

namespace {

// The notes on standard error come where they apply: the run-until-Ctrl-C
// note only for a run that goes on with nothing to end it, the audio notice
// only when the speaker moves.
TEST(LauncherNotes, OnlyWhereTheyApply) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* note;  // a line of standard error, or nullptr: nothing there
    };
    const Case cases[] = {
        {{"sim", "--no-realtime", "TEXTLOOP"}, 0, nullptr},                  // a usage screen
        {{"sim", "--no-realtime", "BITFEED", "1", "D", "none.bin"}, 1, nullptr},  // ends by itself
        {{"sim", "--no-realtime", "--until", "3s", "BEEPLINE", "1", "D"}, 124, "linelab: the run reached its time limit"},
        {{"sim", "--realtime", "--keys", "200ms:ESC", "WAVETICK", "1", "D", "100"}, 0, nullptr},  // a silent speaker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto run = run_linelab(c.args);
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        EXPECT_EQ(run.err, c.note ? std::string(c.note) + "\n" : "");
    }
}

}  // namespace
