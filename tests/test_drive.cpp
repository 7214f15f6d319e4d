// The drive as DOS sees it: whatever name BITGRAB is given or BITFEED is
// told, the file lies inside the --drive folder, and only regular files are
// opened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/machine/services/code_page.h"
#include "platform/machine/ground/regular_file.h"
#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using linelab_test::TestDir;

// BITGRAB with the drive "d", stopped and saved under `name` by the script.
std::vector<std::string> grab_args(const std::string& name) {
    return {"sim", "--bare", "--line", "dsr=high", "--drive", "d", "--keys",
            "0.1s:ESC 0.2s:'" + name + "' 0.3s:ENTER", "BITGRAB", "1", "D"};
}

// BITGRAB in a test folder whose drive is its "d" (with a "sub" folder and a
// FIFO in it), saving under `name`.
LinelabRun save_as(const std::string& name) {
    TestDir dir;
    mkdir(dir.file_path("d").c_str(), 0755);
    mkdir(dir.file_path("d/sub").c_str(), 0755);
    mkfifo(dir.file_path("d/fifo").c_str(), 0644);
    return run_linelab(std::move(dir), grab_args(name));
}

TEST(Drive, TypedNamesStayInsideTheDriveFolder) {
    struct Case {
        std::string name;
        std::string lands;  // under the test folder; "" when the save is refused
    };
    const Case cases[] = {
        {"plain.bin", "d/plain.bin"},
        {"../x.bin", "d/x.bin"},          // ".." at the drive's root stays at the root
        {"..\\..\\w.bin", "d/w.bin"},
        {"sub\\y.bin", "d/sub/y.bin"},    // both separators
        {"sub/../v.bin", "d/v.bin"},
        {"C:\\z.bin", "d/z.bin"},         // a drive letter names the drive
        {"c:sub\\u.bin", "d/sub/u.bin"},
        {"\\.\\t.bin", "d/t.bin"},
        {"fifo", ""},                     // not a regular file: refused, at once
        {"sub", ""},
        {"nosuch\\q.bin", ""},
        {"..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinelabRun run = save_as(c.name);
        if (c.lands.empty()) {
            EXPECT_EQ(run.exit_status, 1) << run.err;
            EXPECT_NE(run.out.find("Klopoty z zapisem!"), std::string::npos) << run.out;
            continue;
        }
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_TRUE(run.dir.has_file(c.lands)) << run.out;
        // Nothing was written next to the drive folder or with a backslash in its name.
        for (const char* stray : {"x.bin", "w.bin", "sub\\y.bin", "C:\\z.bin", "d/C:\\z.bin", "d/sub\\y.bin"})
            EXPECT_FALSE(run.dir.has_file(stray)) << stray;
    }
}

TEST(Drive, OnlyRegularFilesAreRead) {
    for (const char* name : {"fifo", "sub", "..\\fifo", "nosuch.bin"}) {
        SCOPED_TRACE(name);
        TestDir dir;
        mkdir(dir.file_path("sub").c_str(), 0755);
        mkfifo(dir.file_path("fifo").c_str(), 0644);
        LinelabRun run = run_linelab(std::move(dir), {"sim", "--bare", "BITFEED", "1", "D", name},
                                     std::chrono::seconds(20));
        EXPECT_EQ(run.exit_status, 1) << run.err;
        EXPECT_NE(run.out.find("Klopoty z odczytem pliku!"), std::string::npos) << run.out;
    }
    TestDir dir;
    mkdir(dir.file_path("d").c_str(), 0755);
    dir.write_file("d/bits.bin", std::string("\x81", 1));
    LinelabRun run = run_linelab(std::move(dir), {"sim", "--bare", "--drive", "d", "BITFEED", "1", "D", "C:\\..\\bits.bin"});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
}

// A test folder with the drive "d" and, beside it, a decoy the drive must
// never reach: "outside/secret" (and the folder "outside" itself). Links
// planted in the drive: to the decoy, to its folder, to a link to the
// decoy, absolute to the decoy, and two that stay inside.
TestDir planted_drive() {
    TestDir dir;
    mkdir(dir.file_path("d").c_str(), 0755);
    mkdir(dir.file_path("d/sub").c_str(), 0755);
    mkdir(dir.file_path("outside").c_str(), 0755);
    dir.write_file("outside/secret", "decoy bytes");
    dir.write_file("d/inside.bin", std::string("\x81", 1));
    EXPECT_EQ(symlink("../outside/secret", dir.file_path("d/out").c_str()), 0);
    EXPECT_EQ(symlink("../outside", dir.file_path("d/dirlink").c_str()), 0);
    EXPECT_EQ(symlink("out", dir.file_path("d/via").c_str()), 0);
    EXPECT_EQ(symlink(dir.file_path("outside/secret").c_str(), dir.file_path("d/absolute").c_str()), 0);
    EXPECT_EQ(symlink("inside.bin", dir.file_path("d/near").c_str()), 0);
    EXPECT_EQ(symlink("../inside.bin", dir.file_path("d/sub/up").c_str()), 0);
    return dir;
}

struct LinkCase {
    const char* name;    // as the program is given it
    bool stays_inside;   // the link leads to d/inside.bin
};
const LinkCase kLinkCases[] = {
    {"out", false}, {"dirlink\\secret", false}, {"dirlink\\new.bin", false}, {"via", false},
    {"absolute", false}, {"near", true}, {"sub\\up", true},
};

void expect_decoy_untouched(const TestDir& dir) {
    EXPECT_EQ(dir.read_file("outside/secret"), "decoy bytes");
    EXPECT_FALSE(dir.has_file("outside/new.bin"));
}

TEST(Drive, LinksLeadingOutAreRefusedForReadingAndWriting) {
    for (const LinkCase& c : kLinkCases) {
        SCOPED_TRACE(c.name);
        LinelabRun feed = run_linelab(planted_drive(), {"sim", "--bare", "--drive", "d", "BITFEED", "1", "D", c.name});
        expect_decoy_untouched(feed.dir);
        if (c.stays_inside) {
            EXPECT_EQ(feed.exit_status, 0) << feed.out;
        } else {
            EXPECT_EQ(feed.exit_status, 1) << feed.out;
            EXPECT_NE(feed.out.find("Klopoty z odczytem pliku!"), std::string::npos) << feed.out;
        }

        LinelabRun grab = run_linelab(planted_drive(), grab_args(c.name));
        expect_decoy_untouched(grab.dir);
        if (c.stays_inside) {
            EXPECT_EQ(grab.exit_status, 0) << grab.out;
            EXPECT_NE(grab.file("d/inside.bin"), std::string("\x81", 1));  // the recording replaced it
        } else {
            EXPECT_EQ(grab.exit_status, 1) << grab.out;
            EXPECT_NE(grab.out.find("Klopoty z zapisem!"), std::string::npos) << grab.out;
        }
    }
}

// Where the kernel has no openat2 the drive walks the names itself: the same
// table, straight against the walk.
TEST(Drive, TheWalkWithoutOpenat2HoldsTheSameLine) {
    TestDir dir = planted_drive();
    int folder = open(dir.file_path("d").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    for (const LinkCase& c : kLinkCases) {
        std::string name = c.name;
        for (char& ch : name)
            if (ch == '\\') ch = '/';
        SCOPED_TRACE(name);
        for (int flags : {O_RDONLY, O_WRONLY | O_CREAT}) {
            int fd = machine::open_beneath_by_walk(folder, name, flags);
            if (c.stays_inside) {
                EXPECT_GE(fd, 0);
            } else {
                EXPECT_LT(fd, 0);
                EXPECT_EQ(errno, EXDEV);
            }
            if (fd >= 0) close(fd);
        }
    }
    EXPECT_GE(symlink("loop", dir.file_path("d/loop").c_str()), 0);
    EXPECT_LT(machine::open_beneath_by_walk(folder, "loop", O_RDONLY), 0);
    EXPECT_EQ(errno, ELOOP);

    // The walk starts from the descriptor: the folder swapped for a link to
    // the decoy's folder changes nothing.
    ASSERT_EQ(rename(dir.file_path("d").c_str(), dir.file_path("d.real").c_str()), 0);
    ASSERT_EQ(symlink("outside", dir.file_path("d").c_str()), 0);
    for (const char* name : {"secret", "new.bin"}) {
        int fd = machine::open_beneath_by_walk(folder, name, O_WRONLY | O_CREAT);
        EXPECT_EQ(write(fd, "x", 1), 1) << name;
        if (fd >= 0) close(fd);
        EXPECT_EQ(dir.read_file(std::string("d.real/") + name), "x");
    }
    close(folder);
    expect_decoy_untouched(dir);
}

// Renames elsewhere on the system (every output's .part becoming its file)
// make the kernel ask for a retry of a lookup through "..": a link that stays
// inside must still open while they go on.
TEST(Drive, ALinkThroughTheParentOpensWhileFilesAreRenamed) {
    TestDir dir = planted_drive();
    int folder = open(dir.file_path("d").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        std::string a = dir.file_path("a"), b = dir.file_path("b");
        dir.write_file("a", "");
        while (!done) {
            rename(a.c_str(), b.c_str());
            rename(b.c_str(), a.c_str());
        }
    });
    int failures = 0;
    for (int i = 0; i < 20000; ++i) {
        int error = 0;
        std::FILE* file = machine::open_regular_beneath(folder, "sub/up", false, &error);
        if (file) std::fclose(file);
        else ++failures;
    }
    done = true;
    renamer.join();
    close(folder);
    EXPECT_EQ(failures, 0);
}

// Whether process `pid` holds a descriptor on `folder`.
bool holds_folder(pid_t pid, const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        if (std::filesystem::read_symlink(fd.path(), error) == folder) return true;
    return false;
}

// The drive is held from the start of the run: renamed, and a link to a
// decoy folder put in its place, while a paced BITGRAB records, the save
// still lands in the folder the run began with.
TEST(Drive, AFolderSwappedForALinkMidRunChangesNothing) {
    TestDir dir;
    mkdir(dir.file_path("d").c_str(), 0755);
    mkdir(dir.file_path("decoy").c_str(), 0755);
    dir.write_file("decoy/g.bin", "decoy bytes");
    std::filesystem::path drive = std::filesystem::canonical(dir.file_path("d"));
    linelab_test::Child::Setup quiet;
    quiet.folder = dir.path();
    quiet.stderr_to_null = true;
    linelab_test::Child run(linelab_test::Child::linelab({"sim", "--realtime", "--bare", "--line", "dsr=high", "--drive",
                                                          "d", "--keys", "1.5s:ESC 1.6s:'g.bin' 1.7s:ENTER", "BITGRAB",
                                                          "1", "D"}),
                            quiet);
    // The folder is opened before the machine's clock starts, so the swap
    // comes a second and a half before the save.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds_folder(run.pid(), drive) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(holds_folder(run.pid(), drive));
    EXPECT_EQ(rename(dir.file_path("d").c_str(), dir.file_path("d.real").c_str()), 0);
    EXPECT_EQ(symlink("decoy", dir.file_path("d").c_str()), 0);
    EXPECT_EQ(run.wait(), 0) << run.out;
    EXPECT_EQ(dir.read_file("decoy/g.bin"), "decoy bytes");
    EXPECT_GT(dir.read_file("d.real/g.bin").size(), 0u);
}

// A file of the drive with another name (a hard link) is not written: that
// name may be outside the drive, and a write in place would change it too.
// Reading it is as for any file.
TEST(Drive, AFileWithAnotherNameIsNotWritten) {
    for (const char* name : {"hard", "twin"}) {  // one name outside, one inside
        SCOPED_TRACE(name);
        TestDir dir = planted_drive();
        ASSERT_EQ(link(dir.file_path("outside/secret").c_str(), dir.file_path("d/hard").c_str()), 0);
        ASSERT_EQ(link(dir.file_path("d/inside.bin").c_str(), dir.file_path("d/twin").c_str()), 0);
        LinelabRun grab = run_linelab(std::move(dir), grab_args(name));
        EXPECT_EQ(grab.exit_status, 1) << grab.out;
        EXPECT_NE(grab.out.find("Klopoty z zapisem!"), std::string::npos) << grab.out;
        expect_decoy_untouched(grab.dir);
        EXPECT_EQ(grab.file("d/inside.bin"), std::string("\x81", 1));
    }
    TestDir dir = planted_drive();
    ASSERT_EQ(link(dir.file_path("outside/secret").c_str(), dir.file_path("d/hard").c_str()), 0);
    LinelabRun feed = run_linelab(std::move(dir), {"sim", "--bare", "--drive", "d", "BITFEED", "1", "D", "hard"});
    EXPECT_EQ(feed.exit_status, 0) << feed.out;
    expect_decoy_untouched(feed.dir);
}

TEST(Drive, AFileOfFourGibibytesOrMoreIsRefused) {
    TestDir dir;
    // Sparse: 4 GiB and 10 bytes on paper, next to nothing on the disk.
    int fd = open(dir.file_path("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 10), 0);
    close(fd);
    LinelabRun run = run_linelab(std::move(dir), {"sim", "--bare", "BITFEED", "1", "D", "big.bin"});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_NE(run.out.find("Klopoty z odczytem pliku!"), std::string::npos) << run.out;
}

// The program sees its command line in the DOS code page; the drive names
// its files in UTF-8.
TEST(Drive, NamesBeyondAsciiAreTheCodePagesAndUtf8OnTheHost) {
    std::string cp852;
    ASSERT_TRUE(machine::utf8_to_cp852("żółw.bin", &cp852));
    EXPECT_EQ(cp852, "\xBE\xA2\x88w.bin");
    EXPECT_EQ(machine::cp852_to_utf8(cp852), "żółw.bin");
    EXPECT_FALSE(machine::utf8_to_cp852("€", &cp852));  // no code for it in 852

    TestDir dir;
    dir.write_file("żółw.bin", std::string("\x81", 1));
    LinelabRun run = run_linelab(std::move(dir), {"sim", "--bare", "BITFEED", "1", "D", "żółw.bin"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
}

}  // namespace
