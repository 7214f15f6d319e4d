/*
 * Sends the end signals through one handler whose course depends on two flags: whether a run has
 * taken the signals, and which signal came first. Before that, a signal cleans up and then kills
 * the process by its default action. Afterwards the first is only recorded, for the main flow to
 * find by polling, and a second other than SIGPIPE exits from inside the handler.
 */
#include "platform/session/end_signals.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

#include "platform/console/terminal.h"
#include "platform/record/output_file.h"

namespace session {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_taken = 0;
std::atomic<EndSignals::Hook> g_before_exit{nullptr};
std::atomic<EndSignals::Hook> g_on_first{nullptr};

const char* name_of(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGPIPE: return "SIGPIPE";
    }
    return "a signal";
}

void say(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void first_end(int sig) {
    // The first number stays for the rest of the process, so the on-first hook is not called again
    // for later signals.
    if (g_signal != 0) return;
    g_signal = sig;
    if (EndSignals::Hook hook = g_on_first.load()) hook();
}

[[noreturn]] void end_at_once(int sig) {
    if (EndSignals::Hook hook = g_before_exit.load()) hook();
    record::remove_temporaries();
    console::restore_terminal();
    say("linelab: a second signal, ");
    say(name_of(sig));
    say(", ended linelab at once; no output was put in place\n");
    // _exit skips atexit handlers and static destructors, which must not run in a signal handler.
    // The status follows the shell's convention: SIGINT (2) gives 130.
    _exit(128 + sig);
}

void on_signal(int sig) {
    if (!g_taken) {
        // As the signal's default would, but leaving nothing behind.
        record::remove_temporaries();
        console::restore_terminal();
        signal(sig, SIG_DFL);
        raise(sig);  // delivered as the handler returns
        return;
    }
    if (sig == SIGPIPE) return first_end(sig);  // each write to the dead pipe raises it again
    if (g_signal != 0) end_at_once(sig);
    first_end(sig);
}

}  // namespace

void catch_signals() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    // With an empty mask only the signal being handled is blocked, so a SIGTERM can interrupt
    // SIGINT's handler. Without SA_RESTART, a blocking read fails with EINTR.
    sigemptyset(&action.sa_mask);
    for (int sig : kEndSignals) {
        // One ignored from the start stays so: nohup's SIGHUP, a background job's SIGINT.
        struct sigaction before {};
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

void take_end_signals() { g_taken = 1; }

EndSignals::EndSignals(Hook before_exit, Hook on_first) {
    g_before_exit = before_exit;
    g_on_first = on_first;
}

EndSignals::~EndSignals() {
    g_before_exit = nullptr;
    g_on_first = nullptr;
}

int EndSignals::received() { return g_signal; }

void EndSignals::ask(int sig) { first_end(sig); }

std::string ended_by(int sig) {
    if (sig == SIGPIPE) return "linelab: a broken pipe (SIGPIPE) ended the run";
    return std::string("linelab: ") + name_of(sig) + " ended the run";
}

}  // namespace session
