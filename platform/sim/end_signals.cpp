/*
 * Turns the first end signal into a flag that the run polls through received(), while a second one
 * cleans up and exits from inside the handler.
 */
#include "platform/sim/end_signals.h"

#include <unistd.h>

#include "platform/console/terminal.h"
#include "platform/record/output_file.h"
#include "platform/sim/batch_world.h"

namespace sim {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_signal = 0;

void on_end_signal(int sig) {
    if (g_signal != 0) {
        record::remove_temporaries();
        erase_progress_line();
        console::restore_terminal();
        // _exit runs no destructors, hence the cleanup before it; SIGINT gives status 130.
        _exit(128 + sig);
    }
    g_signal = sig;
}

}  // namespace

EndSignals::EndSignals() {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kEndSignals[i], &action, &saved_[i]);
}

EndSignals::~EndSignals() {
    // Puts back the handlers that the constructor replaced.
    for (int i = 0; i < 3; ++i) sigaction(kEndSignals[i], &saved_[i], nullptr);
}

int EndSignals::received() { return g_signal; }

}  // namespace sim
