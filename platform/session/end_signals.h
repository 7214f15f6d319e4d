// The signals of the whole process, caught from main's first lines on, so
// that no moment of a run - an output opened and the run not yet begun, the
// outputs being put in place - is left to a signal's default.
//
// SIGXFSZ is ignored: a write past `ulimit -f` fails with EFBIG and is told
// as any other failure. Until a run takes them, SIGINT, SIGTERM, SIGHUP,
// SIGQUIT and SIGPIPE end linelab as they always would, its temporaries
// removed and the terminal put back first. Once a run (sim, run) has taken
// them, before it opens any output: the first end signal ends the run as
// the PC's break key would (the program gives back what it took, every
// output is completed), taken in the main flow; a second ends linelab at once
// with its temporaries removed and the terminal put back, saying so in one
// line. SIGPIPE - a reader of standard output or error that went away - is
// a first end like the others, and is never a second one.
#pragma once

#include <csignal>
#include <string>

namespace session {

// Main's first lines; once.
void catch_signals();
// A run takes the end signals, from here to the end of the process.
void take_end_signals();

class EndSignals {
public:
    // Both called in the signal handler, so async-signal-safe: `on_first`
    // after the first signal (a sleeping clock woken), `before_exit` before a
    // second one ends linelab (the lines dropped, a progress line erased).
    // They are called while this lives.
    using Hook = void (*)();
    explicit EndSignals(Hook before_exit = nullptr, Hook on_first = nullptr);
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The first end that came (a signal's number), or 0.
    static int received();
    // An end asked for as signal `sig` would, from the main flow: the
    // console's reader gone while SIGPIPE was held off by an output.
    static void ask(int sig);
};

// The line that tells how `sig` ended the run: "linelab: SIGTERM ended the run".
std::string ended_by(int sig);

}  // namespace session
