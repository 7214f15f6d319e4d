// The graphics screen in a window (SDL2) for runs paced to the wall clock:
// opened when the program first enters the graphics mode, scaled by a whole
// factor, redrawn at the display's rate from the machine's framebuffer. Keys
// typed into it reach the PC like the terminal's (text in code page 852);
// closing it, or losing the connection to its X server, is the break key.
// Without a display, or without the SDL2 module (loaded only when the window
// first opens), the run stays headless and says so once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/terminal.h"
#include "platform/machine/chips/framebuffer.h"

namespace modules {
class Window;
struct WindowEvent;
}  // namespace modules

namespace console {

class ScreenWindow {
public:
    explicit ScreenWindow(std::string title);
    ~ScreenWindow();
    ScreenWindow(const ScreenWindow&) = delete;
    ScreenWindow& operator=(const ScreenWindow&) = delete;

    // Called about once a millisecond of wall time: opens the window with the
    // graphics mode, redraws when a display frame is due, gathers its events.
    void update(const machine::Framebuffer& screen, bool graphics_mode, uint64_t wall_ms);
    std::vector<PcKey> take_keys();
    bool is_open() const { return window_ != nullptr && !lost_; }
    // Closed by the user, or its display went away: the break key either way.
    bool closed_by_user() const { return closed_; }

private:
    void open();
    void draw(const machine::Framebuffer& screen);

    void take(const modules::WindowEvent& event);

    std::string title_;
    std::unique_ptr<modules::Window> window_;
    bool tried_ = false;
    bool closed_ = false;
    bool lost_ = false;  // the display went away: nothing of SDL's video is called again
    uint64_t next_frame_ms_ = 0;
    uint64_t frame_ms_ = 16;
    std::vector<uint32_t> rgb_;
    std::vector<PcKey> keys_;
    std::vector<modules::WindowEvent> events_;
};

}  // namespace console
