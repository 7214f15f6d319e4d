/*
 * Gives the launcher's commands a common way to fail, a single escaped line and a status to
 * return, along with a strict reader for clock times that leaves its output untouched when it
 * refuses.
 */
#include "app/launcher_error.h"

#include <cstdio>

namespace app {

std::string escaped_controls(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int launcher_error(const std::string& message) {
    std::fprintf(stderr, "%s\n", escaped_controls(message).c_str());
    return kLauncherError;
}

bool parse_time_of_day(const std::string& text, uint32_t* seconds) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (text[i] < '0' || text[i] > '9') return false;
    // Works on digits already checked above, from the tens position: "12:30:05" gives 12, 30 and
    // 5, so 43200 + 1800 + 5 = 45005 seconds.
    auto field = [&](int at) { return static_cast<uint32_t>((text[at] - '0') * 10 + (text[at + 1] - '0')); };
    uint32_t h = field(0), m = field(3), s = field(6);
    if (h > 23 || m > 59 || s > 59) return false;
    *seconds = h * 3600 + m * 60 + s;
    return true;
}

}  // namespace app
