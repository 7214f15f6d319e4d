#include "platform/console/window.h"

#include <cstdio>
#include <string_view>

#include "platform/console/key_names.h"

#ifdef LINELAB_NO_SDL

// A build without SDL2 (the static guest build) has no display.
namespace console {
ScreenWindow::ScreenWindow(std::string title) : title_(std::move(title)) {}
ScreenWindow::~ScreenWindow() {}
void ScreenWindow::update(const machine::Framebuffer&, bool graphics_mode, uint64_t) {
    if (graphics_mode && !tried_) {
        tried_ = true;
        std::fprintf(stderr, "linelab: no display in this build; the graphics screen is not shown (--screen saves it)\n");
    }
}
std::vector<PcKey> ScreenWindow::take_keys() { return {}; }
void ScreenWindow::open() {}
void ScreenWindow::draw(const machine::Framebuffer&) {}
}  // namespace console

#else

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// Xlib's default on a lost connection is to print and exit(1), which would
// leave the port, the terminal and the recordings as they are. Here the loss
// is noted and the run goes on to its end; the display is not used again.
std::atomic<bool> g_display_lost{false};

int on_x_io_error(Display*) { return 0; }
void on_x_lost(Display*, void*) { g_display_lost = true; }

// A write to the display's socket after the server has gone raises SIGPIPE,
// which would end linelab at once: while a window is open it is an error the
// connection's own handler above takes.
struct sigaction g_saved_pipe_action {};
bool g_pipe_held = false;

void release_pipe_signal() {
    if (g_pipe_held) sigaction(SIGPIPE, &g_saved_pipe_action, nullptr);
    g_pipe_held = false;
}

void survive_display_loss(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    XSetIOErrorHandler(on_x_io_error);
    XSetIOErrorExitHandler(info.info.x11.display, on_x_lost, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    g_pipe_held = sigaction(SIGPIPE, &ignore, &g_saved_pipe_action) == 0;
}

}  // namespace

ScreenWindow::ScreenWindow(std::string title) : title_(std::move(title)) {}

ScreenWindow::~ScreenWindow() {
    release_pipe_signal();
    if (lost_) return;  // nothing of it can be taken down any more
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) {
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

void ScreenWindow::open() {
    tried_ = true;
    auto headless = [](const char* why) {
        std::fprintf(stderr, "linelab: %s; the graphics screen is not shown (--screen saves it)\n", why);
    };
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return headless("no display here");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return headless("no display here");
    // With no display SDL falls back to drivers that draw into memory only.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return headless("no display here");
    }
    // The largest whole factor that leaves a margin of the display.
    int scale = 1;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        while (640 * (scale + 1) <= mode.w * 9 / 10 && 480 * (scale + 1) <= mode.h * 9 / 10) ++scale;
        if (mode.refresh_rate > 0) frame_ms_ = 1000 / static_cast<uint64_t>(mode.refresh_rate);
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // The software renderer straight onto the window's own framebuffer. Left
    // to itself SDL would put an OpenGL texture under it, which remakes the
    // window (a first one is shown and dropped, an event sent to it lost) and
    // starts the GL driver's threads for nothing.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640 * scale, 480 * scale, 0);
    if (window_) survive_display_loss(window_);  // it is on the screen from here on
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_)
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, 640, 480);
    if (!texture_) {
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        release_pipe_signal();
        renderer_ = nullptr;
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return headless("no window could be opened");
    }
    rgb_.resize(640 * 480);
    SDL_StartTextInput();
}

void ScreenWindow::draw(const machine::Framebuffer& screen) {
    const uint8_t* pixels = screen.data();
    for (std::size_t i = 0; i < rgb_.size(); ++i) rgb_[i] = machine::Framebuffer::kPalette[pixels[i]];
    SDL_UpdateTexture(texture_, nullptr, rgb_.data(), 640 * 4);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

void ScreenWindow::update(const machine::Framebuffer& screen, bool graphics_mode, uint64_t wall_ms) {
    if (lost_) return;
    if (!window_) {
        if (graphics_mode && !tried_) open();
        if (!window_) return;
    }
    SDL_Event event;
    while (!g_display_lost && SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            closed_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) next_frame_ms_ = 0;
            break;
        case SDL_TEXTINPUT: {
            std::string_view text = event.text.text;
            for (std::size_t i = 0; i < text.size();) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                std::size_t n = utf8_length(c);
                if (n == 0 || i + n > text.size()) {
                    if (c >= 0x20 && c < 0x7F) keys_.push_back({pc_key_for_char(static_cast<char>(c)), false});
                    ++i;
                    continue;
                }
                uint16_t code = 0;
                if (pc_key_for_utf8(text.substr(i, n), &code)) keys_.push_back({code, false});
                else note_refused_character(text.substr(i, n));
                i += n;
            }
            break;
        }
        case SDL_KEYDOWN: {
            SDL_Keycode key = event.key.keysym.sym;
            bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
            if (key == SDLK_ESCAPE) keys_.push_back({0x011B, false});
            else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) keys_.push_back({0x1C0D, false});
            else if (key == SDLK_BACKSPACE) keys_.push_back({0x0E08, false});
            else if (ctrl && key == SDLK_c) keys_.push_back({0x2E03, false});
            else if (ctrl && (key == SDLK_PAUSE || key == SDLK_BACKSLASH)) keys_.push_back({0, true});
            break;
        }
        default:
            break;
        }
    }
    if (!g_display_lost && wall_ms >= next_frame_ms_) {
        draw(screen);
        next_frame_ms_ = wall_ms + frame_ms_;
    }
    if (g_display_lost) {
        lost_ = true;
        closed_ = true;
        std::fprintf(stderr, "linelab: the window's display went away; the run ends as the break key would end it\n");
    }
}

std::vector<PcKey> ScreenWindow::take_keys() {
    std::vector<PcKey> keys;
    keys.swap(keys_);
    return keys;
}

}  // namespace console

#endif
