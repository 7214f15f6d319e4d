// `linelab run` as a user runs it, against pseudo-terminals the tests make
// (a pty has no modem lines, so those are the test double's and the guest's
// business): the lazy open, the data path, the settings left behind, the ways
// out (a port that cannot be opened, SIGTERM, SIGINT, SIGHUP), the terminal
// put back, and `linelab probe`.
//
// Every run names both --com1 and --com2: the machine's own serial ports are
// never opened by a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/bench/vcd_reader.h"
#include "linekit/shell.h"
#include "platform/host/host_session.h"
#include "platform/host/system_tty.h"
#include "platform/machine/ground/time.h"
#include "platform/session/end_signals.h"
#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::TestDir;

using linelab_test::Pty;
using machine::Time;

std::vector<std::string> naming_both_ports(const std::vector<std::string>& args) {
    bool com1 = false, com2 = false;
    for (const std::string& a : args) {
        com1 |= a == "--com1";
        com2 |= a == "--com2";
    }
    if (args.size() > 0 && args[0] == "run" && !(com1 && com2)) ADD_FAILURE() << "a run must name both ports";
    return args;
}

// linelab as a child: standard input from `stdin_fd` (or /dev/null), output kept.
class Child : public linelab_test::LinelabChild {
public:
    Child(const std::vector<std::string>& args, const TestDir& dir, int stdin_fd = -1)
        : LinelabChild(naming_both_ports(args), dir.path(), stdin_fd) {}
};

bool has_program(const std::string& name) {
    linelab_test::LinelabRun list = linelab_test::run_linelab({"list"});
    return list.out.find(name + " ") != std::string::npos;
}

nlohmann::json state_of(const TestDir& dir) { return nlohmann::json::parse(dir.read_file("state.json")); }

// What the far end of `port` got while `run` ran; *status its exit status.
std::string arrived_during(Child& run, Pty& port, int* status) {
    std::string got;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end && !ended) {
            got += port.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        got += port.drain();
    });
    *status = run.wait();
    ended = true;
    reader.join();
    return got;
}

// A pty has no baud clock: linelab holds THR busy for each frame, so the far
// end gets what a real port would carry (9600 8N1: 960 bytes a second), and
// the speed shows as the standard constant.
TEST(HostRun, APtyIsPacedLikeAPort) {
    Pty port;
    TestDir dir;
    Child run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent", "--until", "2s", "TEXTLOOP",
               "1", "9600", "abc"},
              dir);
    int status = -2;
    std::string got = arrived_during(run, port, &status);
    EXPECT_EQ(status, 124) << run.err;
    // Never faster than the rate. On a quiet machine it is about 1 920; one so
    // busy that the program polls THR late loses frames, as a real port would.
    EXPECT_GE(got.size(), 960u);
    EXPECT_LE(got.size(), 1930u);
    termios t{};
    ASSERT_EQ(tcgetattr(port.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    Child probe({"probe", port.name, "--samples", "10"}, dir);
    EXPECT_EQ(probe.wait(), 0) << probe.err;
    EXPECT_NE(probe.out.find("paced by linelab: no UART behind it (a pty)"), std::string::npos) << probe.out;
}

// The recording of a run has the lines of a simulated run's, by the same
// names in the same order: each change of WAVETICK's RTS at the moment of the
// MCR write that made it (on a pty the outputs reach no line, but they are
// recorded as the program sets them), the inputs as read back (inactive: a
// pty has none), and a .sr session the same way.
TEST(HostRun, ARecordingHasTheSimulatedRunsLinesWithEveryOutputChange) {
    if (!has_program("WAVETICK")) GTEST_SKIP() << "WAVETICK is not built in";
    linelab_test::LinelabRun sim =
        linelab_test::run_linelab({"sim", "--bare", "--until", "10ms", "--record", "lines.vcd", "WAVETICK", "1", "R", "100"});
    ASSERT_EQ(sim.exit_status, 124) << sim.err;
    bench::VcdReader simulated;
    std::string error;
    ASSERT_TRUE(simulated.parse(sim.file("lines.vcd"), "sim", &error)) << error;
    for (const char* recording : {"lines.vcd", "lines.sr"}) {
        SCOPED_TRACE(recording);
        Pty port;
        TestDir dir;
        Child run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent", "--until", "500ms",
                   "--record", recording, "--trace", "trace.txt", "WAVETICK", "1", "R", "100"},
                  dir);
        ASSERT_EQ(run.wait(), 124) << run.err;
        if (std::string(recording) == "lines.sr") {
            EXPECT_EQ(dir.read_file(recording).substr(0, 4), "PK\x03\x04");
            continue;
        }
        bench::VcdReader vcd;
        ASSERT_TRUE(vcd.parse(dir.read_file(recording), recording, &error)) << error;
        std::vector<std::string> names, simulated_names;
        for (const auto& signal : vcd.signals()) names.push_back(signal.name);
        for (const auto& signal : simulated.signals()) simulated_names.push_back(signal.name);
        EXPECT_EQ(names, simulated_names);
        const bench::VcdSignal* rts = vcd.find("com1_rts");
        ASSERT_NE(rts, nullptr);
        std::vector<Time> rts_written;
        bool rts_on = false;
        for (const auto& w : linelab_test::accesses_to(linelab_test::parse_trace(dir.read_file("trace.txt")), 0x3FC,
                                                       linelab_test::Access::write))
            if (((w.value & 0x02) != 0) != rts_on) {
                rts_on = !rts_on;
                rts_written.push_back(machine::nanoseconds(w.time_ns));
            }
        EXPECT_GE(rts_written.size(), 20u);  // 100 a second for 500 ms; a loaded host starts late
        EXPECT_EQ(rts->changes, rts_written);
        for (const char* quiet : {"com1_dtr", "com1_cts", "com1_dsr", "com1_dcd", "com1_ri", "com2_rts", "speaker"}) {
            ASSERT_NE(vcd.find(quiet), nullptr) << quiet;
            EXPECT_TRUE(vcd.find(quiet)->changes.empty()) << quiet;
        }
    }
}

