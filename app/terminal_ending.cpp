#include "app/terminal_ending.h"

#include <cerrno>
#include <unistd.h>

#include "platform/console/notes.h"

namespace app {

namespace {

// What went out last; '\n' before anything did.
char g_last = '\n';

ssize_t write_out(void*, const char* bytes, size_t count) {
    console::program_output(bytes, count);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(STDOUT_FILENO, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (done > 0) g_last = bytes[done - 1];
    return done == count ? static_cast<ssize_t>(count) : -1;
}

}  // namespace

TerminalEnding::TerminalEnding() {
    if (!isatty(STDOUT_FILENO)) return;
    cookie_io_functions_t calls{nullptr, write_out, nullptr, nullptr};
    counting_ = fopencookie(nullptr, "w", calls);
    if (counting_ == nullptr) return;
    std::setvbuf(counting_, nullptr, _IONBF, 0);
    std::fflush(stdout);
    original_ = stdout;
    g_last = '\n';
    stdout = counting_;  // glibc's stdout is a plain variable
}

TerminalEnding::~TerminalEnding() { finish(); }

void TerminalEnding::finish() {
    if (counting_ == nullptr) return;
    std::fflush(counting_);
    // The terminal may be left without output post-processing: CR LF, as
    // the PC's own line end.
    if (g_last != '\n') write_out(nullptr, "\r\n", 2);
    stdout = original_;
    std::fclose(counting_);
    counting_ = nullptr;
}

}  // namespace app
