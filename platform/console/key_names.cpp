/*
 * Turns typed characters and key names into 16-bit PC key codes, with the scan code in the high
 * byte and the character in the low byte. Single-byte characters go through a US keyboard table,
 * multi-byte UTF-8 ones through iconv to code page 852, and names such as "F1" through a table of
 * fixed codes. A character or name with no code is reported by a zero or false result, and a
 * separate notice tells the user about refused characters once per run.
 */
#include "platform/console/key_names.h"

#include <iconv.h>

#include "platform/console/notes.h"

#include <cstdio>
#include <string>

namespace console {

namespace {

struct KeyCap {
    char plain;
    char shifted;
    uint8_t scan;
};

// Every key of a US PC keyboard that types a printable character.
constexpr KeyCap kKeyCaps[] = {
    {'`', '~', 0x29},  {'1', '!', 0x02}, {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05},
    {'5', '%', 0x06},  {'6', '^', 0x07}, {'7', '&', 0x08}, {'8', '*', 0x09}, {'9', '(', 0x0A},
    {'0', ')', 0x0B},  {'-', '_', 0x0C}, {'=', '+', 0x0D},
    {'q', 'Q', 0x10},  {'w', 'W', 0x11}, {'e', 'E', 0x12}, {'r', 'R', 0x13}, {'t', 'T', 0x14},
    {'y', 'Y', 0x15},  {'u', 'U', 0x16}, {'i', 'I', 0x17}, {'o', 'O', 0x18}, {'p', 'P', 0x19},
    {'[', '{', 0x1A},  {']', '}', 0x1B},
    {'a', 'A', 0x1E},  {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22},
    {'h', 'H', 0x23},  {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27},
    {'\'', '"', 0x28},
    {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E}, {'v', 'V', 0x2F},
    {'b', 'B', 0x30},  {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33}, {'.', '>', 0x34},
    {'/', '?', 0x35},
    {' ', ' ', 0x39},
};

struct NamedKey {
    std::string_view name;
    // ENTER is 0x1C0D, scan 0x1C and character 0x0D; keys that type nothing have a zero low byte,
    // as F1 does with 0x3B00.
    uint16_t code;
};

constexpr NamedKey kNamedKeys[] = {
    {"ESC", 0x011B},  {"ENTER", 0x1C0D}, {"SPACE", 0x3920}, {"BS", 0x0E08},   {"TAB", 0x0F09},
    {"F1", 0x3B00},   {"F2", 0x3C00},    {"F3", 0x3D00},    {"F4", 0x3E00},   {"F5", 0x3F00},
    {"F6", 0x4000},   {"F7", 0x4100},    {"F8", 0x4200},    {"F9", 0x4300},   {"F10", 0x4400},
    {"F11", 0x8500},  {"F12", 0x8600},   {"UP", 0x4800},    {"DOWN", 0x5000}, {"LEFT", 0x4B00},
    {"RIGHT", 0x4D00}, {"HOME", 0x4700}, {"END", 0x4F00},   {"PGUP", 0x4900}, {"PGDN", 0x5100},
    {"INS", 0x5200},  {"DEL", 0x5300},
};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

uint8_t scan_of(char c) {
    for (const KeyCap& cap : kKeyCaps)
        if (cap.plain == c || cap.shifted == c) return cap.scan;
    // No entry has scan code 0, so 0 can mean that no key types the character.
    return 0;
}

}  // namespace

bool same_key_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

uint16_t pc_key_for_char(char c) {
    auto code = [](uint8_t scan, char character) {
        return static_cast<uint16_t>(scan << 8 | static_cast<uint8_t>(character));
    };
    // These four must come before the control range below, which would otherwise read 0x08 as
    // Ctrl-H and give it the scan code of H.
    switch (c) {
        case 0x08: return 0x0E08;
        case 0x09: return 0x0F09;
        case 0x0D: return 0x1C0D;
        case 0x1B: return 0x011B;
    }
    // A control character takes the scan code of its letter and keeps its own value: 0x03 maps to
    // 'c', scan 0x2E, giving 0x2E03.
    if (c >= 0x01 && c <= 0x1A) return code(scan_of(static_cast<char>('a' + c - 1)), c);
    uint8_t scan = scan_of(c);
    return scan ? code(scan, c) : 0;
}

// Gives the sequence length from its lead byte, or 0 for ASCII, continuation bytes and bytes that
// never start valid UTF-8, such as 0xC0 and 0xC1.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool pc_key_for_utf8(std::string_view character, uint16_t* code) {
    // glibc's converter; a build without its modules (static) has none.
    static iconv_t to_cp852 = iconv_open("CP852", "UTF-8");
    if (to_cp852 == reinterpret_cast<iconv_t>(-1) || character.empty()) return false;
    // The converter is kept between calls, so its state is reset before each one.
    iconv(to_cp852, nullptr, nullptr, nullptr, nullptr);
    std::string in(character);
    char* from = in.data();
    std::size_t from_left = in.size();
    char out[4];
    char* to = out;
    std::size_t to_left = sizeof out;
    if (iconv(to_cp852, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1)) return false;
    // Accepts exactly one output byte from the upper half of the code page. The resulting code has
    // scan code 0, so é, 0x82 in CP852, becomes 0x0082.
    if (from_left != 0 || to != out + 1 || static_cast<unsigned char>(out[0]) < 0x80) return false;
    *code = static_cast<uint8_t>(out[0]);
    return true;
}

void note_refused_character(std::string_view character) {
    static bool told = false;
    if (told) return;
    told = true;
    // A C1 control character is named, never written out to the terminal.
    std::string shown(character);
    // U+0080 to U+009F are encoded as 0xC2 and a second byte equal to the code point, so that byte
    // can be printed directly.
    if (shown.size() == 2 && static_cast<unsigned char>(shown[0]) == 0xC2 && static_cast<unsigned char>(shown[1]) < 0xA0) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned char>(shown[1]));
        shown = name;
    }
    note("linelab: " + shown + " is not typed: the PC's code page, 852, has no code for it (said once; others "
         "like it are refused too)");
}

// Ignores ASCII case, and leaves *code untouched when no name matches.
bool pc_key_for_name(std::string_view name, uint16_t* code) {
    for (const NamedKey& key : kNamedKeys) {
        if (same_key_name(name, key.name)) {
            *code = key.code;
            return true;
        }
    }
    return false;
}

}  // namespace console
