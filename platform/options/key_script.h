// Keys typed at virtual times (--keys "0.2s:x 1s:SPACE 2s:'name.bin' 3s:ESC"),
// parsed into the PC key codes the BIOS would store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/ground/world.h"

namespace options {

using machine::ScheduledKey;
using machine::Time;

// Blank-separated TIME:KEY items, times absolute and never going back. KEY is
// a key name (ESC, ENTER, F1, UP, ...; any case), ^C or another ^letter,
// ^BREAK, one printable character, or 'quoted text' / "quoted text" typed
// one key per character at that time. False and a one-line *error naming the
// bad item otherwise.
bool parse_key_script(const std::string& text, std::vector<ScheduledKey>* keys, std::string* error);

}  // namespace options
