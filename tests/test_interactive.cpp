// Interactive runs as a person at a keyboard has them: linelab on a
// pseudo-terminal, in wall-clock time, keys typed when the screen asks.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/console/terminal.h"
#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::Pty;
using linelab_test::TestDir;
using Clock = std::chrono::steady_clock;

// linelab with a pseudo-terminal as its standard input, output and error.
class PtyRun : public linelab_test::Child {
public:
    PtyRun(const TestDir& dir, const std::vector<std::string>& args) : Child(linelab(args), on_terminal(dir)) {}
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for_output(text, limit);
    }
    // -1 when it did not end in time; it goes on then.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) { return wait(limit, true); }
    const std::string& screen() const { return out; }

private:
    static Setup on_terminal(const TestDir& dir) {
        Setup setup;
        setup.folder = dir.path();
        setup.on_terminal = true;
        return setup;
    }
};

// A recording stopped with ESC, a name typed with a slip mended by
// backspace, Enter: the file is saved under that name. While the prompt
// waits for the typist, linelab sleeps instead of spinning a core.
TEST(Interactive, BitgrabRecordedStoppedNamedAndSaved) {
    TestDir dir;
    PtyRun run(dir, {"sim", "--line", "dsr=square:1000", "BITGRAB", "1", "D", "1000"});
    ASSERT_TRUE(run.wait_for("Wykonywanie:")) << run.screen();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    run.type("\x1b");
    ASSERT_TRUE(run.wait_for("Nazwa pliku (enter=rezygnacja)")) << run.screen();

    // The prompt must still be waiting a while later, and cheaply.
    auto cpu_before = run.cpu_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto cpu_spent = run.cpu_time() - cpu_before;
    EXPECT_LT(cpu_spent.count(), 500) << "the wait for a key used " << cpu_spent.count() << " ms of CPU in 1.5 s";
    ASSERT_EQ(run.screen().find("waits for a key"), std::string::npos) << run.screen();

    run.type("grab.binn");
    ASSERT_TRUE(run.wait_for("grab.binn"));
    run.type("\x7f\r");
    EXPECT_EQ(run.wait_exit(), 0) << run.screen();
    ASSERT_TRUE(dir.has_file("grab.bin")) << run.screen();
    std::string saved = dir.read_file("grab.bin");
    // About a second at 1000 samples a second: some 125 bytes.
    EXPECT_GT(saved.size(), 50u);
    EXPECT_LT(saved.size(), 2000u);
    EXPECT_NE(run.screen().find("Zapis do pliku " + std::to_string(saved.size()) + "bajt(ow)"), std::string::npos)
        << run.screen();
    EXPECT_FALSE(dir.has_file("grab.binn"));
}

// Names as a person pastes them at BITGRAB's prompt: longer than the BIOS
// buffer holds, and with letters outside ASCII, each saved under the name
// typed and echoed on the terminal as typed.
TEST(Interactive, APastedNameIsSavedWholeAndEchoedAsTyped) {
    for (const std::string name : {"abcdefghijklmnopqrstuvwxyz0123456789.bin", "\xc5\xbc\xc3\xb3\xc5\x82w.bin"}) {
        SCOPED_TRACE(name);
        TestDir dir;
        PtyRun run(dir, {"sim", "--line", "dsr=square:1000", "BITGRAB", "1", "D", "1000"});
        ASSERT_TRUE(run.wait_for("Wykonywanie:")) << run.screen();
        run.type("\x1b");
        ASSERT_TRUE(run.wait_for("Nazwa pliku (enter=rezygnacja)")) << run.screen();
        run.type(name + "\r");
        EXPECT_EQ(run.wait_exit(), 0) << run.screen();
        EXPECT_NE(run.screen().find("(enter=rezygnacja)" + name + "\r"), std::string::npos) << run.screen();
        EXPECT_TRUE(dir.has_file(name));
    }
}

