// A run that ends mid-line on a terminal gets one line end from the
// launcher; to a pipe the bytes stay exactly the program's.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::run_linelab;
using linelab_test::TestDir;

// linelab's standard output on a raw pseudo-terminal (so that the terminal
// adds nothing of its own), standard input and error away from it.
std::string stdout_on_a_terminal(const std::vector<std::string>& args, int* status) {
    TestDir dir;
    linelab_test::Pty terminal(true);
    linelab_test::Child::Setup setup;
    setup.folder = dir.path();
    setup.stdout_fd = terminal.slave;
    setup.stderr_to_null = true;
    linelab_test::Child run(linelab_test::Child::linelab(args), setup);
    *status = run.wait();
    return terminal.drain();
}

struct Ending {
    std::vector<std::string> args;
    const char* added;  // after the program's own bytes, on a terminal
};

class TerminalEnding : public testing::TestWithParam<Ending> {};

TEST_P(TerminalEnding, OneLineEndOnlyAfterAnUnfinishedLine) {
    std::vector<std::string> args = {"sim", "--no-realtime"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    auto piped = run_linelab(args);
    int status = -1;
    std::string on_terminal = stdout_on_a_terminal(args, &status);
    EXPECT_EQ(status, piped.exit_status);
    ASSERT_FALSE(piped.out.empty());
    EXPECT_EQ(on_terminal, piped.out + GetParam().added);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TerminalEnding,
    testing::Values(
        // The reading, then six backspaces: the cursor on the reading.
        Ending{{"--keys", "300ms:ESC", "PERIODHZ", "1", "D"}, "\r\n"},
        Ending{{"--adc", "volts:1.2", "--keys", "1s:x", "VOLTPOLL", "1"}, "\r\n"},
        // Cut off by --until in the middle of a reading.
        Ending{{"--until", "300ms", "GATEHZ", "1", "D"}, "\r\n"},
        // A usage screen ends its last line itself.
        Ending{{"PERIODHZ"}, ""}));

}  // namespace
