/*
 * Turns a script of timed keys into a list of key codes in time order. parse_key_script walks the
 * text once, item by item: it reads the time up to the first colon, then either expands quoted
 * text into one entry per character or passes a bare word to key_for_word. Entries gather in a
 * local list that replaces the caller's only when the whole script has parsed, so a failure leaves
 * *keys as it was.
 */
#include "platform/options/key_script.h"

#include "platform/console/key_names.h"
#include "platform/options/duration.h"

namespace options {

using console::pc_key_for_char;
using console::pc_key_for_name;
using console::same_key_name;

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_printable(char c) { return c >= 0x20 && c <= 0x7E; }

// A KEY that is not quoted text.
bool key_for_word(std::string_view word, ScheduledKey* key) {
    key->ctrl_break = false;
    // Tested before the caret forms, so a lone "^" is the character itself.
    if (word.size() == 1 && is_printable(word[0])) {
        key->code = pc_key_for_char(word[0]);
        return true;
    }
    if (word.size() >= 2 && word[0] == '^') {
        std::string_view rest = word.substr(1);
        // Ctrl-Break has no key code here: the flag carries it and the code stays 0.
        if (same_key_name(rest, "BREAK")) {
            key->code = 0;
            key->ctrl_break = true;
            return true;
        }
        // Control letters map to characters 1 to 26 in either case: ^C and ^c both give 'C' - 'A'
        // + 1 = 3.
        char letter = upper(rest[0]);
        if (rest.size() == 1 && letter >= 'A' && letter <= 'Z') {
            key->code = pc_key_for_char(static_cast<char>(letter - 'A' + 1));
            return true;
        }
        return false;
    }
    return pc_key_for_name(word, &key->code);
}

}  // namespace

bool parse_key_script(const std::string& text, std::vector<ScheduledKey>* keys, std::string* error) {
    std::vector<ScheduledKey> parsed;
    std::size_t i = 0;
    std::size_t item_start = 0;
    // Quotes the item from its start up to item_end, so each caller passes how far the bad item
    // reaches.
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

        // Stops at a blank as well, so an item without a colon cannot borrow the colon of the next
        // one.
        std::size_t colon = i;
        while (colon < text.size() && text[colon] != ':' && !is_blank(text[colon])) ++colon;
        if (colon == text.size() || text[colon] != ':') return fail("an item is TIME:KEY", colon);
        Time at;
        if (!parse_duration(std::string_view(text).substr(i, colon - i), &at))
            return fail("bad time '" + text.substr(i, colon - i) + "'", word_end(colon));
        // Equal times are allowed; the entries then keep the order in which they were typed.
        if (!parsed.empty() && at < parsed.back().at)
            return fail("time goes back", word_end(colon));

        i = colon + 1;
        if (i == text.size() || is_blank(text[i])) return fail("missing key", i);
        char quote = text[i];
        // A quote here always opens quoted text. To type a quote character, enclose it in the
        // other kind, as in "'".
        if (quote == '\'' || quote == '"') {
            // The search runs across blanks, so quoted text may contain spaces and colons.
            std::size_t close = text.find(quote, i + 1);
            if (close == std::string::npos) return fail("unterminated quote", text.size());
            std::size_t end = close + 1;
            if (end < text.size() && !is_blank(text[end])) return fail("text after the closing quote", word_end(end));
            if (close == i + 1) return fail("empty quoted text", end);
            for (std::size_t k = i + 1; k < close; ++k) {
                if (!is_printable(text[k])) return fail("a character no key types", end);
                parsed.push_back({at, pc_key_for_char(text[k]), false});
            }
            i = end;
        } else {
            std::size_t end = word_end(i);
            ScheduledKey key{at, 0, false};
            if (!key_for_word(std::string_view(text).substr(i, end - i), &key))
                return fail("unknown key '" + text.substr(i, end - i) + "'", end);
            parsed.push_back(key);
            i = end;
        }
    }
    *keys = std::move(parsed);
    return true;
}

}  // namespace options
