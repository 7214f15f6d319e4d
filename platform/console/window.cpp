/*
 * Shows the machine's framebuffer in a window and turns the window's events into PC keys. update
 * drives it: it tries once to open the window, passes events to take, then draws and presents when
 * a frame is due. Keys gather in keys_ until take_keys empties it; a close event and a lost
 * display both set closed_.
 */
#include "platform/console/window.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/console/key_names.h"
#include "platform/console/notes.h"
#include "platform/modules/sdl_api.h"

namespace console {

ScreenWindow::ScreenWindow(std::string title) : title_(std::move(title)) {}

// Defined here, where modules::Window is a complete type, as unique_ptr needs to delete it.
ScreenWindow::~ScreenWindow() = default;

void ScreenWindow::open() {
    // Set before the attempt, so a failed one is not repeated, with its note, at every update in
    // graphics mode.
    tried_ = true;
    auto headless = [](const std::string& why) {
        note("linelab: " + why + "; the graphics screen is not shown (--screen saves it)");
    };
    // A missing module is named even where there is no display to open.
    std::string why;
    const modules::SdlApi* sdl = modules::load_sdl(&why);
    if (!sdl) return headless("no window here (" + why + ")");
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return headless("no display here");
    window_ = sdl->open_window(title_, &why);
    if (!window_) return headless(why);
    frame_ms_ = window_->frame_ms();
    rgb_.resize(640 * 480);
}

// Pixels are palette indexes; the framebuffer must hold at least as many as rgb_.
void ScreenWindow::draw(const machine::Framebuffer& screen) {
    const uint8_t* pixels = screen.data();
    for (std::size_t i = 0; i < rgb_.size(); ++i) rgb_[i] = machine::Framebuffer::kPalette[pixels[i]];
}

void ScreenWindow::take(const modules::WindowEvent& event) {
    using modules::WindowEvent;
    switch (event.kind) {
    case WindowEvent::close:
        closed_ = true;
        break;
    case WindowEvent::exposed:
        // Makes a frame due at once: update takes events before it checks the time, so the redraw
        // comes in the same call.
        next_frame_ms_ = 0;
        break;
    case WindowEvent::text: {
        std::string_view text = event.typed;
        for (std::size_t i = 0; i < text.size();) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            std::size_t n = utf8_length(c);
            // ASCII lands here too, as utf8_length gives 0 for it. Control characters, stray bytes
            // and a sequence cut short are passed over byte by byte.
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
    case WindowEvent::key:
        switch (event.pressed) {
        case WindowEvent::escape: keys_.push_back({0x011B, false}); break;
        case WindowEvent::enter: keys_.push_back({0x1C0D, false}); break;
        case WindowEvent::backspace: keys_.push_back({0x0E08, false}); break;
        case WindowEvent::ctrl_c: keys_.push_back({0x2E03, false}); break;
        case WindowEvent::ctrl_break: keys_.push_back({0, true}); break;
        }
        break;
    }
}

void ScreenWindow::update(const machine::Framebuffer& screen, bool graphics_mode, uint64_t wall_ms) {
    if (lost_) return;
    if (!window_) {
        if (graphics_mode && !tried_) open();
        if (!window_) return;
    }
    events_.clear();
    bool alive = window_->poll(&events_);
    for (const modules::WindowEvent& event : events_) take(event);
    if (alive && wall_ms >= next_frame_ms_) {
        draw(screen);
        alive = window_->present(rgb_.data());
        // Counted from this call, not from the last due time, so a late one drops frames instead
        // of catching up: drawn at 105 with 16 ms a frame, the next is due at 121.
        next_frame_ms_ = wall_ms + frame_ms_;
    }
    if (!alive) {
        lost_ = true;
        closed_ = true;
        note("linelab: the window's display went away; the run ends as the break key would end it");
    }
}

std::vector<PcKey> ScreenWindow::take_keys() {
    std::vector<PcKey> keys;
    keys.swap(keys_);
    return keys;
}

}  // namespace console
