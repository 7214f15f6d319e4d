// Every output option against hostile and careless targets: devices, FIFOs,
// links, planted temporaries, full disks, size limits, unwritable folders,
// two runs on one path, signals. Each row ends with the scratch folder as it
// was (a device still one, every decoy byte for byte) but for the output,
// which is whole or absent, and with at most one line on standard error.
// Every target is made in a scratch folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

namespace fs = std::filesystem;
using linelab_test::TestDir;

// linelab as a child in `dir`, both outputs kept; optionally under a file size limit.
class Child : public linelab_test::LinelabChild {
public:
    Child(const TestDir& dir, const std::vector<std::string>& args, rlim_t file_limit = RLIM_INFINITY)
        : LinelabChild(args, dir.path(), -1, file_limit) {}
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A file's bytes, short enough to print.
std::string file_digest(const std::string& bytes) {
    return "file of " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

// Everything in a folder, as lstat and the bytes show it: a device stays a
// device, a link keeps its text, a file its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string path = entry.path().string();
        struct stat info {};
        lstat(path.c_str(), &info);
        std::string what;
        if (S_ISLNK(info.st_mode)) what = "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISREG(info.st_mode)) what = file_digest(read_file(path));
        else if (S_ISFIFO(info.st_mode)) what = "fifo";
        else if (S_ISCHR(info.st_mode)) what = "char " + std::to_string(major(info.st_rdev)) + "," + std::to_string(minor(info.st_rdev));
        else if (S_ISDIR(info.st_mode)) what = "folder";
        else what = "other";
        seen[path.substr(folder.size() + 1)] = what;
    }
    return seen;
}

// Sets or clears the immutable flag of a folder: the one folder root cannot
// write in. False where the file system has no such flag.
bool set_immutable(const std::string& folder, bool on) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

// ---- the outputs ----

struct Output {
    const char* option;
    std::string (*argument)(const std::string& path);
};

std::string as_is(const std::string& path) { return path; }
std::string at_100ms(const std::string& path) { return "100ms=" + path; }

const Output kOutputs[] = {
    {"--record", as_is}, {"--trace", as_is},       {"--speaker", as_is},     {"--state", as_is},
    {"--screen", as_is}, {"--screen-at", at_100ms}, {"--text-screen", as_is}, {"--sent", as_is},
};

// A short TEXTLOOP run with one output; `text` and `end` make two runs differ.
std::vector<std::string> run_args(const Output& output, const std::string& path, const std::string& text = "abc",
                                  const std::string& end = "300ms") {
    return {"sim", "--no-realtime", "--keys", end + ":ESC", output.option, output.argument(path), "TEXTLOOP", "1",
            "9600", text};
}

// What the option writes when nothing stands in its way.
std::string reference(const Output& output, const std::string& text = "abc", const std::string& end = "300ms") {
    TestDir dir;
    Child run(dir, run_args(output, "ref", text, end));
    EXPECT_EQ(run.wait(), 0) << run.err;
    std::string bytes = read_file(dir.file_path("ref"));
    EXPECT_FALSE(bytes.empty());
    return bytes;
}

// ---- the targets ----

struct Target {
    const char* what;
    std::function<void(const TestDir&)> plant;
    std::string path;        // given to the option, relative to the folder
    std::string written;     // the file that holds the output afterwards; empty: written in place or not at all
    const char* reason;      // the failure's reason; nullptr: the run succeeds
    bool reader = false;     // a FIFO reader at `path` gets the output
    rlim_t file_limit = RLIM_INFINITY;
};

void make_node(const TestDir& dir, const std::string& name, int major_number, int minor_number) {
    ASSERT_EQ(mknod(dir.file_path(name).c_str(), S_IFCHR | 0666, makedev(major_number, minor_number)), 0)
        << std::strerror(errno);
}
void make_fifo(const TestDir& dir, const std::string& name) { ASSERT_EQ(mkfifo(dir.file_path(name).c_str(), 0666), 0); }
void make_link(const TestDir& dir, const std::string& name, const std::string& to) {
    ASSERT_EQ(symlink(to.c_str(), dir.file_path(name).c_str()), 0);
}

