// What linelab makes sure of before anything else, and what a run (sim,
// run) says as it ends.
#pragma once

#include <functional>

namespace app {

// Main's first lines: a standard stream that was closed is open on
// /dev/null, so that no file opened later becomes fd 1 or 2 and takes the
// console's bytes or a note; the signals are caught (session/end_signals.h).
void start_process();

// `run`, which takes the end signals before it opens any output. A run
// a signal ended says so in one line and has 128 + N for status, whatever
// the program's own code (a launcher error keeps its 2).
int as_a_run(const std::function<int()>& run);

}  // namespace app
