// The forms of the outputs that carry more than a file name: a screen at a
// moment ("1.5s=frame.png") and a port's bytes ("com2=in.bin").
#pragma once

#include <string>
#include <string_view>

#include "platform/machine/ground/time.h"

namespace options {

struct ScreenMoment {
    machine::Time at = 0;
    std::string path;
};
// T=FILE, T a duration and FILE not empty.
bool parse_screen_moment(std::string_view text, ScreenMoment* out);

// [com1=|com2=]FILE, FILE not empty: *port 0 for COM1 (also with no prefix), 1 for COM2.
bool parse_port_file(std::string_view text, int* port, std::string* path);

}  // namespace options