TEST(HostRun, TextGoesOutOnThePortAtTheProgramsSettings) {
    Pty port;
    TestDir dir;
    Child run({"run", "--com1", port.name, "--com2", dir.file_path("no-such-port"), "--until", "300ms", "--state",
               "state.json", "TEXTLOOP", "1", "1200", "ala ma kota"},
              dir);
    int status = -2;
    std::string got = arrived_during(run, port, &status);
    EXPECT_EQ(status, 124) << run.err;
    // At the time limit ESC is typed, and TEXTLOOP ends as it does on ESC.
    EXPECT_EQ(run.out, "Trwa transmisja do portu com1[1200bps]\r\nNacisnij ESC aby zakonczyc\r\n");
    EXPECT_EQ(state_of(dir)["com1"]["mcr"], 0);
    ASSERT_GE(got.size(), 11u);
    EXPECT_EQ(got.substr(0, 22), "ala ma kotaala ma kota");
    nlohmann::json state = state_of(dir);
    EXPECT_EQ(state["tty"]["com1"]["opened"], true);
    EXPECT_EQ(state["tty"]["com1"]["speed"], 1200);
    EXPECT_EQ(state["tty"]["com1"]["data_bits"], 8);
    EXPECT_EQ(state["tty"]["com1"]["parity"], "N");
    // COM2 named a device that does not exist, and the program never touched it.
    EXPECT_EQ(state["tty"]["com2"]["opened"], false);
    // The pty was left raw: no echo, no line editing, bytes as they are.
    termios t{};
    ASSERT_EQ(tcgetattr(port.slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// A time limit on a real port ends the run from outside, so the outputs are
// off and the timer is back; status 124 and the note.
TEST(HostRun, ATimeLimitGivesTheMachineBack) {
    if (!has_program("WAVETICK")) GTEST_SKIP() << "WAVETICK is not built in";
    Pty port;
    TestDir dir;
    Child run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent", "--until", "300ms", "--state",
               "state.json", "WAVETICK", "1", "R", "1200"},
              dir);
    EXPECT_EQ(run.wait(), 124) << run.err;
    EXPECT_NE(run.err.find("the run reached its time limit"), std::string::npos) << run.err;
    nlohmann::json state = state_of(dir);
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
}

TEST(HostRun, AUsageScreenOpensNoPort) {
    TestDir dir;
    Child run({"run", "--com1", dir.file_path("absent1"), "--com2", dir.file_path("absent2"), "TEXTLOOP"}, dir);
    EXPECT_EQ(run.wait(), 0) << run.err;
    EXPECT_NE(run.out.find("Uzycie: TEXTLOOP"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

TEST(HostRun, APortThatCannotBeOpenedEndsTheRunAtItsFirstAccess) {
    TestDir dir;
    std::string absent = dir.file_path("absent");
    Child run({"run", "--com1", absent, "--com2", dir.file_path("absent2"), "TEXTLOOP", "1", "1200", "x"}, dir);
    EXPECT_EQ(run.wait(), 2);
    EXPECT_NE(run.err.find("cannot open " + absent), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Trwa transmisja"), std::string::npos);
}

// A signal in the middle of WAVETICK ends it from outside: ESC typed, which
// it ends on, the timer and MCR given back, the terminal as it was, status
// 128 + N.
TEST(HostRun, ASignalEndsTheProgramFromOutsideAndPutsTheTerminalBack) {
    if (!has_program("WAVETICK")) GTEST_SKIP() << "WAVETICK is not built in";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Pty port, terminal;
        termios before{};
        ASSERT_EQ(tcgetattr(terminal.slave, &before), 0);
        TestDir dir;
        Child run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent", "--state", "state.json",
                   "WAVETICK", "1", "D", "500"},
                  dir, terminal.slave);
        ASSERT_TRUE(run.wait_for_output("Nacisnij ESC")) << run.err;
        // Raw while it runs.
        termios during{};
        ASSERT_EQ(tcgetattr(terminal.slave, &during), 0);
        EXPECT_EQ(during.c_lflag & ICANON, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.signal(sig);
        EXPECT_EQ(run.wait(), 128 + sig) << run.err;
        EXPECT_EQ(run.out.find("Przerwano"), std::string::npos) << run.out;
        termios after{};
        ASSERT_EQ(tcgetattr(terminal.slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        nlohmann::json state = state_of(dir);
        EXPECT_EQ(state["com1"]["mcr"], 0);
        EXPECT_EQ(state["pit"]["divisor"], 65536);
        EXPECT_TRUE(state["vectors"].find("08") == state["vectors"].end()) << state["vectors"];
        EXPECT_EQ(state["tty"]["com1"]["opened"], true);
    }
}

// Ended from outside, whatever the program is doing: WAVEMAX and TEXTLOOP at
// a time limit (TEXTLOOP's port a pty nobody reads, so that its writes wait
// for room), DUOTRACE paused (it waits for SPACE, so the break follows the
// ESC), DUOTRACE waiting for a key with no terminal to give one, TEXTLOOP by
// Ctrl-C three times in its terminal. Each leaves the port and the timer as
// its own end does.
TEST(HostRun, AnEndFromOutsideGivesTheMachineBackWhateverTheProgramDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> program;
        int status;
        const char* out_tail;  // how standard output ends
        int mcr;
        const char* note;
        bool terminal;
        const char* typed = "";  // into the terminal once the program runs
    };
    const Case cases[] = {
        {"WAVEMAX", {"--until", "300ms"}, {"WAVEMAX", "1", "D"}, 124, "Nacisnij dowolny klawisz aby zakonczyc\r\n", 0,
         "the run reached its time limit", true},
        {"TEXTLOOP", {"--until", "300ms"}, {"TEXTLOOP", "1", "9600", "abc"}, 124, "Nacisnij ESC aby zakonczyc\r\n", 0,
         "the run reached its time limit", true},
        {"DUOTRACE paused", {"--until", "400ms", "--keys", "0.2s:SPACE"}, {"DUOTRACE", "1", "100"}, 124,
         "Przerwano (Ctrl-C / Ctrl-Break)\r\n", 0, "the run reached its time limit", true},
        {"DUOTRACE without a terminal", {}, {"DUOTRACE", "1", "100"}, 124, "", 0,
         "the program waits for a key and none can come", false},
        {"TEXTLOOP by three Ctrl-C", {}, {"TEXTLOOP", "1", "9600", "abc"}, 130, "Nacisnij ESC aby zakonczyc\r\n", 0,
         "linelab: three Ctrl-C ended the run", true, "\x03\x03\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty port, terminal;
        TestDir dir;
        std::vector<std::string> args = {"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent",
                                         "--state", "state.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), c.program.begin(), c.program.end());
        auto started = std::chrono::steady_clock::now();
        Child run(args, dir, c.terminal ? terminal.slave : -1);
        if (*c.typed) {
            ASSERT_TRUE(run.wait_for_output("aby zakonczyc")) << run.err;
            started = std::chrono::steady_clock::now();
            ASSERT_EQ(write(terminal.master, c.typed, std::strlen(c.typed)), static_cast<ssize_t>(std::strlen(c.typed)));
        }
        EXPECT_EQ(run.wait(), c.status) << run.err;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 1.2) << "the key, then the break, well before any cut";
        std::string tail = c.out_tail;
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), tail.size())), tail) << run.out;
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("was cut"), std::string::npos) << run.err;
        nlohmann::json state = state_of(dir);
        EXPECT_EQ(state["com1"]["mcr"], c.mcr);
        EXPECT_EQ(state["com1"]["lcr"].get<int>() & 0xC0, 0);
        EXPECT_EQ(state["pit"]["divisor"], 65536);
        EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x01, 0);
        EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
    }
}

