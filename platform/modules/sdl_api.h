// The window and the sound device, as the SDL2 module (linelab-sdl.so) gives
// them: only the calls into SDL2 and Xlib are there; what the PC makes of
// keys, frames and samples stays in the launcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules/module.h"

namespace modules {

inline constexpr ModuleName kSdlModule{"linelab-sdl.so", 1};

struct WindowEvent {
    enum Kind { close, exposed, text, key } kind;
    enum Key { escape, enter, backspace, ctrl_c, ctrl_break } pressed = escape;  // for `key`
    std::string typed;  // for `text`: UTF-8
};

// A 640 x 480 window, shown from the moment it is made.
class Window {
public:
    virtual ~Window() = default;
    // The display's frame time in milliseconds.
    virtual uint64_t frame_ms() const = 0;
    // Appends the events since the last call, in order. False once the
    // display has gone away: nothing of the window is called after that.
    virtual bool poll(std::vector<WindowEvent>* events) = 0;
    // One frame of 640 x 480 pixels, 0x00RRGGBB; false as for poll().
    virtual bool present(const uint32_t* pixels) = 0;
};

// A mono 16-bit stream, paused until play().
class AudioOut {
public:
    virtual ~AudioOut() = default;
    virtual void queue(const int16_t* samples, std::size_t count) = 0;
    virtual void play() = 0;
};

struct SdlApi {
    // nullptr and *why ("no display here", "no window could be opened").
    std::unique_ptr<Window> (*open_window)(const std::string& title, std::string* why);
    // nullptr when there is no sound device.
    std::unique_ptr<AudioOut> (*open_audio)(int rate);
};

inline const SdlApi* load_sdl(std::string* error) {
    return static_cast<const SdlApi*>(load(kSdlModule, error));
}

// Why the speaker is not heard, for its note: the module's own failure
// (naming its file) when it could not be loaded, else no sound device.
inline std::string why_no_sound() {
    std::string why;
    return load_sdl(&why) ? "no audio device here" : "no sound here (" + why + ")";
}

}  // namespace modules
