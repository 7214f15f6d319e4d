#include "app/terminal_ending.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "platform/console/notes.h"
#include "platform/session/end_signals.h"

namespace app {

namespace {

// How long a wait for room looks away from an end asked for, at most (a
// signal usually cuts the wait short at once).
constexpr int kLookEveryMs = 50;

bool g_terminal = false;
bool g_gone = false;    // no more of the console goes out in this run
char g_last = '\n';     // what went out last; '\n' before anything did

// Room for `count` bytes, waiting for it until an end is asked for.
bool room_for_more() {
    for (;;) {
        bool ending = session::EndSignals::received() != 0;
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        int ready = poll(&out, 1, ending ? 0 : kLookEveryMs);
        if (ready > 0) return true;  // POLLERR and POLLHUP too: the write tells what they are
        if (ready < 0 && errno != EINTR) return true;
        if (ready == 0 && ending) return false;
    }
}

ssize_t write_out(void*, const char* bytes, size_t count) {
    if (g_terminal) console::program_output(bytes, count);
    size_t done = 0;
    while (!g_gone && done < count) {
        if (!room_for_more()) {
            g_gone = true;
            break;
        }
        // Within what a ready pipe takes without a wait.
        ssize_t n = write(STDOUT_FILENO, bytes + done, std::min<size_t>(count - done, PIPE_BUF));
        if (n > 0) {
            done += static_cast<size_t>(n);
            g_last = bytes[done - 1];
        } else if (n < 0 && errno == EPIPE) {
            g_gone = true;
            session::EndSignals::ask(SIGPIPE);  // as the signal would, were it not held off
        } else if (n == 0 || errno != EINTR) {
            // Any other failure is the launcher's stdout's, not the program's.
            break;
        }
    }
    return static_cast<ssize_t>(count);
}

}  // namespace

TerminalEnding::TerminalEnding() {
    cookie_io_functions_t calls{nullptr, write_out, nullptr, nullptr};
    console_ = fopencookie(nullptr, "w", calls);
    if (console_ == nullptr) return;
    std::setvbuf(console_, nullptr, _IONBF, 0);
    std::fflush(stdout);
    original_ = stdout;
    g_terminal = isatty(STDOUT_FILENO) != 0;
    g_gone = false;
    g_last = '\n';
    stdout = console_;  // glibc's stdout is a plain variable
}

TerminalEnding::~TerminalEnding() { finish(); }

void TerminalEnding::finish() {
    if (console_ == nullptr) return;
    std::fflush(console_);
    // The terminal may be left without output post-processing: CR LF, as
    // the PC's own line end.
    if (g_terminal && g_last != '\n') write_out(nullptr, "\r\n", 2);
    stdout = original_;
    std::fclose(console_);
    console_ = nullptr;
}

}  // namespace app