// Two signals at once: the second ends linelab there and then, the outputs
// off and no recording's temporary left behind.
TEST(HostRun, ASecondSignalEndsAtOnceAndLeavesNoTemporary) {
    if (!has_program("WAVETICK")) GTEST_SKIP() << "WAVETICK is not built in";
    Pty port;
    TestDir dir;
    Child run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent", "--record", "lines.vcd",
               "WAVETICK", "1", "D", "500"},
              dir);
    ASSERT_TRUE(run.wait_for_output("Nacisnij ESC")) << run.err;
    // Two kinds, as two of one kind pending at once are one.
    run.signal(SIGTERM);
    run.signal(SIGINT);
    int status = run.wait();
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGINT) << status << run.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("lines.vcd."), std::string::npos) << entry.path();
}

// The converter meters on a real port (a pty has no modem lines, so CTS and
// DCD read inactive): THERMO clocks by the break bit and leaves the
// converter selected; VOLTIRQ's clock is "U" after "U" on the line, and it
// gives the port back.
TEST(HostRun, ConverterMetersDriveThePortAndLeaveItAsTheyShould) {
    {
        Pty port;
        TestDir dir;
        Child run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--keys", "0.4s:x", "--state",
                   "state.json", "THERMO", "1"},
                  dir);
        EXPECT_EQ(run.wait(), 0) << run.err;
        EXPECT_NE(run.out.find("Temperatura [\"C]=   0\b\b\b\b"), std::string::npos) << run.out;
        nlohmann::json state = state_of(dir);
        EXPECT_EQ(state["com1"]["mcr"], 2);
        EXPECT_EQ(state["com1"]["lcr"], 0);
        EXPECT_EQ(state["tty"]["com1"]["opened"], true);
    }
    {
        Pty port;
        TestDir dir;
        Child run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--keys", "0.5s:x", "--state",
                   "state.json", "VOLTIRQ", "1", "100"},
                  dir);
        std::string got;
        int status = -2;
        std::thread reader([&] {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end && status == -2) {
                got += port.drain();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            got += port.drain();
        });
        status = run.wait();
        reader.join();
        EXPECT_EQ(status, 0) << run.err;
        EXPECT_NE(run.out.find("Mierzone napiecie [V]="), std::string::npos) << run.out;
        // 1800 bit/s, 180 characters a second: some 90 in half a second.
        EXPECT_GE(got.size(), 50u);
        EXPECT_EQ(got.find_first_not_of('U'), std::string::npos);
        nlohmann::json state = state_of(dir);
        EXPECT_EQ(state["tty"]["com1"]["speed"], 1800);
        EXPECT_EQ(state["com1"]["ier"], 0);
        EXPECT_EQ(state["com1"]["mcr"], 0);
        EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x10, 0x10);
        EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
    }
}

