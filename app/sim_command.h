// linelab sim [options] PROGRAM [ARGS...]: one instrument in the simulated PC.
#pragma once

#include <CLI/CLI.hpp>

#include "platform/sim/session.h"

namespace app {

struct SimRequest {
    sim::RunOptions options;
    bool realtime = false, no_realtime = false, bare = false;
    CLI::App* command = nullptr;
};

// Adds `sim` to the launcher, filling `request` when it is parsed.
void add_sim_command(CLI::App& launcher, SimRequest& request);
int run_sim(SimRequest& request);

}  // namespace app
