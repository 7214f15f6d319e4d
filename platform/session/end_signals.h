// SIGINT, SIGTERM and SIGHUP during a run, in either backend: the first ends
// the run as the PC's break key would (the program gives back what it took,
// every output is completed), taken in the main flow; a second ends linelab
// at once with its temporaries removed and the terminal put back.
#pragma once

#include <csignal>

namespace session {

class EndSignals {
public:
    // Both called in the signal handler, so async-signal-safe: `on_first`
    // after the first signal (a sleeping clock woken), `before_exit` before a
    // second one ends linelab (the lines dropped, a progress line erased).
    using Hook = void (*)();
    explicit EndSignals(Hook before_exit = nullptr, Hook on_first = nullptr);
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The first signal that came, or 0.
    static int received();

private:
    struct sigaction saved_[3];
};

}  // namespace session
