/*
 * Prints a refusal as one line on standard error, control bytes escaped, and returns the
 * launcher's error status.
 */
#include "app/launcher_error.h"

#include <cstdio>

namespace app {

std::string escaped_controls(const std::string& text) {
    std::string out;
    // Unsigned, so bytes from 0x80 up, as in UTF-8 text, compare above 0x20 and pass unchanged.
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

}  // namespace app
