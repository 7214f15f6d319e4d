/*
 * Turns a script of blank-separated TIME:KEY items into a list of key codes whose times never go
 * back. parse_key_script cuts out each item, then sends quoted text through pc_key_for_char one
 * character at a time and any other word through key_for_word. That one tries a single character,
 * then a ^ form, then a key name. The first bad item ends the parse with an error that quotes it.
 */
#include "platform/sim/key_script.h"

#include "platform/sim/duration.h"

namespace sim {

namespace {

// Both characters of a key share its scan code: 'a' and 'A' are both 0x1E and differ only in the
// low byte of the final code.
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

// The code has the scan code in its high byte and the character in its low byte, which is 0 for
// keys that type none: ENTER is 0x1C0D, F1 is 0x3B00.
struct NamedKey {
    std::string_view name;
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

// Handles ASCII letters only, so the locale has no say in which names match.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_printable(char c) { return c >= 0x20 && c <= 0x7E; }

// 0 means that no key types the character; no entry in the table uses it as a scan code.
uint8_t scan_of(char c) {
    for (const KeyCap& cap : kKeyCaps)
        if (cap.plain == c || cap.shifted == c) return cap.scan;
    return 0;
}

// A KEY that is not quoted text.
bool key_for_word(std::string_view word, ScriptedKey* key) {
    key->ctrl_break = false;
    // Comes before the ^ forms, so a lone "^" is the caret itself, 0x075E.
    if (word.size() == 1 && is_printable(word[0])) {
        key->code = pc_key_for_char(word[0]);
        return true;
    }
    if (word.size() >= 2 && word[0] == '^') {
        std::string_view rest = word.substr(1);
        if (same_name(rest, "BREAK")) {
            key->code = 0;
            key->ctrl_break = true;
            return true;
        }
        char letter = upper(rest[0]);
        if (rest.size() == 1 && letter >= 'A' && letter <= 'Z') {
            // Letters count from 1, in either case: "^c" gives character 3 and the code 0x2E03.
            key->code = pc_key_for_char(static_cast<char>(letter - 'A' + 1));
            return true;
        }
        return false;
    }
    return pc_key_for_name(word, &key->code);
}

}  // namespace

// Puts the scan code above the character, so 'A' gives 0x1E41. The result is 0 when no key types
// c.
uint16_t pc_key_for_char(char c) {
    auto code = [](uint8_t scan, char character) {
        return static_cast<uint16_t>(scan << 8 | static_cast<uint8_t>(character));
    };
    switch (c) {
        // These four have keys of their own, which win over the Ctrl combination: "^H" gives the
        // BS key's 0x0E08, not the scan code of H.
        case 0x08: return 0x0E08;
        case 0x09: return 0x0F09;
        case 0x0D: return 0x1C0D;
        case 0x1B: return 0x011B;
    }
    if (c >= 0x01 && c <= 0x1A) return code(scan_of(static_cast<char>('a' + c - 1)), c);
    uint8_t scan = scan_of(c);
    return scan ? code(scan, c) : 0;
}

bool pc_key_for_name(std::string_view name, uint16_t* code) {
    for (const NamedKey& key : kNamedKeys) {
        if (same_name(name, key.name)) {
            *code = key.code;
            return true;
        }
    }
    return false;
}

bool parse_key_script(const std::string& text, std::vector<ScriptedKey>* keys, std::string* error) {
    // Keys are gathered here first, so *keys stays as it was when a later item fails.
    std::vector<ScriptedKey> parsed;
    std::size_t i = 0;
    std::size_t item_start = 0;
    auto fail = [&](const std::string& what, std::size_t item_end) {
        *error = "linelab: --keys: " + what + " in '" + text.substr(item_start, item_end - item_start) + "'";
        return false;
    };
    auto word_end = [&](std::size_t from) {
        while (from < text.size() && !is_blank(text[from])) ++from;
        return from;
    };

    while (true) {
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i == text.size()) break;
        item_start = i;

        // The first colon ends the time, so a second one can be the key itself, as in "TIME::".
        std::size_t colon = i;
        while (colon < text.size() && text[colon] != ':' && !is_blank(text[colon])) ++colon;
        if (colon == text.size() || text[colon] != ':') return fail("an item is TIME:KEY", colon);
        Time at;
        if (!parse_duration(std::string_view(text).substr(i, colon - i), &at))
            return fail("bad time '" + text.substr(i, colon - i) + "'", word_end(colon));
        // Equal times are allowed, and keys that share one keep their order in the script.
        if (!parsed.empty() && at < parsed.back().at)
            return fail("time goes back", word_end(colon));

        i = colon + 1;
        if (i == text.size() || is_blank(text[i])) return fail("missing key", i);
        char quote = text[i];
        // A quote here always opens quoted text, so an apostrophe has to be typed inside double
        // quotes, and the other way round.
        if (quote == '\'' || quote == '"') {
            // The text runs to the next quote of the same kind, blanks included; there is no
            // escape for that quote.
            std::size_t close = text.find(quote, i + 1);
            if (close == std::string::npos) return fail("unterminated quote", text.size());
            std::size_t end = close + 1;
            if (end < text.size() && !is_blank(text[end])) return fail("text after the closing quote", word_end(end));
            if (close == i + 1) return fail("empty quoted text", end);
            for (std::size_t k = i + 1; k < close; ++k) {
                // The table covers every printable ASCII character, so whatever passes this check
                // gets a code other than 0.
                if (!is_printable(text[k])) return fail("a character no key types", end);
                // All characters of one quoted text carry the item's single time.
                parsed.push_back({at, pc_key_for_char(text[k]), false});
            }
            i = end;
        } else {
            std::size_t end = word_end(i);
            ScriptedKey key{at, 0, false};
            if (!key_for_word(std::string_view(text).substr(i, end - i), &key))
                return fail("unknown key '" + text.substr(i, end - i) + "'", end);
            parsed.push_back(key);
            i = end;
        }
    }
    *keys = std::move(parsed);
    return true;
}

}  // namespace sim