// Only a terminal device is a port: `run` (at the program's first access)
// and `probe` refuse a regular file, a FIFO, /dev/zero and /dev/full (nodes
// of the test's own) and a folder, in one line, status 2, before a byte is
// written or read. Each target keeps its kind, content and time stamp.
TEST(HostPort, OnlyATerminalDeviceIsAPort) {
    struct Target {
        const char* name;
        std::function<int(const std::string&)> make;  // 0 or an errno
    };
    auto made = [](int r) { return r == 0 ? 0 : errno; };
    const Target targets[] = {
        {"regular", [](const std::string& p) { std::ofstream(p) << "keep me\n"; return 0; }},
        {"fifo", [&](const std::string& p) { return made(mkfifo(p.c_str(), 0600)); }},
        {"zero", [&](const std::string& p) { return made(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5))); }},
        {"full", [&](const std::string& p) { return made(mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 7))); }},
        {"folder", [&](const std::string& p) { return made(mkdir(p.c_str(), 0700)); }},
    };
    const timespec kLongAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    for (const Target& target : targets) {
        for (const char* command : {"run", "probe"}) {
            SCOPED_TRACE(std::string(command) + " on " + target.name);
            TestDir dir;
            std::string path = dir.file_path(target.name);
            if (int e = target.make(path)) {
                std::printf("%s on %s: skipped, the node cannot be made: %s\n", command, target.name, std::strerror(e));
                continue;
            }
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), kLongAgo, 0), 0) << std::strerror(errno);
            struct stat before {};
            ASSERT_EQ(stat(path.c_str(), &before), 0);
            std::vector<std::string> args =
                std::string(command) == "run"
                    ? std::vector<std::string>{"run", "--com1", path, "--com2", dir.file_path("absent"), "--silent",
                                               "--until", "2s", "TEXTLOOP", "1", "9600", "abc"}
                    : std::vector<std::string>{"probe", path, "--samples", "10"};
            Child child(args, dir);
            EXPECT_EQ(child.wait(std::chrono::seconds(10)), 2) << child.err;
            EXPECT_EQ(child.err, "linelab: " + std::string(std::string(command) == "probe" ? "probe: " : "") + path +
                                     " is not a serial port: not a terminal device\n");
            if (std::string(command) == "probe") {
                EXPECT_EQ(child.out, "");
            }
            struct stat after {};
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtim.tv_sec, kLongAgo[1].tv_sec);
            if (std::string(target.name) == "regular") {
                EXPECT_EQ(dir.read_file(target.name), "keep me\n");
            }
        }
    }
}

