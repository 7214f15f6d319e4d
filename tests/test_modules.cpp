// The launcher's modules - SDL2, libsndfile, libsigrok, cairo - loaded on first use:
// a run maps only what it uses (the dynamic loader's own account of every
// object it loads, LD_DEBUG=files), and a launcher without its modules
// refuses what needs one cleanly, as a build without that library would.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/modules/cairo_api.h"
#include "platform/modules/sdl_api.h"
#include "platform/modules/sigrok_api.h"
#include "platform/modules/sndfile_api.h"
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

// A module is loaded through its descriptor, so the loader's account names
// it by that ("/proc/N/fd/3"); which module it was shows in its libraries.
const std::string kModule = "/fd/";
const std::vector<std::string> kLarge = {"libSDL2", "libX11", "libsndfile", "libsigrok", "libcairo", kModule};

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
        {"sim --speaker o.wav --keys 0.2s:ESC BEEPLINE 1 D", {"libsndfile", kModule}},
        {"sim --adc audio:o.wav --keys 1s:x THERMO 1", {"libsndfile", kModule}},
        {"sim --record o.sr --keys 0.2s:ESC BEEPLINE 1 D", {"libsigrok", kModule}},
        {"sim --record o.vcd --keys 0.2s:ESC BEEPLINE 1 D", {}},
        {"plot o.vcd com1_dsr -o o.png", {"libX11", "libcairo", kModule}},  // Debian's cairo links Xlib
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
        {"sim --realtime --keys 0.5s:ESC BEEPLINE 1 D", "", 0,
         "linelab: no sound here (linelab-sdl.so is not installed); the speaker is silent\n", ""},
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

// A copy of the build's launcher and modules in bin/, each module in turn
// replaced by what should not be loaded in its place: refused in one line
// naming the file and what it is, its use refused as without the module, no
// crash, no hang. A link to the module itself is followed.
TEST(Modules, WhatIsNotThatModuleIsRefusedBeforeItIsUsed) {
    TestDir dir;
    const std::string bin = dir.file_path("bin/");
    const std::string build = std::filesystem::path(LINELAB_BINARY).parent_path().string() + "/";
    std::filesystem::create_directory(bin);
    std::filesystem::copy_file(LINELAB_BINARY, bin + "linelab");
    dir.write_file("r.vcd", "$var wire 1 ! a $end\n$enddefinitions $end\n#0\n0!\n#5\n1!\n#10\n");
    // A shared object that is no module: this process's libm.
    char libm_folder[4096] = "";
    void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(libm && dlinfo(libm, RTLD_DI_ORIGIN, libm_folder) == 0);
    const std::string libm_path = std::string(libm_folder) + "/libm.so.6";

    struct Module {
        std::string file, args, env, refusal, written;
        int status_refused;
        std::string other;  // another kind of module
    };
    const Module modules[] = {
        {"linelab-sndfile.so", "sim --speaker o.wav --keys 0.2s:ESC BEEPLINE 1 D", "",
         "linelab: --speaker: cannot write o.wav: Operation not supported (", "o.wav", 2, "linelab-sdl.so"},
        {"linelab-sigrok.so", "sim --record o.sr --keys 0.2s:ESC BEEPLINE 1 D", "",
         "linelab: --record: cannot write o.sr: Operation not supported (", "o.sr", 2, "linelab-sndfile.so"},
        {"linelab-cairo.so", "plot r.vcd -o o.png", "", "linelab: plot: pictures cannot be drawn here (", "o.png", 2,
         "linelab-sigrok.so"},
        {"linelab-sdl.so", "sim --realtime --bare --keys 0.3s:ESC DUOTRACE 1", "DISPLAY=:99",
         "linelab: no window here (", "", 0, "linelab-cairo.so"},
    };
    struct Stand_in {
        std::string name;
        std::function<bool(const std::string& at, const Module& m)> make;  // false: cannot be made here
        std::function<std::string(const Module& m)> what;                  // what the refusal says it is
    };
    const Stand_in stand_ins[] = {
        {"another module",
         [&](const std::string& at, const Module& m) { return std::filesystem::copy_file(build + m.other, at); },
         [](const Module& m) {
             auto named = [](const std::string& file) {
                 for (const modules::ModuleName& name : {modules::kSndfileModule, modules::kSigrokModule,
                                                         modules::kCairoModule, modules::kSdlModule})
                     if (file == name.file) return file + " version " + std::to_string(name.version);
                 return file;
             };
             return "is " + named(m.other) + ", not " + named(m.file);
         }},
        {"a library", [&](const std::string& at, const Module&) { return std::filesystem::copy_file(libm_path, at); },
         [](const Module&) { return std::string("is no module of this build"); }},
        {"a FIFO", [](const std::string& at, const Module&) { return mkfifo(at.c_str(), 0600) == 0; },
         [](const Module&) { return std::string("is a FIFO"); }},
        {"a folder", [](const std::string& at, const Module&) { return std::filesystem::create_directory(at); },
         [](const Module&) { return std::string("is a folder"); }},
        {"a device node like /dev/null",
         [](const std::string& at, const Module&) { return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
         [](const Module&) { return std::string("is a device node"); }},
    };

    auto place_all = [&] {
        for (const Module& m : modules) {
            std::filesystem::remove_all(bin + m.file);
            std::filesystem::copy_file(build + m.file, bin + m.file);
        }
    };
    auto run = [&](const Module& m) {
        for (const char* name : {"o.wav", "o.sr", "o.png"}) std::filesystem::remove(dir.file_path(name));
        return run_in(dir, bin + "linelab", m.args, m.env + " timeout -s KILL 30");  // a hang ends as 137
    };
    for (const Module& m : modules)
        for (const Stand_in& stand_in : stand_ins) {
            place_all();
            std::filesystem::remove(bin + m.file);
            if (!stand_in.make(bin + m.file, m)) {
                std::cout << "skipped: " << stand_in.name << " cannot be made here\n";
                continue;
            }
            const std::string expected = m.refusal + bin + m.file + " " + stand_in.what(m) + ")";
            Shell shell = run(m);
            SCOPED_TRACE(m.file + " as " + stand_in.name + "\n" + shell.err);
            EXPECT_EQ(shell.status, m.status_refused);
            EXPECT_EQ(linelab_test::lines_containing(shell.err, m.file).size(), 1u);
            EXPECT_NE(shell.err.find(expected), std::string::npos) << expected;
            if (!m.written.empty()) {
                EXPECT_FALSE(dir.has_file(m.written));
            }
        }

    for (const Module& m : modules) {
        place_all();
        std::filesystem::rename(bin + m.file, dir.file_path("real-" + m.file));
        std::filesystem::create_symlink("../real-" + m.file, bin + m.file);
        Shell shell = run(m);
        SCOPED_TRACE(m.file + " through a link\n" + shell.err);
        EXPECT_EQ(shell.status, 0);
        EXPECT_EQ(shell.err.find(m.file), std::string::npos);
        if (!m.written.empty()) {
            EXPECT_TRUE(dir.has_file(m.written));
        }
    }
}

}  // namespace
