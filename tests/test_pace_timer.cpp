// The PaceTimer and the TickStopwatch in a simulated PC: the divisor each
// rate reaches the PIT with, the stopwatch's figures, and the orders of port
// writes with IRQ0 masked around every change of INT 08h.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "linekit/pace_timer.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "tests/support/quiet_line.h"

namespace {

using namespace linekit;
using namespace linekit::tick_stopwatch;
using machine::Time;

constexpr double kPitHz = 1193182.0;  // the chip's own clock

using linelab_test::QuietLine;

// Every port access, with the mask register and the INT 08h vector as they
// stand right after it.
struct SeenAccess {
    Time at;
    bool write;
    uint16_t port;
    uint8_t value;
    uint8_t imr;
    uint32_t timer_vector;  // 0 while it is the one of power-on
};

class AccessLog : public machine::Observer {
public:
    explicit AccessLog(machine::Machine& pc) : pc_(pc) {}
    void port_access(Time at, bool write, uint16_t port, uint8_t value) override {
        uint32_t vector = 0;
        for (const auto& [number, far] : pc_.memory().changed_vectors())
            if (number == TIMER_VECTOR) vector = far;
        accesses.push_back({at, write, port, value, pc_.board().pic().imr(), vector});
    }
    std::vector<SeenAccess> accesses;

private:
    machine::Machine& pc_;
};

struct Pc {
    QuietLine lines[2];
    machine::Machine m;
    AccessLog log{m};
    Pc() {
        m.board().attach_line(0, &lines[0]);
        m.board().attach_line(1, &lines[1]);
        m.dos().set_console(nullptr);
        m.set_observer(&log, true);
        m.set_until(machine::seconds(60));  // a hang ends the run, not the test suite
        machine::set_current(&m);
        m.power_on();
    }
};

std::string text(const SeenAccess& a) {
    char t[16];
    std::snprintf(t, sizeof t, "%c %X %02X", a.write ? 'W' : 'R', a.port, a.value);
    return t;
}

// ---- The divisor table and the stopwatch's figures ---------------------------

struct StopwatchCase {
    uint16_t rate;
    uint32_t divisor;  // what the PIT counts: 65536 is written as 0
    uint32_t ticks;    // interrupts to let in before the stop
    double elapsed;
};

void PrintTo(const StopwatchCase& c, std::ostream* os) {
    *os << "rate " << c.rate << ", " << c.ticks << " ticks";
}

StopwatchCase Case;
Time CountedAt = 0;
uint32_t DivisorWhileRunning = 0;

void count_ticks() {
    PaceRate = Case.rate;
    stopwatch_start();
    DivisorWhileRunning = machine::current().board().pit().divisor();
    uint32_t total = 0;
    uint16_t last = 0;
    while (total < Case.ticks) {
        uint16_t seen = Ticks;
        total += static_cast<uint16_t>(seen - last);
        last = seen;
        platform::cpu_pass();
    }
    CountedAt = machine::current().now();
    stopwatch_stop();
}

class Stopwatch : public testing::TestWithParam<StopwatchCase> {};

TEST_P(Stopwatch, ProgramsTheDivisorAndTurnsTicksIntoSeconds) {
    Case = GetParam();
    EXPECT_EQ(pace_divisor(Case.rate), static_cast<uint16_t>(Case.divisor));

    Pc pc;
    uint8_t imr = pc.m.board().pic().imr();
    ASSERT_EQ(pc.m.run(count_ticks), 0);
    const std::vector<SeenAccess>& log = pc.log.accesses;

    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(text(log[0]), "W 43 34");
    EXPECT_EQ(log[1].value | log[2].value << 8, Case.divisor & 0xFFFF);
    EXPECT_EQ(DivisorWhileRunning, Case.divisor);

    EXPECT_DOUBLE_EQ(Elapsed, Case.elapsed);
    EXPECT_FALSE(Running);
    EXPECT_EQ(static_cast<uint16_t>(Ticks), Case.ticks % 65536);

    // The interrupts came at the divisor's pace from the moment it was loaded.
    double seconds = static_cast<double>(CountedAt - log[2].at) / 1e12;
    double expected = Case.ticks * Case.divisor / kPitHz;
    EXPECT_GE(seconds, expected);
    EXPECT_LT(seconds, expected + 10e-6);

    // Given back: the standard rate written after the control word, the BIOS's
    // vector, the mask as found.
    std::vector<std::string> tail;
    for (std::size_t i = log.size() - 5; i < log.size() - 2; ++i) tail.push_back(text(log[i]));
    EXPECT_EQ(tail, (std::vector<std::string>{"W 43 34", "W 40 00", "W 40 00"}));
    EXPECT_EQ(pc.m.board().pit().divisor(), 65536u);
    EXPECT_EQ(pc.m.board().pit().mode(), 2);
    EXPECT_TRUE(pc.m.memory().changed_vectors().empty());
    EXPECT_EQ(pc.m.board().pic().imr(), imr);
    EXPECT_EQ(GiveBackDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, Stopwatch, testing::Values(
    StopwatchCase{10000, 119, 10000, 1.0},
    StopwatchCase{10000, 119, 65535, 6.5535},
    // Ticks wraps: 7.5536 s of ticks read as 1 s, short by 6.5536 s.
    StopwatchCase{10000, 119, 75536, 1.0},
    StopwatchCase{1000, 1193, 1000, 1.0},
    StopwatchCase{100, 11931, 50, 0.5},
    StopwatchCase{20, 59659, 20, 1.0},
    StopwatchCase{19, 62798, 19, 1.0},
    StopwatchCase{65535, 18, 65535, 1.0},
    // Rates whose divisor needs more than 16 bits, and no rate at all, run at
    // the slowest the PIT has.
    StopwatchCase{18, 65536, 18, 1.0},
    StopwatchCase{1, 65536, 3, 3.0},
    StopwatchCase{0, 65536, 2, 0.0}));

// ---- Orders of port writes, and INT 08h changed only under the mask -------------

int HandlerRuns = 0;
int HeldWhileRunning = 0;

void counting_handler() {
    ++HandlerRuns;
    end_of_interrupt();
}

void let_time_pass() {
    for (int i = 0; i < 20000; ++i) platform::cpu_pass();
}

void retuned_pace() {
    PaceRate = 2400;
    pace_set_rate();
    pace_start(counting_handler);
    HeldWhileRunning = GiveBackDepth;
    let_time_pass();
    pace_stop();
}

void stopwatch_run() {
    PaceRate = 10000;
    stopwatch_start();
    HeldWhileRunning = GiveBackDepth;
    let_time_pass();
    stopwatch_stop();
}

void counter_run() {
    PaceRate = 100;
    Ticks = 0;
    pace_start(TickHandlerAddress);
    HeldWhileRunning = GiveBackDepth;
    while (Ticks < 2) platform::cpu_pass();
    pace_stop();
}

struct FormCase {
    const char* name;
    platform::ProgramEntry entry;
    uint16_t divisor;
    bool retuned;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class Forms : public testing::TestWithParam<FormCase> {};

TEST_P(Forms, WriteThePortsInOrderAndSwapTheVectorMasked) {
    const FormCase& c = GetParam();
    HandlerRuns = 0;
    Pc pc;
    uint8_t imr = pc.m.board().pic().imr();
    ASSERT_EQ(imr & IRQ0_BIT, 0);
    ASSERT_EQ(pc.m.run(c.entry), 0);
    const std::vector<SeenAccess>& log = pc.log.accesses;

    auto hex = [](unsigned v) {
        char t[8];
        std::snprintf(t, sizeof t, "%02X", v);
        return std::string(t);
    };
    std::vector<std::string> mask = {"R 21 " + hex(imr), "W 21 " + hex(imr | IRQ0_BIT)};
    std::vector<std::string> unmask = {"R 21 " + hex(imr | IRQ0_BIT), "W 21 " + hex(imr)};
    auto divisor = [&](uint16_t d) {
        return std::vector<std::string>{"W 43 34", "W 40 " + hex(d & 0xFF), "W 40 " + hex(d >> 8)};
    };
    std::vector<std::string> expected;
    auto add = [&](const std::vector<std::string>& part) { expected.insert(expected.end(), part.begin(), part.end()); };
    if (c.retuned) {
        add(mask), add(divisor(c.divisor)), add(unmask);
    }
    add(divisor(c.divisor)), add(mask), add(unmask);  // the start: the vector swapped in between
    add(mask), add(divisor(0)), add(unmask);          // the stop: the vector back before the divisor

    std::vector<std::string> program;
    for (const SeenAccess& a : log)
        if (a.port != PIC_COMMAND) program.push_back(text(a));
    EXPECT_EQ(program, expected);

    int changes = 0;
    for (std::size_t i = 1; i < log.size(); ++i) {
        if (log[i].timer_vector == log[i - 1].timer_vector) continue;
        ++changes;
        EXPECT_NE(log[i - 1].imr & IRQ0_BIT, 0) << "INT 08h changed with IRQ0 open, before access " << i;
        EXPECT_NE(log[i].imr & IRQ0_BIT, 0) << "INT 08h changed with IRQ0 open, before access " << i;
    }
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(log.back().timer_vector, 0u);

    // One entry for the whole timer, however it was started.
    EXPECT_EQ(HeldWhileRunning, 1);
    EXPECT_EQ(GiveBackDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, Forms, testing::Values(
    FormCase{"pace_set_rate then pace_start", retuned_pace, 497, true},
    FormCase{"stopwatch", stopwatch_run, 119, false},
    FormCase{"tick_handler handed to pace_start", counter_run, 11931, false}));

// A forced end while the timer runs puts it all back.
void start_then_end_forced() {
    PaceRate = 2400;
    pace_set_rate();
    pace_start(counting_handler);
    let_time_pass();
    give_back_all();
}

TEST(PaceTimer, ForcedEndGivesTheTimerBack) {
    Pc pc;
    uint8_t imr = pc.m.board().pic().imr();
    ASSERT_EQ(pc.m.run(start_then_end_forced), 0);
    EXPECT_TRUE(pc.m.memory().changed_vectors().empty());
    EXPECT_EQ(pc.m.board().pit().divisor(), 65536u);
    EXPECT_EQ(pc.m.board().pit().mode(), 2);
    EXPECT_EQ(pc.m.board().pic().imr(), imr);
    EXPECT_EQ(GiveBackDepth, 0);
}

}  // namespace
