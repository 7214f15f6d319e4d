// A paced run under a shell's job control, on a pseudo-terminal: started
// with `&` it stops on the terminal (SIGTTOU) as any full-screen program
// does; a signal then ends it as promptly as one never stopped, with the
// terminal as it was and status 143.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::TestDir;

// What every script shares: the terminal's settings before, a wait for a
// state of the run (T stopped, gone once it has ended), its start in the
// background, the moment of the signal, and the report
// the test reads: status, milliseconds from the signal, the terminal after.
constexpr char kHelpers[] = R"sh(set -m
before=$(stty -g)
state() { sed -n 's/^State:\t\(.\).*/\1/p' /proc/$1/status 2>/dev/null; }
await() {
  for i in $(seq 200); do
    case "$2:$(state $1)" in T:T|gone:|gone:Z) return ;; esac
    sleep 0.02
  done
  echo "never $2"
}
start() { "$LINELAB" $ARGS & pid=$!; }
signalled() { t0=$(date +%s%N); }
report() { echo "status=$1 ms=$(( ($(date +%s%N) - t0) / 1000000 ))"; [ "$(stty -g)" = "$before" ] && echo "terminal as before"; }
)sh";

struct JobCase {
    const char* name;
    std::vector<std::string> run;  // linelab's arguments; COM1 stands for the test's pty
    const char* script;            // after the helpers; start puts the run in the background
    const char* also = "";         // on the screen besides the report
};

// The script under bash on a pseudo-terminal of its own (its controlling
// terminal, so that job control applies); what it printed.
std::string under_job_control(const TestDir& dir, const std::string& args, const std::string& script) {
    linelab_test::Child::Setup setup;
    setup.folder = dir.path();
    setup.on_terminal = true;
    setup.env = {std::string("LINELAB=") + LINELAB_BINARY, "ARGS=" + args};
    linelab_test::Child shell({"/bin/bash", "--norc", "--noprofile", "-c", std::string(kHelpers) + script}, setup);
    shell.wait(std::chrono::seconds(30));
    return shell.out;
}

TEST(JobControl, ARunStoppedOnTheTerminalThenSignalledEndsAtOnceWithTheTerminalBack) {
    // The far end of COM1, read all along so that a run sending on it never waits.
    linelab_test::Pty com1_pty;
    const std::string& com1 = com1_pty.name;
    std::thread drain([com1_master = com1_pty.master] {
        char sink[4096];
        while (read(com1_master, sink, sizeof sink) > 0) {
        }
    });
    const std::vector<std::string> textloop = {"run", "--com1", com1, "--com2", "/nonexistent", "TEXTLOOP", "1", "9600", "abc"};
    const std::vector<std::string> beepline = {"sim", "--realtime", "BEEPLINE", "1", "D"};
    const JobCase cases[] = {
        // The shell's own kill sends SIGCONT after the signal to a stopped job: the
        // run goes on in the background, without the terminal, and ends.
        {"run, kill %1", textloop,
         "start; await $pid T; signalled; kill -TERM %1; await $pid gone; wait $pid; report $?"},
        // A kill by process number leaves it stopped until fg.
        {"run, kill PID, fg", textloop,
         "start; await $pid T; kill -TERM $pid; sleep 0.3; [ $(state $pid) = T ] && echo still stopped; signalled; "
         "fg >/dev/null; report $?",
         "still stopped"},
        {"sim, kill PID, fg", beepline,
         "start; await $pid T; kill -TERM $pid; sleep 0.3; [ $(state $pid) = T ] && echo still stopped; signalled; "
         "fg >/dev/null; report $?",
         "still stopped"},
        // In the foreground in raw mode, stopped from outside, then signalled
        // and continued in the background: it puts the terminal back from
        // there rather than stopping again.
        {"run in raw mode, stopped, kill %1", textloop,
         "start; (sleep 1; [ \"$(stty -g)\" != \"$before\" ] && echo raw mode; kill -STOP $pid) & "
         "fg %1 >/dev/null; await $pid T; signalled; kill -TERM %1; await $pid gone; wait $pid; report $?",
         "raw mode"},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        std::string args;
        for (const std::string& a : c.run) args += a + " ";
        std::string screen = under_job_control(dir, args, c.script);
        std::smatch report;
        ASSERT_TRUE(std::regex_search(screen, report, std::regex("status=(\\d+) ms=(\\d+)"))) << screen;
        EXPECT_EQ(report[1], "143") << screen;
        // The outside end's own cut comes 1.25 s after the signal at the latest; a run
        // that hangs on the terminal never ends by itself.
        EXPECT_LT(std::stoi(report[2]), 3000) << screen;
        EXPECT_NE(screen.find("terminal as before"), std::string::npos) << screen;
        EXPECT_EQ(screen.find("never"), std::string::npos) << screen;
        EXPECT_NE(screen.find(c.also), std::string::npos) << screen;
    }
    close(com1_pty.slave);  // the drain ends once no run holds the far end
    com1_pty.slave = -1;
    drain.join();
}

}  // namespace
