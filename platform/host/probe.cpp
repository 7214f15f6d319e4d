/*
 * Exercises a serial port through TtyIo and prints a plain-text report of which tty calls it
 * answers. device_facts gathers the port's sysfs details without opening it, and probe_port takes
 * those facts, opens the port and works through the calls in order. Most results go through say as
 * an "ok" or "no" line, so a refused call is a finding and the probe carries on. The line settings
 * read at the start and the TIOCGSERIAL result later decide whether say_who_paces sends bytes and
 * times them with time_queue.
 */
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
#include "platform/host/tty_line.h"

namespace host {

namespace {

// Gives the first line without its newline. A file that is missing or unreadable gives an empty
// string, which device_facts takes as "no such attribute".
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

// Follows every symbolic link to an absolute path. An empty string means the path does not exist
// or cannot be resolved, so callers test for that instead of an error code.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

void say(std::FILE* out, bool works, const char* call, const std::string& text) {
    std::fprintf(out, "%-4s %-14s %s\n", works ? "ok" : "no", call, text.c_str());
}

std::string error_text(int e) { return std::strerror(e); }

// Names come out in the table's order, outputs before inputs, whatever the bit values. DTR and CTS
// set gives "DTR CTS"; no known bit set gives "none".
std::string line_names(int lines) {
    static const struct { int bit; const char* name; } kNames[] = {
        {kModemDtr, "DTR"}, {kModemRts, "RTS"}, {kModemOut1, "OUT1"}, {kModemOut2, "OUT2"}, {kModemLoop, "LOOP"},
        {kModemCts, "CTS"}, {kModemDsr, "DSR"}, {kModemRi, "RI"},     {kModemCd, "DCD"}};
    std::string text;
    for (const auto& n : kNames)
        if (lines & n.bit) text += (text.empty() ? "" : " ") + std::string(n.name);
    return text.empty() ? "none" : text;
}

// How long bytes take to leave the device's queue, against what the set
// rate needs for them.
struct QueueTiming {
    int error = 0;          // TIOCOUTQ or the write refused
    // What the write accepted, which can be fewer than offered because the port is non-blocking;
    // the expected time is worked out from this number.
    std::size_t bytes = 0;
    double expected_ms = 0;
    double took_ms = 0;
    bool drained = false;   // within twice the expected time
};

// A frame longer than this is not timed: the probe would take seconds.
constexpr machine::Time kLongestTimedFrame = machine::milliseconds(100);

// 0xFF frames, about 50 ms of them: on the line each is one start bit.
QueueTiming time_queue(TtyIo& io, const LineSettings& line) {
    QueueTiming timing;
    machine::Time frame = TtyLine::frame_time(line);
    // Time counts picoseconds. A frame of about 1.04 ms gives 48 bytes; one of 87 us would give
    // 576 and is cut to 64. The lower bound keeps one byte for frames longer than 50 ms.
    std::size_t count = std::clamp<std::size_t>(machine::milliseconds(50) / frame, 1, 64);
    std::vector<uint8_t> ones(count, 0xFF);
    if (int e = io.write(ones.data(), ones.size(), &timing.bytes)) {
        timing.error = e;
        return timing;
    }
    // The clock starts once the write has returned, so took_ms covers only the draining of the
    // queue.
    int64_t start = MonotonicClock::monotonic_ns();
    timing.expected_ms = static_cast<double>(timing.bytes * frame) / 1e9;
    // Twice the expected time, in nanoseconds, plus 100 ms of grace: 50 ms expected means giving
    // up after 200 ms. The fixed part keeps scheduling delays from deciding the result when only a
    // few milliseconds are expected.
    int64_t deadline = start + static_cast<int64_t>(timing.expected_ms * 2e6) + 100'000'000;
    int64_t now = start;
    for (;; now = MonotonicClock::monotonic_ns()) {
        int queued = 0;
        if (int e = io.output_queue(&queued)) {
            timing.error = e;
            return timing;
        }
        bool empty = true;
        // An empty queue can still leave bytes in the UART, so the transmitter is asked as well.
        // Where that call is refused, the empty queue alone counts as drained.
        if (queued == 0 && (io.transmitter_empty(&empty) != 0 || empty)) {
            timing.drained = true;
            break;
        }
        if (now > deadline) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    timing.took_ms = static_cast<double>(now - start) / 1e6;
    return timing;
}

// Who keeps the line to its rate in a run: linelab holds THR busy for each
// frame's time, and the device's queue for as long as it holds bytes.
void say_who_paces(std::FILE* out, TtyIo& io, bool has_uart, bool send, const LineSettings* line) {
    constexpr const char* kHeld = "so THR is held busy for each frame's time";
    if (!has_uart) {
        std::fprintf(out, "paced by linelab: no UART behind it (a pty), %s\n", kHeld);
        return;
    }
    // The null test has to come before frame_time, which dereferences the settings. Frames over
    // 100 ms are left out here, so the longest wait in time_queue is about 300 ms.
    if (!send || !line || TtyLine::frame_time(*line) > kLongestTimedFrame) {
        std::fprintf(out, "paced by the slower of the port's queue and each frame's time at the set rate (%s)\n",
                     !send ? "not timed: --no-send" : !line ? "not timed: no line settings" : "not timed at so slow a speed");
        return;
    }
    QueueTiming t = time_queue(io, *line);
    if (t.error) {
        std::fprintf(out, "paced by linelab: %s while timing the queue, %s\n", std::strerror(t.error), kHeld);
    } else if (!t.drained) {
        std::fprintf(out, "paced by the port: %zu bytes of 0xFF still queued after %.1f ms, slower than the %.1f ms "
                          "they take at %u bit/s\n", t.bytes, t.took_ms, t.expected_ms, line->speed);
    } else if (t.took_ms < t.expected_ms / 2) {
        // Half the expected time is the dividing line. With 50 ms expected, a queue gone in 10 ms
        // was not held to the rate, while one gone in 30 ms counts as paced by the port.
        std::fprintf(out, "paced by linelab: %zu bytes of 0xFF left the queue in %.1f ms, faster than the %.1f ms they "
                          "take at %u bit/s (the device does not keep the rate, or holds them itself), %s\n",
                     t.bytes, t.took_ms, t.expected_ms, line->speed, kHeld);
    } else {
        std::fprintf(out, "paced by the port: %zu bytes of 0xFF left the queue in %.1f ms, as %u bit/s takes %.1f ms\n",
                     t.bytes, t.took_ms, line->speed, t.expected_ms);
    }
}

}  // namespace

DeviceFacts device_facts(const std::string& path, const std::string& sys_root) {
    DeviceFacts facts;
    std::string real = resolved(path);
    // Resolving first lets a link to the device work too, since sysfs lists ttys by their kernel
    // name. If the path cannot be resolved, its own last part is used.
    facts.name = base_name(real.empty() ? path : real);
    std::string device = sys_root + "/class/tty/" + facts.name + "/device";
    std::string device_real = resolved(device);
    // The resolved sysfs path runs through the parent buses, so a USB adapter has "/usb" in it. A
    // missing device entry resolves to an empty string and counts as not USB.
    facts.usb = device_real.find("/usb") != std::string::npos;
    std::string driver = resolved(device + "/driver");
    if (!driver.empty()) facts.driver = base_name(driver);
    std::string latency = read_line(device + "/latency_timer");
    if (!latency.empty()) facts.latency_timer_ms = std::atoi(latency.c_str());
    return facts;
}

int probe_port(TtyIo& io, const std::string& path, const DeviceFacts& facts, const ProbeOptions& options,
               std::FILE* out, std::string* error) {
    const int samples = options.samples;
    if (int e = io.open(path)) {
        *error = "linelab: probe: " + open_failure(path, e);
        return 2;
    }
    std::fprintf(out, "%s (%s%s%s)\n", path.c_str(), facts.name.c_str(), facts.driver.empty() ? "" : ", driver ",
                 facts.driver.c_str());
    std::fprintf(out, "opened read/write, non-blocking; Linux raises DTR and RTS on open\n");

    LineSettings was;
    int e = io.get_line(&was);
    const bool settings_known = e == 0;
    if (e == 0) {
        // Speed and framing go back as they were read, but SystemTty's set_line also clears the
        // input, output and local flags, so the port is raw from here on. Reading back shows
        // whether the driver kept the values, as a successful call alone does not prove it.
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
        // Only the output bits just read are written back, so the call is tried without moving a
        // line.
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
    // The wait may block forever, so it gets its own thread. -1 means "still waiting", as a
    // finished call stores 0 or a positive errno.
    std::thread waiter([&] { wait_result = io.wait_modem_change(kModemInputs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Taken before the first interrupt, so that the EINTR the probe itself causes is not mistaken
    // for a refusal by the driver.
    int early = wait_result.load();
    // One interrupt may not be enough: SystemTty sends its signal only while a wait is marked as
    // running, and a signal that lands just before the ioctl starts is spent. It is repeated each
    // millisecond until the thread has stored its result.
    while (wait_result.load() == -1) {
        io.interrupt_waits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    // 0 within the 50 ms means a line really moved, which shows the call works just as blocking
    // does.
    bool blocks = early == -1 || early == 0;
    say(out, blocks, "TIOCMIWAIT",
        blocks ? "waits for a modem-line change (and turns the 8250's edge counting on)"
               : error_text(early) + ": an armed modem-status interrupt polls the lines every 1 ms");

    // Only clearing is tried, so no break goes out on the line.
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
    // e still holds the TIOCGSERIAL result, which stands for "has a UART"; a call placed in
    // between that reuses e would change the verdict.
    say_who_paces(out, io, e == 0, options.send, settings_known ? &was : nullptr);

    if (facts.usb) {
        std::fprintf(out, "USB adapter: the modem lines come in status packets; a pulse shorter than a packet "
                          "interval is lost and every TIOCMGET is a control transfer\n");
        if (facts.latency_timer_ms >= 0)
            std::fprintf(out, "latency timer: %d ms (sysfs latency_timer; 1 ms gives the fastest status)\n",
                         facts.latency_timer_ms);
    } else {
        std::fprintf(out, "not a USB adapter\n");
    }

    // With no samples the percentile index and ns.back() would have no element to read.
    if (io.get_modem(&lines) == 0 && samples > 0) {
        std::vector<int64_t> ns;
        ns.reserve(static_cast<std::size_t>(samples));
        for (int i = 0; i < samples; ++i) {
            int64_t before = MonotonicClock::monotonic_ns();
            io.get_modem(&lines);
            ns.push_back(MonotonicClock::monotonic_ns() - before);
        }
        std::sort(ns.begin(), ns.end());
        // The index is rounded down: for 2000 samples p50 reads element 999 and p99 element 1979.
        // Dividing by 1000 turns nanoseconds into microseconds.
        auto at = [&](double q) { return ns[static_cast<std::size_t>(q * static_cast<double>(ns.size() - 1))] / 1000.0; };
        double p50 = at(0.5);
        std::fprintf(out, "TIOCMGET round trip over %d calls: p50 %.2f us, p99 %.2f us, max %.2f us\n", samples, p50,
                     at(0.99), ns.back() / 1000.0);
        // A median of 4 us gives 250000 a second; a median of zero prints 0 instead of dividing by
        // it.
        std::fprintf(out, "modem lines can be sampled about %.0f times a second (one MSR read each)\n",
                     p50 > 0 ? 1e6 / p50 : 0.0);
    }
    io.close();
    return 0;
}

}  // namespace host
