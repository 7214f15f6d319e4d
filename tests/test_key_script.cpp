/*
 * Checks how a key script such as "1.5s:ESC" turns into a list of timed key codes, and how a bad
 * script is refused with a message. The first two tests walk tables of scripts through
 * options::parse_key_script and compare the resulting list or the error text. The other two call
 * the character and name lookups in console directly, without a script. The small helpers at the
 * top let expected lists be written as sums of key groups, and let a mismatch print readably.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/console/key_names.h"
#include "platform/options/key_script.h"

namespace machine {

// Has to sit in ScheduledKey's own namespace: comparing two vectors of keys finds it there by
// argument-dependent lookup.
bool operator==(const ScheduledKey& a, const ScheduledKey& b) {
    return a.at == b.at && a.code == b.code && a.ctrl_break == b.ctrl_break;
}

// GoogleTest finds this by the same lookup and prints keys with it when a comparison fails. The
// switch back to std::dec keeps the next key's time decimal.
void PrintTo(const ScheduledKey& k, std::ostream* os) {
    *os << "{" << k.at << ", 0x" << std::hex << k.code << std::dec << (k.ctrl_break ? ", break}" : "}");
}

}  // namespace machine

namespace {

using machine::Time;
using machine::ScheduledKey;

// Time counts picoseconds: a millisecond is 10^9 of them, so 1.5s is 1500 * kMs, and the 10us
// below is 10'000'000.
constexpr Time kMs = 1'000'000'000ULL;

// Keys all typed at one moment.
std::vector<ScheduledKey> at(Time t, std::vector<uint16_t> codes) {
    // The break flag is always false here, so cases with ^BREAK spell their entries out.
    std::vector<ScheduledKey> keys;
    for (uint16_t code : codes) keys.push_back({t, code, false});
    return keys;
}

std::vector<ScheduledKey> operator+(std::vector<ScheduledKey> a, const std::vector<ScheduledKey>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KeyScript, ScriptsGiveKeys) {
    struct Case {
        std::string script;
        std::vector<ScheduledKey> keys;
    };
    // A code holds the scan code in its high byte and the character in its low byte: 'a' is
    // 0x1E61, scan code 0x1E and character 0x61. Keys without a character, such as F1 (0x3B00),
    // have a low byte of 0. Quoted text gives one entry for each character, all at the item's
    // time.
    const Case cases[] = {
        {"1.5s:ESC", at(1500 * kMs, {0x011B})},
        {"0.2s:x 1s:SPACE 3s:ESC", at(200 * kMs, {0x2D78}) + at(1000 * kMs, {0x3920}) + at(3000 * kMs, {0x011B})},
        {"2s:'name.bin' 2s:ENTER",
         at(2000 * kMs, {0x316E, 0x1E61, 0x326D, 0x1265, 0x342E, 0x3062, 0x1769, 0x316E, 0x1C0D})},
        // Blanks inside quotes are keys, and so is the other kind of quote.
        {"1s:\"a 'B\" 2s:' x'", at(1000 * kMs, {0x1E61, 0x3920, 0x2827, 0x3042}) + at(2000 * kMs, {0x3920, 0x2D78})},
        // Any blanks between items; equal times keep their order.
        {"  1s:A\t 1s:1  1000ms:.  ", at(1000 * kMs, {0x1E41, 0x0231, 0x342E})},
        {"0:BS 10us:TAB 100us:UP", at(0, {0x0E08}) + at(10'000'000, {0x0F09}) + at(100'000'000, {0x4800})},
        {"1s:^C 2s:^c 3s:^BREAK 4s:^break",
         at(1000 * kMs, {0x2E03}) + at(2000 * kMs, {0x2E03}) +
             std::vector<ScheduledKey>{{3000 * kMs, 0, true}, {4000 * kMs, 0, true}}},
        {"1s:esc 1s:Enter 1s:f1 1s:F10 1s:F11 1s:f12 1s:pgdn 1s:Del 1s:home",
         at(1000 * kMs, {0x011B, 0x1C0D, 0x3B00, 0x4400, 0x8500, 0x8600, 0x5100, 0x5300, 0x4700})},
        // Characters that also mean something in a script.
        {"1s:: 1s:^ 1s:=", at(1000 * kMs, {0x273A, 0x075E, 0x0D3D})},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        // Starts with a leftover key that no case expects, so a parser that appended instead of
        // replacing would fail, even on the empty script.
        std::vector<ScheduledKey> keys{{1, 1, true}};
        std::string error;
        EXPECT_TRUE(options::parse_key_script(c.script, &keys, &error)) << c.script << ": " << error;
        EXPECT_EQ(keys, c.keys) << c.script;
    }
}

TEST(KeyScript, RefusesNamingTheItem) {
    struct Case {
        std::string script;
        std::string error;
    };
    // The message quotes only the offending item, which ends at a blank: "1s: ESC" is reported as
    // '1s:'. An open quote swallows blanks, so there the item runs to the end of the script. Times
    // are compared by value: 1999ms after 2s goes back by one millisecond.
    const Case cases[] = {
        {"1s:ESCC", "unknown key 'ESCC' in '1s:ESCC'"},
        {"1s:x 2s:xy 3s:z", "unknown key 'xy' in '2s:xy'"},
        {"1s:^1", "unknown key '^1' in '1s:^1'"},
        {"1s:F13", "unknown key 'F13' in '1s:F13'"},
        {"1s:\xc3\xa9", "unknown key '\xc3\xa9' in '1s:\xc3\xa9'"},
        {"ESC", "an item is TIME:KEY in 'ESC'"},
        {"ESC 1s:x", "an item is TIME:KEY in 'ESC'"},
        {"1s:", "missing key in '1s:'"},
        {"1s: ESC", "missing key in '1s:'"},
        {"soon:ESC", "bad time 'soon' in 'soon:ESC'"},
        {"-1s:ESC", "bad time '-1s' in '-1s:ESC'"},
        {":ESC", "bad time '' in ':ESC'"},
        {"2s:x 1s:y", "time goes back in '1s:y'"},
        {"2s:'ab' 1999ms:c", "time goes back in '1999ms:c'"},
        {"1s:'name.bin", "unterminated quote in '1s:'name.bin'"},
        {"1s:'a b 2s:ESC", "unterminated quote in '1s:'a b 2s:ESC'"},
        {"1s:'' 2s:x", "empty quoted text in '1s:'''"},
        {"1s:'ab'c 2s:x", "text after the closing quote in '1s:'ab'c'"},
        {"1s:'a\tb'", "a character no key types in '1s:'a\tb''"},
    };
    for (const Case& c : cases) {
        std::vector<ScheduledKey> keys;
        std::string error;
        EXPECT_FALSE(options::parse_key_script(c.script, &keys, &error)) << c.script;
        EXPECT_EQ(error, "linelab: --keys: " + c.error);
    }
}

TEST(KeyScript, EveryPrintableCharacterHasItsKey) {
    // The character in the low byte, a scan code of the main block in the
    // high byte, shared by exactly the plain and shifted character of a key.
    std::vector<int> characters_per_scan(0x40, 0);
    for (int c = 0x20; c <= 0x7E; ++c) {
        uint16_t code = console::pc_key_for_char(static_cast<char>(c));
        EXPECT_EQ(code & 0xFF, c) << "character " << c;
        int scan = code >> 8;
        // ASSERT rather than EXPECT, because scan indexes a vector of 0x40 entries on the next
        // line.
        ASSERT_TRUE(scan >= 0x02 && scan <= 0x39) << "character " << c;
        ++characters_per_scan[scan];
    }
    // Scan code 0x39 is the space bar, exempt because space has no shifted partner: the 95
    // characters make 47 pairs and one single.
    for (int scan = 0; scan < 0x40; ++scan)
        EXPECT_TRUE(characters_per_scan[scan] == 0 || characters_per_scan[scan] == 2 || scan == 0x39) << scan;

    struct Case {
        char c;
        uint16_t code;
    };
    // Control characters have keys too: '\x03' gives 0x2E03, the code ^C has in a script. A result
    // of 0 means no key types the character.
    const Case known[] = {{'a', 0x1E61}, {'A', 0x1E41}, {'1', 0x0231}, {'!', 0x0221}, {'.', 0x342E}, {'x', 0x2D78},
                          {'z', 0x2C7A}, {'?', 0x353F}, {'"', 0x2822}, {'~', 0x297E}, {'|', 0x2B7C}, {'_', 0x0C5F},
                          {'\x1b', 0x011B}, {'\r', 0x1C0D}, {'\b', 0x0E08}, {'\t', 0x0F09}, {'\x03', 0x2E03},
                          {'\x01', 0x1E01}, {'\x7f', 0}, {'\x80', 0}, {'\0', 0}};
    for (const Case& k : known) EXPECT_EQ(console::pc_key_for_char(k.c), k.code) << int(k.c);
}

TEST(KeyScript, NamesForTheTerminalKeyboard) {
    uint16_t code = 0;
    EXPECT_TRUE(console::pc_key_for_name("PgUp", &code));
    EXPECT_EQ(code, 0x4900);
    EXPECT_TRUE(console::pc_key_for_name("right", &code));
    EXPECT_EQ(code, 0x4D00);
    // A single character is not a name; pc_key_for_char handles those.
    EXPECT_FALSE(console::pc_key_for_name("x", &code));
    EXPECT_FALSE(console::pc_key_for_name("", &code));
}

}  // namespace
