// linelab-sdl.so: the window and the sound device through SDL2.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "platform/modules/sdl_api.h"

namespace modules {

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

class SdlWindow : public Window {
public:
    SdlWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, uint64_t frame_ms)
        : window_(window), renderer_(renderer), texture_(texture), frame_ms_(frame_ms) {}
    ~SdlWindow() override {
        release_pipe_signal();
        if (g_display_lost) return;  // nothing of it can be taken down any more
        SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    uint64_t frame_ms() const override { return frame_ms_; }

    bool poll(std::vector<WindowEvent>* events) override {
        auto add = [events](WindowEvent::Kind kind, WindowEvent::Key key = WindowEvent::escape, const char* typed = "") {
            events->push_back({kind, key, typed});
        };
        SDL_Event event;
        while (!g_display_lost && SDL_PollEvent(&event)) {
            switch (event.type) {
            case SDL_QUIT:
                add(WindowEvent::close);
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) add(WindowEvent::close);
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) add(WindowEvent::exposed);
                break;
            case SDL_TEXTINPUT:
                add(WindowEvent::text, WindowEvent::escape, event.text.text);
                break;
            case SDL_KEYDOWN: {
                SDL_Keycode key = event.key.keysym.sym;
                bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
                auto pressed = [&](WindowEvent::Key k) { add(WindowEvent::key, k); };
                if (key == SDLK_ESCAPE) pressed(WindowEvent::escape);
                else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) pressed(WindowEvent::enter);
                else if (key == SDLK_BACKSPACE) pressed(WindowEvent::backspace);
                else if (ctrl && key == SDLK_c) pressed(WindowEvent::ctrl_c);
                else if (ctrl && (key == SDLK_PAUSE || key == SDLK_BACKSLASH)) pressed(WindowEvent::ctrl_break);
                break;
            }
            default:
                break;
            }
        }
        return !g_display_lost;
    }

    bool present(const uint32_t* pixels) override {
        if (g_display_lost) return false;
        SDL_UpdateTexture(texture_, nullptr, pixels, 640 * 4);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
        return !g_display_lost;
    }

private:
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_;
    uint64_t frame_ms_;
};

std::unique_ptr<Window> open_window(const std::string& title, std::string* why) {
    *why = "no display here";
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    // With no display SDL falls back to drivers that draw into memory only.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // The largest whole factor that leaves a margin of the display.
    int scale = 1;
    uint64_t frame_ms = 16;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        while (640 * (scale + 1) <= mode.w * 9 / 10 && 480 * (scale + 1) <= mode.h * 9 / 10) ++scale;
        if (mode.refresh_rate > 0) frame_ms = 1000 / static_cast<uint64_t>(mode.refresh_rate);
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // The software renderer straight onto the window's own framebuffer. Left
    // to itself SDL would put an OpenGL texture under it, which remakes the
    // window (a first one is shown and dropped, an event sent to it lost) and
    // starts the GL driver's threads for nothing.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Window* window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640 * scale, 480 * scale, 0);
    if (window) survive_display_loss(window);  // it is on the screen from here on
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, 640, 480) : nullptr;
    if (!texture) {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        release_pipe_signal();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        *why = "no window could be opened";
        return nullptr;
    }
    SDL_StartTextInput();
    return std::make_unique<SdlWindow>(window, renderer, texture, frame_ms);
}

class SdlAudio : public AudioOut {
public:
    explicit SdlAudio(SDL_AudioDeviceID device) : device_(device) {}
    ~SdlAudio() override {
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    void queue(const int16_t* samples, std::size_t count) override {
        SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
    }
    void play() override { SDL_PauseAudioDevice(device_, 0); }

private:
    SDL_AudioDeviceID device_;
};

std::unique_ptr<AudioOut> open_audio(int rate) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    return std::make_unique<SdlAudio>(device);
}

const SdlApi kApi{open_window, open_audio};

}  // namespace

}  // namespace modules

LINELAB_MODULE_ENTRY(modules::kSdlModule, modules::kApi);
