// A run that ends mid-line on a terminal (a meter's last reading, with the
// cursor on it) gets one line end from the launcher, so the shell's prompt
// does not write over it. Bytes to a file or a pipe stay the program's.
#pragma once

#include <cstdio>

namespace app {

class TerminalEnding {
public:
    // Puts a byte-counting stream in place of stdout while it is a terminal;
    // the machine writes its console there.
    TerminalEnding();
    ~TerminalEnding();
    TerminalEnding(const TerminalEnding&) = delete;
    TerminalEnding& operator=(const TerminalEnding&) = delete;

    // Ends the line if the output stopped in one; stdout is itself again.
    void finish();

private:
    std::FILE* original_ = nullptr;
    std::FILE* counting_ = nullptr;
};

}  // namespace app
