#include "platform/session/key_world.h"

#include <cstdio>

#include "platform/session/end_signals.h"

namespace session {

using machine::Time;

// The audio device opened before the window.
KeyWorld::KeyWorld(bool audio) : audio_(audio ? std::make_unique<console::SpeakerAudio>() : nullptr) {}

// Polling the terminal once a millisecond is fast enough for a typist and
// cheap next to the work of a millisecond of machine time.
Time KeyWorld::sync(machine::WorldView& machine, Time now) {
    if (turns_ < 2) ++turns_;
    uint64_t wall_ms = pace(now);
    // The console's gathered bytes go out often enough that a terminal
    // looks live, and seldom enough to stay large writes; at every turn once
    // an end signal came, since a second ends linelab at once.
    if (wall_ms >= next_flush_ms_ || EndSignals::received() != 0) {
        machine.flush_console();
        next_flush_ms_ = wall_ms + kFlushEveryMs;
    }
    if (audio_) audio_->flush(now);
    std::vector<console::PcKey> keys = keyboard_.poll(now / machine::milliseconds(1));
    window_.update(machine.screen(), machine.graphics_mode(), wall_ms);
    std::vector<console::PcKey> window_keys = window_.take_keys();
    bool stopped = stop_keys_.typed(keys, wall_ms) | stop_keys_.typed(window_keys, wall_ms);
    if (!ending_.requested()) {
        look_outside(now, stopped);
        if (ending_.requested()) typist_.clear();
    }
    if (!ending_.requested()) {
        typist_.add(keys);
        typist_.add(window_keys);
        typist_.feed(machine);  // a paste arrives whole, at the pace the program takes it
    }
    ending_.step(machine, now);
    return now + machine::milliseconds(1);
}

}  // namespace session
