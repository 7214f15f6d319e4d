// linelab probe DEV: what a user needs to know of a serial port before
// trusting it: which of the tty calls the host backend makes work on it,
// whether it is a USB adapter (and its latency timer), who keeps the line to
// its rate, and how fast the modem lines can be sampled.
#pragma once

#include <cstdio>
#include <string>

#include "platform/host/tty_io.h"

namespace host {

// Facts sysfs has about a tty device node.
struct DeviceFacts {
    std::string name;    // ttyS1, ttyUSB0
    std::string driver;  // serial8250, ftdi_sio, ...; empty when unknown
    bool usb = false;
    int latency_timer_ms = -1;  // FTDI adapters; -1 when there is none
};
DeviceFacts device_facts(const std::string& path, const std::string& sys_root = "/sys");

struct ProbeOptions {
    int samples = 2000;  // TIOCMGET calls timed
    // A UART driver's queue is timed with a few 0xFF bytes sent at the port's
    // speed: whether the device keeps that rate or only linelab does.
    bool send = true;
};

// Writes the report to `out`; 0 when the port opened, else 2 with *error
// saying why (for the launcher's one error line, not for `out`).
int probe_port(TtyIo& io, const std::string& path, const DeviceFacts& facts, const ProbeOptions& options,
               std::FILE* out, std::string* error);

}  // namespace host
