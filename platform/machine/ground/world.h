// What the machine and the world around it say to each other: how a run
// ends, what the recorders are shown, the world's turns, the real clock and
// the keys of a script. Below everything that uses it, so that a backend or
// a recorder needs nothing of the machine's inside for a type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/machine/ground/time.h"

namespace machine {

class Framebuffer;
class WorldView;  // what the world may see of the machine and do to it: machine/world_view.h

// Thrown by program_end: unwinds the program back to whoever started it.
struct ProgramEnded {
    int exit_code;
};

// Thrown when the run is cut off from outside the program (a time limit, a
// wait that can never end).
struct RunStopped {
    int status;
    std::string note;
};

// Sees what the machine does, for the recorders.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void port_access(Time, bool /*write*/, uint16_t /*port*/, uint8_t /*value*/) {}
    virtual void speaker_changed(Time, bool /*level*/) {}
    virtual void console_output(const char*, std::size_t) {}
    // The screen at one of the moments set_screen_times() asked for.
    virtual void screen_at(Time, const Framebuffer&) {}
};

// Where machine time meets the world. The plain simulation has none; a run
// paced to the wall clock, or the host backend, sleeps here and brings keys in.
class WorldLink {
public:
    virtual ~WorldLink() = default;
    // Called when machine time reaches the moment it returned last time (the
    // first call at power-on): waits for the wall clock if it must, shows the
    // screen, types keys, and says when to be called next.
    virtual Time sync(WorldView& pc, Time now) = 0;
    // True when keys can still arrive from outside.
    virtual bool keys_can_come() const = 0;
    // True once the user asked from outside to end the run as the break key
    // would (closed the graphics window).
    virtual bool end_requested() const { return false; }
    // True for a world that brings nothing into the machine but an end
    // request: a wait with nothing else to come still never ends.
    virtual bool passive() const { return false; }
};

// The host backend's clock: machine time follows it, and waits sleep on it.
class RealClock {
public:
    virtual ~RealClock() = default;
    // Monotonic time since the clock started.
    virtual Time now() = 0;
    // Returns once now() >= t, or earlier after wake().
    virtual void wait_until(Time t) = 0;
    // Ends the current or the next wait at once; safe from any thread and
    // from a signal handler.
    virtual void wake() = 0;
};

struct ScheduledKey {
    Time at;
    uint16_t code;    // scan << 8 | character
    bool ctrl_break;  // Ctrl-Break, handled by the BIOS, not stored as a key
};

}  // namespace machine
