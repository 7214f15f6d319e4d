// The PC model as a whole: BIOS time keeping, the keyboard buffer, DOS's
// break check and the cooperative delivery of interrupts.
#include <gtest/gtest.h>

#include <algorithm>

#include "linekit/shell.h"
#include "platform/bench/bench.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "platform/quick_paths.h"
#include "tests/support/quiet_line.h"
#include "tests/support/run_linelab.h"

namespace {

using machine::Machine;
using machine::Time;

using linelab_test::QuietLine;

struct Pc {
    QuietLine lines[2];
    Machine m;
    explicit Pc(uint32_t time_of_day = 12 * 3600, std::vector<machine::ScheduledKey> keys = {}) {
        m.board().attach_line(0, &lines[0]);
        m.board().attach_line(1, &lines[1]);
        m.dos().set_console(nullptr);
        m.bios().set_time_of_day(time_of_day);
        m.keyboard().add_keys(keys);
        m.set_until(machine::seconds(60));  // a fault here ends the run, not the test suite
        machine::set_current(&m);
        m.power_on();
    }
};

uint32_t ticks_now() {
    return platform::peek_word(0x40, 0x6C) | uint32_t{platform::peek_word(0x40, 0x6E)} << 16;
}

uint32_t g_before, g_after;
uint16_t g_wait_ms;
void wait_and_count() {
    g_before = ticks_now();
    for (int i = 0; i < 10; ++i) platform::delay_ms(g_wait_ms);
    g_after = ticks_now();
}

TEST(Bios, TickCountAdvancesOncePer65536PitClocks) {
    // 12:00:00 is 786 521 ticks after midnight (43200 s x 1193182 / 65536, truncated).
    Pc pc;
    EXPECT_EQ(pc.m.bios().ticks(), 786521u);
    g_wait_ms = 1000;
    EXPECT_EQ(pc.m.run(wait_and_count), 0);
    // The delays take 10 s plus a few calls' worth; 10 s of PIT clocks hold 182 whole periods.
    EXPECT_EQ(g_after - g_before, 182u);
}

TEST(Bios, MidnightWrapsTheCountAndSetsTheFlag) {
    Pc pc(23 * 3600 + 59 * 60 + 59);
    g_wait_ms = 200;
    EXPECT_EQ(pc.m.run(wait_and_count), 0);
    EXPECT_LT(g_after, 100u);
    EXPECT_EQ(platform::peek_word(0x40, 0x70) & 0xFF, 1);
}

std::vector<uint16_t> g_seen;
void read_twenty_keys() {
    for (int i = 0; i < 20; ++i) g_seen.push_back(platform::bios_read_key());
}

TEST(Bios, KeyboardBufferHoldsFifteenKeysAndTheRestWait) {
    std::vector<machine::ScheduledKey> keys;
    for (int i = 0; i < 20; ++i) keys.push_back({0, static_cast<uint16_t>(0x1E61 + i), false});
    Pc pc(12 * 3600, keys);
    // Before the program reads anything the buffer is full at 15.
    machine::set_current(&pc.m);
    EXPECT_EQ(pc.m.keyboard().contents().size(), 0u);  // keys come in at the first platform call
    g_seen.clear();
    EXPECT_EQ(pc.m.run(read_twenty_keys), 0);
    ASSERT_EQ(g_seen.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(g_seen[i], 0x1E61 + i) << i;
}

size_t g_buffered;
void look_at_buffer() {
    platform::bios_key_waiting();
    g_buffered = machine::current().keyboard().contents().size();
}

TEST(Bios, AFullBufferStopsAtFifteen) {
    std::vector<machine::ScheduledKey> keys;
    for (int i = 0; i < 20; ++i) keys.push_back({0, 0x3920, false});
    Pc pc(12 * 3600, keys);
    pc.m.run(look_at_buffer);
    EXPECT_EQ(g_buffered, 15u);
}

int g_breaks;
void break_handler() { ++g_breaks; }
bool g_status_after;
void install_break_handler_and_poll() {
    platform::set_vector(0x23, break_handler);
    while (g_breaks == 0) g_status_after = platform::dos_input_status();
    g_status_after = platform::dos_input_status();
}

TEST(Dos, CtrlCAndCtrlBreakReachInt23ThroughTheBreakCheck) {
    for (bool ctrl_break : {false, true}) {
        SCOPED_TRACE(ctrl_break ? "Ctrl-Break" : "Ctrl-C");
        std::vector<machine::ScheduledKey> keys = {
            {machine::milliseconds(10), ctrl_break ? uint16_t(0) : uint16_t(0x2E03), ctrl_break}};
        Pc pc(12 * 3600, keys);
        g_breaks = 0;
        EXPECT_EQ(pc.m.run(install_break_handler_and_poll), 0);
        EXPECT_EQ(g_breaks, 1);
        EXPECT_FALSE(g_status_after);  // the break key itself is gone from the buffer
        // DOS takes INT 23h back at the program's end.
        EXPECT_TRUE(pc.m.memory().changed_vectors().empty());
    }
}

TEST(Dos, ACtrlCBehindAnotherKeyWaitsAsOnDos) {
    // DOS looks only at the first key waiting; Ctrl-Break, handled by the
    // BIOS, flushes the buffer and is seen at once.
    Pc pc(12 * 3600, {{machine::milliseconds(5), 0x1E61, false}, {machine::milliseconds(10), 0x2E03, false}});
    pc.m.set_until(machine::seconds(1));
    g_breaks = 0;
    EXPECT_THROW(pc.m.run(install_break_handler_and_poll), machine::RunStopped);
    EXPECT_EQ(g_breaks, 0);
    EXPECT_EQ(pc.m.keyboard().contents().size(), 2u);
}

// A break handler that never returns: the run is stopped inside it, at the limit.
void spin_forever() {
    for (;;) platform::cpu_pass();
}
void break_handler_spins() {
    platform::set_vector(0x23, spin_forever);
    for (;;) platform::dos_input_status();
}

// The state a run stopped inside INT 23h leaves has the interrupt flag as the
// main flow had it, not as the handler it was stopped in had it.
TEST(Dos, ARunStoppedInsideTheBreakHandlerLeavesInterruptsOn) {
    sim::RunOptions options;
    options.keys = {{machine::milliseconds(10), 0, true}};  // Ctrl-Break
    options.until = machine::milliseconds(500);
    linelab_test::MachineRun run = linelab_test::run_in_machine(break_handler_spins, options);
    EXPECT_EQ(run.exit_status, 124) << run.note;
    EXPECT_EQ(run.state["interrupts_enabled"], true);
}

void poll_with_bios_only() {
    uint16_t key;
    for (;;)
        if (platform::bios_key_waiting(&key) && platform::bios_read_key() == 0x011B) return;
}

TEST(Dos, CtrlCIsAPlainKeyToTheBios) {
    Pc pc(12 * 3600, {{machine::milliseconds(1), 0x2E03, false}, {machine::milliseconds(2), 0x011B, false}});
    EXPECT_EQ(pc.m.run(poll_with_bios_only), 0);
}

Shared<uint32_t> g_ticks;
void count_tick() {
    g_ticks = g_ticks + 1;
    platform::port_out(0x20, 0x20);
}
uint32_t g_counted;
void run_timer_at_119_for_a_second() {
    platform::port_out(0x43, 0x34);
    platform::port_out(0x40, 119);
    platform::port_out(0x40, 0);
    platform::port_out(0x21, platform::port_in(0x21) | 1);
    platform::set_vector(0x08, count_tick);
    g_ticks = 0;
    platform::port_out(0x21, platform::port_in(0x21) & 0xFE);
    platform::delay_ms(1000);
    g_counted = g_ticks;
}

TEST(Interrupts, TimerHandlerRunsAtThePitRate) {
    Pc pc;
    EXPECT_EQ(pc.m.run(run_timer_at_119_for_a_second), 0);
    // 1193182 / 119 = 10026.7 interrupts a second.
    EXPECT_NEAR(g_counted, 10027, 2);
    EXPECT_EQ(pc.m.board().pit().divisor(), 119u);
}

bool g_ran_while_masked;
void note_tick() {
    g_ran_while_masked = true;
    platform::port_out(0x20, 0x20);
}
bool g_seen_before_unmask, g_seen_after_unmask;
void masked_request_waits() {
    platform::port_out(0x21, platform::port_in(0x21) | 1);
    platform::set_vector(0x08, note_tick);
    g_ran_while_masked = false;
    platform::delay_ms(100);  // several PIT periods pass, IRR keeps one request
    g_seen_before_unmask = g_ran_while_masked;
    platform::port_out(0x21, platform::port_in(0x21) & 0xFE);
    g_seen_after_unmask = g_ran_while_masked;
}

TEST(Interrupts, AMaskedRequestIsDeliveredAtUnmask) {
    Pc pc;
    pc.m.run(masked_request_waits);
    EXPECT_FALSE(g_seen_before_unmask);
    EXPECT_TRUE(g_seen_after_unmask);
}

// ---- The quick paths answer exactly as the full path does ----

// A square on DSR that promises its quiet stretches, as the bench's sources do.
// Each look it is asked for in full is noted, when `looks` is given.
class PromisingSquare : public machine::LineSide {
public:
    explicit PromisingSquare(Time half_period, bool promising = true,
                             std::vector<std::pair<Time, Time>>* looks = nullptr)
        : half_(half_period), promising_(promising), looks_(looks) {}
    void outputs_changed(Time, uint8_t) override {}
    uint8_t inputs_at(Time t) override { return (t / half_) % 2 ? machine::kInDsr : 0; }
    uint8_t changes_between(Time from, Time to) override {
        if (looks_) looks_->push_back({from, to});
        return from / half_ != to / half_ ? machine::kDeltaDsr : 0;
    }
    Time next_input_change(Time t) override { return (t / half_ + 1) * half_; }
    Time quiet_until(Time t) override { return promising_ ? next_input_change(t) : t; }
    bool promises() const override { return promising_; }

private:
    Time half_;
    bool promising_;
    std::vector<std::pair<Time, Time>>* looks_;
};

class SeeEveryAccess : public machine::Observer {};

// What the program saw, and when: every value read, every interrupt taken.
std::vector<std::pair<Time, int>> g_seen_at;
void note(int what) { g_seen_at.push_back({machine::current().now(), what}); }
void note_interrupt() {
    note(-1);
    platform::port_out(0x20, 0x20);
}

// Polls MSR and LSR between THR writes, MCR writes and speaker writes, with
// the timer interrupting at 2 kHz, for 20 ms.
void poll_everything() {
    platform::set_vector(0x08, note_interrupt);
    platform::port_out(0x43, 0x34);
    platform::port_out(0x40, 596 & 0xFF);
    platform::port_out(0x40, 596 >> 8);
    platform::port_out(0x3FB, 0x80);
    platform::port_out(0x3F8, 1);  // 115200 bit/s
    platform::port_out(0x3FB, 0x03);
    for (int pass = 0; pass < 4000; ++pass) {
        note(platform::port_in(0x3FE));
        note(platform::port_in(0x3FD) | 0x100);
        note(platform::port_in(0x61) | 0x200);
        if (pass % 97 == 0) platform::port_out(0x3F8, static_cast<uint8_t>(pass));
        if (pass % 61 == 0) platform::port_out(0x3FC, pass % 2 ? 0x01 : 0x03);
        if (pass % 250 == 0) platform::port_out(0x3FC, 0x10);  // loop-back for a while
        platform::port_out(0x61, pass % 3 ? 0x02 : 0x00);
        if (pass % 5 == 0) platform::bios_key_waiting();
    }
}

// What `program` saw on these lines, and where COM1's MSR and LSR ended.
std::vector<std::pair<Time, int>> seen_running(platform::ProgramEntry program, machine::LineSide* com1,
                                               machine::LineSide* com2, bool every_access_watched) {
    SeeEveryAccess watcher;
    Machine m;
    m.board().attach_line(0, com1);
    if (com2) m.board().attach_line(1, com2);
    m.dos().set_console(nullptr);
    m.set_until(machine::seconds(60));
    if (every_access_watched) m.set_observer(&watcher, true);
    machine::set_current(&m);
    m.power_on();
    g_seen_at.clear();
    m.run(program);
    g_seen_at.push_back({m.now(), m.board().uart(0).msr() | m.board().uart(0).lsr() << 8});
    return g_seen_at;
}

std::vector<std::pair<Time, int>> seen_by(bool every_access_watched) {
    PromisingSquare dsr(machine::microseconds(37));
    return seen_running(poll_everything, &dsr, nullptr, every_access_watched);
}

TEST(QuickPaths, EveryValueAndInterruptAtTheSameMomentAsWithTheFullPath) {
    const auto full = seen_by(true);
    const auto quick = seen_by(false);
    EXPECT_GT(full.size(), 12000u);
    ASSERT_EQ(full.size(), quick.size());
    for (std::size_t i = 0; i < full.size(); ++i)
        ASSERT_EQ(full[i], quick[i]) << "entry " << i;
}

// The modem-status interrupt on a bench of squares, as EVENTHZ and VOLTIRQ
// take it: the handler reads IIR and MSR, writes MCR, reads MSR again and ends the
// interrupt; the main flow polls MSR and LSR, sends a byte now and then, holds
// interrupts off across several edges, and arms and disarms the other causes.
void modem_status_handler() {
    note(platform::port_in(0x3FA) | 0x800);  // which cause: a THRE one is cleared by the look
    note(platform::port_in(0x3FE) | 0x400);
    platform::port_out(0x3FC, platform::port_in(0x3FC) ^ 0x01);
    note(platform::port_in(0x3FE) | 0x400);
    platform::port_out(0x20, 0x20);
}

uint8_t g_modem_status = 0x08;  // IER's modem-status bit, or 0 for a square too fast to take it
void take_modem_status_interrupts() {
    platform::set_vector(0x0C, modem_status_handler);
    platform::port_out(0x3FB, 0x80);
    platform::port_out(0x3F8, 1);  // 115200 bit/s
    platform::port_out(0x3FB, 0x03);
    platform::port_out(0x3FC, 0x0B);  // DTR, RTS, OUT2
    platform::port_out(0x21, platform::port_in(0x21) & ~0x10);
    platform::port_out(0x3F9, g_modem_status);
    for (int pass = 0; pass < 6000; ++pass) {
        note(platform::port_in(0x3FE));
        if (pass % 7 == 0) note(platform::port_in(0x3FD) | 0x100);
        if (pass % 301 == 0) platform::port_out(0x3F8, static_cast<uint8_t>(pass));
        if (pass % 997 == 0) {
            platform::disable_interrupts();
            for (int i = 0; i < 40; ++i) note(platform::port_in(0x3FE) | 0x200);
            platform::enable_interrupts();
        }
        if (pass % 1500 == 700) platform::port_out(0x3F9, g_modem_status | 0x02);  // THRE as well, for a while
        if (pass % 1500 == 1100) platform::port_out(0x3F9, pass % 3000 < 1500 ? 0x00 : g_modem_status);
        if (pass % 1500 == 1300) platform::port_out(0x3F9, g_modem_status);
        if (pass % 2000 == 1900) platform::port_out(0x3FC, 0x1B);  // loop-back for a while
        if (pass % 2000 == 1950) platform::port_out(0x3FC, 0x0B);
    }
    platform::port_out(0x3F9, 0x00);
}

std::vector<std::pair<Time, int>> seen_on_bench(const std::vector<std::string>& lines, uint8_t modem_status,
                                               bool every_access_watched) {
    g_modem_status = modem_status;
    bench::Bench bench;
    std::string error;
    for (const std::string& line : lines) EXPECT_TRUE(bench.add_line(line, &error)) << line << ": " << error;
    return seen_running(take_modem_status_interrupts, bench.port(0), bench.port(1), every_access_watched);
}

// Squares the bench follows by their own arithmetic, a lone one and several,
// one that passes many edges between two looks (too fast for the
// interrupt), and one only the 128-bit form can follow.
TEST(QuickPaths, TheModemStatusInterruptOnSquaresAsWithTheFullPath) {
    struct Case {
        std::vector<std::string> lines;
        uint8_t modem_status;
    };
    const Case cases[] = {
        {{"dsr=square:20000"}, 0x08},
        {{"dsr=square:1000000"}, 0x00},
        {{"dsr=square:17000:30:3us", "cts=square:3", "dcd=square:1234.5678:12.5", "ri=square:2000"}, 0x08},
        {{"cts=square:1234.567891:33.333333"}, 0x08},
    };
    for (const Case& c : cases) {
        const auto& lines = c.lines;
        const auto full = seen_on_bench(lines, c.modem_status, true);
        const auto quick = seen_on_bench(lines, c.modem_status, false);
        if (c.modem_status) {
            EXPECT_GT(std::count_if(full.begin(), full.end(), [](auto seen) { return seen.second & 0x400; }), 20)
                << lines[0];
        }
        ASSERT_EQ(full.size(), quick.size()) << lines[0];
        for (std::size_t i = 0; i < full.size(); ++i) ASSERT_EQ(full[i], quick[i]) << lines[0] << ", entry " << i;
    }
}

}  // namespace

namespace {

// A timer handler that takes longer than the timer's period (200 port reads
// at 10027 interrupts a second): the main flow never gets its turn again.
void slow_tick() {
    for (int i = 0; i < 200; ++i) platform::port_in(0x3FE);
    platform::port_out(0x20, 0x20);
}
void fast_tick() { platform::port_out(0x20, 0x20); }
// Channel 0 at divisor 119 (10 027 a second, square wave) into `handler`.
void timer_at_119_into(platform::InterruptHandler handler) {
    platform::set_vector(0x08, handler);
    platform::port_out(0x43, 0x36);
    platform::port_out(0x40, 119);
    platform::port_out(0x40, 0);
}
platform::InterruptHandler g_tick;
void timer_at_119_until_a_key() {
    timer_at_119_into(g_tick);
    while (!platform::bios_key_waiting(nullptr)) {
    }
}

}  // namespace

// Said once, naming the interrupt, its rate and its cost; a run that nothing
// can end any more (its keys all typed, no limit) ends with 124 and that note.
TEST(Interrupts, HandlersThatTakeAllTheTimeAreSaidAndARunNothingCanEndStops) {
    struct Case {
        platform::InterruptHandler tick;
        bool stuck;
    };
    for (Case c : {Case{slow_tick, true}, Case{fast_tick, false}}) {
        QuietLine lines[2];
        Machine m;
        m.board().attach_line(0, &lines[0]);
        m.board().attach_line(1, &lines[1]);
        m.dos().set_console(nullptr);
        m.keyboard().add_keys({{machine::milliseconds(300), 0x011B, false}});  // ESC, typed while the handlers run
        machine::set_current(&m);
        m.power_on();
        g_tick = c.tick;
        if (!c.stuck) {
            EXPECT_EQ(m.run(timer_at_119_until_a_key), 0);
            continue;
        }
        try {
            m.run(timer_at_119_until_a_key);
            ADD_FAILURE() << "the run went on";
        } catch (const machine::RunStopped& stop) {
            EXPECT_EQ(stop.status, 124);
            EXPECT_EQ(stop.note.rfind("linelab: IRQ0 10027 a second at ", 0), 0u) << stop.note;
            EXPECT_NE(stop.note.find(" each takes all of the processor's time; the program cannot go on"),
                      std::string::npos) << stop.note;
            EXPECT_LT(m.now(), machine::seconds(2));  // a second of it, not for ever
        }
    }
}

TEST(Interrupts, DuotraceAboveWhatTheProcessorTakesEndsWithTheNote) {
    linelab_test::LinelabRun run =
        linelab_test::run_linelab({"sim", "--no-realtime", "--keys", "0.5s:ESC", "DUOTRACE", "1", "10000"});
    EXPECT_EQ(run.exit_status, 124);
    EXPECT_EQ(run.err, "linelab: IRQ0 10027 a second at 189 \u00b5s each takes all of the processor's time; "
                       "the program cannot go on\n");
}

namespace {

Shared<uint16_t> g_shared_ticks{0};
void count_shared_tick() {
    g_shared_ticks = static_cast<uint16_t>(g_shared_ticks + 1);
    platform::port_out(0x20, 0x20);
}
machine::Time g_done_at;
template <bool kSkipping>
void wait_for_ticks() {
    timer_at_119_into(count_shared_tick);
    for (uint16_t goal : {1, 7, 100}) {
        if (kSkipping) {
            linekit::wait_until(g_shared_ticks, [goal](uint16_t ticks) { return ticks >= goal; });
        } else {
            while (g_shared_ticks < goal) {
            }
        }
        g_done_at = machine::current().now();
    }
}

machine::Time waited_until(platform::ProgramEntry entry) {
    Pc pc;
    g_shared_ticks = 0;
    EXPECT_EQ(pc.m.run(entry), 0);
    return g_done_at;
}

}  // namespace

// The passes a wait makes at once are the passes the plain loop makes: it
// ends at the same picosecond.
TEST(QuickPaths, AWaitForAHandlersCountEndsWhereTheLoopOfLoadsDoes) {
    EXPECT_EQ(waited_until(wait_for_ticks<true>), waited_until(wait_for_ticks<false>));
    EXPECT_GT(waited_until(wait_for_ticks<false>), machine::milliseconds(9));  // 100 ticks at 10027 a second
}

namespace {

// Waits for DSR high and low in turn with the timer at 10 kHz, until ESC;
// keys typed meanwhile are taken and dropped.
template <bool kSkipping>
void wait_for_dsr_levels() {
    timer_at_119_into(count_shared_tick);
    linekit::PortBase = 0x3F8;
    for (int i = 0;; ++i) {
        const uint8_t level = i % 2 ? linekit::MSR_DSR : 0;
        bool escaped = false;
        if (kSkipping) {
            escaped = linekit::wait_for_msr_level(linekit::MSR_DSR, level);
        } else {
            for (;;) {
                if (linekit::poll_key() == linekit::KEY_ESC) {
                    escaped = true;
                    break;
                }
                if ((linekit::read_msr() & linekit::MSR_DSR) == level) break;
            }
        }
        note(escaped ? -2 : level);
        if (escaped) break;
    }
    note(linekit::read_msr());  // the deltas since the last look the waits left
}

struct WaitSeen {
    std::vector<std::pair<Time, int>> ends;
    std::vector<std::pair<Time, Time>> looks;  // the full looks at the line, (from, to]
    bool operator==(const WaitSeen&) const = default;
};

// Edges at odd moments against the 4 us pass, keys typed between two passes.
WaitSeen seen_waiting(platform::ProgramEntry entry, bool every_access_watched) {
    WaitSeen seen;
    PromisingSquare dsr(machine::microseconds(113) + 4321, true, &seen.looks);
    SeeEveryAccess watcher;
    Machine m;
    m.board().attach_line(0, &dsr);
    m.dos().set_console(nullptr);
    m.set_until(machine::seconds(60));
    m.keyboard().add_keys({{machine::microseconds(1501) + 777, 0x2D78, false},
                {machine::microseconds(2602) + 1, 0x1579, false},
                {machine::microseconds(4999) + 3001, 0x011B, false}});
    if (every_access_watched) m.set_observer(&watcher, true);
    machine::set_current(&m);
    m.power_on();
    g_seen_at.clear();
    EXPECT_EQ(m.run(entry), 0);
    g_seen_at.push_back({m.now(), m.board().uart(0).msr()});
    seen.ends = g_seen_at;
    return seen;
}

}  // namespace

// A wait for an MSR level taken in steps ends where the loop of single passes
// does, after the same looks at the line, with an edge, a timer interrupt or
// a key falling between any two passes.
TEST(QuickPaths, AWaitForALevelEndsWhereTheLoopOfReadsDoes) {
    const WaitSeen full = seen_waiting(wait_for_dsr_levels<false>, true);
    const WaitSeen single = seen_waiting(wait_for_dsr_levels<false>, false);
    const WaitSeen skipped = seen_waiting(wait_for_dsr_levels<true>, false);
    EXPECT_GT(full.ends.size(), 40u);
    EXPECT_EQ(full.ends[full.ends.size() - 3].second, -2);  // ended by ESC
    EXPECT_TRUE(single == full);
    ASSERT_EQ(skipped.ends.size(), full.ends.size());
    for (std::size_t i = 0; i < full.ends.size(); ++i) ASSERT_EQ(skipped.ends[i], full.ends[i]) << "end " << i;
    EXPECT_TRUE(skipped.looks == full.looks);
}

namespace {

Time g_skip_from, g_skip_to;
uint8_t g_skip_level;
void skip_once() {
    platform::port_in(0x3FE);
    g_skip_from = machine::current().now();
    platform::skip_unchanging_port_passes(0x3FE, 0x20, g_skip_level, 1);
    g_skip_to = machine::current().now();
}

}  // namespace

// Passes go at once only up to the pass before the edge, and not at all
// where a single pass must look: no promise from the line, every access
// traced, a key waiting, the level the loop leaves at already there.
TEST(QuickPaths, AWaitForALevelSkipsOnlyPassesThatChangeNothing) {
    struct Case {
        const char* name;
        bool promising = true, traced = false, key = false;
        uint8_t level = 0x20;  // DSR is low at the skip
        bool skips = false;
    };
    const Time edge = machine::microseconds(113) + 4321;
    const Time pass = machine::default_profile().bios_call + machine::default_profile().io_access;
    for (const Case& c : {Case{"promised", true, false, false, 0x20, true}, Case{"no promise", false},
                          Case{"traced", true, true}, Case{"key waiting", true, false, true},
                          Case{"at the level", true, false, false, 0x00}}) {
        SCOPED_TRACE(c.name);
        PromisingSquare dsr(edge, c.promising);
        SeeEveryAccess watcher;
        Machine m;
        m.board().attach_line(0, &dsr);
        m.dos().set_console(nullptr);
        m.set_until(machine::seconds(1));
        if (c.key) m.keyboard().add_keys({{0, 0x2D78, false}});
        if (c.traced) m.set_observer(&watcher, true);
        machine::set_current(&m);
        m.power_on();
        g_skip_level = c.level;
        EXPECT_EQ(m.run(skip_once), 0);
        if (!c.skips) {
            EXPECT_EQ(g_skip_to, g_skip_from);
            continue;
        }
        EXPECT_GT(g_skip_to, g_skip_from);
        EXPECT_EQ((g_skip_to - g_skip_from) % pass, 0u);
        EXPECT_LT(g_skip_to, edge);
        EXPECT_GE(g_skip_to + pass, edge);
    }
}

namespace {

// TxD as the line sees it, with DCD wired to it as the bench's loop-back
// plug does: every output change is noted.
class TxdOnDcd : public machine::LineSide {
public:
    void outputs_changed(Time t, uint8_t pins) override {
        changes.push_back({t, pins});
        dcd_ = (pins & machine::kPinTxd) != 0;
    }
    uint8_t inputs_at(Time) override { return dcd_ ? machine::kInDcd : 0; }
    uint8_t changes_between(Time, Time) override { return 0; }
    Time next_input_change(Time) override { return machine::kNever; }
    std::vector<std::pair<Time, int>> changes;

private:
    bool dcd_ = true;
};

class NoteEveryAccess : public machine::Observer {
public:
    void port_access(Time t, bool write, uint16_t port, uint8_t value) override {
        accesses.push_back({t, (write ? 0x10000 : 0) | port << 8 | value});
    }
    std::vector<std::pair<Time, int>> accesses;
};

// Sends bytes at 115200 bit/s as fast as THR takes them, with the timer at
// 10 kHz; keys typed meanwhile are taken between two bytes.
template <bool kSkipping>
void send_bytes() {
    timer_at_119_into(note_interrupt);
    linekit::PortBase = 0x3F8;
    linekit::transmitter_setup_writes(1);
    for (int i = 0; i < 300; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i * 37);
        if (kSkipping) {
            linekit::transmit_byte(byte);
        } else {
            while ((linekit::read_lsr() & linekit::LSR_THRE) == 0) {
            }
            linekit::write_thr(byte);
        }
        note(byte);
        if (platform::bios_key_waiting()) note(0x1000 | platform::bios_read_key());
    }
}

struct SendSeen {
    std::vector<std::pair<Time, int>> program, line, accesses;
    bool operator==(const SendSeen&) const = default;
};

// Runs `entry` with `line` on COM1 and `keys` typed, every access watched or
// not: what the program noted, then the end's moment with COM1's register
// `last`, and the accesses when watched.
SendSeen run_noting(platform::ProgramEntry entry, machine::LineSide* line, std::vector<machine::ScheduledKey> keys,
                    bool every_access_watched, uint8_t (machine::Uart::*last)() const) {
    SendSeen seen;
    NoteEveryAccess watcher;
    Machine m;
    m.board().attach_line(0, line);
    m.dos().set_console(nullptr);
    m.set_until(machine::seconds(60));
    m.keyboard().add_keys(keys);
    if (every_access_watched) m.set_observer(&watcher, true);
    machine::set_current(&m);
    m.power_on();
    g_seen_at.clear();
    EXPECT_EQ(m.run(entry), 0);
    g_seen_at.push_back({m.now(), (m.board().uart(0).*last)()});
    seen.program = g_seen_at;
    seen.accesses = watcher.accesses;
    return seen;
}

SendSeen seen_sending(platform::ProgramEntry entry, bool every_access_watched) {
    TxdOnDcd plug;
    // In the middle of a frame, between two reads of LSR.
    SendSeen seen = run_noting(entry, &plug,
                               {{machine::microseconds(5003) + 333, 0x2D78, false},
                                {machine::microseconds(20011) + 1, 0x1579, false}},
                               every_access_watched, &machine::Uart::lsr);
    seen.line = plug.changes;
    return seen;
}

Time g_lsr_skip_from, g_lsr_skip_to;
bool g_lsr_skip_full;
void skip_lsr_once() {
    linekit::PortBase = 0x3F8;
    linekit::transmitter_setup_writes(1);
    linekit::write_thr(0x55);
    if (g_lsr_skip_full) linekit::write_thr(0x55);  // THR full behind the shift register
    linekit::read_lsr();
    g_lsr_skip_from = machine::current().now();
    platform::skip_unchanging_port_passes(0x3FD, linekit::LSR_THRE, linekit::LSR_THRE, 0);
    g_lsr_skip_to = machine::current().now();
}

}  // namespace

