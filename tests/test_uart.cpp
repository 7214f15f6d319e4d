// The 8250/16450 model against a scripted line side: modem-status deltas and
// the interrupt they raise, loop-back, the divisor latch, IIR priorities, and
// frames on TxD timed to the oscillator tick.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/machine/chips/uart.h"

namespace {

using namespace machine;

constexpr uint64_t kOsc = Uart::kOscillatorHz;

enum Reg : unsigned { kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7 };

// Inputs follow a script of levels; the outputs and everything sent are kept.
class FakeLine : public LineSide {
public:
    uint8_t initial = 0;
    std::vector<std::pair<Time, uint8_t>> steps;  // input levels from a moment on, in time order
    uint8_t wire_from = 0, wire_to = 0;  // an output pin wired straight to an input
    bool frames = true;
    bool wants_told = true;

    std::vector<std::pair<Time, uint8_t>> outputs;
    std::vector<std::pair<Time, uint8_t>> sent;
    std::vector<std::tuple<Time, uint32_t, uint8_t>> settings;
    std::vector<std::tuple<Time, uint8_t, bool>> frames_told;

    void outputs_changed(Time t, uint8_t pins) override { outputs.push_back({t, pins}); }
    uint8_t inputs_at(Time t) override {
        uint8_t levels = scripted(t);
        if (wire_from && !outputs.empty() && (outputs.back().second & wire_from)) levels |= wire_to;
        return levels;
    }
    uint8_t changes_between(Time from, Time to) override {
        uint8_t changes = 0;
        uint8_t before = scripted(from);
        for (const auto& [at, levels] : steps) {
            if (at <= from || at > to) continue;
            changes |= ((before ^ levels) >> 4) & (kDeltaCts | kDeltaDsr | kDeltaDcd);
            if ((before & kInRi) && !(levels & kInRi)) changes |= kTrailingRi;
            before = levels;
        }
        return changes;
    }
    Time next_input_change(Time t) override {
        for (const auto& step : steps)
            if (step.first > t) return step.first;
        return kNever;
    }
    void line_settings(Time t, uint32_t divisor, uint8_t lcr) override { settings.push_back({t, divisor, lcr}); }
    void transmit(Time t, uint8_t byte) override { sent.push_back({t, byte}); }
    void frame_sent(Time start, uint8_t byte, bool clean) override { frames_told.push_back({start, byte, clean}); }
    bool frames_on_txd() const override { return frames; }
    bool wants_settings_and_frames() const override { return wants_told; }

    // TxD level changes reported from output `from` on.
    std::vector<std::pair<Time, bool>> txd_changes(std::size_t from = 0) const {
        std::vector<std::pair<Time, bool>> changes;
        bool level = from == 0 || (outputs[from - 1].second & kPinTxd);
        for (std::size_t i = from; i < outputs.size(); ++i) {
            const bool now = outputs[i].second & kPinTxd;
            if (now != level) changes.push_back({outputs[i].first, now});
            level = now;
        }
        return changes;
    }

private:
    uint8_t scripted(Time t) const {
        uint8_t levels = initial;
        for (const auto& [at, value] : steps)
            if (at <= t) levels = value;
        return levels;
    }
};

class UartTest : public testing::Test {
protected:
    void SetUp() override { uart.attach(&line); }

    // What the machine does: advance to each event in turn, then to t.
    void run_to(Time t) {
        for (Time next = uart.next_event(); next <= t; next = uart.next_event()) uart.advance(next);
        uart.advance(t);
    }

    // A fresh line and a UART reset and set to `divisor` and `lcr` at 0.
    void restart(uint16_t divisor, uint8_t lcr) {
        line = FakeLine{};
        uart.reset(0);
        set_divisor(divisor, lcr, 0);
    }

    void set_divisor(uint16_t divisor, uint8_t lcr, Time t) {
        uart.write(kLcr, 0x80, t);
        uart.write(kData, divisor & 0xFF, t);
        uart.write(kIer, divisor >> 8, t);
        uart.write(kLcr, lcr, t);
    }

