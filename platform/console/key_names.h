// The PC key codes behind key names and typed characters, shared by the key
// scripts, the terminal keyboard and the window.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

// The key of a US PC keyboard that gives character c (printable ASCII, and
// the control characters of ESC, ENTER, BS, TAB and Ctrl+letter); 0 if none.
uint16_t pc_key_for_char(char c);

// A key by its name as in a key script (ESC, F10, PGDN, ...; any case).
bool pc_key_for_name(std::string_view name, uint16_t* code);

// Names compared without regard to case.
bool same_key_name(std::string_view a, std::string_view b);

}  // namespace console
