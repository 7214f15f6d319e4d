// linelab's notes and its progress line, on standard error. On the terminal
// the program writes to, a note that would land inside the program's row
// takes a row of its own and the program's row is drawn again under it, and
// the progress line keeps off a row the program has begun: neither enters
// the other, nor a prompt's line. In a pipe or a file the bytes are the
// note's alone, as ever.
#pragma once

#include <cstddef>
#include <string>

namespace console {

// The program's console output as the terminal is about to get it (UTF-8),
// from the launcher's stand-in for standard output while that is a terminal.
void program_output(const char* bytes, std::size_t count);

// One line of linelab's, given without its line end.
void note(const std::string& line);

// The progress line, written over itself; left out while the program's row
// has something on it.
void show_status(const std::string& line);
// Takes the progress line away (safe in a signal handler).
void erase_status();

}  // namespace console