// A wait for THR to empty taken in steps sends the same edges at the same
// moments as the loop of LSR reads, with a timer interrupt or a key falling
// between any two reads, and under a trace makes every read.
TEST(QuickPaths, AWaitForTheHoldingRegisterEndsWhereTheLoopOfReadsDoes) {
    const SendSeen full = seen_sending(send_bytes<false>, true);
    const SendSeen single = seen_sending(send_bytes<false>, false);
    const SendSeen skipped = seen_sending(send_bytes<true>, false);
    const SendSeen skipped_traced = seen_sending(send_bytes<true>, true);
    EXPECT_GT(full.line.size(), 1000u);
    EXPECT_GT(std::count_if(full.program.begin(), full.program.end(), [](auto& e) { return e.second == -1; }), 200);
    EXPECT_EQ(std::count_if(full.program.begin(), full.program.end(), [](auto& e) { return e.second >= 0x1000; }), 2);
    EXPECT_TRUE(single.program == full.program && single.line == full.line);
    ASSERT_EQ(skipped.program.size(), full.program.size());
    for (std::size_t i = 0; i < full.program.size(); ++i) ASSERT_EQ(skipped.program[i], full.program[i]) << "entry " << i;
    EXPECT_TRUE(skipped.line == full.line);
    EXPECT_TRUE(skipped_traced == full);
}