std::vector<Target> targets() {
    return {
        {"absent", [](const TestDir&) {}, "out", "out", nullptr},
        {"a regular file", [](const TestDir& d) { d.write_file("out", "old"); }, "out", "out", nullptr},
        {"a device node", [](const TestDir& d) { make_node(d, "null", 1, 3); }, "null", "", nullptr},
        {"a FIFO with a reader", [](const TestDir& d) { make_fifo(d, "fifo"); }, "fifo", "", nullptr, true},
        {"a FIFO with no reader", [](const TestDir& d) { make_fifo(d, "fifo"); }, "fifo", "", "No such device or address"},
        {"a symlink to a file",
         [](const TestDir& d) {
             d.write_file("file", "decoy");
             make_link(d, "out", "file");
         },
         "out", "file", nullptr},
        {"a symlink to a device",
         [](const TestDir& d) {
             make_node(d, "null", 1, 3);
             make_link(d, "out", d.file_path("null"));
         },
         "out", "", nullptr},
        {"F.part a symlink to a decoy",
         [](const TestDir& d) {
             d.write_file("decoy", "decoy bytes");
             make_link(d, "out.part", d.file_path("decoy"));
         },
         "out", "out", nullptr},
        {"F.part a FIFO", [](const TestDir& d) { make_fifo(d, "out.part"); }, "out", "out", nullptr},
        {"a full disk", [](const TestDir& d) { make_node(d, "full", 1, 7); }, "full", "", "No space left on device"},
        {"a file size limit", [](const TestDir& d) { d.write_file("out", "old"); }, "out", "", "File too large", false, 64},
        {"a folder", [](const TestDir& d) { fs::create_directory(d.file_path("out")); }, "out", "", "Is a directory"},
        {"a missing folder", [](const TestDir&) {}, "no/out", "", "No such file or directory"},
    };
}

class HostileTargets : public testing::TestWithParam<Output> {};