void runs_until_esc() {
    std::fprintf(stderr, "the program ran\n");
    while (linekit::poll_key() != linekit::KEY_ESC) {
    }
}
// The host stalled between power-on and the program's first instruction,
// longer than the break waits after the ESC.
void starts_late() {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    linekit::run_program(runs_until_esc);
}

// An end signal that lands before the program's first instruction waits for
// its first turn and is then timed by the clock, not by the machine time the
// start is catching up through: the program installs its break handler and
// ends on the ESC, and DOS's own break never runs with no program to give
// anything back.
[[noreturn]] void run_with_an_end_asked_at_power_on(const TestDir& dir) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, STDIN_FILENO);
    host::RunOptions options;
    options.com1 = dir.file_path("absent1");
    options.com2 = dir.file_path("absent2");
    options.audio = false;
    options.state_json = dir.file_path("state.json");
    session::EndSignals::ask(SIGQUIT);
    std::string error, note;
    int status = host::run_entry(options, starts_late, {}, &error, &note);
    std::fprintf(stderr, "%s%s\n", error.c_str(), note.c_str());
    std::exit(status);
}

TEST(HostRun, AnEndAskedForAtPowerOnWaitsForTheProgram) {
    TestDir dir;
    EXPECT_EXIT(run_with_an_end_asked_at_power_on(dir), testing::ExitedWithCode(128 + SIGQUIT), "the program ran");
    nlohmann::json state = state_of(dir);
    EXPECT_EQ(state["interrupts_enabled"], true);
    EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
}

void on_alarm(int) {}

