#include "platform/session/end_signals.h"

#include <unistd.h>

#include "platform/console/terminal.h"
#include "platform/record/output_file.h"

namespace session {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;
EndSignals::Hook g_before_exit = nullptr;
EndSignals::Hook g_on_first = nullptr;

void on_end_signal(int sig) {
    if (g_signal != 0) {
        if (g_before_exit) g_before_exit();
        record::remove_temporaries();
        console::restore_terminal();
        _exit(128 + sig);
    }
    g_signal = sig;
    if (g_on_first) g_on_first();
}

}  // namespace

EndSignals::EndSignals(Hook before_exit, Hook on_first) {
    g_signal = 0;
    g_before_exit = before_exit;
    g_on_first = on_first;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kEndSignals[i], &action, &saved_[i]);
}

EndSignals::~EndSignals() {
    for (int i = 0; i < 3; ++i) sigaction(kEndSignals[i], &saved_[i], nullptr);
    g_before_exit = g_on_first = nullptr;
}

int EndSignals::received() { return g_signal; }

}  // namespace session
