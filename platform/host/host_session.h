// One run of one instrument on this machine: the PC model on the monotonic
// clock, its UARTs' line sides bound to serial ports, the terminal as console
// and keyboard, the speaker through the host's audio.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/machine/chips/profile.h"
#include "platform/machine/ground/time.h"
#include "platform/platform.h"
#include "platform/session/run_options.h"

namespace host {

struct RunOptions : session::RunOptions {
    std::string com1 = "/dev/ttyS0";  // opened only when the program first touches the port
    std::string com2 = "/dev/ttyS1";
    bool loopback = false;            // the ports' own loop-back, whatever MCR bit 4 says
    std::string received[2];          // bytes that came in on COM1 / COM2
    bool audio = true;
};

// The timing profile of a run on the host: no modelled costs, since the time
// that passes is the host's own.
const machine::TimingProfile& host_profile();

// As sim::run_entry: status 2 and *error for a launcher error (also a port
// that cannot be opened when the program first touches it); the program's
// exit code; 124 with *note at the time limit; 128 + N after signal N
// (SIGINT, SIGTERM, SIGHUP). The limit and the signals end the program from
// outside: ESC typed, then the break key, then the cut (console::OutsideEnd),
// after which the ports' outputs are set inactive and a line says so.

int run_entry(const RunOptions& options, platform::ProgramEntry entry, const std::vector<std::string>& args,
              std::string* error, std::string* note);

}  // namespace host
