// The Polish DOS code page (852), in which the programs see letters beyond
// ASCII, against the host's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace machine {

// Every CP852 byte has a character, so this always succeeds.
std::string cp852_to_utf8(std::string_view text);
// False when `text` is not UTF-8 or holds a character CP852 has no code for.
bool utf8_to_cp852(std::string_view text, std::string* out);

}  // namespace machine
