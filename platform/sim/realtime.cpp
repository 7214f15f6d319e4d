#include "platform/sim/realtime.h"

#include <thread>

#include "platform/sim/end_signals.h"

namespace sim {

using machine::Time;

Realtime::Realtime() : start_(std::chrono::steady_clock::now()) {}

bool Realtime::end_requested() const { return window_.closed_by_user() || EndSignals::received() != 0; }

// Polling the terminal once a virtual millisecond is fast enough for a typist
// and cheap next to the work of a millisecond of machine time.
Time Realtime::sync(machine::WorldView& machine, Time now) {
    auto wall = std::chrono::steady_clock::now() - start_;
    auto virtual_time = std::chrono::nanoseconds(now / 1000);
    if (virtual_time > wall) std::this_thread::sleep_for(virtual_time - wall);
    audio_.flush(now);
    uint64_t ms = static_cast<uint64_t>(now / machine::milliseconds(1));
    std::vector<console::PcKey> keys = keyboard_.poll(ms);
    uint64_t wall_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    window_.update(machine.screen(), machine.graphics_mode(), wall_ms);
    std::vector<console::PcKey> window_keys = window_.take_keys();
    bool stop = stop_keys_.typed(keys, wall_ms) | stop_keys_.typed(window_keys, wall_ms);
    if (stop && !ending_.requested()) {
        ending_.request(now, 130, console::StopKeys::kCut);
        typist_.clear();
    }
    if (!ending_.requested()) {
        typist_.add(keys);
        typist_.add(window_keys);
        typist_.feed(machine);  // a paste arrives whole, at the pace the program takes it
    }
    ending_.step(machine, now);
    return now + machine::milliseconds(1);
}

}  // namespace sim
