// The world of a run paced to a clock, in either backend: keys from the
// terminal (raw mode, restored on every way out) and from the graphics
// window, the window redrawn, the console's output flushed every 10 ms, the
// speaker heard through the host's audio device, and an end asked for from outside (Ctrl-C three times within a
// second, or what the backend adds) carried out as console::OutsideEnd does,
// once a millisecond. Behind it one of two clocks: the simulated PC's
// virtual time paced to the wall clock, or the host's own real clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/console/audio.h"
#include "platform/console/outside_end.h"
#include "platform/console/terminal.h"
#include "platform/console/typist.h"
#include "platform/console/window.h"
#include "platform/machine/ground/world.h"
#include "platform/machine/world_view.h"

namespace session {

class KeyWorld : public machine::WorldLink {
public:
    explicit KeyWorld(bool audio);
    machine::Time sync(machine::WorldView& machine, machine::Time now) override;
    void speaker(machine::Time t, bool level) {
        if (audio_) audio_->level(t, level);
    }
    bool audible() const { return audio_ && audio_->active(); }
    bool cut() const { return ending_.cut(); }

protected:
    // Waits for the clock if it must; the wall-clock milliseconds that the
    // window and the three Ctrl-C are timed by.
    virtual uint64_t pace(machine::Time now) = 0;
    // Before the end is asked for: whether to ask for it now (`stopped`: the
    // third Ctrl-C was just typed), by request_end().
    virtual void look_outside(machine::Time now, bool stopped) = 0;
    void request_end(machine::Time now, int status, std::string note) const {
        ending_.request(now, status, std::move(note));
    }
    bool end_requested_from_outside() const { return ending_.requested(); }
    bool keys_from_outside() const { return keyboard_.open() || window_.is_open(); }
    bool window_closed() const { return window_.closed_by_user(); }
    // The first turn comes at power-on, before the program's first
    // instruction: a break then would find no handler of the program's.
    bool past_power_on() const { return turns_ > 1; }
    // Taken before the terminal and the devices are opened, which takes a
    // while: a clock paced from here lets the start catch up.
    std::chrono::steady_clock::time_point started() const { return started_; }

private:
    static constexpr uint64_t kFlushEveryMs = 10;
    uint64_t next_flush_ms_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    int turns_ = 0;
    console::TerminalKeyboard keyboard_;
    std::unique_ptr<console::SpeakerAudio> audio_;
    console::ScreenWindow window_{"LineLab"};
    console::Typist typist_;  // keys beyond the BIOS buffer's room wait here
    console::StopKeys stop_keys_;
    // keys_can_come() may ask for the end, at the time of the last sync.
    mutable console::OutsideEnd ending_;
};

}  // namespace session
