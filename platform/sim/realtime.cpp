/*
 * Paces virtual time to the wall clock and decides when an outside event ends the run; a signal or
 * closed window waits until power-on is past.
 */
#include "platform/sim/realtime.h"

#include <thread>

#include "platform/session/end_signals.h"

namespace sim {

using machine::Time;

Realtime::Realtime() : KeyWorld(true) {}

bool Realtime::end_requested() const {
    return past_power_on() && (window_closed() || session::EndSignals::received() != 0);
}

uint64_t Realtime::pace(Time now) {
    auto wall = std::chrono::steady_clock::now() - started();
    // Machine time is in picoseconds, so 2,000,000 becomes 2000 ns; a machine running behind the
    // wall clock does not sleep.
    auto virtual_time = std::chrono::nanoseconds(now / 1000);
    if (virtual_time > wall) std::this_thread::sleep_for(virtual_time - wall);
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started()).count());
}

void Realtime::look_outside(Time now, bool stopped) {
    if (stopped) request_end(now, 130, console::StopKeys::kCut);
}

}  // namespace sim
