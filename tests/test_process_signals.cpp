// linelab safe from its first instruction: closed standard streams, a
// standard output that breaks or stops taking bytes, and signals at every
// moment of the start-up. Whatever happens, each output is whole or absent,
// no temporary is left, and linelab says at most one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"
#include "tests/support/whole_outputs.h"

namespace {

using linelab_test::Child;
using linelab_test::TestDir;

const std::vector<std::string> kOutputs = {"--record", "r.vcd",  "--trace",       "t.txt", "--speaker", "s.wav",
                                           "--state",  "s.json", "--screen",      "p.png", "--text-screen", "x.txt",
                                           "--sent",   "c.bin",  "--screen-at", "1ms=q.png"};

std::vector<std::string> with_every_output(std::vector<std::string> head, const std::vector<std::string>& program) {
    head.insert(head.end(), kOutputs.begin(), kOutputs.end());
    head.insert(head.end(), program.begin(), program.end());
    return head;
}

std::string whole_or_absent(const TestDir& dir) { return linelab_test::not_whole(dir.path()); }

// linelab's own lines on standard error.
std::vector<std::string> notes(const std::string& err) { return linelab_test::lines_containing(err, "linelab:"); }

struct ClosedStream {
    const char* name;
    const char* redirect;  // in the shell, after linelab
};

class ClosedStreams : public testing::TestWithParam<ClosedStream> {};

// A closed stream is /dev/null for linelab: neither the console's bytes nor
// a note land in an output that took its number.
TEST_P(ClosedStreams, LandInNoOutput) {
    TestDir dir;
    std::string command = "exec '" + std::string(LINELAB_BINARY) + "' sim --no-realtime --until 300ms";
    for (const std::string& a : kOutputs) command += " '" + a + "'";
    command += " PERIODHZ 1 D " + std::string(GetParam().redirect);
    Child::Setup setup;
    setup.folder = dir.path();
    Child run({"/bin/sh", "-c", command}, setup);
    EXPECT_EQ(run.wait(), 124) << run.err;
    EXPECT_EQ(whole_or_absent(dir), "");
    for (const char* name : {"r.vcd", "t.txt", "s.json", "c.bin"}) {
        std::string bytes = dir.read_file(name);
        EXPECT_EQ(bytes.find("Trwa pomiar"), std::string::npos) << name;
        EXPECT_EQ(bytes.find("linelab:"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreams,
                         testing::Values(ClosedStream{"stdin", "<&-"}, ClosedStream{"stdout", ">&-"},
                                         ClosedStream{"stderr", "2>&-"}, ClosedStream{"all", "<&- >&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output into a pipe whose reader takes 20 bytes and goes: the run
// ends as a signal would end it, with SIGPIPE's status and one line - also
// when linelab was started with SIGPIPE ignored, and on a real port.
TEST(BrokenStdout, EndsTheRunWithEveryOutputWhole) {
    struct Case {
        const char* name;
        bool host;
        bool pipe_signal_ignored;
    };
    for (Case c : {Case{"sim", false, false}, Case{"sim, SIGPIPE ignored", false, true}, Case{"run", true, false}}) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        linelab_test::Pty com1(true), com2(true);
        std::vector<std::string> args =
            c.host ? std::vector<std::string>{"run", "--silent", "--com1", com1.name, "--com2", com2.name, "--record",
                                              "r.vcd", "--trace", "t.txt", "--state", "s.json", "THERMO", "1"}
                   : with_every_output({"sim", "--no-realtime", "--keys", "900s:ESC"}, {"PERIODHZ", "1", "D"});
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);  // the read end is the test's alone
        Child::Setup setup;
        setup.folder = dir.path();
        setup.stdout_fd = out[1];
        std::vector<std::string> argv = Child::linelab(args);
        if (c.pipe_signal_ignored) {
            std::string command = "trap '' PIPE; exec";
            for (const std::string& a : argv) command += " '" + a + "'";
            argv = {"/bin/sh", "-c", command};
        }
        Child run(argv, setup);
        close(out[1]);
        char first[20];
        std::size_t got = 0;
        while (got < sizeof first) {
            ssize_t n = read(out[0], first + got, sizeof first - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        close(out[0]);
        EXPECT_EQ(run.wait(), 128 + SIGPIPE) << run.err;
        // (A pty has no modem lines: `run` says so first.)
        EXPECT_EQ(linelab_test::lines_containing(run.err, "ended"),
                  std::vector<std::string>{"linelab: a broken pipe (SIGPIPE) ended the run"});
        EXPECT_EQ(whole_or_absent(dir), "");
        nlohmann::json end = nlohmann::json::parse(dir.read_file("s.json"), nullptr, false);
        ASSERT_FALSE(end.is_discarded());
        // Given back through the break path, as THERMO and PERIODHZ leave it.
        EXPECT_TRUE(end["vectors"].empty()) << end.dump();
        EXPECT_EQ(end["com1"]["ier"], 0);
        EXPECT_EQ(end["com1"]["mcr"], c.host ? 2 : 0);
    }
}

// Standard output into a pipe nobody reads: the console waits for room, and
// one SIGTERM ends the run all the same, without waiting for a reader.
TEST(FullStdout, OneSignalEndsTheRun) {
    TestDir dir;
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);  // the read end is the test's alone
    Child::Setup setup;
    setup.folder = dir.path();
    setup.stdout_fd = out[1];
    Child run(Child::linelab(with_every_output({"sim", "--no-realtime", "--keys", "900s:ESC"}, {"BITGRAB", "1", "D"})),
              setup);
    close(out[1]);
    // BITGRAB's percentage fills the pipe (64 KiB, less what its small
    // writes leave of each page) within a moment.
    int queued = 0;
    for (int i = 0; i < 200 && queued < 60000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ioctl(out[0], FIONREAD, &queued);
    }
    ASSERT_GE(queued, 60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(run.ended()) << run.err;
    run.signal(SIGTERM);
    int status = run.wait(std::chrono::seconds(3));
    close(out[0]);
    EXPECT_EQ(status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(notes(run.err), std::vector<std::string>{"linelab: SIGTERM ended the run"});
    EXPECT_EQ(whole_or_absent(dir), "");
    EXPECT_TRUE(dir.has_file("s.json"));
}

// Signals from the first instruction on (0 to 20 ms after the start, while
// linelab loads, reads its options, opens its outputs, starts the machine):
// the status is the signal's, every output whole or absent, no temporary,
// at most the one line. The benchmark (bench_fault_matrix) sweeps more.
TEST(StartupSignals, LeaveEveryOutputWholeOrAbsent) {
    std::mt19937 random(29);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        for (int i = 0; i < 30; ++i) {
            int delay = delay_us(random);
            SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(delay) + " µs");
            TestDir dir;
            Child::Setup setup;
            setup.folder = dir.path();
            Child run(Child::linelab(with_every_output({"sim", "--no-realtime", "--until", "1000s"}, {"WAVETICK", "1", "D", "500"})),
                      setup);
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            run.signal(sig);
            int status = run.wait(std::chrono::seconds(10));
            EXPECT_EQ(status, 128 + sig) << run.err;
            std::vector<std::string> said = notes(run.err);
            EXPECT_LE(said.size(), 1u) << run.err;
            if (!said.empty()) {
                EXPECT_EQ(said[0], "linelab: SIG" + std::string(sigabbrev_np(sig)) + " ended the run");
            }
            EXPECT_EQ(whole_or_absent(dir), "");
        }
    }
}

// SIGXFSZ, before any output is open: a write past `ulimit -f` is the DOS
// write's failure, as BITGRAB reports it.
TEST(FileSizeLimit, IsTheProgramsWriteFailure) {
    TestDir dir;
    linelab_test::LinelabChild run({"sim", "--keys", "2s:ESC 2.1s:'g.bin' 2.1s:ENTER", "BITGRAB", "1", "D"}, dir.path(),
                                   -1, 1024);
    EXPECT_EQ(run.wait(), 101) << run.err;
    EXPECT_NE(run.out.find("Blad wejscia-wyjscia nr 101"), std::string::npos);
}

}  // namespace
