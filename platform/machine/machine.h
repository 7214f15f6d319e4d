// The PC model shared by both backends, put together: the core (clock,
// chips, memory, keyboard buffer) with the BIOS, DOS and the two libraries
// standing on it, each with its own narrow view of the core.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/core/core.h"
#include "platform/machine/services/bios.h"
#include "platform/machine/services/console_library.h"
#include "platform/machine/services/dos.h"
#include "platform/machine/services/graphics.h"

namespace machine {

class Machine : public Core {
public:
    Machine();
    ~Machine();

    // ---- set-up (before run), beside the core's own ----
    void set_faults(FaultPlan* faults) { dos_.set_faults(faults); }
    void set_console(std::FILE* out) { dos_.set_console(out); }  // nullptr: only the observer sees it
    void set_drive(std::string folder) { dos_.set_drive(std::move(folder)); }
    void set_arguments(std::vector<std::string> args) { dos_.set_arguments(std::move(args)); }
    void set_time_of_day(uint32_t seconds_since_midnight) { bios_.set_time_of_day(seconds_since_midnight); }
    void set_graphics_present(bool present) { graphics_.set_adapter_present(present); }

    // Powers on: devices reset, BIOS data and vectors in place. Then runs one
    // program entry; returns its exit code (or throws RunStopped).
    void power_on();
    int run(platform::ProgramEntry entry);

    // ---- the services the platform calls go to ----
    Bios& bios() { return bios_; }
    Dos& dos() { return dos_; }
    ConsoleLibrary& console_library() { return console_library_; }
    GraphicsLibrary& graphics() { return graphics_; }
    bool bios_key_waiting(uint16_t* key) { return Bios::key_waiting(*this, key); }

    // ---- state, for the state dump and tests ----
    uint32_t bios_ticks() const { return bios_.ticks(); }
    bool graphics_mode() const { return graphics_.in_graphics_mode(); }
    std::string state_json() const;

private:
    Bios bios_{*this};
    Dos dos_{*this};
    ConsoleLibrary console_library_{*this};
    GraphicsLibrary graphics_{*this};
};

// The machine the platform calls go to (one per process at a time).
Machine& current();
void set_current(Machine* machine);

}  // namespace machine
