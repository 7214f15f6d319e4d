// The PC model on the real clock with a tty line side over the test double:
// machine time follows the monotonic clock, timer interrupts keep their
// absolute schedule, a line change reaches the program's modem-status
// handler in the main flow, a forced end gives the port back, and an end
// asked for from outside goes ESC, break, cut.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/console/outside_end.h"
#include "platform/host/real_clock.h"
#include "platform/host/tty_double.h"
#include "platform/host/tty_line.h"
#include "platform/machine/machine.h"

namespace {

using namespace host;
using machine::Time;

// One machine on the monotonic clock, COM1 on the double.
struct HostMachine {
    FakeTty tty;
    TtyLine line{tty, "/dev/fake", false};
    MonotonicClock clock;
    machine::Machine pc;

    HostMachine() {
        pc.board().attach_line(0, &line);
        pc.cpu().set_real_clock(&clock);
        pc.dos().set_console(nullptr);
        line.set_news_handler([this] { pc.post_line_news(); });
    }
    int run(platform::ProgramEntry entry) {
        machine::set_current(&pc);
        pc.power_on();
        line.allow_open();
        int status = pc.run(entry);
        line.finish();
        machine::set_current(nullptr);
        return status;
    }
};

std::atomic<int> g_ticks{0};
int g_edges = 0;
Time g_start = 0, g_end = 0, g_last_due = 0;

// Counts the ticks and the PIT edges that fell due up to each of them: a tick
// that comes more than a period late is merged with the next, as an 8259
// merges requests, but the edges keep their schedule.
void count_tick() {
    machine::Machine& pc = machine::current();
    for (Time next = pc.board().pit().next_irq_edge(g_last_due); next <= pc.now(); next = pc.board().pit().next_irq_edge(g_last_due)) {
        g_last_due = next;
        ++g_edges;
    }
    ++g_ticks;
    linekit::end_of_interrupt();
}

void paced_for_200ms() {
    linekit::PaceRate = 1000;
    g_start = g_last_due = machine::current().now();
    linekit::pace_start(count_tick);
    platform::delay_ms(200);
    linekit::pace_stop();
    g_end = machine::current().now();
}

TEST(HostMachine, TimeAndTimerFollowTheMonotonicClock) {
    HostMachine host;
    g_ticks = 0;
    g_edges = 0;
    auto wall_start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.run([] { linekit::run_program(paced_for_200ms); }), 0);
    double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
    double machine_ms = static_cast<double>(g_end - g_start) / 1e9;
    // A loaded host may wake the delay late (by a lot, on a busy CI machine),
    // never early: the bounds say "follows the clock", not "is fast".
    EXPECT_GE(machine_ms, 200.0);
    EXPECT_LT(machine_ms, 2000.0);
    EXPECT_GE(wall_ms, machine_ms - 1.0);
    // 1000 Hz on an absolute schedule: an edge a millisecond, however late the ticks.
    EXPECT_NEAR(g_edges, machine_ms, 2.0);
    EXPECT_LE(g_ticks.load(), g_edges);
    EXPECT_GT(g_ticks.load(), 20);
}

std::atomic<int> g_handler_calls{0};
std::atomic<bool> g_handler_off_thread{false};
std::thread::id g_main_thread;

void msr_handler() {
    linekit::read_msr();
    ++g_handler_calls;
    if (std::this_thread::get_id() != g_main_thread) g_handler_off_thread = true;
    linekit::end_of_interrupt();
}

void listen_for_a_second() {
    linekit::select_port("1");
    linekit::modem_status_interrupt_on(msr_handler);
    platform::delay_ms(1000);
    linekit::modem_status_interrupt_off();
}

