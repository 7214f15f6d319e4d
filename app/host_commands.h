// linelab run and linelab probe: the instruments on this machine's serial
// ports, and what a port can do before it is trusted.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/host/host_session.h"
#include "platform/host/probe.h"

namespace app {

struct RunRequest {
    host::RunOptions options;
    bool silent = false;
    bool allow_console = false;  // the kernel console may be a port
    CLI::App* command = nullptr;
};

// Adds `run` to the launcher, filling `request` when it is parsed.
void add_run_command(CLI::App& launcher, RunRequest& request);
int run_on_host(RunRequest& request);

struct ProbeRequest {
    std::string device;
    host::ProbeOptions options;
    bool no_send = false;
    bool allow_console = false;
};

void add_probe_command(CLI::App& launcher, ProbeRequest& request);
int run_probe(const ProbeRequest& request);

}  // namespace app