TEST_P(HostileTargets, EndAsTheyWereWithTheOutputWholeOrAbsentAndOneLine) {
    const Output& output = GetParam();
    const std::string whole = reference(output);
    for (const Target& target : targets()) {
        SCOPED_TRACE(target.what);
        TestDir dir;
        target.plant(dir);
        // libsndfile fills the WAV header's sizes in at the end: a FIFO cannot take that.
        const char* reason = target.reason;
        if (target.reader && std::string(output.option) == "--speaker") reason = "Illegal seek";
        int reading = target.reader ? open(dir.file_path(target.path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        std::string received;
        std::atomic<bool> ended{false};
        std::thread reader;
        if (reading >= 0)
            reader = std::thread([&] {
                // A FIFO reads as ended while no writer has it open: only the run's end ends the reading.
                char buffer[65536];
                for (;;) {
                    ssize_t n = read(reading, buffer, sizeof buffer);
                    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
                    else if (ended) break;
                    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        auto before = snapshot(dir.path());

        Child run(dir, run_args(output, target.path), target.file_limit);
        int status = run.wait();
        ended = true;
        if (reader.joinable()) {
            reader.join();
            close(reading);
        }

        auto after = snapshot(dir.path());
        if (reason) {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(run.err, std::string("linelab: ") + output.option + ": cannot write " + target.path + ": " +
                                   reason + "\n");
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        if (!target.written.empty()) {
            EXPECT_TRUE(read_file(dir.file_path(target.written)) == whole);
            before[target.written] = file_digest(whole);
        }
        if (target.reader) {
            EXPECT_TRUE(received == whole) << received.size() << " bytes of " << whole.size();
        }
        EXPECT_EQ(after, before);
    }
}

// A folder even root cannot write in.
TEST_P(HostileTargets, AnUnwritableFolderIsRefusedAndLeftEmpty) {
    const Output& output = GetParam();
    TestDir dir;
    fs::create_directory(dir.file_path("ro"));
    bool immutable = set_immutable(dir.file_path("ro"), true);
    chmod(dir.file_path("ro").c_str(), 0555);
    if (geteuid() == 0 && !immutable) GTEST_SKIP() << "no immutable folders here";
    Child run(dir, run_args(output, "ro/out"));
    int status = run.wait();
    set_immutable(dir.file_path("ro"), false);
    chmod(dir.file_path("ro").c_str(), 0755);
    EXPECT_EQ(status, 2);
    const char* reason = immutable ? "Operation not permitted" : "Permission denied";
    EXPECT_EQ(run.err, std::string("linelab: ") + output.option + ": cannot write ro/out: " + reason + "\n");
    EXPECT_TRUE(fs::is_empty(dir.file_path("ro")));
}

// A FIFO's reader that goes away mid-run: the write fails with EPIPE and is
// told, rather than SIGPIPE ending linelab with its other outputs unfinished.
TEST(PipeOutput, AReaderThatGoesAwayIsAFailureNotAKill) {
    TestDir dir;
    make_fifo(dir, "fifo");
    int reading = open(dir.file_path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    Child run(dir, {"sim", "--no-realtime", "--keys", "300ms:ESC", "--trace", "fifo", "--state", "s.json", "TEXTLOOP",
                    "1", "9600", "abc"});
    // A few bytes (the trace is megabytes), then the reader leaves.
    char buffer[100];
    for (int i = 0; i < 500 && read(reading, buffer, sizeof buffer) <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    close(reading);
    EXPECT_EQ(run.wait(), 2);
    EXPECT_EQ(run.err, "linelab: --trace: cannot write fifo: Broken pipe\n");
    auto left = snapshot(dir.path());
    EXPECT_EQ(left["fifo"], "fifo");
    EXPECT_EQ(left.size(), 2u);  // the state is whole, no temporary stays
}

// Outputs named F and F.part are two outputs: each comes out whole.
TEST_P(HostileTargets, AnOutputBesideItsOwnPartNameBothWhole) {
    const Output& output = GetParam();
    // --state, as "out.part" is no name a recording takes.
    const Output& other = std::string(output.option) == "--trace" ? kOutputs[3] : kOutputs[1];
    TestDir dir;
    std::vector<std::string> args = run_args(output, "out");
    args.insert(args.begin() + 4, {other.option, other.argument("out.part")});
    Child run(dir, args);
    EXPECT_EQ(run.wait(), 0) << run.err;
    EXPECT_TRUE(read_file(dir.file_path("out")) == reference(output));
    EXPECT_TRUE(read_file(dir.file_path("out.part")) == reference(other));
    EXPECT_EQ(snapshot(dir.path()).size(), 2u);
}

// Two runs on one path: the later rename wins, never a mixture.
TEST_P(HostileTargets, TwoRunsOnOnePathEachLeaveAWholeFile) {
    const Output& output = GetParam();
    const std::string first = reference(output, "abc", "300ms"), second = reference(output, "xyzzy", "250ms");
    for (int attempt = 0; attempt < 3; ++attempt) {
        TestDir dir;
        Child a(dir, run_args(output, "out", "abc", "300ms"));
        Child b(dir, run_args(output, "out", "xyzzy", "250ms"));
        EXPECT_EQ(a.wait(), 0) << a.err;
        EXPECT_EQ(b.wait(), 0) << b.err;
        std::string left = read_file(dir.file_path("out"));
        EXPECT_TRUE(left == first || left == second) << left.size() << " bytes";
        EXPECT_EQ(snapshot(dir.path()).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, HostileTargets, testing::ValuesIn(kOutputs),
                         [](const testing::TestParamInfo<Output>& info) {
                             std::string name;
                             for (const char* c = info.param.option + 2; *c; ++c)
                                 if (*c != '-') name += *c;
                             return name;
                         });

// ---- run's --received, on a pseudo-terminal for a port ----

// Bytes come in on COM1 (a pty's slave) while TEXTLOOP sends; the run ends at
// its time limit (124) and --received holds what came in.
TEST(ReceivedOutput, HostileTargetsEndAsTheyWere) {
    const std::string sent(200, 'r');
    struct Row {
        const char* what;
        std::function<void(const TestDir&)> plant;
        std::string path, written;
        const char* reason;
        rlim_t file_limit = RLIM_INFINITY;
    };
    const Row rows[] = {
        {"absent", [](const TestDir&) {}, "in", "in", nullptr},
        {"a device node", [](const TestDir& d) { make_node(d, "null", 1, 3); }, "null", "", nullptr},
        {"a FIFO with no reader", [](const TestDir& d) { make_fifo(d, "fifo"); }, "fifo", "", "No such device or address"},
        {"a symlink to a file",
         [](const TestDir& d) {
             d.write_file("file", "decoy");
             make_link(d, "in", "file");
         },
         "in", "file", nullptr},
        {"F.part a symlink to a decoy",
         [](const TestDir& d) {
             d.write_file("decoy", "decoy bytes");
             make_link(d, "in.part", d.file_path("decoy"));
         },
         "in", "in", nullptr},
        {"a full disk", [](const TestDir& d) { make_node(d, "full", 1, 7); }, "full", "", "No space left on device"},
        {"a file size limit", [](const TestDir& d) { d.write_file("in", "old"); }, "in", "", "File too large", 64},
        {"a missing folder", [](const TestDir&) {}, "no/in", "", "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        linelab_test::Pty port;
        TestDir dir;
        row.plant(dir);
        auto before = snapshot(dir.path());
        Child run(dir,
                  {"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--silent", "--until", "300ms",
                   "--received", row.path, "TEXTLOOP", "1", "9600", "x"},
                  row.file_limit);
        // Once the port is opened (and made raw), the far end sends.
        run.wait_for_output("Nacisnij ESC");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(port.master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
        int status = run.wait();
        auto after = snapshot(dir.path());
        // (A pty has no modem lines: the run says so too, once for each call.)
        if (row.reason) {
            EXPECT_EQ(status, 2);
            EXPECT_EQ(linelab_test::lines_containing(run.err, "cannot write"),
                      std::vector<std::string>{"linelab: --received: cannot write " + row.path + ": " + row.reason});
        } else {
            EXPECT_EQ(status, 124) << run.err;
            if (!row.written.empty()) {
                EXPECT_EQ(read_file(dir.file_path(row.written)), sent);
                before[row.written] = file_digest(sent);
            }
        }
        EXPECT_EQ(after, before);
    }
}

// ---- signals ----

const std::vector<std::string> kAllOutputs = {"--record", "r.vcd",        "--trace",       "t.txt",
                                              "--speaker", "s.wav",       "--state",       "s.json",
                                              "--screen",  "p.png",       "--text-screen", "x.txt"};

std::vector<std::string> polling_run(bool realtime) {
    std::vector<std::string> args{"sim", realtime ? "--realtime" : "--no-realtime"};
    args.insert(args.end(), kAllOutputs.begin(), kAllOutputs.end());
    args.insert(args.end(), {"WAVETICK", "1", "D", "500"});
    return args;
}

// A signal ends the run as the break key would, every output in place;
// the status tells which signal.
TEST(EndSignals, EndTheRunThroughTheBreakPathWithEveryOutputComplete) {
    for (bool realtime : {false, true})
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (realtime ? ", paced" : ""));
            TestDir dir;
            Child run(dir, polling_run(realtime));
            ASSERT_TRUE(run.wait_for_output("Nacisnij ESC")) << run.err;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            run.signal(sig);
            EXPECT_EQ(run.wait(), 128 + sig) << run.err;
            EXPECT_NE(run.out.find("Przerwano (Ctrl-C / Ctrl-Break)"), std::string::npos);
            // Nothing but Ctrl-C ends it, and a run in batch says so once; the speaker never moved.
            std::vector<std::string> notes{"linelab: SIG" + std::string(sigabbrev_np(sig)) + " ended the run"};
            if (!realtime)
                notes.insert(notes.begin(), "linelab: no keys and no --until: this run goes on until the program ends or Ctrl-C");
            EXPECT_EQ(linelab_test::lines_containing(run.err, "linelab:"), notes);
            auto left = snapshot(dir.path());
            EXPECT_EQ(left.size(), 6u);
            nlohmann::json state = nlohmann::json::parse(read_file(dir.file_path("s.json")), nullptr, false);
            ASSERT_FALSE(state.is_discarded());
            linelab_test::expect_timer_given_back(state);
            std::string vcd = read_file(dir.file_path("r.vcd"));
            EXPECT_NE(vcd.find("$enddefinitions"), std::string::npos);
            EXPECT_EQ(vcd.back(), '\n');
        }
}

// A second signal ends linelab at once: nothing is put in place, no
// temporary stays. (Two of one kind sent together would arrive as one.)
TEST(EndSignals, ASecondSignalEndsAtOnceAndLeavesNothing) {
    const std::pair<int, int> pairs[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGHUP}, {SIGHUP, SIGINT}};
    for (auto [first, second] : pairs) {
        SCOPED_TRACE(std::string(strsignal(first)) + ", " + strsignal(second));
        TestDir dir;
        dir.write_file("s.json", "old");
        Child run(dir, polling_run(false));
        ASSERT_TRUE(run.wait_for_output("Nacisnij ESC")) << run.err;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.signal(first);
        run.signal(second);
        int status = run.wait();
        EXPECT_TRUE(status == 128 + first || status == 128 + second) << status;
        EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"s.json", file_digest("old")}}));
    }
}

}  // namespace
