// The graphics window as a person sees it: an interactive run under Xvfb,
// a key typed into the window, a screenshot compared with the PNG of the
// same frame, and the window closed as the break key.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/machine/chips/framebuffer.h"
#include "tests/support/child.h"
#include "tests/support/run_linelab.h"
#include "tests/support/screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using linelab_test::TestDir;

// A program of the test's own with no display but the one in `env`, in `folder`, both outputs kept.
class Process : public linelab_test::Child {
public:
    Process(const std::vector<std::string>& argv, const std::string& folder, const std::vector<std::string>& env)
        : Child(argv, setup(folder, env)) {}

private:
    static Setup setup(const std::string& folder, const std::vector<std::string>& env) {
        Setup s;
        s.folder = folder;
        s.env = env;
        s.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        return s;
    }
};

// An X server of the test's own, on a display number it picks itself
// (-displayfd), so that tests running side by side never share one.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int ready[2];
        if (pipe(ready) != 0) return;
        server_pid_ = fork();
        if (server_pid_ == 0) {
            close(ready[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        std::string number;
        char c;
        auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        close(ready[0]);
        if (number.empty()) return;
        number_ = ":" + number;
        display_ = XOpenDisplay(number_.c_str());
        // A window may go between listing the windows and asking one its
        // name (SDL makes and drops helper windows): that is no failure.
        static XErrorHandler default_handler = XSetErrorHandler(nullptr);
        XSetErrorHandler([](Display* display, XErrorEvent* error) {
            return error->error_code == BadWindow ? 0 : default_handler(display, error);
        });
    }
    ~VirtualDisplay() {
        if (display_) XCloseDisplay(display_);
        if (server_pid_ > 0) {
            kill(server_pid_, SIGTERM);
            waitpid(server_pid_, nullptr, 0);
        }
    }
    Display* display() const { return display_; }
    const std::string& name() const { return number_; }

    // The server dies under its clients, as when an X session ends.
    void kill_server() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
        kill(server_pid_, SIGKILL);
        waitpid(server_pid_, nullptr, 0);
        server_pid_ = -1;
    }

    // The top-level window titled `title` that is on the screen, or 0. SDL
    // may make a window of that title and drop it for another before it
    // shows one: an event sent to the dropped one is lost.
    Window find(const std::string& title) const {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display_, children[i], &name) && name) {
                if (title == name && XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

private:
    std::string number_;
    pid_t server_pid_ = -1;
    Display* display_ = nullptr;
};

bool have_xvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

Window wait_for_window(const VirtualDisplay& x) {
    Window window = 0;
    for (int i = 0; i < 200 && !window; ++i) {
        window = x.find("LineLab");
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return window;
}

// What a window manager sends when its close button is pressed.
void close_window(const VirtualDisplay& x, Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(x.display(), "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display(), "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.display(), window, False, NoEventMask, &close);
    XSync(x.display(), False);
}

TEST(Window, ShowsTheScreenTakesKeysAndClosingItIsTheBreakKey) {
    if (!have_xvfb()) GTEST_SKIP() << "no Xvfb (apt-get install xvfb)";
    VirtualDisplay x;
    ASSERT_TRUE(x.display()) << "Xvfb did not start on " << x.name();
    TestDir dir;
    Process run({LINELAB_BINARY, "sim", "--realtime", "--bare", "--line", "dsr=square:50", "--state", "state.json",
                 "--screen", "end.png", "DUOTRACE", "1"},
                dir.path(), {"DISPLAY=" + x.name()});
    Window window = wait_for_window(x);
    ASSERT_NE(window, 0u) << run.errors_so_far();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    // A space typed into the window pauses the trace.
    XSetInputFocus(x.display(), window, RevertToParent, CurrentTime);
    KeyCode space = XKeysymToKeycode(x.display(), XK_space);
    XTestFakeKeyEvent(x.display(), space, True, 0);
    XTestFakeKeyEvent(x.display(), space, False, 0);
    XSync(x.display(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x.display(), window, &attributes));
    ASSERT_EQ(attributes.width % 640, 0);
    int scale = attributes.width / 640;
    ASSERT_EQ(attributes.height, 480 * scale);
    XImage* shot = XGetImage(x.display(), window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    ASSERT_TRUE(shot);

    // The window's close button: the break key, the program's give-back.
    close_window(x, window);
    EXPECT_EQ(run.wait(std::chrono::seconds(10)), 130) << run.errors_so_far();
    EXPECT_NE(run.output_so_far().find("Przerwano"), std::string::npos);
    linelab_test::expect_timer_given_back(nlohmann::json::parse(dir.read_file("state.json")));

    // The paused frame is the last one drawn: the window showed exactly it.
    machine::Framebuffer frame = linelab_test::read_screen(dir.file_path("end.png"));
    EXPECT_EQ(linelab_test::text_mismatch(frame, 1, 350, "Zatrzymany, \"SPACJA\"- wznowienie", 15), "");
    int differ = 0;
    for (int y = 0; y < 480 * scale; ++y)
        for (int px = 0; px < 640 * scale; ++px) {
            uint32_t seen = static_cast<uint32_t>(XGetPixel(shot, px, y)) & 0xFFFFFF;
            if (seen != machine::Framebuffer::kPalette[frame.at(px / scale, y / scale)]) ++differ;
        }
    EXPECT_EQ(differ, 0);
    XDestroyImage(shot);
}

// Closing the window in the middle of ADCTRACE's sweep: the port and the
// screen given back as after ESC.
TEST(Window, ClosingItDuringAdctraceGivesThePortBack) {
    if (!have_xvfb()) GTEST_SKIP() << "no Xvfb (apt-get install xvfb)";
    VirtualDisplay x;
    ASSERT_TRUE(x.display()) << "Xvfb did not start on " << x.name();
    TestDir dir;
    Process run({LINELAB_BINARY, "sim", "--realtime", "--state", "state.json", "ADCTRACE", "2", "30"}, dir.path(),
                {"DISPLAY=" + x.name()});
    Window window = wait_for_window(x);
    ASSERT_NE(window, 0u) << run.errors_so_far();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    close_window(x, window);
    EXPECT_EQ(run.wait(std::chrono::seconds(10)), 130) << run.errors_so_far();
    nlohmann::json state = nlohmann::json::parse(dir.read_file("state.json"));
    EXPECT_EQ(state["com2"]["mcr"], 0);
    EXPECT_TRUE(state["vectors"].empty());
    EXPECT_EQ(state["pit"]["divisor"], 65536);
}

// The X server going away mid-run is the window closed: the break key, the
// recordings completed, the port and the timer given back, one note.
TEST(Window, ALostDisplayEndsTheRunAsTheBreakKey) {
    if (!have_xvfb()) GTEST_SKIP() << "no Xvfb (apt-get install xvfb)";
    VirtualDisplay x;
    ASSERT_TRUE(x.display()) << "Xvfb did not start on " << x.name();
    TestDir dir;
    Process run({LINELAB_BINARY, "sim", "--realtime", "--bare", "--line", "dsr=square:50", "--state", "state.json",
                 "--record", "lines.vcd", "DUOTRACE", "1"},
                dir.path(), {"DISPLAY=" + x.name()});
    ASSERT_NE(wait_for_window(x), 0u) << run.errors_so_far();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    x.kill_server();
    EXPECT_EQ(run.wait(std::chrono::seconds(10)), 130) << run.errors_so_far();
    EXPECT_NE(run.output_so_far().find("Przerwano"), std::string::npos);
    std::string err = run.errors_so_far();
    EXPECT_NE(err.find("the window's display went away"), std::string::npos) << err;
    // On a loaded host the loss may come before the program has taken the
    // timer: it is then as the BIOS set it, mode 3 rather than the give-back's 2.
    nlohmann::json state = nlohmann::json::parse(dir.read_file("state.json"));
    EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_TRUE(state["pit"]["mode"] == 2 || state["pit"]["mode"] == 3) << state["pit"];
    EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x01, 0) << "IRQ0 still masked";
    EXPECT_TRUE(dir.has_file("lines.vcd"));
    EXPECT_FALSE(dir.has_file("lines.vcd.part"));
}

TEST(Window, WithoutADisplayTheRunStaysHeadlessAndSaysSoOnce) {
    TestDir dir;
    Process run({LINELAB_BINARY, "sim", "--realtime", "--bare", "--keys", "0.3s:ESC", "DUOTRACE", "1"}, dir.path(), {});
    EXPECT_EQ(run.wait(std::chrono::seconds(10)), 0);
    std::string err = run.errors_so_far();
    std::size_t first = err.find("the graphics screen is not shown");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("the graphics screen is not shown", first + 1), std::string::npos) << err;
}

}  // namespace
