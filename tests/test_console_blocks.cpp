// The console written in blocks: what a program prints is gathered, and out
// before it waits for a key or a line, at every way out of the run (a signal
// and a reader gone included), and the same bytes whether they go to a file,
// a pipe or a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "linekit/shell.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/support/child.h"
#include "tests/support/quiet_line.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::Child;
using linelab_test::TestDir;
using machine::Time;

// ---- In the machine: a wait for input finds the console written ----------------

using linelab_test::QuietLine;

bool g_waiting = false;  // the program is about to wait for input
platform::ProgramEntry g_wait = nullptr;

void prompt_and_wait() {
    linekit::write_text("Nazwa pliku (enter=rezygnacja)");
    platform::delay_ms(20);  // the world has its turns meanwhile
    g_waiting = true;
    g_wait();
    linekit::end_program(0);
}

void dos_char() { platform::dos_read_char(); }
void bios_key() { platform::bios_read_key(); }
void dos_line() {
    char line[16];
    std::size_t length = 0;
    platform::console_read_line(line, sizeof line, &length);
}

// Looks at the console's file once a millisecond, as a person would look at
// the screen, and types Enter once the program waits.
class Watcher : public machine::WorldLink {
public:
    explicit Watcher(int fd) : fd_(fd) {}
    Time sync(machine::WorldView& pc, Time now) override {
        if (!g_waiting) {
            before_wait = on_disk();
        } else if (!typed_) {
            at_wait = on_disk();
            pc.type_key(0x1C0D, false);
            typed_ = true;
        }
        return now + machine::milliseconds(1);
    }
    bool keys_can_come() const override { return true; }
    std::string before_wait, at_wait;

private:
    std::string on_disk() const {
        struct stat st {};
        fstat(fd_, &st);
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        if (pread(fd_, bytes.data(), bytes.size(), 0) < 0) return "?";
        return bytes;
    }
    int fd_;
    bool typed_ = false;
};

struct WaitKind {
    const char* name;
    platform::ProgramEntry wait;
};

void PrintTo(const WaitKind& kind, std::ostream* os) { *os << kind.name; }

class AWaitForInput : public testing::TestWithParam<WaitKind> {};

TEST_P(AWaitForInput, FindsEverythingPrintedBeforeItWritten) {
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    std::setvbuf(console, nullptr, _IOFBF, 64 * 1024);
    g_waiting = false;
    g_wait = GetParam().wait;
    QuietLine lines[2];
    Watcher watcher(fileno(console));
    {
        machine::Machine m;
        m.board().attach_line(0, &lines[0]);
        m.board().attach_line(1, &lines[1]);
        m.dos().set_console(console);
        m.set_world(&watcher);
        m.set_until(machine::seconds(10));
        machine::set_current(&m);
        m.power_on();
        EXPECT_EQ(m.run(prompt_and_wait), 0);
        machine::set_current(nullptr);
    }
    // Gathered while the program ran; out when it began to wait.
    EXPECT_EQ(watcher.before_wait, "");
    EXPECT_EQ(watcher.at_wait, "Nazwa pliku (enter=rezygnacja)");
    std::fclose(console);
}

