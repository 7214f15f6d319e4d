#include "platform/console/terminal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console/key_names.h"

namespace console {

namespace {

termios g_saved{};
termios g_raw_settings{};
volatile sig_atomic_t g_raw = 0;
volatile sig_atomic_t g_continued = 0;
struct sigaction g_saved_continue_action {};
bool g_continue_installed = false;

// Reading or setting a terminal from the background stops the process
// (SIGTTIN, SIGTTOU); a terminal that is not ours has no foreground.
bool in_background() {
    pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground > 0 && foreground != getpgrp();
}

// Even from the background: a run stopped and then sent on by a signal puts
// the terminal back on its way out instead of stopping again.
void set_terminal_now(const termios& settings) {
    sigset_t tty_output, before;
    sigemptyset(&tty_output);
    sigaddset(&tty_output, SIGTTOU);
    sigprocmask(SIG_BLOCK, &tty_output, &before);
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The shell puts its own settings back when a job stops; raw mode is set
// again at the next poll once the run is in the foreground again.
void on_continue(int) { g_continued = 1; }

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV};
struct sigaction g_saved_actions[std::size(kFatalSignals)];
bool g_installed[std::size(kFatalSignals)] = {};

// Restores first, then dies of the same signal under its default action, so the parent process
// sees the true cause. The signal is blocked while its handler runs, so the raised one takes
// effect on return.
void on_fatal_signal(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_fatal_handlers() {
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction current {};
        if (sigaction(kFatalSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        g_installed[i] = sigaction(kFatalSignals[i], &action, &g_saved_actions[i]) == 0;
    }
}

// Only where the handler is still ours: one installed since stays.
void remove_fatal_handlers() {
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (!g_installed[i]) continue;
        g_installed[i] = false;
        struct sigaction current {};
        if (sigaction(kFatalSignals[i], nullptr, &current) == 0 && current.sa_handler == on_fatal_signal)
            sigaction(kFatalSignals[i], &g_saved_actions[i], nullptr);
    }
}

// No entry may be the beginning of another: the decoder takes the first match, and waits as soon
// as the input is a proper beginning of one entry.
struct Sequence {
    const char* bytes;
    uint16_t code;
};

// xterm and the Linux console.
constexpr Sequence kSequences[] = {
    {"\x1b[A", 0x4800}, {"\x1b[B", 0x5000}, {"\x1b[C", 0x4D00}, {"\x1b[D", 0x4B00},
    {"\x1bOA", 0x4800}, {"\x1bOB", 0x5000}, {"\x1bOC", 0x4D00}, {"\x1bOD", 0x4B00},
    {"\x1b[H", 0x4700}, {"\x1b[F", 0x4F00}, {"\x1bOH", 0x4700}, {"\x1bOF", 0x4F00},
    {"\x1b[1~", 0x4700}, {"\x1b[4~", 0x4F00}, {"\x1b[2~", 0x5200}, {"\x1b[3~", 0x5300},
    {"\x1b[5~", 0x4900}, {"\x1b[6~", 0x5100},
    {"\x1bOP", 0x3B00}, {"\x1bOQ", 0x3C00}, {"\x1bOR", 0x3D00}, {"\x1bOS", 0x3E00},
    {"\x1b[[A", 0x3B00}, {"\x1b[[B", 0x3C00}, {"\x1b[[C", 0x3D00}, {"\x1b[[D", 0x3E00}, {"\x1b[[E", 0x3F00},
    {"\x1b[11~", 0x3B00}, {"\x1b[12~", 0x3C00}, {"\x1b[13~", 0x3D00}, {"\x1b[14~", 0x3E00},
    {"\x1b[15~", 0x3F00}, {"\x1b[17~", 0x4000}, {"\x1b[18~", 0x4100}, {"\x1b[19~", 0x4200},
    {"\x1b[20~", 0x4300}, {"\x1b[21~", 0x4400}, {"\x1b[23~", 0x8500}, {"\x1b[24~", 0x8600},
};

}  // namespace

void restore_terminal() {
    if (g_raw) {
        set_terminal_now(g_saved);
        g_raw = 0;
    }
}

TerminalKeyboard::TerminalKeyboard() {
    terminal_ = isatty(STDIN_FILENO) != 0;
    if (terminal_ && tcgetattr(STDIN_FILENO, &g_saved) == 0) {
        termios raw = g_saved;
        // Ctrl-C must reach the PC as a key, not stop linelab, so ISIG goes too.
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        g_raw_settings = raw;
        // From the background this waits, stopped, for the foreground. A
        // signal that comes meanwhile (an end asked for) and finds the run
        // still in the background leaves the terminal as it is.
        int result;
        while ((result = tcsetattr(STDIN_FILENO, TCSANOW, &raw)) != 0 && errno == EINTR && !in_background()) {
        }
        if (result == 0) g_raw = 1;
    }
    std::atexit(restore_terminal);
    install_fatal_handlers();
    struct sigaction current {};
    if (g_raw && sigaction(SIGCONT, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction action {};
        action.sa_handler = on_continue;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        g_continue_installed = sigaction(SIGCONT, &action, &g_saved_continue_action) == 0;
    }
}

TerminalKeyboard::~TerminalKeyboard() {
    restore_terminal();
    remove_fatal_handlers();
    if (g_continue_installed) sigaction(SIGCONT, &g_saved_continue_action, nullptr);
    g_continue_installed = false;
}

// Returns 0 only while `final` is false, so a caller that passes true gets past any input. Expects
// at least one byte in `bytes`, as poll() ensures.
std::size_t decode_terminal_key(const std::string& bytes, bool final, PcKey* key, TypedKind* kind) {
    *kind = TypedKind::key;
    key->ctrl_break = false;
    unsigned char c = static_cast<unsigned char>(bytes[0]);
    if (c == 0x1b) {
        for (const Sequence& s : kSequences) {
            std::size_t n = std::strlen(s.bytes);
            if (bytes.compare(0, n, s.bytes) == 0) {
                key->code = s.code;
                return n;
            }
            // A lone ESC or ESC [ could still become an arrow key, so it waits until `final`; then
            // the first is the ESC key and the second is skipped.
            if (bytes.size() < n && std::strncmp(bytes.c_str(), s.bytes, bytes.size()) == 0 && !final) return 0;
        }
        // For ESC [ 1 ; 5 C the scan passes the digits and the semicolon, stops at C (index 5) and
        // takes 6 bytes, so none of them reaches the program as typed text.
        if (bytes.size() >= 2 && (bytes[1] == '[' || bytes[1] == 'O')) {
            // An unknown sequence: skip it whole (up to its final letter or ~).
            std::size_t i = 2;
            while (i < bytes.size() && !((bytes[i] >= 0x40 && bytes[i] <= 0x7E) && bytes[i] != '[')) ++i;
            if (i == bytes.size() && !final) return 0;
            *kind = TypedKind::ignored;
            return std::min(i + 1, bytes.size());
        }
        key->code = 0x011B;
        return 1;
    }
    switch (c) {
    case 0x0D: case 0x0A: key->code = 0x1C0D; return 1;
    case 0x7F: case 0x08: key->code = 0x0E08; return 1;
    case 0x09: key->code = 0x0F09; return 1;
    case 0x03: key->code = 0x2E03; return 1;
    case 0x1C: key->code = 0; key->ctrl_break = true; return 1;
    default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
        key->code = pc_key_for_char(static_cast<char>(c));
        return 1;
    }
    // Ctrl-A (0x01) takes the scan code of the a key in the high byte and 0x01 in the low one. The
    // codes of Ctrl-C, BS, TAB, LF and CR were taken by the switch above.
    if (c >= 0x01 && c <= 0x1A) {  // other Ctrl-letters: the character code as a PC gives it
        key->code = static_cast<uint16_t>((pc_key_for_char(static_cast<char>('a' + c - 1)) & 0xFF00) | c);
        return 1;
    }
    if (std::size_t n = utf8_length(c)) {
        std::size_t have = 1;
        while (have < n && have < bytes.size() && (static_cast<unsigned char>(bytes[have]) & 0xC0) == 0x80) ++have;
        if (have < n && have == bytes.size() && !final) return 0;
        // In C4 61 the second byte does not continue the first: one byte is dropped and the a is
        // decoded next as a key of its own.
        if (have < n) {
            *kind = TypedKind::ignored;  // a sequence broken off
            return have;
        }
        if (!pc_key_for_utf8(std::string_view(bytes).substr(0, n), &key->code)) *kind = TypedKind::refused;
        return n;
    }
    *kind = TypedKind::ignored;
    return 1;
}

std::vector<PcKey> TerminalKeyboard::poll(uint64_t now_ms) {
    if (g_continued) {
        g_continued = 0;
        if (g_raw && !in_background()) tcsetattr(STDIN_FILENO, TCSANOW, &g_raw_settings);
    }
    char buffer[64];
    // Only what is there now: the shell may have made standard input
    // blocking again (it shares the terminal's file flags), and a terminal
    // read from the background would stop the run.
    while (!(terminal_ && in_background())) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) break;
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            if (pending_.empty()) pending_since_ms_ = now_ms;
            pending_.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // A pipe or a file ends at its end of file. A terminal in raw mode
        // reads 0 bytes whenever no key is waiting, so it ends only when it
        // hangs up (or reads fail outright).
        if (n == 0 && (!terminal_ || (ready.revents & (POLLHUP | POLLERR)) != 0)) closed_ = true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) closed_ = true;
        break;
    }
    std::vector<PcKey> keys;
    bool final = now_ms - pending_since_ms_ >= 30;  // a lone ESC is ESC after 30 ms
    while (!pending_.empty()) {
        PcKey key{};
        TypedKind kind = TypedKind::ignored;
        std::size_t used = decode_terminal_key(pending_, final, &key, &kind);
        if (used == 0) break;
        if (kind == TypedKind::key) keys.push_back(key);
        if (kind == TypedKind::refused) note_refused_character(std::string_view(pending_).substr(0, used));
        pending_.erase(0, used);
        pending_since_ms_ = now_ms;
    }
    return keys;
}

}  // namespace console
