// Timing profiles: what each operation of the suite costs on a given PC. The
// simulated clock moves on by these costs, so busy loops and polling rates
// come out as they would on that machine.
#pragma once

#include <string_view>

#include "platform/machine/ground/time.h"

namespace machine {

struct TimingProfile {
    const char* name;
    const char* description;
    Time io_access;         // one IN or OUT on the ISA bus
    Time memory_access;     // a load or store of a variable shared with a handler
    Time cpu_pass;          // one pass of a counted busy loop
    Time flag_change;       // CLI or STI
    Time interrupt_entry;   // acknowledge, push flags and return address, fetch the vector
    Time interrupt_return;  // IRET
    Time bios_call;         // an INT 16h function
    Time bios_timer;        // the BIOS's own INT 08h routine, EOI included
    Time dos_call;          // an INT 21h function, without the work it does
    Time console_char;      // one character through DOS to the text screen
    Time file_byte;         // one byte of a block read or write
    Time graphics_call;     // one graphics-library primitive, before its pixels
    Time graphics_pixel;    // each pixel it writes (VGA planar writes through the bus)
};

const TimingProfile& default_profile();
// nullptr when no profile has that name.
const TimingProfile* find_profile(std::string_view name);
// All profiles, ending with a null name.
const TimingProfile* all_profiles();

}  // namespace machine
