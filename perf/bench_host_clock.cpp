// The host backend's real clock: how late the PaceTimer's ticks reach their
// handler at 10 kHz, with the cooperative delivery and no port (a null line
// side). A tick's error is the monotonic time at the handler's entry minus
// the moment its PIT edge was due on the absolute schedule.
// Usage: bench_host_clock [SECONDS]   (default 5 s for each main loop)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "linekit/pace_timer.h"
#include "linekit/shell.h"
#include "platform/host/host_session.h"
#include "platform/host/real_clock.h"
#include "platform/machine/machine.h"

namespace {

using machine::Time;

// Nothing plugged in: every input inactive, for ever.
class NullLine : public machine::LineSide {
public:
    void outputs_changed(Time, uint8_t) override {}
    uint8_t inputs_at(Time) override { return 0; }
    uint8_t changes_between(Time, Time) override { return 0; }
    Time next_input_change(Time) override { return machine::kNever; }
};

host::MonotonicClock* g_clock = nullptr;
std::vector<int64_t> g_errors_ns;
std::size_t g_wanted = 0;
Time g_last_due = 0;
uint64_t g_edges = 0, g_ticks = 0;
bool g_busy = true;

void tick_handler() {
    int64_t entry = host::MonotonicClock::monotonic_ns();
    machine::Machine& pc = machine::current();
    // The latest edge at or before now is the one this interrupt answers;
    // more than one edge since the last tick means ticks were merged.
    for (Time next = pc.board().pit().next_irq_edge(g_last_due); next <= pc.now(); next = pc.board().pit().next_irq_edge(g_last_due)) {
        g_last_due = next;
        ++g_edges;
    }
    ++g_ticks;
    if (g_errors_ns.size() < g_wanted) g_errors_ns.push_back(entry - g_clock->monotonic_ns_at(g_last_due));
    linekit::end_of_interrupt();
}

void main_routine() {
    linekit::PaceRate = 10000;
    g_last_due = machine::current().now();
    linekit::pace_start(tick_handler);
    // The first tick may have waited behind the start-up; measure from the tenth.
    while (g_ticks < 10) platform::cpu_pass();
    g_errors_ns.clear();
    g_edges = g_ticks = 0;
    if (g_busy) {
        while (g_errors_ns.size() < g_wanted) linekit::poll_key();  // WAVETICK's main loop
    } else {
        while (g_errors_ns.size() < g_wanted) platform::delay_ms(10);  // sleeps between the ticks
    }
    linekit::pace_stop();
}

void entry() { linekit::run_program(main_routine); }

double percentile(const std::vector<int64_t>& sorted, double q) {
    return static_cast<double>(sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))]) / 1000.0;
}

void measure(const char* name, bool busy, double seconds) {
    NullLine com1, com2;
    host::MonotonicClock clock;
    machine::Machine pc;
    pc.cpu().set_profile(host::host_profile());
    pc.board().attach_line(0, &com1);
    pc.board().attach_line(1, &com2);
    pc.cpu().set_real_clock(&clock);
    pc.dos().set_console(nullptr);
    g_clock = &clock;
    g_busy = busy;
    g_wanted = static_cast<std::size_t>(seconds * 10000);
    g_errors_ns.reserve(g_wanted);
    machine::set_current(&pc);
    pc.power_on();
    pc.run(entry);
    machine::set_current(nullptr);

    std::vector<int64_t> sorted(g_errors_ns);
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-28s %8zu %9.2f %9.2f %9.2f %9.2f %7llu\n", name, sorted.size(), percentile(sorted, 0.5),
                percentile(sorted, 0.99), percentile(sorted, 0.999), static_cast<double>(sorted.back()) / 1000.0,
                static_cast<unsigned long long>(g_edges - g_ticks));
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (seconds <= 0) seconds = 5.0;
    std::printf("PaceTimer at 10 kHz on the real clock, null line side, %.0f s each\n", seconds);
    std::printf("%-28s %8s %9s %9s %9s %9s %7s\n", "main loop", "ticks", "p50 us", "p99 us", "p99.9 us", "max us",
                "merged");
    measure("busy (poll_key, WAVETICK)", true, seconds);
    measure("sleeping (delay_ms)", false, seconds);
    return 0;
}
