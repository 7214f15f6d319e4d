// The drive as DOS sees it: whatever name BITGRAB is given or BITFEED is
// told, the file lies inside the --drive folder, and only regular files are
// opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/machine/services/code_page.h"
#include "platform/machine/services/regular_file.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using linelab_test::TestDir;

// BITGRAB in a test folder whose drive is its "d" (with a "sub" folder and a
// FIFO in it), saving under `name`.
LinelabRun save_as(const std::string& name) {
    TestDir dir;
    mkdir(dir.file_path("d").c_str(), 0755);
    mkdir(dir.file_path("d/sub").c_str(), 0755);
    mkfifo(dir.file_path("d/fifo").c_str(), 0644);
    return run_linelab(std::move(dir), {"sim", "--bare", "--line", "dsr=high", "--drive", "d", "--keys",
                                        "0.1s:ESC 0.2s:'" + name + "' 0.3s:ENTER", "BITGRAB", "1", "D"});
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

        LinelabRun grab = run_linelab(planted_drive(), {"sim", "--bare", "--line", "dsr=high", "--drive", "d", "--keys",
                                                        std::string("0.1s:ESC 0.2s:'") + c.name + "' 0.3s:ENTER",
                                                        "BITGRAB", "1", "D"});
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
    close(folder);
    expect_decoy_untouched(dir);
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
