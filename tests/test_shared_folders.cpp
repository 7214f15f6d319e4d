// Outputs among other users' files, as root: in a sticky folder anyone may
// write to, another user's link is not followed; a replaced file stays its
// owner's; two options that reach one file, through a link or a second name,
// are refused. Every target is a decoy in a scratch folder.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using linelab_test::TestDir;

// A uid and gid pair in the form chown() and lchown() take, used to hand decoys to another user.
struct Someone {
    uid_t uid;
    gid_t gid;
};

// Without a "nobody" entry both ids fall back to 65534. chown() takes bare numbers, so the account
// need not exist.
Someone nobody() {
    const passwd* entry = getpwnam("nobody");
    return entry ? Someone{entry->pw_uid, entry->pw_gid} : Someone{65534, 65534};
}

// lstat() describes a link itself, not its target, which the S_ISLNK check depends on. If it
// fails, the test is marked failed but goes on with a zeroed struct.
struct stat info_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The scripted ESC at 200 ms lets the run end by itself with status 0, so any other status comes
// from the output option.
std::vector<std::string> short_run(const char* option, const std::string& path) {
    return {"sim", "--no-realtime", "--keys", "200ms:ESC", option, path, "TEXTLOOP", "1", "9600", "abc"};
}

struct SharedFolder {
    const char* what;
    mode_t folder_mode;
    bool folder_is_theirs;  // else the caller's
    bool link_is_theirs;
    bool followed;
};

TEST(SharedFolders, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
    const Someone other = nobody();
    // Refusal takes all of these at once: the folder is sticky, others may write to it, and the
    // link belongs to neither the caller nor the folder's owner. The first row meets them all and
    // each later row breaks one. Linux's protected_symlinks draws the same line.
    const SharedFolder cases[] = {
        {"another user's link in a sticky folder anyone writes to", 01777, false, true, false},
        {"the caller's own link there", 01777, false, false, true},
        {"the link of the folder's owner", 01777, true, true, true},
        {"another user's link in a folder anyone writes to, not sticky", 0777, false, true, true},
        {"another user's link in a sticky folder only its owner writes to", 01755, false, true, true},
    };
    for (const char* option : {"--state", "--record"})
        for (const SharedFolder& c : cases) {
            SCOPED_TRACE(std::string(option) + ": " + c.what);
            TestDir dir;
            const std::string shared = dir.file_path("shared"), secret = dir.file_path("secret");
            const std::string link = shared + "/out." + (std::string(option) == "--record" ? "vcd" : "json");
            ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
            // mkdir() filters its mode through the umask, so 0777 would become 0755 under a umask
            // of 022. chmod() sets the exact bits, the sticky one included.
            ASSERT_EQ(chmod(shared.c_str(), c.folder_mode), 0);
            if (c.folder_is_theirs) {
                ASSERT_EQ(chown(shared.c_str(), other.uid, other.gid), 0);
            }
            dir.write_file("secret", "root's own bytes");
            ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
            ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
            if (c.link_is_theirs) {
                // chown() would follow the link and give away the secret, leaving the link root's
                // own.
                ASSERT_EQ(lchown(link.c_str(), other.uid, other.gid), 0);
            }

            LinelabRun r = run_linelab(short_run(option, link));
            // This holds in both outcomes: a followed link is written through, not replaced by a
            // regular file.
            EXPECT_TRUE(S_ISLNK(info_of(link).st_mode)) << "the link stays";
            EXPECT_EQ(info_of(secret).st_mode & 07777, 0600u);
            if (c.followed) {
                EXPECT_EQ(r.exit_status, 0) << r.err;
                EXPECT_NE(dir.read_file("secret"), "root's own bytes");
            } else {
                EXPECT_EQ(r.exit_status, 2);
                // The message names the link as given on the command line, not the file behind it.
                EXPECT_EQ(r.err, std::string("linelab: ") + option + ": cannot write " + link + ": Permission denied\n");
                EXPECT_EQ(dir.read_file("secret"), "root's own bytes");
            }
            // directory_iterator leaves out "." and "..", so a count of 1 is the link alone.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1) << "no temporary left";
        }
}

// A file newly made by root would belong to root, so the checks pass only if owner, group and mode
// are carried over to the new contents.
TEST(SharedFolders, AReplacedFileKeepsItsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
    const Someone other = nobody();
    for (const char* option : {"--state", "--record", "--trace", "--text-screen"}) {
        SCOPED_TRACE(option);
        TestDir dir;
        const std::string name = std::string("theirs") + (std::string(option) == "--record" ? ".vcd" : "");
        const std::string path = dir.file_path(name);
        dir.write_file(name, "their bytes");
        ASSERT_EQ(chown(path.c_str(), other.uid, other.gid), 0);
        // 0640 is not what a umask of 022 gives a new file (0644), so a fresh file would not pass
        // the mode check by chance.
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        LinelabRun r = run_linelab(short_run(option, path));
        ASSERT_EQ(r.exit_status, 0) << r.err;
        struct stat after = info_of(path);
        EXPECT_NE(dir.read_file(name), "their bytes");
        EXPECT_EQ(after.st_uid, other.uid);
        EXPECT_EQ(after.st_gid, other.gid);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
    }
}

struct OneFileTwice {
    const char* what;
    // When false, a.vcd has no inode to compare, so the clash can only be found by resolving the
    // names.
    bool recording_exists;
    const char* trace;  // the name --trace is given; --record is given a.vcd
    // An ASSERT that fails in here leaves only this function; the calling test carries on with its
    // run.
    void (*plant)(const TestDir& dir);
};

TEST(SharedFolders, TwoOptionsReachingOneFileAreRefused) {
    const OneFileTwice cases[] = {
        {"a link to a file still to be made", false, "lnk.vcd",
         [](const TestDir& d) { ASSERT_EQ(symlink("a.vcd", d.file_path("lnk.vcd").c_str()), 0); }},
        {"a link to the file", true, "lnk.vcd",
         [](const TestDir& d) { ASSERT_EQ(symlink(d.file_path("a.vcd").c_str(), d.file_path("lnk.vcd").c_str()), 0); }},
        {"a second hard link", true, "b.vcd",
         [](const TestDir& d) { ASSERT_EQ(link(d.file_path("a.vcd").c_str(), d.file_path("b.vcd").c_str()), 0); }},
        {"a link to the folder", false, "here/a.vcd",
         [](const TestDir& d) { ASSERT_EQ(symlink(".", d.file_path("here").c_str()), 0); }},
    };
    for (const OneFileTwice& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir dir;
        // This comes before plant(), since link() needs an existing file to give a second name.
        if (c.recording_exists) dir.write_file("a.vcd", "old");
        c.plant(dir);
        // The names are relative, so the run has to take place in this folder. The folder moves
        // into the result, and later checks must go through r.dir, not dir.
        LinelabRun r = run_linelab(std::move(dir), {"sim", "--no-realtime", "--keys", "200ms:ESC", "--record", "a.vcd",
                                                    "--trace", c.trace, "TEXTLOOP", "1", "9600", "abc"});
        EXPECT_EQ(r.exit_status, 2);
        // The --trace name is quoted as typed, for instance 'here/a.vcd', not as resolved.
        EXPECT_EQ(r.err, std::string("linelab: --record and --trace name the same file '") + c.trace + "'\n");
        // The refusal comes before either output is opened for writing: old bytes survive, and a
        // missing file is not created.
        if (c.recording_exists) EXPECT_EQ(r.dir.read_file("a.vcd"), "old");
        else EXPECT_FALSE(r.dir.has_file("a.vcd"));
    }
}

}  // namespace
