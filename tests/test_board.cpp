// A chip the board has never heard of, plugged in with one line: a program
// reads and writes it by port, its event comes at its moment, and its
// interrupt on the IRQ it is wired to.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/machine/machine.h"
#include "platform/platform.h"

namespace {

using machine::Time;

// Offset 0 holds a byte; a write of N to offset 1 raises the IRQ N
// microseconds later, and a read of offset 1 says whether it is raised and
// drops it. Nothing else answers.
class Countdown final : public machine::Chip {
public:
    uint8_t read(unsigned offset, Time) override {
        if (offset == 0) return byte_;
        if (offset != 1) return 0xEE;
        const bool was = raised_;
        raised_ = false;
        return was;
    }
    void write(unsigned offset, uint8_t value, Time now) override {
        if (offset == 0) byte_ = value;
        if (offset == 1) due_ = now + machine::microseconds(value);
    }
    void advance(Time t) override {
        if (t < due_) return;
        raised_ = true;
        due_ = machine::kNever;
    }
    Time next_event() const override { return due_; }
    bool irq_line() const override { return raised_; }

private:
    uint8_t byte_ = 0;
    bool raised_ = false;
    Time due_ = machine::kNever;
};

struct Seen {
    uint8_t byte = 0, third = 0, beyond = 0, msr = 0, above_com1 = 0;
    Time armed = 0, interrupted = 0;
    int interrupts = 0;
};
Seen g_seen;

void countdown_handler() {
    g_seen.interrupted = machine::current().now();
    ++g_seen.interrupts;
    platform::port_in(0x301);  // drops the line
    platform::port_out(0x20, 0x20);
}

void use_the_countdown() {
    platform::port_out(0x300, 0x5A);
    g_seen.byte = platform::port_in(0x300);
    g_seen.third = platform::port_in(0x302);
    g_seen.beyond = platform::port_in(0x304);
    g_seen.msr = platform::port_in(0x3FE);
    g_seen.above_com1 = platform::port_in(0x400);
    platform::set_vector(0x0D, countdown_handler);  // IRQ5
    platform::port_out(0x21, platform::port_in(0x21) & ~0x20);
    g_seen.armed = machine::current().now();
    platform::port_out(0x301, 100);
    while (g_seen.interrupts == 0) platform::cpu_pass();
}

TEST(Board, AChipPluggedOnFreePortsIsReadWrittenAndInterrupts) {
    machine::Machine m;
    Countdown countdown, overlapping;
    m.board().plug(countdown, 0x300, 4, 5);
    // Over COM1's last two ports and beyond: only the free ones are its.
    m.board().plug(overlapping, 0x3FE, 4);
    m.dos().set_console(nullptr);
    m.set_until(machine::seconds(10));
    machine::set_current(&m);
    m.power_on();
    g_seen = {};
    EXPECT_EQ(m.run(use_the_countdown), 0);

    EXPECT_EQ(g_seen.byte, 0x5A);
    EXPECT_EQ(g_seen.third, 0xEE);
    EXPECT_EQ(g_seen.beyond, 0xFF);  // nothing answers there
    EXPECT_EQ(g_seen.msr, m.board().uart(0).msr());
    EXPECT_EQ(g_seen.above_com1, 0xEE);
    EXPECT_EQ(g_seen.interrupts, 1);
    const Time written = g_seen.armed + m.cpu().profile().io_access;
    // Taken at the event's own moment, in the middle of a busy pass.
    EXPECT_EQ(g_seen.interrupted, written + machine::microseconds(100) + m.cpu().profile().interrupt_entry);
    EXPECT_EQ(m.board().pic().isr(), 0);
}

TEST(Board, APlugWithNoSlotLeftOrNoSuchIrqIsRefused) {
    machine::Machine m;
    Countdown first, second, third;
    EXPECT_THROW(m.board().plug(first, 0x300, 4, 8), std::out_of_range);
    m.board().plug(first, 0x300, 4, 5);
    m.board().plug(second, 0x310, 4);
    EXPECT_THROW(m.board().plug(third, 0x320, 4), std::out_of_range);  // both free slots taken
}

}  // namespace
