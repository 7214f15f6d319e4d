// The kernel's console is no port to experiment on: an instrument opening it
// makes it raw and drives its lines under whoever logs in there.
#pragma once

#include <string>

namespace app {

// Empty when `device` is not this machine's kernel console; otherwise where
// that was seen ("ttyS0 in /sys/class/tty/console/active", "console=ttyS0
// in /proc/cmdline"). The device is looked at (stat), never opened.
std::string kernel_console(const std::string& device);

// Where the guard finds / ("" for /): linelab's is app/console_root.cpp;
// the tests' build of the launcher stands a folder of their own there.
std::string console_root();

}  // namespace app
