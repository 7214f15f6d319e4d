// The run's standard output, as the machine writes the program's console
// there: gathered in a 64 KiB buffer the machine flushes (before a wait for
// a key, at the end, on a paced run's pace, before a note). A write that would wait for a reader gives way to an end asked for
// (a signal), and a reader gone (a broken pipe) ends the run as a signal
// would; the bytes that did not go are dropped. A run that ends mid-line on
// a terminal (a meter's last reading, with the cursor on it) gets one line
// end from the launcher, so the shell's prompt does not write over it. Bytes
// to a file or a pipe stay the program's.
#pragma once

#include <cstdio>

namespace app {

class TerminalEnding {
public:
    // Puts a stream of its own in place of stdout; the machine writes its
    // console there.
    TerminalEnding();
    ~TerminalEnding();
    TerminalEnding(const TerminalEnding&) = delete;
    TerminalEnding& operator=(const TerminalEnding&) = delete;

    // Ends the line if the output stopped in one; stdout is itself again.
    void finish();

private:
    std::FILE* original_ = nullptr;
    std::FILE* console_ = nullptr;
};

}  // namespace app
