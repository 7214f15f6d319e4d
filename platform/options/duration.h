// Times and rates as a user types them: "1.5s", "250ms", "10us", "100ns",
// "2". Read as decimals, never through binary floating point, so a typed
// time is exactly the picosecond it names.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/machine/ground/time.h"

namespace options {

using machine::Time;

// A plain decimal ("12", "0.5", ".25"): digits / 10^scale, with the trailing
// zeros of the fraction dropped, so "2.50" is {25, 1}. No sign, no exponent.
struct Decimal {
    uint64_t digits = 0;
    unsigned scale = 0;
};
bool parse_decimal(std::string_view text, Decimal* out);

// A decimal with an optional unit s, ms, us or ns (none: seconds). False for
// anything else, a value finer than a picosecond, or one that reaches kNever.
bool parse_duration(std::string_view text, Time* out);

// Exactly HH:MM:SS, 00:00:00 to 23:59:59, as seconds since midnight.
bool parse_time_of_day(std::string_view text, uint32_t* seconds_since_midnight);

// "a:b::c" split at ':' into "a", "b", "", "c" (views into `text`).
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace options
