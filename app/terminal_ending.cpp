#include "app/terminal_ending.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/console/notes.h"
#include "platform/session/end_signals.h"

namespace app {

namespace {

// How long a wait for room looks away from an end asked for, at most (a
// signal usually cuts the wait short at once).
constexpr int kLookEveryMs = 50;
constexpr size_t kGathered = 64 * 1024;

bool g_terminal = false;
bool g_can_wait = false;  // a pipe, socket or terminal, which may take no more for a while
bool g_at_once = false;   // written with a call that never waits
bool g_gone = false;      // no more of the console goes out in this run
char g_last = '\n';       // what went out last; '\n' before anything did

// Room in standard output, waited for until an end is asked for (false then).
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

// A write that never waits, where the kernel has one for the device (a pipe
// or a socket): one call while there is room. Elsewhere -1 and EOPNOTSUPP.
ssize_t write_at_once(const char* bytes, size_t count) {
    iovec part{const_cast<char*>(bytes), count};
    return pwritev2(STDOUT_FILENO, &part, 1, -1, RWF_NOWAIT);
}

ssize_t write_out(void*, const char* bytes, size_t count) {
    if (g_terminal) console::program_output(bytes, count);
    size_t done = 0;
    while (!g_gone && done < count) {
        ssize_t n;
        if (g_at_once) {
            n = write_at_once(bytes + done, count - done);
            if (n < 0 && errno == EOPNOTSUPP) g_at_once = false;
            if (n < 0 && (errno == EOPNOTSUPP || errno == EAGAIN)) {
                g_gone = !room_for_more();
                continue;
            }
        } else {
            if (g_can_wait && !room_for_more()) {
                g_gone = true;
                break;
            }
            // Within what a ready pipe takes without a wait; a file takes the block.
            n = write(STDOUT_FILENO, bytes + done, g_can_wait ? std::min<size_t>(count - done, PIPE_BUF) : count - done);
        }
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
    // The console's bytes gathered here; the machine says when they go.
    std::setvbuf(console_, nullptr, _IOFBF, kGathered);
    std::fflush(stdout);
    original_ = stdout;
    g_terminal = isatty(STDOUT_FILENO) != 0;
    struct stat out {};
    g_can_wait = g_terminal || fstat(STDOUT_FILENO, &out) != 0 || S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode);
    g_at_once = g_can_wait && !g_terminal;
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
