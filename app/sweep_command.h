// linelab sweep [sim options] PROGRAM [ARGS...]: one instrument run over a
// grid of option values and arguments ("{a,b}", "{1..500k/40log}"), each
// point a `linelab sim` of its own on one of the cores, summed up in a CSV
// row per run in grid order.
#pragma once

#include <set>
#include <string>

#include <CLI/CLI.hpp>

namespace app {

struct SweepRequest {
    CLI::App* command = nullptr;
    std::set<const CLI::Option*> own;  // the sweep's options, not the runs'
    unsigned jobs = 0;                 // 0: one per core
    std::string output, print_jobs, collect;
    bool resume = false;
};

// Adds `sweep` to the launcher, after `sim`, whose options it takes.
void add_sweep_command(CLI::App& launcher, SweepRequest& request);
int run_sweep(SweepRequest& request);

}  // namespace app