namespace {

// VOLTIRQ's main loop: one LSR read and one load of a count the timer's
// handler moves, a pass; a byte sent when THR empties, the new ticks taken.
Shared<uint32_t> g_handler_ticks{0};
void count_handler_tick() {
    g_handler_ticks = g_handler_ticks + 1;
    platform::port_out(0x20, 0x20);
}

template <bool kSkipping>
void send_and_count() {
    g_handler_ticks = 0;
    timer_at_119_into(count_handler_tick);
    linekit::PortBase = 0x3F8;
    linekit::transmitter_setup_writes(1);
    uint32_t ticks_seen = 0;
    for (int sent = 0; sent < 300;) {
        bool went_on = true;
        if (linekit::read_lsr() & linekit::LSR_THRE) {
            linekit::write_thr(static_cast<uint8_t>(sent * 37));
            note(sent++);
            went_on = false;
        }
        while (ticks_seen != g_handler_ticks) {
            ++ticks_seen;
            note(-1);
            went_on = false;
        }
        if (kSkipping && went_on) linekit::skip_passes_while_thr_full(1);
    }
}

}  // namespace

// With a shared load after the LSR read in every pass, the passes that went
// on are skipped to where the loop of single passes sends and counts alike.
TEST(QuickPaths, ALoopOfAReadAndASharedLoadEndsWhereSinglePassesDo) {
    const SendSeen full = seen_sending(send_and_count<false>, true);
    const SendSeen skipped = seen_sending(send_and_count<true>, false);
    const SendSeen skipped_traced = seen_sending(send_and_count<true>, true);
    EXPECT_GT(std::count_if(full.program.begin(), full.program.end(), [](auto& e) { return e.second == -1; }), 200);
    ASSERT_EQ(skipped.program.size(), full.program.size());
    for (std::size_t i = 0; i < full.program.size(); ++i) ASSERT_EQ(skipped.program[i], full.program[i]) << "entry " << i;
    EXPECT_TRUE(skipped.line == full.line);
    EXPECT_TRUE(skipped_traced == full);
}

