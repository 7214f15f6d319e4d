// What the world around a run (WorldLink, the typist, the window) sees of
// the machine and may do to it: the screen, the keyboard buffer, a key
// typed, the end asked for. A key from outside goes straight into the
// buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/chips/framebuffer.h"
#include "platform/machine/core/cpu.h"
#include "platform/machine/core/keyboard_buffer.h"
#include "platform/machine/services/console_output.h"
#include "platform/machine/services/graphics.h"

namespace machine {

class WorldView {
public:
    WorldView(KeyboardBuffer& keyboard, const Framebuffer& screen, const GraphicsLibrary& graphics, Cpu& cpu,
              ConsoleOutput& console)
        : keyboard_(keyboard), screen_(screen), graphics_(graphics), cpu_(cpu), console_(console) {}

    const Framebuffer& screen() const { return screen_; }
    bool graphics_mode() const { return graphics_.in_graphics_mode(); }
    std::vector<uint16_t> keyboard_contents() const { return keyboard_.contents(); }
    void type_key(uint16_t code, bool ctrl_break) { keyboard_.type_key(code, ctrl_break); }
    // INT 23h at the main flow's next turn outside a handler.
    void request_forced_end() { cpu_.request_forced_end(); }
    // The console's gathered bytes out to the host now, so a terminal keeps up.
    void flush_console() { console_.flush(); }

private:
    KeyboardBuffer& keyboard_;
    const Framebuffer& screen_;
    const GraphicsLibrary& graphics_;
    Cpu& cpu_;
    ConsoleOutput& console_;
};

}  // namespace machine
