// Interactive runs: the virtual clock paced to the wall clock, keys from the
// terminal in raw mode (restored on every way out) and from the graphics
// window, the speaker heard through the host's audio device when there is one.
// Ctrl-C three times within a second ends the run from outside: ESC typed,
// then the break, then the cut (console::OutsideEnd).
#pragma once

#include <chrono>

#include "platform/console/audio.h"
#include "platform/console/outside_end.h"
#include "platform/console/terminal.h"
#include "platform/console/typist.h"
#include "platform/console/window.h"
#include "platform/machine/machine.h"

namespace sim {

class Realtime : public machine::WorldLink {
public:
    Realtime();
    machine::Time sync(machine::WorldView& machine, machine::Time now) override;
    bool keys_can_come() const override { return keyboard_.open() || window_.is_open(); }
    bool end_requested() const override;
    void speaker(machine::Time t, bool level) { audio_.level(t, level); }
    bool audible() const { return audio_.active(); }
    // The run was ended by the three Ctrl-C.
    bool stopped() const { return ending_.requested(); }

private:
    std::chrono::steady_clock::time_point start_;
    console::TerminalKeyboard keyboard_;
    console::SpeakerAudio audio_;
    console::ScreenWindow window_{"LineLab"};
    console::Typist typist_;  // keys beyond the BIOS buffer's room wait here
    console::StopKeys stop_keys_;
    console::OutsideEnd ending_;
};

}  // namespace sim