    FakeLine line;
    Uart uart;
};

// The TxD changes a frame should make: `slots` holds the level of each bit
// slot, start bit to stop bit, beginning at oscillator tick `start`.
std::vector<std::pair<Time, bool>> expected_changes(uint64_t start, const std::string& slots, uint32_t bit_ticks) {
    std::vector<std::pair<Time, bool>> changes;
    bool level = true;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const bool bit = slots[i] == '1';
        if (bit != level) changes.push_back({time_of_tick(start + i * bit_ticks, kOsc), bit});
        level = bit;
    }
    return changes;
}

TEST_F(UartTest, ResetReportsIdlePinsAndReadsTheInputs) {
    line.initial = kInCts | kInDcd;
    const Time t = milliseconds(2);
    uart.reset(t);
    ASSERT_EQ(line.outputs.size(), 1u);
    EXPECT_EQ(line.outputs[0], std::make_pair(t, kPinTxd));
    EXPECT_EQ(uart.msr(), kInCts | kInDcd);
    EXPECT_EQ(uart.lsr(), 0x60);
    EXPECT_EQ(uart.read(kIir, t), 0x01);
    EXPECT_EQ(uart.divisor(), 65536u);
    EXPECT_EQ(uart.ier() | uart.lcr() | uart.mcr(), 0);
    EXPECT_EQ(uart.next_event(), kNever);

    uart.write(kScr, 0x5A, t);
    EXPECT_EQ(uart.read(kScr, t), 0x5A);
    uart.write(kMcr, 0xEB, t);  // bits above LOOP do not exist
    EXPECT_EQ(uart.mcr(), 0x0B);
    EXPECT_EQ(line.outputs.back(), std::make_pair(t, uint8_t(kPinDtr | kPinRts | kPinOut2 | kPinTxd)));
}

struct DeltaCase {
    const char* name;
    uint8_t initial;
    std::vector<uint8_t> levels;  // one change per millisecond
    uint8_t first_read;
    uint8_t second_read;
};

TEST_F(UartTest, DeltaBitsSetByChangesAndClearedByReading) {
    const DeltaCase cases[] = {
        {"CTS rises", 0x00, {0x10}, 0x11, 0x10},
        {"CTS falls", 0x10, {0x00}, 0x01, 0x00},
        {"DSR rises", 0x00, {0x20}, 0x22, 0x20},
        {"DCD falls", 0x80, {0x00}, 0x08, 0x00},
        {"RI rises: no delta", 0x00, {0x40}, 0x40, 0x40},
        {"RI falls: trailing edge", 0x40, {0x00}, 0x04, 0x00},
        {"CTS pulse between reads", 0x00, {0x10, 0x00}, 0x01, 0x00},
        {"RI pulse between reads", 0x00, {0x40, 0x00}, 0x04, 0x00},
        {"all rise together", 0x00, {0xF0}, 0xFB, 0xF0},
    };
    for (const DeltaCase& c : cases) {
        SCOPED_TRACE(c.name);
        line = FakeLine{};
        line.initial = c.initial;
        for (std::size_t i = 0; i < c.levels.size(); ++i) line.steps.push_back({milliseconds(1 + i), c.levels[i]});
        uart.reset(0);
        EXPECT_EQ(uart.read(kMsr, microseconds(500)), c.initial);
        const Time after = milliseconds(1 + c.levels.size());
        EXPECT_EQ(uart.read(kMsr, after), c.first_read);
        EXPECT_EQ(uart.read(kMsr, after), c.second_read);
    }
}

TEST_F(UartTest, ModemStatusInterruptIsArmedByIerAndGatedByOut2) {
    line.steps = {{milliseconds(1), kInCts}, {milliseconds(2), 0}, {milliseconds(5), kInDcd}};
    uart.reset(0);
    EXPECT_EQ(uart.next_event(), kNever);  // not armed: nobody needs the moment

    uart.write(kIer, 0x08, microseconds(500));
    EXPECT_EQ(uart.next_event(), milliseconds(1));
    run_to(milliseconds(1));
    EXPECT_TRUE(uart.interrupt_pin());
    EXPECT_FALSE(uart.irq_line());  // OUT2 off
    EXPECT_EQ(uart.next_event(), kNever);  // a delta is pending: further changes add nothing

    run_to(microseconds(2500));
    EXPECT_TRUE(uart.interrupt_pin());
    uart.write(kMcr, 0x08, microseconds(2600));
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(uart.read(kIir, microseconds(2700)), 0x00);

    EXPECT_EQ(uart.read(kMsr, milliseconds(3)), 0x01);  // CTS went and came back: counted once
    EXPECT_FALSE(uart.interrupt_pin());
    EXPECT_FALSE(uart.irq_line());
    EXPECT_EQ(uart.read(kIir, milliseconds(3)), 0x01);
    EXPECT_EQ(uart.next_event(), milliseconds(5));

    run_to(milliseconds(5));
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(uart.read(kMsr, milliseconds(6)), 0x88);

    uart.write(kIer, 0x00, milliseconds(6));
    EXPECT_EQ(uart.next_event(), kNever);
}

