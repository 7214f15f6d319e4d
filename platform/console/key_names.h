// The PC key codes behind key names and typed characters, shared by the key
// scripts, the terminal keyboard and the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace console {

// The key of a US PC keyboard that gives character c (printable ASCII, and
// the control characters of ESC, ENTER, BS, TAB and Ctrl+letter); 0 if none.
uint16_t pc_key_for_char(char c);

// A key by its name as in a key script (ESC, F10, PGDN, ...; any case).
bool pc_key_for_name(std::string_view name, uint16_t* code);

// The length of the UTF-8 sequence that `lead` starts: 2 to 4, or 0 for a
// byte that starts none (ASCII, a continuation byte, an invalid one).
std::size_t utf8_length(unsigned char lead);

// One character outside ASCII (one whole UTF-8 sequence) as the PC gets it:
// its code in code page 852 (the Polish DOS one), scan code 0, as a character
// typed with Alt and the number pad arrives. False when CP852 has no code for it.
bool pc_key_for_utf8(std::string_view character, uint16_t* code);

// Says once a run, on standard error, that a typed character was refused.
void note_refused_character(std::string_view character);

// Names compared without regard to case.
bool same_key_name(std::string_view a, std::string_view b);

}  // namespace console
