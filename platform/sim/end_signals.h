// SIGINT, SIGTERM and SIGHUP during a simulated run: the first ends the run
// as the PC's break key would (the program gives back what it took, every
// output is completed), a second ends linelab at once with its temporaries
// removed and the terminal put back.
#pragma once

#include <csignal>

namespace sim {

class EndSignals {
public:
    EndSignals();
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The first signal that came, or 0.
    static int received();

private:
    struct sigaction saved_[3];
};

}  // namespace sim
