#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "linekit/shell.h"

namespace {

using namespace linekit;

struct NumberCase {
    const char* text;
    uint16_t error_position;
    int32_t value;
};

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

}  // namespace