// The reads go at once up to the one before TxD's next edge, and not at all
// with THR already empty.
TEST(QuickPaths, AWaitForTheHoldingRegisterSkipsOnlyReadsBeforeTheNextEdge) {
    const Time read = machine::default_profile().io_access;
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "THR full" : "THR empty");
        TxdOnDcd plug;
        Machine m;
        m.board().attach_line(0, &plug);
        m.dos().set_console(nullptr);
        m.set_until(machine::seconds(1));
        machine::set_current(&m);
        m.power_on();
        g_lsr_skip_full = full;
        EXPECT_EQ(m.run(skip_lsr_once), 0);
        m.finish_transmission();
        if (!full) {
            EXPECT_EQ(g_lsr_skip_to, g_lsr_skip_from);
            continue;
        }
        EXPECT_GT(g_lsr_skip_to, g_lsr_skip_from);
        EXPECT_EQ((g_lsr_skip_to - g_lsr_skip_from) % read, 0u);
        auto edge = std::find_if(plug.changes.begin(), plug.changes.end(),
                                 [](auto& c) { return c.first > g_lsr_skip_from; });
        ASSERT_NE(edge, plug.changes.end());
        EXPECT_LT(g_lsr_skip_to, edge->first);
        EXPECT_GE(g_lsr_skip_to + read, edge->first);
    }
}

