// The timing profiles: 486 (the default), xt and pentium.
#include "platform/machine/chips/profile.h"

#include <cstring>

namespace machine {

namespace {

// A 486DX2-66 with its serial ports, timer and interrupt controller on the
// ISA bus: an I/O access is bus-bound at about 1 us whatever the CPU, the
// CPU itself runs a compiled busy-loop pass in well under a microsecond.
constexpr TimingProfile kProfiles[] = {
    {
        "486",
        "486DX2-66 PC (default): ISA I/O 1 us, loop pass 0.25 us",
        microseconds(1),      // io_access
        nanoseconds(60),      // memory_access
        nanoseconds(250),     // cpu_pass
        nanoseconds(60),      // flag_change
        microseconds(2),      // interrupt_entry
        nanoseconds(800),     // interrupt_return
        microseconds(3),      // bios_call
        microseconds(12),     // bios_timer
        microseconds(8),      // dos_call
        microseconds(40),     // console_char
        nanoseconds(500),     // file_byte
        microseconds(20),     // graphics_call
        nanoseconds(300),     // graphics_pixel
    },
    {
        "xt",
        "IBM PC/XT, 8088 at 4.77 MHz: I/O 2.5 us, loop pass 6 us",
        nanoseconds(2500),
        nanoseconds(1700),
        microseconds(6),
        nanoseconds(420),
        microseconds(12),
        microseconds(7),
        microseconds(40),
        microseconds(120),
        microseconds(90),
        microseconds(600),
        microseconds(6),
        microseconds(400),
        microseconds(8),
    },
    {
        "pentium",
        "Pentium 133 PC: ISA I/O 1 us, loop pass 0.05 us",
        microseconds(1),
        nanoseconds(15),
        nanoseconds(50),
        nanoseconds(20),
        nanoseconds(700),
        nanoseconds(300),
        nanoseconds(900),
        microseconds(5),
        microseconds(2),
        microseconds(10),
        nanoseconds(150),
        microseconds(5),
        nanoseconds(120),
    },
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

const TimingProfile& default_profile() { return kProfiles[0]; }

const TimingProfile* find_profile(std::string_view name) {
    for (const TimingProfile* p = kProfiles; p->name; ++p)
        if (name == p->name) return p;
    return nullptr;
}

const TimingProfile* all_profiles() { return kProfiles; }

}  // namespace machine