// The input moves inside the output change itself, so no later change of the
// line's own reports it: the UART must look again right after its pins move.
TEST_F(UartTest, WiredInputFollowsAnOutputAtTheSameInstant) {
    line.wire_from = kPinDtr;
    line.wire_to = kInDsr;
    uart.reset(0);
    uart.write(kIer, 0x08, microseconds(1));
    uart.write(kMcr, 0x09, microseconds(2));
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(uart.read(kMsr, microseconds(2)), kInDsr | kDeltaDsr);

    // TxD to DCD: the start bit raises the modem-status interrupt at its own edge.
    line = FakeLine{};
    line.wire_from = kPinTxd;
    line.wire_to = kInDcd;
    uart.reset(0);
    EXPECT_EQ(uart.msr(), kInDcd);  // settled at reset, no delta
    set_divisor(1, 0x03, 0);
    uart.write(kIer, 0x08, 0);
    uart.write(kMcr, 0x08, 0);
    const Time written = microseconds(5);
    uart.write(kData, 0x00, written);
    const Time start_bit = time_of_tick(ticks_at(written, kOsc) + 1, kOsc);
    run_to(start_bit - 1);
    EXPECT_FALSE(uart.irq_line());
    run_to(start_bit);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(uart.read(kMsr, start_bit), kDeltaDcd);

    // One access long after a whole frame still sees the pulse it made on DCD.
    run_to(milliseconds(1));
    uart.read(kMsr, milliseconds(1));
    uart.write(kData, 0x00, milliseconds(1));
    EXPECT_EQ(uart.read(kMsr, milliseconds(2)), kInDcd | kDeltaDcd);
}