namespace {

// Count-down loops of every length between looks at the line, the timer at
// 10 kHz interrupting inside them and keys typed meanwhile.
template <bool kSkipping>
void count_down_between_looks() {
    timer_at_119_into(note_interrupt);
    for (uint32_t passes : {0u, 1u, 7u, 399u, 400u, 401u, 3000u, 40000u, 123457u}) {
        for (int i = 0; i < 3; ++i) {
            if (kSkipping) {
                linekit::cpu_passes(passes);
            } else {
                for (uint32_t n = passes; n != 0; --n) platform::cpu_pass();
            }
            note(platform::port_in(0x3FE));
            if (platform::bios_key_waiting()) note(0x1000 | platform::bios_read_key());
        }
    }
}

SendSeen seen_counting_down(platform::ProgramEntry entry, bool every_access_watched) {
    PromisingSquare dsr(machine::microseconds(71) + 1234);
    return run_noting(entry, &dsr,
                      {{machine::microseconds(30011) + 17, 0x2D78, false},
                       {machine::microseconds(90007) + 3, 0x1579, false}},
                      every_access_watched, &machine::Uart::msr);
}

uint32_t g_made[3];
Time g_made_from, g_made_to;
void skip_count_downs() {
    timer_at_119_into(note_interrupt);
    g_made_from = machine::current().now();
    g_made[0] = platform::skip_quiet_cpu_passes(5);
    g_made[1] = platform::skip_quiet_cpu_passes(1'000'000);
    g_made_to = machine::current().now();
    g_made[2] = platform::skip_quiet_cpu_passes(1'000'000);
}

}  // namespace

