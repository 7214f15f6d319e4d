// The forms of the outputs that carry more than a file name: a screen at a
// moment ("1.5s=frame.png") and a port's bytes ("com2=in.bin"), and the
// recordings whose form their name picks.
#pragma once

#include <initializer_list>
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

// The extension of a path's last part, dot included ("" for none, or for
// "/dev/null" and ".vcd"): lower case only, so "X.SR" is no sigrok session.
std::string_view extension(std::string_view path);
// True when `path` has one of `forms` (".vcd", ".sr") or no extension at all,
// which takes the first form: a device or FIFO is then written in it.
bool takes_form(std::string_view path, std::initializer_list<std::string_view> forms);

}  // namespace options
