// How the launcher refuses: one line on standard error and status 2, with
// any control character of what the user typed shown escaped, so that a bad
// value can never break the line or move the terminal's cursor.
#pragma once

#include <string>

namespace app {

constexpr int kLauncherError = 2;

// "a\nb" becomes "a\\nb"; other control bytes "\\xNN".
std::string escaped_controls(const std::string& text);
int launcher_error(const std::string& message);

}  // namespace app
