// The drive as DOS sees it: whatever name BITGRAB is given or BITFEED is
// told, the file lies inside the --drive folder, and only regular files are
// opened.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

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

}  // namespace
