// The launcher's modules - SDL2, libsndfile, libsigrok, cairo - loaded on first use:
// a run maps only what it uses (the dynamic loader's own account of every
// object it loads, LD_DEBUG=files), and a launcher without its modules
// refuses what needs one cleanly, as a build without that library would.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_linelab.h"

namespace {

using linelab_test::TestDir;

struct Shell {
    int status = -1;
    std::string err;
};

// `launcher args` in `dir`, standard input empty, `env` before it.
Shell run_in(const TestDir& dir, const std::string& launcher, const std::string& args, const std::string& env = "") {
    std::string command = "cd '" + dir.path() + "' && " + env + " '" + launcher + "' " + args +
                          " </dev/null >out.txt 2>err.txt";
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read_file("err.txt")};
}

const std::vector<std::string> kLarge = {"libSDL2",          "libX11",         "libsndfile",
                                         "libsigrok",        "libcairo",       "linelab-sdl.so",
                                         "linelab-sndfile.so", "linelab-sigrok.so", "linelab-cairo.so"};

// Which of kLarge the loader's account names.
std::vector<std::string> mapped(const std::string& ld_debug) {
    std::vector<std::string> found;
    for (const std::string& name : kLarge)
        for (const std::string& line : linelab_test::lines_containing(ld_debug, "file="))
            if (line.find(name) != std::string::npos) {
                found.push_back(name);
                break;
            }
    return found;
}

TEST(Modules, ARunThatNeedsNoneMapsNone) {
    for (const char* args : {"list", "sim BEEPLINE", "sim --keys 0.01s:ESC BEEPLINE 1 D",
                             "sim --record r.vcd --screen s.png --keys 1s:ESC ADCTRACE 1 30", "run BEEPLINE"}) {
        TestDir dir;
        Shell run = run_in(dir, LINELAB_BINARY, args, "LD_DEBUG=files");
        ASSERT_NE(run.err.find("file=libpng16"), std::string::npos) << args << ": no loader account\n" << run.err;
        EXPECT_EQ(mapped(run.err), std::vector<std::string>{}) << args;
    }
}

TEST(Modules, EachUseMapsItsOwnOnly) {
    TestDir dir;
    struct Case {
        std::string args;
        std::vector<std::string> mapped;
    };
    const Case cases[] = {
        {"sim --speaker o.wav --keys 0.2s:ESC BEEPLINE 1 D", {"libsndfile", "linelab-sndfile.so"}},
        {"sim --adc audio:o.wav --keys 1s:x THERMO 1", {"libsndfile", "linelab-sndfile.so"}},
        {"sim --record o.sr --keys 0.2s:ESC BEEPLINE 1 D", {"libsigrok", "linelab-sigrok.so"}},
        {"sim --record o.vcd --keys 0.2s:ESC BEEPLINE 1 D", {}},
        {"plot o.vcd com1_dsr -o o.png", {"libX11", "libcairo", "linelab-cairo.so"}},  // Debian's cairo links Xlib
    };
    for (const Case& c : cases) {
        Shell run = run_in(dir, LINELAB_BINARY, c.args, "LD_DEBUG=files");
        EXPECT_EQ(run.status, 0) << c.args;
        EXPECT_EQ(mapped(run.err), c.mapped) << c.args;
    }
}

// A launcher with no modules beside it or in its installed folder, and one
// whose module is no shared object.
TEST(Modules, WithoutItsModuleAUseIsRefusedCleanly) {
    TestDir dir;
    std::filesystem::create_directory(dir.file_path("bin"));
    const std::string launcher = dir.file_path("bin/linelab");
    std::filesystem::copy_file(LINELAB_BINARY, launcher);
    dir.write_file("r.vcd", "$var wire 1 ! a $end\n$enddefinitions $end\n#0\n0!\n#5\n1!\n#10\n");

    struct Case {
        std::string args, env;
        int status;
        std::string message;
        std::string not_written;
    };
    const Case cases[] = {
        {"sim --speaker o.wav --keys 0.2s:ESC BEEPLINE 1 D", "", 2,
         "linelab: --speaker: cannot write o.wav: Operation not supported (linelab-sndfile.so is not installed)\n",
         "o.wav"},
        {"sim --record o.sr --keys 0.2s:ESC BEEPLINE 1 D", "", 2,
         "linelab: --record: cannot write o.sr: Operation not supported (linelab-sigrok.so is not installed)\n", "o.sr"},
        {"sim --adc audio:o.wav --keys 1s:x THERMO 1", "", 2,
         "--adc: sound files cannot be read here (linelab-sndfile.so is not installed): 'audio:o.wav'", ""},
        {"plot r.vcd -o o.png", "", 2,
         "linelab: plot: pictures cannot be drawn here (linelab-cairo.so is not installed)\n", "o.png"},
        // The window refused, the speaker silent, and the run goes on.
        {"sim --realtime --bare --keys 0.3s:ESC DUOTRACE 1", "DISPLAY=:99", 0,
         "linelab: no window here (linelab-sdl.so is not installed); the graphics screen is not shown (--screen "
         "saves it)\n",
         ""},
    };
    for (const Case& c : cases) {
        Shell run = run_in(dir, launcher, c.args, c.env);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_EQ(run.err.find(c.message, run.err.find(c.message) + 1), std::string::npos) << "said twice: " << run.err;
        if (!c.not_written.empty()) {
            EXPECT_FALSE(dir.has_file(c.not_written)) << c.args;
        }
    }

    dir.write_file("bin/linelab-sndfile.so", "not a shared object\n");
    Shell run = run_in(dir, launcher, "sim --speaker o.wav --keys 0.2s:ESC BEEPLINE 1 D");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.rfind("linelab: --speaker: cannot write o.wav: Operation not supported (", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("linelab-sndfile.so"), std::string::npos) << run.err;
    EXPECT_FALSE(dir.has_file("o.wav"));
}

}  // namespace