INSTANTIATE_TEST_SUITE_P(Waits, AWaitForInput,
                         testing::Values(WaitKind{"DosReadChar", dos_char}, WaitKind{"BiosReadKey", bios_key},
                                         WaitKind{"DosLineRead", dos_line}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The launcher: every way out leaves every byte ----------------------------

// A meter's readings go on until the signal; the break path's words end
// them. Whatever was gathered when the signal came is in the file, and
// what precedes the break's words is the run's own output from its start.
TEST(ConsoleBlocks, ASignalMidRunLeavesEveryBytePrintedUpToTheEnd) {
    const std::vector<std::string> meter = {"PERIODHZ", "1", "D"};
    auto whole = linelab_test::run_linelab({"sim", "--no-realtime", "--until", "400s", "PERIODHZ", "1", "D"});
    ASSERT_EQ(whole.exit_status, 124);
    for (const char* pace : {"--no-realtime", "--realtime"}) {
        SCOPED_TRACE(pace);
        TestDir dir;
        int out = open(dir.file_path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        Child::Setup setup;
        setup.folder = dir.path();
        setup.stdout_fd = out;
        std::vector<std::string> args = {"sim", pace, "--keys", "100000s:ESC"};
        args.insert(args.end(), meter.begin(), meter.end());
        Child run(Child::linelab(args), setup);
        close(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(std::chrono::seconds(10)), 128 + SIGTERM) << run.err;
        const std::string printed = dir.read_file("out.txt");
        const std::string broken = "Przerwano (Ctrl-C / Ctrl-Break)\r\n";
        ASSERT_GE(printed.size(), broken.size());
        EXPECT_EQ(printed.substr(printed.size() - broken.size()), broken);
        std::string before = printed.substr(0, printed.size() - broken.size());
        EXPECT_GT(before.size(), 40u);  // the status lines and some readings
        // Up to 400 s the whole run's text; past it at least as long.
        std::size_t common = std::min(before.size(), whole.out.size());
        EXPECT_EQ(before.substr(0, common), whole.out.substr(0, common));
    }
}

// A console that cannot be written: a reader gone ends the run as SIGPIPE
// would, after the bytes it took; a full disk loses the bytes, not the run.
TEST(ConsoleBlocks, AFailedConsoleEndsAsBefore) {
    TestDir dir;
    {
        int out = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        Child::Setup setup;
        setup.folder = dir.path();
        setup.stdout_fd = out;
        Child run(Child::linelab({"sim", "--no-realtime", "--until", "2s", "BITGRAB", "1", "D"}), setup);
        close(out);
        EXPECT_EQ(run.wait(), 124);
        EXPECT_EQ(run.err, "linelab: the run reached its time limit\n");
    }
    {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);  // the read end is the test's alone
        Child::Setup setup;
        setup.folder = dir.path();
        setup.stdout_fd = out[1];
        Child run(Child::linelab({"sim", "--no-realtime", "--keys", "100s:ESC", "BITGRAB", "1", "D"}), setup);
        close(out[1]);
        std::string first(100, '\0');
        std::size_t got = 0;
        while (got < first.size()) {
            ssize_t n = read(out[0], first.data() + got, first.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        close(out[0]);
        EXPECT_EQ(run.wait(), 128 + SIGPIPE);
        EXPECT_EQ(run.err, "linelab: a broken pipe (SIGPIPE) ended the run\n");
        auto whole = linelab_test::run_linelab({"sim", "--no-realtime", "--until", "1s", "BITGRAB", "1", "D"});
        EXPECT_EQ(first, whole.out.substr(0, 100));
    }
}

// ---- The same bytes in a regular file and on a terminal ---------------------------

std::string console_in_a_file(const std::vector<std::string>& args, int* status) {
    TestDir dir;
    int out = open(dir.file_path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Child::Setup setup;
    setup.folder = dir.path();
    setup.stdout_fd = out;
    setup.stderr_to_null = true;
    Child run(Child::linelab(args), setup);
    close(out);
    *status = run.wait();
    return dir.read_file("out.txt");
}

std::string console_on_a_terminal(const std::vector<std::string>& args, int* status) {
    TestDir dir;
    linelab_test::Pty terminal(true);
    Child::Setup setup;
    setup.folder = dir.path();
    setup.stdout_fd = terminal.slave;
    setup.stderr_to_null = true;
    Child run(Child::linelab(args), setup);
    std::string screen;  // taken as it comes: a full terminal would hold the run up
    for (int looks = 0; looks < 1500 && (*status = run.wait(std::chrono::milliseconds(20), true)) < 0; ++looks)
        screen += terminal.drain();
    return screen + terminal.drain();
}

class SameBytes : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SameBytes, InARegularFileAndOnATerminal) {
    std::vector<std::string> args = {"sim", "--no-realtime"};
    args.insert(args.end(), GetParam().begin(), GetParam().end());
    int file_status = -1, terminal_status = -1;
    std::string in_file = console_in_a_file(args, &file_status);
    std::string on_terminal = console_on_a_terminal(args, &terminal_status);
    EXPECT_EQ(terminal_status, file_status);
    ASSERT_GT(in_file.size(), 100u);
    // A run that ends mid-line gets a line end on a terminal; nothing else differs.
    std::string tail = in_file.back() == '\n' ? "" : "\r\n";
    EXPECT_TRUE(on_terminal == in_file + tail) << in_file.size() << " bytes in the file, " << on_terminal.size()
                                               << " on the terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SameBytes,
    testing::Values(std::vector<std::string>{"--keys", "3s:ESC 3s:'g.bin' 3s:ENTER", "BITGRAB", "1", "D"},
                    std::vector<std::string>{"--keys", "2s:ESC", "PERIODHZ", "1", "D"},
                    std::vector<std::string>{"--until", "3s", "VOLTIRQ", "1"},
                    std::vector<std::string>{"--keys", "1s:ESC", "WAVEBUSY", "1", "D", "1000"},
                    std::vector<std::string>{"--until", "2s", "EVENTHZ", "1", "D"},
                    std::vector<std::string>{"BITFEED"}));

}  // namespace
