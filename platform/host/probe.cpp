#include "platform/host/probe.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/host/real_clock.h"

namespace host {

namespace {

std::string read_line(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string base_name(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

void say(std::FILE* out, bool works, const char* call, const std::string& text) {
    std::fprintf(out, "%-4s %-14s %s\n", works ? "ok" : "no", call, text.c_str());
}

std::string error_text(int e) { return std::strerror(e); }

std::string line_names(int lines) {
    static const struct { int bit; const char* name; } kNames[] = {
        {kModemDtr, "DTR"}, {kModemRts, "RTS"}, {kModemOut1, "OUT1"}, {kModemOut2, "OUT2"}, {kModemLoop, "LOOP"},
        {kModemCts, "CTS"}, {kModemDsr, "DSR"}, {kModemRi, "RI"},     {kModemCd, "DCD"}};
    std::string text;
    for (const auto& n : kNames)
        if (lines & n.bit) text += (text.empty() ? "" : " ") + std::string(n.name);
    return text.empty() ? "none" : text;
}

}  // namespace

DeviceFacts device_facts(const std::string& path, const std::string& sys_root) {
    DeviceFacts facts;
    std::string real = resolved(path);
    facts.name = base_name(real.empty() ? path : real);
    std::string device = sys_root + "/class/tty/" + facts.name + "/device";
    std::string device_real = resolved(device);
    facts.usb = device_real.find("/usb") != std::string::npos;
    std::string driver = resolved(device + "/driver");
    if (!driver.empty()) facts.driver = base_name(driver);
    std::string latency = read_line(device + "/latency_timer");
    if (!latency.empty()) facts.latency_timer_ms = std::atoi(latency.c_str());
    return facts;
}

int probe_port(TtyIo& io, const std::string& path, const DeviceFacts& facts, int samples, std::FILE* out,
               std::string* error) {
    if (int e = io.open(path)) {
        *error = "linelab: probe: cannot open " + path + ": " + std::strerror(e);
        return 2;
    }
    std::fprintf(out, "%s (%s%s%s)\n", path.c_str(), facts.name.c_str(), facts.driver.empty() ? "" : ", driver ",
                 facts.driver.c_str());
    std::fprintf(out, "opened read/write, non-blocking; Linux raises DTR and RTS on open\n");

    LineSettings was;
    int e = io.get_line(&was);
    if (e == 0) {
        e = io.set_line(was);
        LineSettings back;
        if (e == 0) e = io.get_line(&back);
        say(out, e == 0 && back == was, "TCSETS2",
            e ? error_text(e)
              : "raw, exact speed: " + std::to_string(back.speed) + " bit/s, " +
                    std::to_string(back.data_bits) + std::string(1, back.parity) + (back.two_stop ? "2" : "1"));
    } else {
        say(out, false, "TCGETS2", error_text(e) + ": the line settings cannot follow LCR and the divisor");
    }

    int lines = 0;
    e = io.get_modem(&lines);
    say(out, e == 0, "TIOCMGET", e ? error_text(e) + ": MSR reads every input inactive" : "lines on: " + line_names(lines));
    if (e == 0) {
        int set = io.set_modem(lines & (kModemDtr | kModemRts | kModemOut1 | kModemOut2 | kModemLoop));
        say(out, set == 0, "TIOCMSET", set ? error_text(set) + ": MCR does not reach the outputs" : "outputs set as found");
    }

    ModemCounters counters;
    e = io.counters(&counters);
    say(out, e == 0, "TIOCGICOUNT",
        e ? error_text(e) + ": a pulse shorter than the sampling interval is missed"
          : "edges cts " + std::to_string(counters.cts) + " dsr " + std::to_string(counters.dsr) + " ri " +
                std::to_string(counters.rng) + " dcd " + std::to_string(counters.dcd) + ", bytes tx " +
                std::to_string(counters.tx) + " rx " + std::to_string(counters.rx));

    // TIOCMIWAIT either fails at once or blocks until a line moves.
    std::atomic<int> wait_result{-1};
    std::thread waiter([&] { wait_result = io.wait_modem_change(kModemInputs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int early = wait_result.load();
    while (wait_result.load() == -1) {
        io.interrupt_waits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    bool blocks = early == -1 || early == 0;
    say(out, blocks, "TIOCMIWAIT",
        blocks ? "waits for a modem-line change (and turns the 8250's edge counting on)"
               : error_text(early) + ": an armed modem-status interrupt polls the lines every 1 ms");

    e = io.set_break(false);
    say(out, e == 0, "TIOCCBRK", e ? error_text(e) + ": LCR's break bit does not reach the line" : "break can be set and cleared");

    int queued = 0;
    e = io.output_queue(&queued);
    say(out, e == 0, "TIOCOUTQ", e ? error_text(e) + ": THRE reads as always set" : std::to_string(queued) + " bytes queued");
    bool empty = false;
    e = io.transmitter_empty(&empty);
    say(out, e == 0, "TIOCSERGETLSR",
        e ? error_text(e) + ": TEMT follows THRE" : std::string("transmitter ") + (empty ? "empty" : "busy"));

    SerialInfo info;
    e = io.serial_info(&info);
    if (e == 0)
        say(out, true, "TIOCGSERIAL",
            "type " + std::to_string(info.type) + ", port 0x" +
                [&] { char b[16]; std::snprintf(b, sizeof b, "%x", info.port); return std::string(b); }() + ", irq " +
                std::to_string(info.irq) + ", baud_base " + std::to_string(info.baud_base));
    else
        say(out, false, "TIOCGSERIAL", error_text(e));
    // As TtyLine decides it.
    std::fprintf(out, e == 0 ? "paced by the port: a UART behind it keeps the set rate\n"
                             : "paced by linelab: no UART behind it (a pty), so THR is held busy for each frame's time\n");

    if (facts.usb) {
        std::fprintf(out, "USB adapter: the modem lines come in status packets; a pulse shorter than a packet "
                          "interval is lost and every TIOCMGET is a control transfer\n");
        if (facts.latency_timer_ms >= 0)
            std::fprintf(out, "latency timer: %d ms (sysfs latency_timer; 1 ms gives the fastest status)\n",
                         facts.latency_timer_ms);
    } else {
        std::fprintf(out, "not a USB adapter\n");
    }

    if (io.get_modem(&lines) == 0 && samples > 0) {
        std::vector<int64_t> ns;
        ns.reserve(static_cast<std::size_t>(samples));
        for (int i = 0; i < samples; ++i) {
            int64_t before = MonotonicClock::monotonic_ns();
            io.get_modem(&lines);
            ns.push_back(MonotonicClock::monotonic_ns() - before);
        }
        std::sort(ns.begin(), ns.end());
        auto at = [&](double q) { return ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))] / 1000.0; };
        double p50 = at(0.5);
        std::fprintf(out, "TIOCMGET round trip over %d calls: p50 %.2f us, p99 %.2f us, max %.2f us\n", samples, p50,
                     at(0.99), ns.back() / 1000.0);
        std::fprintf(out, "modem lines can be sampled about %.0f times a second (one MSR read each)\n",
                     p50 > 0 ? 1e6 / p50 : 0.0);
    }
    io.close();
    return 0;
}

}  // namespace host