TEST_F(UartTest, LoopBackFeedsTheOutputsToTheInputs) {
    struct Case {
        uint8_t mcr;
        uint8_t level;
        uint8_t delta_on;   // the delta when the output comes on
        uint8_t delta_off;  // ... and when it goes off
    };
    const Case cases[] = {
        {0x01, kInDsr, kDeltaDsr, kDeltaDsr},
        {0x02, kInCts, kDeltaCts, kDeltaCts},
        {0x04, kInRi, 0, kTrailingRi},
        {0x08, kInDcd, kDeltaDcd, kDeltaDcd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MCR bit " << int{c.mcr});
        line = FakeLine{};
        line.initial = 0xF0;  // ignored while looped back
        uart.reset(0);
        uart.write(kMcr, c.mcr, microseconds(1));
        uart.write(kMcr, 0x10, microseconds(2));
        uart.read(kMsr, microseconds(2));
        uart.write(kMcr, 0x10 | c.mcr, microseconds(3));
        EXPECT_EQ(line.outputs.back(), std::make_pair(microseconds(2), kPinTxd));  // every pin inactive
        EXPECT_EQ(uart.read(kMsr, microseconds(4)), c.level | c.delta_on);
        uart.write(kMcr, 0x10, microseconds(5));
        EXPECT_EQ(uart.read(kMsr, microseconds(6)), c.delta_off);
    }
}

TEST_F(UartTest, LoopBackReturnsTransmittedBytes) {
    uart.reset(0);
    set_divisor(1, 0x03, 0);
    uart.write(kMcr, 0x18, 0);  // OUT2 on, but the pin is off in loop-back
    uart.write(kIer, 0x01, 0);
    const std::size_t reported = line.outputs.size();
    uart.write(kData, 0x41, microseconds(1));
    run_to(milliseconds(1));
    EXPECT_EQ(line.outputs.size(), reported);  // TxD stayed at mark
    EXPECT_EQ(uart.lsr(), 0x61);
    EXPECT_TRUE(uart.interrupt_pin());
    EXPECT_FALSE(uart.irq_line());

    uart.write(kData, 0x42, milliseconds(1));
    run_to(milliseconds(2));
    EXPECT_EQ(uart.read(kLsr, milliseconds(2)), 0x63);  // still full: overrun
    EXPECT_EQ(uart.read(kData, milliseconds(2)), 0x42);
    EXPECT_EQ(uart.read(kLsr, milliseconds(2)), 0x60);
}

TEST_F(UartTest, DlabSwitchesOffsetsZeroAndOneToTheDivisor) {
    uart.reset(0);
    uart.write(kLcr, 0x83, 0);
    uart.write(kData, 0x60, 0);
    uart.write(kIer, 0x00, 0);
    EXPECT_EQ(uart.divisor(), 96u);
    EXPECT_EQ(uart.ier(), 0);
    EXPECT_EQ(uart.next_event(), kNever);  // nothing went to THR
    EXPECT_EQ(uart.lsr(), 0x60);
    EXPECT_EQ(uart.read(kData, 0), 0x60);
    EXPECT_EQ(uart.read(kIer, 0), 0x00);

    uart.write(kLcr, 0x03, 0);
    uart.write(kIer, 0xF5, 0);
    EXPECT_EQ(uart.ier(), 0x05);
    EXPECT_EQ(uart.read(kIer, 0), 0x05);
    EXPECT_EQ(uart.divisor(), 96u);

    uart.write(kLcr, 0x83, 0);
    uart.write(kIer, 0x80, 0);
    uart.write(kData, 0x01, 0);
    EXPECT_EQ(uart.divisor(), 0x8001u);
}

TEST_F(UartTest, IirReportsTheHighestCauseFirst) {
    uart.reset(0);
    set_divisor(1, 0x03, 0);
    uart.write(kMcr, 0x10, 0);
    uart.write(kIer, 0x0F, 0);
    uart.write(kData, 0xA1, 0);
    uart.write(kData, 0xB2, 0);
    run_to(milliseconds(1));     // both frames done: the second overran the first
    uart.write(kMcr, 0x11, milliseconds(1));  // DTR -> DSR: a modem-status change

    const std::pair<Reg, uint8_t> reads[] = {
        {kIir, 0x06}, {kLsr, 0x63},               // overrun first; LSR read clears it
        {kIir, 0x04}, {kData, 0xB2},              // then received data
        {kIir, 0x02}, {kIir, 0x00},               // THRE, cleared by being reported
        {kMsr, kInDsr | kDeltaDsr}, {kIir, 0x01},
    };
    for (const auto& [reg, value] : reads) EXPECT_EQ(uart.read(reg, milliseconds(2)), value) << "register " << reg;
}

TEST_F(UartTest, BreakForcesTxdToSpace) {
    uart.reset(0);
    uart.write(kMcr, 0x01, 0);
    uart.write(kLcr, 0x40, microseconds(10));
    EXPECT_EQ(line.outputs.back(), std::make_pair(microseconds(10), kPinDtr));
    uart.write(kData, 0xFF, microseconds(11));  // the frame shifts out unseen
    const std::size_t reported = line.outputs.size();
    run_to(seconds(1));
    EXPECT_EQ(line.outputs.size(), reported);
    uart.write(kLcr, 0x00, seconds(1));
    EXPECT_EQ(line.outputs.back(), std::make_pair(seconds(1), uint8_t(kPinDtr | kPinTxd)));
}

// 0x55 at 1200 bit/s: every bit slot moves the line; THRE at once, TEMT at the
// stop bit's end.
TEST_F(UartTest, FrameOf0x55At1200BitPerSecond) {
    uart.reset(0);
    set_divisor(96, 0x03, 0);
    const Time written = milliseconds(1) + 3;
    uart.write(kData, 0x55, written);
    EXPECT_EQ(uart.lsr(), 0x20);

    const uint64_t start = ticks_at(written, kOsc) + 1;
    const uint32_t bit = 16 * 96;
    const Time end = time_of_tick(start + 10 * bit, kOsc);
    run_to(end - 1);
    EXPECT_EQ(uart.lsr(), 0x20);
    run_to(end);
    EXPECT_EQ(uart.lsr(), 0x60);
    EXPECT_EQ(uart.next_event(), kNever);
    EXPECT_EQ(line.txd_changes(), expected_changes(start, "0101010101", bit));
    for (const auto& output : line.outputs) EXPECT_EQ(output.second & ~kPinTxd, 0);
}

TEST_F(UartTest, RefilledHoldingRegisterFollowsWithNoGap) {
    uart.reset(0);
    set_divisor(96, 0x03, 0);
    uart.write(kMcr, 0x08, 0);
    uart.write(kIer, 0x02, 0);
    EXPECT_TRUE(uart.irq_line());  // THR empty when the interrupt was enabled
    EXPECT_EQ(uart.read(kIir, 0), 0x02);
    EXPECT_FALSE(uart.irq_line());

    const Time written = milliseconds(1);
    uart.write(kData, 0x55, written);
    EXPECT_TRUE(uart.irq_line());  // straight into the shift register: THR empty again
    uart.write(kData, 0x0F, written + 1);
    EXPECT_FALSE(uart.irq_line());
    EXPECT_EQ(uart.lsr(), 0x00);

    const uint64_t start = ticks_at(written, kOsc) + 1;
    const uint32_t bit = 16 * 96;
    const Time first_end = time_of_tick(start + 10 * bit, kOsc);
    run_to(first_end - 1);
    EXPECT_FALSE(uart.irq_line());
    run_to(first_end);
    EXPECT_TRUE(uart.irq_line());
    EXPECT_EQ(uart.lsr(), 0x20);

    const Time second_end = time_of_tick(start + 20 * bit, kOsc);
    run_to(second_end);
    EXPECT_EQ(uart.lsr(), 0x60);
    EXPECT_EQ(line.txd_changes(), expected_changes(start, "0101010101" "0111100001", bit));
}

TEST_F(UartTest, FrameShapesFollowLcr) {
    struct Case {
        const char* name;
        uint8_t lcr;
        uint8_t byte;
        const char* slots;  // start, data LSB first, parity, stop
        unsigned stop_halves;
    };
    const Case cases[] = {
        {"7E1 A", 0x1A, 0x41, "0" "1000001" "0" "1", 2},
        {"7E1 C", 0x1A, 0x43, "0" "1100001" "1" "1", 2},
        {"7O1 A", 0x0A, 0x41, "0" "1000001" "1" "1", 2},
        {"8N2", 0x07, 0x55, "0" "10101010" "1", 4},
        {"5 bits 1.5 stop", 0x04, 0xF5, "0" "10101" "1", 3},
        {"6N1 drops the upper bits", 0x01, 0xC0, "0" "000000" "1", 2},
        {"8 mark parity", 0x2B, 0x00, "0" "00000000" "1" "1", 2},
        {"8 space parity", 0x3B, 0xFF, "0" "11111111" "0" "1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(3, c.lcr);
        const Time written = microseconds(7);
        uart.write(kData, c.byte, written);
        const uint64_t start = ticks_at(written, kOsc) + 1;
        const uint32_t bit = 16 * 3;
        const std::string slots = c.slots;
        const Time end = time_of_tick(start + (slots.size() - 1) * bit + c.stop_halves * bit / 2, kOsc);
        run_to(end - 1);
        EXPECT_EQ(uart.lsr() & 0x40, 0);
        run_to(end);
        EXPECT_EQ(uart.lsr() & 0x40, 0x40);
        EXPECT_EQ(line.txd_changes(), expected_changes(start, slots, bit));
    }
}

// Each frame is told at its end, clean only when TxD showed it as loaded;
// none in loop-back. 7E1 at divisor 1: a frame is 10 bits of 8.68 us.
TEST_F(UartTest, FramesAreToldWithWhetherTxdShowedThemAsLoaded) {
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, uint8_t>> writes;  // mid-frame: (offset, value), 2 us apart
        uint8_t lcr_before = 0x1A;                        // in force when THR is written
        bool told = true, clean = true;
    };
    const Case cases[] = {
        {"plain", {}},
        {"DLAB set and cleared", {{kLcr, 0x9A}, {kLcr, 0x1A}}},
        {"a break set and cleared", {{kLcr, 0x5A}, {kLcr, 0x1A}}, 0x1A, true, false},
        {"a break held throughout", {}, 0x5A, true, false},
        {"loop-back on and off", {{kMcr, 0x10}, {kMcr, 0x00}}, 0x1A, true, false},
        {"ending in loop-back", {{kMcr, 0x10}}, 0x1A, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(1, c.lcr_before);
        const Time written = microseconds(10);
        uart.write(kData, 'K' | 0x80, written);
        const Time start = time_of_tick(ticks_at(written, kOsc) + 1, kOsc);
        Time t = written + microseconds(1);
        for (auto [offset, value] : c.writes) uart.write(offset, value, t += microseconds(2));
        run_to(milliseconds(1));
        using Told = std::vector<std::tuple<Time, uint8_t, bool>>;
        const Told expected = c.told ? Told{{start, 'K', c.clean}} : Told{};
        EXPECT_EQ(line.frames_told, expected);
    }
    // A change of format after THR, before the start bit: the frame goes at the old one.
    restart(1, 0x03);
    uart.write(kData, 'K', microseconds(10));
    uart.write(kLcr, 0x02, microseconds(10));
    run_to(milliseconds(1));
    ASSERT_EQ(line.frames_told.size(), 1u);
    EXPECT_FALSE(std::get<2>(line.frames_told[0]));
}

// The settings reach every line side: at reset and after each LCR or latch write.
TEST_F(UartTest, SettingsAreToldAtResetAndAfterEachWrite) {
    uart.reset(milliseconds(1));
    EXPECT_EQ(line.settings, (std::vector<std::tuple<Time, uint32_t, uint8_t>>{{milliseconds(1), 65536u, 0}}));
    set_divisor(12, 0x03, milliseconds(2));
    EXPECT_EQ(line.settings.back(), std::make_tuple(milliseconds(2), 12u, uint8_t{0x03}));
    EXPECT_EQ(line.settings.size(), 5u);  // reset, LCR, DLL, DLM, LCR
}

// A side with nobody to tell is told neither, and its TxD is the same.
TEST_F(UartTest, ASideThatWantsNoSettingsOrFramesGetsTheSameTxdWithoutThem) {
    std::vector<std::pair<Time, bool>> txd[2];
    for (bool wants : {true, false}) {
        line = FakeLine{};
        line.wants_told = wants;  // asked at reset
        uart.reset(0);
        set_divisor(12, 0x03, 0);
        uart.write(kData, 'K', microseconds(10));
        uart.write(kLcr, 0x43, microseconds(900));  // a break in the last bits
        uart.write(kLcr, 0x03, microseconds(950));
        run_to(milliseconds(3));
        EXPECT_EQ(line.settings.empty(), !wants);
        EXPECT_EQ(line.frames_told.size(), wants ? 1u : 0u);
        txd[wants] = line.txd_changes();
    }
    EXPECT_FALSE(txd[0].empty());
    EXPECT_EQ(txd[0], txd[1]);
}

TEST_F(UartTest, TtyLineSideGetsBytesAndSettings) {
    line.frames = false;
    uart.reset(0);
    set_divisor(12, 0x1B, milliseconds(1));
    ASSERT_FALSE(line.settings.empty());
    EXPECT_EQ(line.settings.back(), std::make_tuple(milliseconds(1), 12u, uint8_t{0x1B}));

    uart.write(kData, 'x', milliseconds(2));
    EXPECT_EQ(line.sent, (std::vector<std::pair<Time, uint8_t>>{{milliseconds(2), 'x'}}));
    EXPECT_EQ(uart.lsr(), 0x60);
    EXPECT_EQ(uart.next_event(), kNever);
    EXPECT_EQ(line.txd_changes(), (std::vector<std::pair<Time, bool>>{}));

    uart.write(kMcr, 0x10, milliseconds(3));
    uart.write(kData, 'y', milliseconds(3));
    EXPECT_EQ(line.sent.size(), 1u);
    EXPECT_EQ(uart.read(kData, milliseconds(3)), 'y');
}

TEST(UartUnattached, WorksWithNothingPluggedIn) {
    Uart uart;
    uart.reset(0);
    uart.write(4, 0x0B, 0);
    uart.write(1, 0x08, 0);
    EXPECT_EQ(uart.read(6, seconds(1)), 0x00);
    EXPECT_EQ(uart.next_event(), kNever);
}

}  // namespace
