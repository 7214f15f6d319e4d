// linelab probe DEV: which tty calls a port takes, and how fast.
#include "app/host_commands.h"
#include "app/launcher_error.h"
#include "platform/host/system_tty.h"

namespace app {

// The values go straight into the request, which has to live until parsing is done. --no-send is
// stored as typed and turned into the probe's own setting in run_probe.
void add_probe_command(CLI::App& launcher, ProbeRequest& request) {
    CLI::App* probe = launcher.add_subcommand("probe", "what a serial port can do, before trusting it");
    probe->add_option("DEV", request.device, "the port's device, e.g. /dev/ttyUSB0")->required()->type_name("DEV");
    probe->add_option("--samples", request.options.samples, "TIOCMGET calls timed (default 2000)")->type_name("N");
    probe->add_flag("--no-send", request.no_send, "write nothing to the port (its queue is then not timed)");
    probe->add_flag("--allow-console", request.allow_console, "probe the device even if it is the kernel console");
}

// Works on a copy of the options, since the request is const and the send flag is the opposite of
// --no-send. A message in error decides the result; without one, the probe's own status is
// returned.
int run_probe(const ProbeRequest& request) {
    host::ProbeOptions options = request.options;
    options.send = !request.no_send;
    host::SystemTty tty;
    std::string error;
    int status = host::probe_port(tty, request.device, host::device_facts(request.device), options, stdout, &error);
    if (!error.empty()) return launcher_error(error);
    return status;
}

}  // namespace app