// A long run that is not paced, from a terminal: its progress on one line,
// cleared at the end; Ctrl-C ends it as the break key would, with every
// recorder completed.
TEST(Interactive, LongRunsShowProgressAndCtrlCEndsThemThroughTheBreakPath) {
    TestDir dir;
    PtyRun run(dir, {"sim", "--no-realtime", "--record", "lines.vcd", "--state", "s.json", "--keys", "100000s:ESC",
                     "WAVETICK", "1", "R", "100"});
    ASSERT_TRUE(run.wait_for("simulated s per host s")) << run.screen();
    ASSERT_TRUE(run.wait_for("linelab: machine time ")) << run.screen();
    run.type("\x03");
    EXPECT_EQ(run.wait_exit(), 130) << run.screen();
    EXPECT_NE(run.screen().find("Przerwano (Ctrl-C / Ctrl-Break)"), std::string::npos) << run.screen();
    EXPECT_TRUE(dir.has_file("lines.vcd"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();  // no temporary left
    nlohmann::json state = nlohmann::json::parse(dir.read_file("s.json"));
    linelab_test::expect_timer_given_back(state);
    EXPECT_EQ(state["com1"]["mcr"], 0);
    // The progress line was cleared before the program's last words.
    std::size_t cleared = run.screen().rfind("\r\x1b[K");
    EXPECT_NE(cleared, std::string::npos);
}

// The way out of any paced run: Ctrl-C three times within a second, said
// once, when a Ctrl-C has not ended the run a second later. BEEPLINE takes Ctrl-C as a plain key and ends on the ESC
// typed for it; DUOTRACE at 10 kHz on the 486 never reads the keyboard (the
// timer's handler takes all of the time), and ends by the break between two
// of its interrupts. Two Ctrl-C and a third more than a second later are keys.
TEST(Interactive, CtrlCThreeTimesWithinASecondEndsAPacedRunWhateverTheProgramDoes) {
    struct Case {
        std::vector<std::string> args;
        const char* running;  // on the screen once the program runs
    };
    const Case cases[] = {
        {{"sim", "--state", "s.json", "BEEPLINE", "1", "D"}, "Nacisnij ESC aby zakonczyc"},
        {{"sim", "--profile", "486", "--state", "s.json", "DUOTRACE", "1", "10000"},
         "takes all of the processor's time; the program cannot go on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 3]);
        TestDir dir;
        PtyRun run(dir, c.args);
        ASSERT_TRUE(run.wait_for(c.running)) << run.screen();
        run.type("\x03\x03");
        // Well over a second, so that a loaded host reading the first two late still sees them apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        run.type("\x03");
        // Long enough for a wrong end (the break comes 0.25 s after the ESC),
        // short enough that the next two still fall within a second of this
        // one when a loaded host reads them late.
        EXPECT_EQ(run.wait_exit(std::chrono::milliseconds(400)), -1) << run.screen();
        run.type("\x03");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        run.type("\x03");
        EXPECT_EQ(run.wait_exit(), 130) << run.screen();
        const std::string& screen = run.screen();
        std::size_t note = screen.find("linelab: Ctrl-C three times within a second ends the run");
        EXPECT_EQ(note, screen.rfind("linelab: Ctrl-C three times within a second ends the run")) << screen;
        EXPECT_GT(note, screen.find(c.running)) << screen;
        EXPECT_NE(screen.find("linelab: three Ctrl-C ended the run"), std::string::npos) << screen;
        nlohmann::json state = nlohmann::json::parse(dir.read_file("s.json"));
        EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
        EXPECT_EQ(state["pit"]["divisor"], 65536);
        EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x01, 0);
        EXPECT_EQ(state["com1"]["mcr"], 0);
    }
}

// Standard input that is a pipe ends at its end of file: a program still
// waiting for a key then is cut off with 124 and the note.
TEST(Interactive, PipeThatEndsCutsOffAWaitingProgram) {
    TestDir dir;
    std::string command = "cd '" + dir.path() + "' && printf x | '" + LINELAB_BINARY +
                          "' sim --realtime --bare --line dsr=high --keys 0.2s:ESC BITGRAB 1 D "
                          ">out.txt 2>err.txt";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 124);
    EXPECT_NE(dir.read_file("err.txt").find("the program waits for a key and the key script has none left"),
              std::string::npos)
        << dir.read_file("err.txt");
    EXPECT_NE(dir.read_file("out.txt").find("Nazwa pliku (enter=rezygnacja)"), std::string::npos)
        << dir.read_file("out.txt");
}

// The keyboard both backends read (sim --realtime and linelab run): in a
// child whose standard input is `input_fd`, polls it while `feed` runs in the
// parent; the child's exit code tells what it saw: 1 = a key 'a' arrived,
// 2 = input still open after the last poll.
int keyboard_sees(int input_fd, int other_end, const std::function<void()>& feed) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(input_fd, STDIN_FILENO);
        close(input_fd);
        if (other_end >= 0) close(other_end);
        console::TerminalKeyboard keyboard;
        bool got_a = false;
        for (int ms = 0; ms < 600; ms += 10) {
            for (const console::PcKey& key : keyboard.poll(static_cast<uint64_t>(ms))) got_a |= (key.code & 0xFF) == 'a';
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        _exit((got_a ? 1 : 0) | (keyboard.open() ? 2 : 0));
    }
    feed();
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// UTF-8 from the terminal: a letter of code page 852 is one key with its
// code there, a character it lacks is refused, a sequence cut short waits for
// its rest and is dropped once it cannot come.
TEST(TerminalKeyboard, TextOutsideAsciiReachesThePcInCodePage852) {
    struct Case {
        std::string bytes;
        bool final;
        std::size_t used;
        console::TypedKind kind;
        uint16_t code;
    };
    const Case cases[] = {
        {"\xc5\xbcolw", false, 2, console::TypedKind::key, 0x00BE},   // z with a dot
        {"\xc3\xb3", false, 2, console::TypedKind::key, 0x00A2},      // o acute
        {"\xc5\x81", false, 2, console::TypedKind::key, 0x009D},      // capital L with a stroke
        {"\xe2\x82\xac", false, 3, console::TypedKind::refused, 0},   // the euro sign
        {"\xf0\x9f\x98\x80", false, 4, console::TypedKind::refused, 0},
        {"\xc5", false, 0, console::TypedKind::key, 0},                // waits for the rest
        {"\xc5", true, 1, console::TypedKind::ignored, 0},
        {"\xc5z", false, 1, console::TypedKind::ignored, 0},           // broken off
        {"\x80", false, 1, console::TypedKind::ignored, 0},            // a stray continuation byte
        {"z", false, 1, console::TypedKind::key, 0x2C7A},
    };
    for (const Case& c : cases) {
        console::PcKey key{};
        console::TypedKind kind = console::TypedKind::key;
        EXPECT_EQ(console::decode_terminal_key(c.bytes, c.final, &key, &kind), c.used) << c.bytes;
        if (c.used == 0) continue;
        EXPECT_EQ(kind, c.kind) << c.bytes;
        if (c.kind == console::TypedKind::key) {
            EXPECT_EQ(key.code, c.code) << c.bytes;
        }
    }
}

TEST(TerminalKeyboard, NoKeyNowIsNotTheEndOfInput) {
    {  // A terminal nobody types on stays open.
        Pty pty;
        EXPECT_EQ(keyboard_sees(pty.slave, pty.master, [] {}), 2);
    }
    {  // A key typed after a quiet while arrives, and the terminal stays open.
        Pty pty;
        EXPECT_EQ(keyboard_sees(pty.slave, pty.master, [&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      ASSERT_EQ(write(pty.master, "a", 1), 1);
                  }),
                  1 | 2);
    }
    {  // A terminal that hangs up has ended.
        Pty pty;
        int slave_for_child = dup(pty.slave);
        close(pty.slave);
        pty.slave = -1;
        EXPECT_EQ(keyboard_sees(slave_for_child, pty.master, [&] {
                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      close(pty.master);
                      pty.master = -1;
                  }),
                  0);
        close(slave_for_child);
    }
    {  // A pipe gives its bytes, then ends at its end of file.
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], "a", 1), 1);
        close(p[1]);
        EXPECT_EQ(keyboard_sees(p[0], -1, [] {}), 1);
        close(p[0]);
    }
}

}  // namespace