TEST(HostMachine, ALineChangeReachesTheModemStatusHandlerInTheMainFlow) {
    HostMachine host;
    g_handler_calls = 0;
    g_main_thread = std::this_thread::get_id();
    std::thread far_end([&] {
        // Wait until the program has armed the interrupt, then move DSR ten times.
        for (int i = 0; i < 2000 && !host.tty.armed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 10; ++i) {
            host.tty.drive(kModemDsr, i % 2 == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    EXPECT_EQ(host.run([] { linekit::run_program(listen_for_a_second); }), 0);
    far_end.join();
    EXPECT_EQ(g_handler_calls.load(), 10);
    EXPECT_FALSE(g_handler_off_thread.load());
    EXPECT_EQ(host.tty.modem_out(), 0);  // the teardown's MCR 0
}

void drive_until_stopped() {
    linekit::select_port("1");
    linekit::GiveBackSlot mcr = linekit::give_back_port_write(linekit::PortBase + linekit::MCR, 0x00);
    linekit::write_mcr(linekit::MCR_DTR | linekit::MCR_RTS);
    for (;;) linekit::poll_key();  // never ends by itself
    linekit::give_back_done(mcr);
}

TEST(HostMachine, AForcedEndGivesThePortBackThroughTheBreakPath) {
    HostMachine host;
    std::thread stopper([&] {
        for (int i = 0; i < 2000 && host.tty.modem_out() != (kModemDtr | kModemRts); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        host.pc.post_forced_end();
    });
    EXPECT_EQ(host.run([] { linekit::run_program(drive_until_stopped); }), 130);
    stopper.join();
    EXPECT_EQ(host.tty.modem_out(), 0);
}

// ---- An end asked for from outside: ESC, then the break, then the cut ----

namespace outside {

// The host run's world, reduced to the end asked for at `ask_at`.
class EndingWorld : public machine::WorldLink {
public:
    explicit EndingWorld(Time ask_at) : ask_at_(ask_at) {}
    Time sync(machine::WorldView& pc, Time now) override {
        if (now >= ask_at_) ending.request(now, 124, "cut");
        ending.step(pc, now);
        return now + machine::milliseconds(1);
    }
    bool keys_can_come() const override { return true; }
    console::OutsideEnd ending;

private:
    Time ask_at_;
};

// DTR and RTS on and the break bit set, the way each program below ends.
void take_the_port() {
    linekit::select_port("1");
    linekit::give_back_port_write(linekit::PortBase + linekit::LCR, 0x00);
    linekit::give_back_port_write(linekit::PortBase + linekit::MCR, 0x00);
    linekit::write_mcr(linekit::MCR_DTR | linekit::MCR_RTS);
    linekit::write_lcr(linekit::LCR_BREAK);
}
void ends_on_esc() {
    take_the_port();
    while (linekit::poll_key() != linekit::KEY_ESC) {
    }
    linekit::write_mcr(0x00);
    linekit::write_lcr(0x00);
    linekit::end_program(0);
}
void reads_no_keys() {
    take_the_port();
    for (;;) platform::cpu_pass();
}
void shrug() {}
void ignores_the_break_too() {
    take_the_port();
    platform::set_vector(linekit::BREAK_VECTOR, shrug);
    for (;;) platform::cpu_pass();
}

struct Case {
    const char* name;
    platform::ProgramEntry entry;
    int status;         // -1: cut
    Time ended_after;   // from the moment the end was asked, at the least
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OutsideEndOf : public testing::TestWithParam<Case> {};

TEST_P(OutsideEndOf, EndsAsTheProgramItselfWouldOrIsCutWithThePortInactive) {
    const Case& c = GetParam();
    HostMachine host;
    EndingWorld world(machine::milliseconds(100));
    host.pc.set_world(&world);
    int status = -1;
    try {
        machine::set_current(&host.pc);
        host.pc.power_on();
        host.line.allow_open();
        status = host.pc.run(c.entry);
    } catch (const machine::RunStopped& stop) {
        EXPECT_EQ(stop.status, 124);
        EXPECT_TRUE(world.ending.cut());
        EXPECT_TRUE(host.line.set_inactive());
    }
    machine::set_current(nullptr);
    Time ended = host.pc.now();
    host.line.finish();
    EXPECT_EQ(status, c.status);
    EXPECT_GE(ended, machine::milliseconds(100) + c.ended_after);
    EXPECT_LT(ended, machine::milliseconds(100) + c.ended_after + machine::milliseconds(100));
    EXPECT_EQ(host.tty.modem_out(), 0);
    EXPECT_FALSE(host.tty.break_on);
}

INSTANTIATE_TEST_SUITE_P(Programs, OutsideEndOf, testing::Values(
    Case{"EndsOnEsc", [] { linekit::run_program(ends_on_esc); }, 0, 0},
    Case{"ReadsNoKeys", [] { linekit::run_program(reads_no_keys); }, 130, console::OutsideEnd::kBreakAfter},
    Case{"IgnoresTheBreakToo", [] { linekit::run_program(ignores_the_break_too); }, -1,
         console::OutsideEnd::kBreakAfter + console::OutsideEnd::kCutAfter}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace outside

}  // namespace
