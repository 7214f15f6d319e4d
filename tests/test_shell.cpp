#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "linekit/shell.h"
#include "platform/machine/ground/time.h"
#include "tests/support/run_linelab.h"

namespace {

using namespace linekit;

struct NumberCase {
    const char* text;
    uint16_t error_position;
    int32_t value;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumber, GivesValueOrErrorPosition) {
    const NumberCase& c = GetParam();
    int32_t value = 12345;
    EXPECT_EQ(parse_number(c.text, &value), c.error_position);
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseNumber, testing::Values(
    NumberCase{"  25", 0, 25},
    NumberCase{"+25", 0, 25},
    NumberCase{"$19", 0, 25},
    NumberCase{"-3", 0, -3},
    NumberCase{"0", 0, 0},
    NumberCase{"2147483647", 0, 2147483647},
    NumberCase{"-2147483647", 0, -2147483647},
    NumberCase{"$7fffffff", 0, 2147483647},
    NumberCase{"$FFFFFFFF", 0, -1},
    NumberCase{"$80000000", 0, INT32_MIN},
    NumberCase{"$00000000FF", 0, 255},   // leading zeros are not bits
    NumberCase{"-$10", 0, -16},
    NumberCase{"-$80000000", 0, INT32_MIN},
    NumberCase{"", 1, 0},
    NumberCase{"   ", 4, 0},
    NumberCase{"25x", 3, 0},
    NumberCase{"25 ", 3, 0},
    NumberCase{" 25 ", 4, 0},
    NumberCase{"x25", 1, 0},
    NumberCase{"2147483648", 10, 0},     // the last digit makes it overflow
    NumberCase{"99999999999", 10, 0},
    NumberCase{"-2147483648", 11, 0},
    NumberCase{"$100000000", 10, 0},     // a ninth significant hex digit
    NumberCase{"$", 2, 0},
    NumberCase{"-$", 3, 0},
    NumberCase{"$G", 2, 0},
    NumberCase{"$1G", 3, 0},
    NumberCase{"+", 2, 0},
    NumberCase{"-", 2, 0},
    NumberCase{"+-1", 2, 0},
    NumberCase{" - 1", 3, 0},
    NumberCase{"1$", 2, 0}));

// A 16-bit variable keeps the low 16 bits without a range check.
TEST(ParseNumber, SixteenBitVariableKeepsLowBits) {
    struct { const char* text; uint16_t kept; } cases[] = {
        {"70000", 4464}, {"-1", 65535}, {"65535", 65535}, {"65536", 0}, {"$12345", 0x2345}};
    for (const auto& c : cases) {
        int32_t value = 0;
        ASSERT_EQ(parse_number(c.text, &value), 0) << c.text;
        EXPECT_EQ(static_cast<uint16_t>(value), c.kept) << c.text;
    }
}

TEST(FormatNumber, RightAlignedNeverCut) {
    struct { int32_t value; int width; const char* text; } cases[] = {
        {5, 6, "     5"},
        {-42, 6, "   -42"},
        {0, 0, "0"},
        {1234567, 6, "1234567"},   // wider than its field: written whole
        {123456, 6, "123456"},
        {INT32_MIN, 4, "-2147483648"},
        {7, -3, "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(format_number(c.value, c.width)), c.text) << c.value << ":" << c.width;
}

TEST(FormatReal, FixedNotationHalvesAwayFromZero) {
    struct { double value; int width; int decimals; const char* text; } cases[] = {
        {3.14159, 0, 2, "3.14"},
        {3.14159, 8, 3, "   3.142"},
        {2.5, 0, 0, "3"},          // ties-to-even would give 2
        {0.5, 0, 0, "1"},
        {-2.5, 0, 0, "-3"},
        {1.125, 0, 2, "1.13"},     // exactly representable half
        {-1.125, 7, 2, "  -1.13"},
        {0.125, 0, 2, "0.13"},
        {2.675, 0, 2, "2.67"},     // the double lies just below the half
        {9.995, 0, 2, "9.99"},     // likewise
        {9.9951, 0, 2, "10.00"},
        {99.96, 5, 1, "100.0"},
        {999.5, 3, 0, "1000"},     // carried into a new digit, not cut
        {0.0, 5, 2, " 0.00"},
        {12.0, 0, 0, "12"},
        {1e10, 0, 1, "10000000000.0"},
        {-0.004, 0, 2, "-0.00"},
        {0.1, 0, 20, "0.10000000000000000555"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(format_real(c.value, c.width, c.decimals)), c.text)
            << c.value << ":" << c.width << ":" << c.decimals;
}

TEST(ShortText, CutsAt255Characters) {
    std::string long_text(300, 'a');
    ShortText text(long_text.c_str());
    EXPECT_EQ(text.length(), 255u);
    text.append("b");
    EXPECT_EQ(text.length(), 255u);
    EXPECT_EQ(std::string(text), std::string(255, 'a'));
    text = "12";
    EXPECT_EQ(text[0], '1');
    EXPECT_EQ(std::string(text.c_str()), "12");
}

// ---- Forced ends, in a simulated PC ----------------------------------------------

namespace forced_end {

using linelab_test::MachineRun;
using linelab_test::run_in_machine;
using linelab_test::to_text;

void quiet_handler() { end_of_interrupt(); }

constexpr uint8_t kCom1IrqBit = 0x10;
int IoErrorOnKey = 0;

// Takes over what a port-interrupt program with a timer does, the way the
// kit's modules take it, then waits for a key on the DOS status call.
void take_everything_then_wait() {
    select_port("1");
    modem_status_interrupt_on(quiet_handler);
    platform::port_out(PIT_CONTROL, PIT_CH0_LOHI_MODE2);
    platform::port_out(PIT_CHANNEL0, 119);
    platform::port_out(PIT_CHANNEL0, 0);
    give_back_pit_standard_rate();
    platform::InterruptHandler saved = platform::get_vector(TIMER_VECTOR);
    give_back_vector(TIMER_VECTOR, saved, IRQ0_BIT);
    pic_mask_set(IRQ0_BIT);
    platform::set_vector(TIMER_VECTOR, quiet_handler);
    pic_mask_clear(IRQ0_BIT);
    write_line("gotowe");
    while (!key_waiting()) {
    }
    check_io(IoErrorOnKey);
}

void entry() { run_program(take_everything_then_wait); }
void idle_entry() {}

struct ForcedEndCase {
    const char* keys;
    int io_error;
    int exit_status;
    const char* console;
};

void PrintTo(const ForcedEndCase& c, std::ostream* os) { *os << c.keys; }

class ForcedEnd : public testing::TestWithParam<ForcedEndCase> {};

TEST_P(ForcedEnd, GivesEverythingBackNewestFirst) {
    const ForcedEndCase& c = GetParam();
    MachineRun baseline = run_in_machine(idle_entry);
    uint8_t imr = baseline.state["pic"]["imr"];
    ASSERT_EQ(imr & IRQ0_BIT, 0) << "the BIOS leaves the timer unmasked";

    IoErrorOnKey = c.io_error;
    sim::RunOptions options;
    options.keys = linelab_test::key_script(c.keys);
    options.until = machine::seconds(2);
    MachineRun run = run_in_machine(entry, options);

    EXPECT_EQ(run.exit_status, c.exit_status) << run.note;
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(run.state["vectors"], baseline.state["vectors"]);
    EXPECT_EQ(run.state["com1"]["mcr"], 0);
    EXPECT_EQ(run.state["com1"]["ier"], 0);
    EXPECT_EQ(run.state["pic"]["imr"], imr | kCom1IrqBit);
    EXPECT_EQ(run.state["pit"]["mode"], 2);
    EXPECT_EQ(run.state["pit"]["divisor"], baseline.state["pit"]["divisor"]);
    EXPECT_EQ(run.state["interrupts_enabled"], true);

    // The set-up ends with the timer vector; nothing touches a port while
    // the program waits, so the give-back is the tail of the trace.
    char masked[16], unmasked[16], com_masked[16];
    std::snprintf(unmasked, sizeof unmasked, "%02X", imr & ~kCom1IrqBit);
    std::snprintf(masked, sizeof masked, "%02X", (imr & ~kCom1IrqBit) | IRQ0_BIT);
    std::snprintf(com_masked, sizeof com_masked, "%02X", imr | kCom1IrqBit);
    std::vector<std::string> expected = {
        std::string("R 21 ") + unmasked, std::string("W 21 ") + masked,
        std::string("W 21 ") + unmasked,  // the timer vector, IRQ0 masked around it
        "W 43 34", "W 40 00", "W 40 00",  // the standard rate
        "W 3F9 00", "W 3FC 00",           // IER, then MCR
        std::string("R 21 ") + unmasked, std::string("W 21 ") + com_masked,
        std::string("R 21 ") + com_masked,  // the port vector, its IRQ already masked
    };
    ASSERT_GE(run.trace.size(), expected.size());
    std::vector<std::string> tail;
    for (std::size_t i = run.trace.size() - expected.size(); i < run.trace.size(); ++i)
        tail.push_back(to_text(run.trace[i]));
    EXPECT_EQ(tail, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForcedEnd, testing::Values(
    // DOS echoes ^C itself before it calls INT 23h.
    ForcedEndCase{"0.1s:^C", 0, 130, "gotowe\r\n^C\r\nPrzerwano (Ctrl-C / Ctrl-Break)\r\n"},
    ForcedEndCase{"0.1s:^BREAK", 0, 130, "gotowe\r\n^C\r\nPrzerwano (Ctrl-C / Ctrl-Break)\r\n"},
    ForcedEndCase{"0.1s:x", 29, 29, "gotowe\r\nBlad wejscia-wyjscia nr 29\r\n"}));

// Set-ups cut short half way are finished by the break: the transmitter
// with DLAB on and only the divisor's high byte written, a latched count of
// which one byte was read, channel 0 given a control word and no count.
void leave_set_ups_half_done() {
    select_port("1");
    give_back_transmitter(0x0180);
    write_lcr(LCR_DLAB);
    write_dlm(0x01);
    give_back_pit_standard_rate();
    give_back_port_read(PIT_CHANNEL0);
    platform::port_out(PIT_CONTROL, 0x00);  // latch channel 0; its low byte is read below
    platform::port_in(PIT_CHANNEL0);
    platform::port_out(PIT_CONTROL, PIT_CH0_LOHI_MODE2);
    while (!key_waiting()) {
    }
}
void half_done_entry() { run_program(leave_set_ups_half_done); }

TEST(ForcedEndHalfWay, FinishesWhatWasHalfDone) {
    sim::RunOptions options;
    options.keys = linelab_test::key_script("0.1s:^C");
    MachineRun run = run_in_machine(half_done_entry, options);
    EXPECT_EQ(run.exit_status, 130) << run.note;
    EXPECT_EQ(run.state["com1"]["lcr"], LCR_8N1);
    EXPECT_EQ(run.state["com1"]["divisor"], 0x0180);
    EXPECT_EQ(run.state["pit"]["mode"], 2);
    EXPECT_EQ(run.state["pit"]["divisor"], 65536);
    // Newest first: the latch's second byte read, the PIT restarted, then the
    // transmitter's whole set-up.
    std::vector<std::string> tail;
    ASSERT_GE(run.trace.size(), 11u);
    for (std::size_t i = run.trace.size() - 11; i < run.trace.size(); ++i) tail.push_back(to_text(run.trace[i]));
    EXPECT_EQ(tail, (std::vector<std::string>{"R 40 " + tail[0].substr(5), "W 43 34", "W 40 00", "W 40 00",
                                              "R 3FB 80", "W 3FB 80", "W 3F9 01", "W 3F8 80", "R 3FB 80",
                                              "W 3FB 00", "W 3FB 03"}));
}

// A program's own end gives back nothing: what it leaves is its own choice.
void leave_mcr_set() {
    select_port("1");
    give_back_port_write(PortBase + MCR, 0x00);
    write_mcr(MCR_RTS);
}
void leave_mcr_entry() { run_program(leave_mcr_set); }

TEST(NormalEnd, LeavesPendingEntriesAlone) {
    MachineRun run = run_in_machine(leave_mcr_entry);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.state["com1"]["mcr"], MCR_RTS);
}

}  // namespace forced_end

}  // namespace

// The exact integer path must give the digits of the decimal expansion for
// every value it takes: random doubles of every magnitude, the halves and
// near-halves at each number of decimals, and the values either side of
// where it hands over to the expansion.
TEST(FormatReal, IntegerPathAgreesWithTheDecimalExpansion) {
    std::mt19937_64 random(20270101);
    std::vector<std::pair<double, int>> cases;
    for (double value : {0.0, -0.0, 1e-30, -1e-23, 2.6e-23, 5e-324, 1e15, 9.1e18, 1.2e20, 5.3e20, 1e21, 1e300,
                         -2.5, 0.05, 0.005, 1e-20, 5e-21})
        for (int decimals = 0; decimals <= 20; ++decimals) cases.push_back({value, decimals});
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        // Mostly the magnitudes readings have, some anywhere at all.
        int exponent = 0;
        if (i % 4 != 0) value = std::ldexp(std::frexp(value, &exponent), static_cast<int>(random() % 100) - 70);
        cases.push_back({value, static_cast<int>(random() % 21)});
    }
    for (int decimals = 0; decimals <= 20; ++decimals)
        for (int k = -50; k <= 50; ++k) {
            double half = (k + 0.5) / std::pow(10.0, decimals);
            for (double value : {half, std::nextafter(half, -1e9), std::nextafter(half, 1e9)})
                cases.push_back({value, decimals});
        }
    for (auto [value, decimals] : cases) {
        std::string expected = linekit::detail::format_real_by_expansion(value, 6, decimals);
        ASSERT_EQ(std::string(format_real(value, 6, decimals)), expected) << value << " at " << decimals;
    }
}
