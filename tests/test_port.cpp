/*
 * Checks how a port and a line are chosen from text, how the stack of things to give back shrinks,
 * and which register accesses the shared transmit and modem-status patterns make. The first tests
 * call the routines directly and read the globals they set. The pattern tests pass an entry
 * function to run_in_machine, then compare the recorded accesses, in order, and the final machine
 * state with what is expected. An entry selects its port first, since the pattern routines take no
 * port and use the one selected.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "linekit/port.h"
#include "platform/machine/ground/time.h"
#include "tests/support/run_linelab.h"

namespace {

using namespace linekit;

TEST(SelectPort, JudgedByTheFirstCharacter) {
    // Vector and mask bit belong to one interrupt line: IRQ 4 is vector 8 + 4 = 0x0C and bit 1 <<
    // 4 = 0x10, IRQ 3 is 0x0B and 0x08.
    struct { const char* text; bool accepted; uint16_t base; uint8_t vector; uint8_t irq_bit; } cases[] = {
        {"1", true, 0x3F8, 0x0C, 0x10},
        {"12", true, 0x3F8, 0x0C, 0x10},
        {"2", true, 0x2F8, 0x0B, 0x08},
        {"2x", true, 0x2F8, 0x0B, 0x08},
        {"3", false, 0, 0, 0},
        {"0", false, 0, 0, 0},
        {"a", false, 0, 0, 0},
        {" 1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that nothing left by the one before can pass, and a refused
        // text must end with zeros.
        PortBase = 0;
        ComVector = 0;
        ComIrqBit = 0;
        EXPECT_EQ(select_port(c.text), c.accepted) << c.text;
        EXPECT_EQ(PortBase, c.base) << c.text;
        EXPECT_EQ(ComVector, c.vector) << c.text;
        EXPECT_EQ(ComIrqBit, c.irq_bit) << c.text;
    }
}

TEST(SelectLine, LetterMeaningDependsOnTheKindOfProgram) {
    // 'D' is taken by both kinds but gives a different mask, while 'C' is good for input alone and
    // 'R' for output alone.
    struct { const char* text; LineKind kind; bool accepted; uint8_t mask; } cases[] = {
        {"D", LineKind::input, true, MSR_DSR},
        {"d", LineKind::input, true, MSR_DSR},
        {"C", LineKind::input, true, MSR_CTS},
        {"c", LineKind::input, true, MSR_CTS},
        {"Dxyz", LineKind::input, true, MSR_DSR},
        {"R", LineKind::input, false, 0},
        {"x", LineKind::input, false, 0},
        {"D", LineKind::output, true, MCR_DTR},
        {"d", LineKind::output, true, MCR_DTR},
        {"R", LineKind::output, true, MCR_RTS},
        {"r", LineKind::output, true, MCR_RTS},
        {"C", LineKind::output, false, 0},
        {"", LineKind::output, false, 0},
        {"1", LineKind::input, false, 0},
    };
    for (const auto& c : cases) {
        LineMask = 0;
        EXPECT_EQ(select_line(c.text, c.kind), c.accepted) << c.text;
        EXPECT_EQ(LineMask, c.mask) << c.text;
    }
}

TEST(GiveBackStack, DoneEntriesLeaveTheStack) {
    GiveBackDepth = 0;
    GiveBackSlot first = give_back_pit_standard_rate();
    GiveBackSlot second = give_back_port_write(0x3FC, 0x00);
    GiveBackSlot third = give_back_pic_mask_bit(0x10);
    EXPECT_EQ(GiveBackDepth, 3);

    // Taken off out of order: the stack shrinks only once the top is free.
    give_back_done(second);
    // The caller's slot variable is itself reset, which is what makes the second call on it below
    // harmless.
    EXPECT_EQ(second, NO_GIVE_BACK);
    EXPECT_EQ(GiveBackDepth, 3);
    give_back_done(third);
    // Freeing the top also drops the entry under it that was already done, so the depth goes from
    // 3 straight to 1.
    EXPECT_EQ(GiveBackDepth, 1);
    give_back_done(second);  // already done: harmless
    EXPECT_EQ(GiveBackDepth, 1);
    give_back_done(first);
    EXPECT_EQ(GiveBackDepth, 0);
}

// ---- The shared patterns' orders of access, in a simulated PC -----------------------

using linelab_test::MachineRun;
using linelab_test::run_in_machine;
using linelab_test::to_text;

// Keeps the order and number of the accesses, so texts[i] always describes trace[i].
std::vector<std::string> as_text(const std::vector<linelab_test::PortAccess>& trace) {
    std::vector<std::string> texts;
    for (const auto& access : trace) texts.push_back(to_text(access));
    return texts;
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Does nothing, so its run shows the machine's state before any program has changed it.
void idle_entry() {}

void transmit_entry() {
    select_port("2");
    transmitter_setup(UART_CLOCK / 300);
    for (int i = 0; i < 3; ++i) transmit_byte(0x55);
}

TEST(Patterns, TransmitterSetupAndTransmit) {
    MachineRun run = run_in_machine(transmit_entry);
    ASSERT_EQ(run.exit_status, 0);
    std::vector<std::string> texts = as_text(run.trace);
    // 384 is 0x0180, so 01 goes to the high byte and 80 to the low one. Ports 2F8 and 2F9 reach
    // the divisor only while DLAB is set.
    std::vector<std::string> setup = {
        "R 2FB 00", "W 2FB 80",  // DLAB on, the rest as found
        "W 2F9 01", "W 2F8 80",  // divisor 384, high byte first
        "R 2FB 80", "W 2FB 00",  // DLAB off
        "W 2FB 03",              // 8N1
    };
    ASSERT_GE(texts.size(), setup.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 7), setup);
    EXPECT_EQ(run.state["com2"]["divisor"], 384);
    EXPECT_EQ(run.state["com2"]["lcr"], LCR_8N1);

    // Each byte goes out only once LSR has shown THRE; at 300 bit/s the third
    // one has to wait.
    int writes = 0, waits = 0;
    // Starts behind the seven setup accesses, so looking back to i - 1 stays within the trace.
    for (std::size_t i = 7; i < run.trace.size(); ++i) {
        const auto& access = run.trace[i];
        if (access.write) {
            EXPECT_EQ(texts[i], "W 2F8 55");
            EXPECT_EQ(texts[i - 1].substr(0, 5), "R 2FD");
            EXPECT_NE(run.trace[i - 1].value & LSR_THRE, 0);
            ++writes;
        } else {
            EXPECT_EQ(access.port, 0x2FD);
            if ((access.value & LSR_THRE) == 0) ++waits;
        }
    }
    EXPECT_EQ(writes, 3);
    EXPECT_GT(waits, 0);
}

Shared<uint16_t> ModemInterrupts{0};
int ModemInterruptsSeen = 0;  // for the test, outside the machine

// Reading MSR clears the UART's request, and the end of interrupt lets the PIC deliver the next
// one; without either the count would stall.
void modem_status_handler() {
    read_msr();
    ModemInterrupts = static_cast<uint16_t>(ModemInterrupts + 1);
    end_of_interrupt();
}

void modem_status_entry() {
    ModemInterrupts = 0;
    select_port("1");
    modem_status_interrupt_on(modem_status_handler);
    while (ModemInterrupts < 10) {
    }
    modem_status_interrupt_off();
    // A last change after the teardown must not come through.
    for (int i = 0; i < 3000; ++i) platform::cpu_pass();
    // Copied after the extra passes, so an interrupt that slipped through the teardown would make
    // it 11.
    ModemInterruptsSeen = ModemInterrupts;
}

TEST(Patterns, ModemStatusInterruptOnAndOff) {
    MachineRun baseline = run_in_machine(idle_entry);
    unsigned imr = baseline.state["pic"]["imr"];

    sim::RunOptions options;
    options.lines = {"dsr=square:1000"};
    // Ends the run should the entry's waiting loop never see its ten interrupts.
    options.until = machine::seconds(1);
    MachineRun run = run_in_machine(modem_status_entry, options);
    ASSERT_EQ(run.exit_status, 0) << run.note;
    EXPECT_EQ(ModemInterruptsSeen, 10);

    // The handler's own accesses aside, the program's are exactly the patterns'.
    std::vector<std::string> program;
    for (const auto& access : run.trace)
        if (access.port != 0x3FE && access.port != PIC_COMMAND) program.push_back(to_text(access));
    // Clears the mask bit of IRQ 4: an imr of B8 would become A8.
    unsigned open = imr & ~0x10u;
    // Going off, the UART is silenced before its line is masked at the PIC.
    std::vector<std::string> expected = {
        "R 21 " + hex(imr), "W 21 " + hex(open), "W 3F9 08", "W 3FC 0C",            // on
        "W 3F9 00", "W 3FC 00", "R 21 " + hex(open), "W 21 " + hex(open | 0x10),   // off
    };
    EXPECT_EQ(program, expected);
    // One read for each interrupt, so neither switching on nor switching off reads MSR itself.
    EXPECT_EQ(linelab_test::accesses_to(run.trace, 0x3FE).size(), 10u);
    EXPECT_EQ(run.state["vectors"], baseline.state["vectors"]);
    EXPECT_EQ(run.state["pic"]["imr"], imr | 0x10);
    EXPECT_EQ(run.state["com1"]["ier"], 0);
    EXPECT_EQ(run.state["com1"]["mcr"], 0);
    EXPECT_EQ(GiveBackDepth, 0);
}

}  // namespace
