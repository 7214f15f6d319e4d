#include <gtest/gtest.h>

#include <cstdint>

#include "linekit/port.h"

namespace {

using namespace linekit;

TEST(SelectPort, JudgedByTheFirstCharacter) {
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
    EXPECT_EQ(second, NO_GIVE_BACK);
    EXPECT_EQ(GiveBackDepth, 3);
    give_back_done(third);
    EXPECT_EQ(GiveBackDepth, 1);
    give_back_done(second);  // already done: harmless
    EXPECT_EQ(GiveBackDepth, 1);
    give_back_done(first);
    EXPECT_EQ(GiveBackDepth, 0);
}

}  // namespace
