// The PC's console as the host gets it: the program's bytes (in UTF-8 on a
// terminal, else as they are) written to a stream that gathers them, and
// sent on in large writes when a flush asks for it: before the program waits
// for a key or a line, at its end, and on the pace a world keeps.
#pragma once

#include <cstddef>
#include <cstdio>

namespace machine {

class ConsoleOutput {
public:
    // nullptr: nothing goes to the host.
    void set_stream(std::FILE* out);
    void write(const char* bytes, std::size_t count);
    // What is gathered goes out now.
    void flush() {
        if (out_) std::fflush(out_);
    }

private:
    std::FILE* out_ = nullptr;
    bool terminal_ = false;
};

}  // namespace machine
