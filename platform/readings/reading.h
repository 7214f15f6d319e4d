// One value a program showed after its caption, as the readings file holds it.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine/ground/time.h"

namespace readings {

struct Reading {
    machine::Time time = 0;  // machine time
    std::string wall_time;   // ISO 8601 in `run`; empty in `sim`
    std::string program;
    int port = 0;  // 1 or 2
    std::string quantity;
    std::string value;  // as shown: "1000", "2.21", or no number at all
    std::string unit;
};

// Machine time in seconds, exact, with no trailing zeros: "0", "1.5", "0.010026738".
std::string seconds_text(machine::Time t);
// The same form back (a decimal with at most 12 places); false for anything else.
bool parse_seconds(std::string_view text, machine::Time* t);

// The wall clock now, in UTC to the millisecond: "2027-01-01T19:45:15.123Z".
std::string wall_clock_now();

}  // namespace readings