// The end signals come without SA_RESTART, so a tty call can meet one midway
// (TIOCSBRK gives EINTR for one that arrives while it waits for the output to
// drain): a storm of them, and every call still does what it was asked.
TEST(HostPort, ASignalNeverChangesWhatTheLineDoes) {
    Pty port;
    host::SystemTty tty;
    ASSERT_EQ(tty.open(port.name), 0);
    struct sigaction action {}, before {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);
    const itimerval storm{{0, 20}, {0, 20}}, off{};
    setitimer(ITIMER_REAL, &storm, nullptr);
    std::map<std::string, int> failed;
    host::LineSettings settings, read_back;
    for (int i = 0; i < 20000; ++i) {
        settings.speed = i % 2 ? 9600 : 1200;
        if (tty.set_break(i % 2 == 0)) ++failed["TIOCSBRK/TIOCCBRK"];
        if (tty.set_line(settings)) ++failed["TCSETS2"];
        if (tty.get_line(&read_back) || read_back.speed != settings.speed) ++failed["TCGETS2"];
        int queued = 0;
        if (tty.output_queue(&queued)) ++failed["TIOCOUTQ"];
    }
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    std::string told;
    for (const auto& [call, times] : failed) told += call + " failed " + std::to_string(times) + " times; ";
    EXPECT_EQ(told, "");
}

TEST(HostProbe, APtyTakesTheTermiosCallsButHasNoModemLines) {
    Pty port;
    TestDir dir;
    Child probe({"probe", port.name, "--samples", "100"}, dir);
    EXPECT_EQ(probe.wait(), 0) << probe.err;
    EXPECT_NE(probe.out.find("ok   TCSETS2"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("no   TIOCMGET"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("no   TIOCMIWAIT"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("ok   TIOCOUTQ"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("not a USB adapter"), std::string::npos) << probe.out;
}

// One line on standard error, whatever the name holds; nothing on standard output.
TEST(HostProbe, ADeviceThatCannotBeOpenedIsALauncherError) {
    TestDir dir;
    for (std::string name : {std::string("absent"), std::string("no\npe\x1b[2J")}) {
        Child probe({"probe", dir.file_path(name)}, dir);
        EXPECT_EQ(probe.wait(), 2);
        EXPECT_EQ(probe.out, "");
        EXPECT_EQ(probe.err.rfind("linelab: probe: cannot open ", 0), 0u) << probe.err;
        EXPECT_NE(probe.err.find("No such file or directory"), std::string::npos) << probe.err;
        EXPECT_EQ(std::count(probe.err.begin(), probe.err.end(), '\n'), 1) << probe.err;
        EXPECT_EQ(probe.err.find('\x1b'), std::string::npos) << probe.err;
    }
}

// ---- Keys as a person types them, through the terminal ----

// A paste longer than the BIOS's 15-key buffer arrives whole: the keys that do
// not fit wait on the host's side, so the ESC at its end still ends PERIODHZ.
// A letter outside ASCII reaches the PC in code page 852 (WAVEMAX only looks
// at the key, so it stays in the buffer for the state to show); a character
// that code page lacks is refused with one note.
TEST(HostRun, TypedKeysWaitForRoomAndTextArrivesInCodePage852) {
    struct Case {
        const char* name;
        std::vector<std::string> program;
        std::string typed;
        std::vector<int> left;  // keys left in the buffer, scan * 256 + character
        bool refused;
    };
    const Case cases[] = {
        // The x after the ESC makes it a key at once, in the same read as the rest.
        {"paste", {"PERIODHZ", "1", "D"}, std::string(40, 'x') + "\x1bx", {0x2D78}, false},
        {"z with a dot", {"WAVEMAX", "1", "D"}, "\xc5\xbc", {0x00BE}, false},
        {"euro, then o acute", {"WAVEMAX", "1", "D"}, "\xe2\x82\xac\xe2\x82\xac\xc3\xb3", {0x00A2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty port, terminal;
        TestDir dir;
        std::vector<std::string> args = {"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent",
                                         "--until", "3s", "--state", "state.json"};
        args.insert(args.end(), c.program.begin(), c.program.end());
        Child run(args, dir, terminal.slave);
        ASSERT_TRUE(run.wait_for_output("aby zakonczyc")) << run.err;
        ASSERT_EQ(write(terminal.master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        EXPECT_EQ(run.wait(), 0) << run.err;
        nlohmann::json state = state_of(dir);
        EXPECT_EQ(state["keyboard"], nlohmann::json(c.left));
        std::size_t notes = 0;
        for (std::size_t at = run.err.find("has no code"); at != std::string::npos; at = run.err.find("has no code", at + 1))
            ++notes;
        EXPECT_EQ(notes, c.refused ? 1u : 0u) << run.err;
        if (c.refused) {
            EXPECT_NE(run.err.find("linelab: \xe2\x82\xac is not typed"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
