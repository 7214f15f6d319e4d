// The PitStopwatch: its arithmetic, and its reading in the simulated PC with a
// timer wrap placed at every point of the stop, across a carry of the tick
// count's low word and across midnight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "linekit/pit_stopwatch.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::MachineRun;
using linelab_test::PortAccess;
using linelab_test::run_in_machine;
using linelab_test::to_text;
namespace pit = linekit::pit_stopwatch;

constexpr uint32_t kSeconds_23_59_59 = 23 * 3600 + 59 * 60 + 59;
// 00:59:59 starts the tick count at 65525, eleven ticks short of the carry
// from 0x0000FFFF to 0x00010000.
constexpr uint32_t kSeconds_00_59_59 = 59 * 60 + 59;

// ---- Arithmetic ---------------------------------------------------------------

struct ClockCase {
    uint32_t start_ticks;
    uint32_t ticks;
    uint16_t count;
    int32_t clocks;
    double seconds;
};

class Clocks : public testing::TestWithParam<ClockCase> {};

TEST_P(Clocks, FromTicksAndLatchedCount) {
    const ClockCase& c = GetParam();
    int32_t clocks = pit::clocks_since(c.start_ticks, {c.count, c.ticks});
    EXPECT_EQ(clocks, c.clocks);
    EXPECT_NEAR(pit::seconds_of(clocks), c.seconds, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Examples, Clocks, testing::Values(
    ClockCase{1000, 1002, 30000, 166608, 0.139633664976},
    ClockCase{1000, 1000, 65500, 36, 36 * 8.38097e-7},           // about 30.17 us
    ClockCase{1000, 1001, 65535, 65537, 65537 * 8.38097e-7},     // about 0.0549 s
    ClockCase{1000, 1000, 0, 65536, 65536 * 8.38097e-7},         // 0 is a full period
    // Across midnight the BIOS count starts again from 0.
    ClockCase{1573039, 1, 30000, 166608, 0.139633664976},
    ClockCase{1573039, 0, 65535, 65537, 65537 * 8.38097e-7}));

// ---- In the simulated PC ------------------------------------------------------

// The BIOS count's next change, waited for with delays so that the wait costs
// little host time.
void delay_until_ticks(uint32_t ticks) {
    while (machine::current().bios().ticks() != ticks) platform::delay_ms(1);
}

// Some time after `passes` busy-loop passes (0.25 us each on the default
// profile) and `steps` shared-memory accesses (60 ns each, as long as one
// read of a tick-count word).
void spin(long passes, long steps) {
    for (long i = 0; i < passes; ++i) platform::cpu_pass();
    for (long i = 0; i < steps; ++i) platform::shared_access();
}

// One stop swept across the timer wrap that ends the first period after the
// start: the entry waits until the BIOS count reaches `start_at_ticks` (0:
// at once), starts, waits 54 ms, spins to the sweep's point and stops.
struct SweepRun {
    uint32_t start_ticks = 0;
    uint32_t ticks_after_stop = 0;
    double elapsed = 0;
};
SweepRun g_sweep;
uint32_t g_start_at_ticks = 0;
long g_passes = 0;
long g_steps = 0;

void sweep_entry() {
    if (g_start_at_ticks != 0) delay_until_ticks(g_start_at_ticks);
    pit::stopwatch_start();
    platform::delay_ms(54);
    spin(g_passes, g_steps);
    pit::stopwatch_stop();
    g_sweep = {pit::StartTicks, machine::current().bios().ticks(), pit::Elapsed};
}

// The stopwatch's own accesses: the restart (W 43 34, W 40 00, W 40 00) and
// the latch (W 43 00, then the count's low and high byte).
struct StopwatchAccesses {
    PortAccess load;  // the second count byte: channel 0 restarts here
    PortAccess latch;
    uint16_t count = 0;
};

StopwatchAccesses find_accesses(const std::vector<PortAccess>& trace) {
    StopwatchAccesses found;
    for (std::size_t i = 0; i + 2 < trace.size(); ++i) {
        if (to_text(trace[i]) == "W 43 34") found.load = trace[i + 2];
        if (to_text(trace[i]) == "W 43 00") {
            found.latch = trace[i];
            found.count = static_cast<uint16_t>(trace[i + 1].value | trace[i + 2].value << 8);
        }
    }
    return found;
}

struct WrapCase {
    const char* name;
    uint32_t time_of_day;
    uint32_t start_at_ticks;  // 0: start at once
};

class WrapInTheStop : public testing::TestWithParam<WrapCase> {};

TEST_P(WrapInTheStop, NeverShowsAsAJumpOfATick) {
    const WrapCase& c = GetParam();
    // One period is 65536 / 1193182 s = 54925.4 us. The stop takes about
    // 3.5 us; the sweep moves it in 60 ns steps, as fine as one tick-count
    // read, from about 6 us before the wrap to 6 us after.
    const long passes_to_sweep = (54925400 - 54003000 - 6000) / 250;
    int latched_just_before_wrap = 0;
    for (long k = 0; k <= 200; ++k) {
        g_start_at_ticks = c.start_at_ticks;
        g_passes = passes_to_sweep;
        g_steps = k;
        sim::RunOptions options;
        options.time_of_day = c.time_of_day;
        MachineRun run = run_in_machine(sweep_entry, options);
        ASSERT_EQ(run.exit_status, 0) << run.note << run.error;

        StopwatchAccesses at = find_accesses(run.trace);
        ASSERT_GT(at.latch.time_ns, at.load.time_ns);
        double truth = (at.latch.time_ns - at.load.time_ns) * 1e-9;
        ASSERT_NEAR(g_sweep.elapsed, truth, 2e-6) << "k " << k << ", latched count " << at.count;

        // A count latched in the last clocks of the period with the tick
        // already counted when the stop ended: the wrap came between the latch
        // and the tick read.
        bool counted = g_sweep.ticks_after_stop == g_sweep.start_ticks + 1;
        if (at.count >= 1 && at.count <= 2 && counted) ++latched_just_before_wrap;
    }
    EXPECT_GT(latched_just_before_wrap, 0) << "the sweep never put the wrap between the latch and the tick read";
}

INSTANTIATE_TEST_SUITE_P(Placements, WrapInTheStop, testing::Values(
    WrapCase{"Plain", 12 * 3600, 0},
    WrapCase{"LowWordCarry", kSeconds_00_59_59, 0xFFFF}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

// The two words of the count read one after the other, with the carry from
// 0xFFFF to 0x10000 swept across them: never a value the count never had.
uint32_t g_read, g_before_read, g_after_read;

void carry_entry() {
    delay_until_ticks(0xFFFF);
    // To 1 us before the timer edge that brings the carry, then the sweep.
    machine::Machine& pc = machine::current();
    machine::Time edge = pc.board().pit().next_irq_edge(pc.now());
    spin(static_cast<long>((edge - pc.now() - machine::microseconds(1)) / machine::nanoseconds(250)), g_steps);
    g_before_read = pc.bios().ticks();
    g_read = pit::read_bios_ticks();
    g_after_read = pc.bios().ticks();
}

TEST(PitStopwatch, TickCountReadAcrossTheLowWordCarry) {
    int carried_inside = 0;
    for (long k = 0; k < 40; ++k) {
        g_steps = k;
        sim::RunOptions options;
        options.time_of_day = kSeconds_00_59_59;
        MachineRun run = run_in_machine(carry_entry, options);
        ASSERT_EQ(run.exit_status, 0) << run.note;
        ASSERT_TRUE(g_read == g_before_read || g_read == g_after_read) << "k " << k << ": " << std::hex << g_read;
        if (g_before_read == 0xFFFF && g_after_read == 0x10000) ++carried_inside;
    }
    EXPECT_GT(carried_inside, 0) << "the sweep never put the carry inside the read";
}

double g_elapsed = 0;
uint32_t g_ticks_at_end = 0;

void two_seconds_entry() {
    pit::stopwatch_start();
    platform::delay_ms(2000);
    pit::stopwatch_stop();
    g_elapsed = pit::Elapsed;
    g_ticks_at_end = machine::current().bios().ticks();
}

TEST(PitStopwatch, RunAcrossMidnightIsPositive) {
    sim::RunOptions options;
    options.time_of_day = kSeconds_23_59_59;
    MachineRun run = run_in_machine(two_seconds_entry, options);
    ASSERT_EQ(run.exit_status, 0) << run.note;
    EXPECT_LT(g_ticks_at_end, 40u) << "midnight has not passed";
    EXPECT_NEAR(g_elapsed, 2.0, 1e-4);
}

void start_stop_entry() {
    pit::stopwatch_start();
    EXPECT_TRUE(pit::Running);
    pit::stopwatch_stop();
    EXPECT_FALSE(pit::Running);
    g_elapsed = pit::Elapsed;
}

TEST(PitStopwatch, RestartsChannelZeroAndLatchesIt) {
    MachineRun run = run_in_machine(start_stop_entry);
    ASSERT_EQ(run.exit_status, 0) << run.note;
    std::vector<std::string> accesses;
    for (const PortAccess& a : run.trace) accesses.push_back(to_text(a));
    ASSERT_EQ(accesses.size(), 6u);
    EXPECT_EQ(accesses[0], "W 43 34");
    EXPECT_EQ(accesses[1], "W 40 00");
    EXPECT_EQ(accesses[2], "W 40 00");
    EXPECT_EQ(accesses[3], "W 43 00");
    EXPECT_EQ(accesses[4].substr(0, 4), "R 40");
    EXPECT_EQ(accesses[5].substr(0, 4), "R 40");
    // A stop right after the start is a small positive time.
    EXPECT_GT(g_elapsed, 0.0);
    EXPECT_LT(g_elapsed, 5e-6);
    // Mode 2 at 65536, the BIOS rate; no vector taken over.
    EXPECT_EQ(run.state["pit"]["mode"], 2);
    EXPECT_EQ(run.state["pit"]["divisor"], 65536);
    EXPECT_TRUE(run.state["vectors"].empty());
}

}  // namespace