// A count-down loop made in steps takes the interrupts and keys at the same
// moments as the loop of single passes, ends at the same picosecond, and
// under a trace makes every pass alone.
TEST(QuickPaths, ACountDownLoopEndsWhereTheLoopOfPassesDoes) {
    const SendSeen full = seen_counting_down(count_down_between_looks<false>, true);
    const SendSeen single = seen_counting_down(count_down_between_looks<false>, false);
    const SendSeen skipped = seen_counting_down(count_down_between_looks<true>, false);
    const SendSeen skipped_traced = seen_counting_down(count_down_between_looks<true>, true);
    EXPECT_GT(std::count_if(full.program.begin(), full.program.end(), [](auto& e) { return e.second == -1; }), 1000);
    EXPECT_EQ(std::count_if(full.program.begin(), full.program.end(), [](auto& e) { return e.second >= 0x1000; }), 2);
    EXPECT_TRUE(single.program == full.program);
    ASSERT_EQ(skipped.program.size(), full.program.size());
    for (std::size_t i = 0; i < full.program.size(); ++i) ASSERT_EQ(skipped.program[i], full.program[i]) << "entry " << i;
    EXPECT_TRUE(skipped_traced == full);
}

// The passes go at once up to the one that reaches the next event, never
// more than asked for, and not at all under a trace.
TEST(QuickPaths, ACountDownLoopSkipsOnlyPassesBeforeTheNextEvent) {
    const Time pass = machine::default_profile().cpu_pass;
    for (bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "quiet");
        SeeEveryAccess watcher;
        Pc pc;
        if (traced) pc.m.set_observer(&watcher, true);
        EXPECT_EQ(pc.m.run(skip_count_downs), 0);
        if (traced) {
            EXPECT_EQ(g_made[0] + g_made[1] + g_made[2], 0u);
            EXPECT_EQ(g_made_to, g_made_from);
            continue;
        }
        EXPECT_EQ(g_made[0], 5u);
        EXPECT_GT(g_made[1], 0u);
        EXPECT_LT(g_made[1], 1'000'000u);  // the timer's next edge is at most 100 us away
        EXPECT_EQ(g_made_to - g_made_from, (g_made[0] + g_made[1]) * pass);
        EXPECT_EQ(g_made[2], 0u);  // the next pass reaches it
    }
}
