// linelab run and probe refuse the kernel's console as a port unless told to
// insist. The console is a pseudo-terminal the test makes, named as the
// console in a sysfs and /proc tree of the test's own, which the launcher's
// test build (linelab_test_root) reads from LINELAB_TEST_ROOT: no real serial
// device is opened, and a run names both ports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::TestDir;

using linelab_test::Pty;

// A / of the test's own, seen by the launcher for as long as this lives.
class FakeRoot {
public:
    // The variable belongs to the whole process, so keep one FakeRoot at a time and create it
    // before the run.
    FakeRoot() { setenv("LINELAB_TEST_ROOT", dir_.path().c_str(), 1); }
    ~FakeRoot() { unsetenv("LINELAB_TEST_ROOT"); }
    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir_.file_path(path)).parent_path());
        dir_.write_file(path, text);
    }
    // The target is stored as given: an absolute terminal name leads out of this tree to the real
    // pseudo-terminal.
    void link(const std::string& path, const std::string& target) {
        std::filesystem::create_directories(std::filesystem::path(dir_.file_path(path)).parent_path());
        std::filesystem::create_symlink(target, dir_.file_path(path));
    }

private:
    TestDir dir_;
};

// The launcher's test build, in a scratch folder.
linelab_test::LinelabRun run_linelab(const std::vector<std::string>& args, const char* binary = LINELAB_TEST_ROOT_BINARY) {
    linelab_test::LinelabRun run;
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    linelab_test::Child::Setup setup;
    setup.folder = run.dir.path();
    linelab_test::Child child(argv, setup);
    run.exit_status = child.wait();
    run.out = child.out;
    run.err = child.err;
    return run;
}

// com2 is a plain path, not a Pty, so that a test can name a file that does not exist.
std::vector<std::string> wavetick_on(const Pty& com1, const std::string& com2, const char* port,
                                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"run", "--com1", com1.name, "--com2", com2, "--silent", "--keys", "200ms:ESC"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The program and its arguments come last, so extra stays among the launcher's options.
    args.insert(args.end(), {"WAVETICK", port, "R", "100"});
    return args;
}

void expect_refused(const linelab_test::LinelabRun& run, const Pty& console, const std::string& where) {
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    // The first newline must also be the last character: at index 39 in a 40-character message. An
    // empty message would pass here too, since both sides wrap to npos, but the searches below
    // catch it.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    EXPECT_NE(run.err.find(console.name + " is the kernel console here (" + where + ")"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--allow-console"), std::string::npos) << run.err;
    EXPECT_FALSE(console.made_raw()) << "the console was opened";
}

TEST(ConsoleGuard, TheActiveConsoleIsRefusedUntouched) {
    Pty console;
    FakeRoot root;
    root.write("sys/class/tty/console/active", "tty0 ttyS0\n");
    root.write("sys/class/tty/ttyS0/dev", console.numbers() + "\n");
    TestDir dir;
    auto run = run_linelab(wavetick_on(console, dir.file_path("absent"), "1"));
    expect_refused(run, console, "ttyS0 in /sys/class/tty/console/active");
    EXPECT_NE(run.err.find("--com1"), std::string::npos) << run.err;
    // The hook is the test build's alone: linelab itself looks at the real /,
    // where the test's pty is no console.
    auto shipped = run_linelab(wavetick_on(console, dir.file_path("absent"), "1"), LINELAB_BINARY);
    EXPECT_EQ(shipped.exit_status, 0) << shipped.err;
    EXPECT_TRUE(console.made_raw());
}

TEST(ConsoleGuard, TheConsoleOfTheKernelCommandLineIsRefused) {
    Pty console;
    FakeRoot root;
    // There is no sysfs entry here, which leaves the command line as the only source. The expected
    // message names ttyS0 without the ",115200n8" that follows it.
    root.write("proc/cmdline", "BOOT_IMAGE=/vmlinuz root=/dev/vda1 console=tty0 console=ttyS0,115200n8 quiet\n");
    root.link("dev/ttyS0", console.name);
    TestDir dir;
    expect_refused(run_linelab(wavetick_on(console, dir.file_path("absent"), "1")), console,
                   "console=ttyS0 in /proc/cmdline");
}

TEST(ConsoleGuard, AllowConsoleInsistsAndOtherPortsRunAsBefore) {
    Pty console, other;
    FakeRoot root;
    root.write("sys/class/tty/console/active", "ttyS0\n");
    root.write("sys/class/tty/ttyS0/dev", console.numbers() + "\n");
    TestDir dir;
    // The program uses COM2: the console on COM1 stays closed and is no reason to refuse.
    auto on_com2 = run_linelab(wavetick_on(console, other.name, "2"));
    EXPECT_EQ(on_com2.exit_status, 0) << on_com2.err;
    EXPECT_TRUE(other.made_raw());
    // This has to precede the insisted run, which leaves the same terminal raw.
    EXPECT_FALSE(console.made_raw());
    auto insisted = run_linelab(wavetick_on(console, dir.file_path("absent"), "1", {"--allow-console"}));
    EXPECT_EQ(insisted.exit_status, 0) << insisted.err;
    EXPECT_TRUE(console.made_raw());
}

TEST(ConsoleGuard, ProbeRefusesTheConsoleToo) {
    Pty console;
    FakeRoot root;
    root.write("sys/class/tty/console/active", "ttyS0\n");
    root.write("sys/class/tty/ttyS0/dev", console.numbers() + "\n");
    expect_refused(run_linelab({"probe", console.name, "--samples", "10"}), console,
                   "ttyS0 in /sys/class/tty/console/active");
    // The same tree still names the console, so the option is what turns the refusal into a run.
    auto insisted = run_linelab({"probe", "--allow-console", console.name, "--samples", "10"});
    EXPECT_EQ(insisted.exit_status, 0) << insisted.err;
}

}  // namespace
