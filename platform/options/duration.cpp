/*
 * Turns typed text into exact integers: a decimal becomes digits and a scale, and a duration
 * becomes whole picoseconds. parse_duration takes the unit off, hands the rest to parse_decimal
 * and multiplies by the powers of ten still owed. The parsers write their result only when they
 * return true, so a caller's value survives bad input.
 */
#include "platform/options/duration.h"

namespace options {

bool parse_decimal(std::string_view text, Decimal* out) {
    uint64_t digits = 0;
    unsigned scale = 0;
    unsigned fraction_digits = 0;
    bool any_digit = false;
    bool in_fraction = false;
    // Zeros at the end of the fraction are counted but not taken in until a
    // non-zero digit follows them, so "1.000000000000000000000" still fits.
    unsigned pending_zeros = 0;
    for (char c : text) {
        if (c == '.') {
            if (in_fraction) return false;
            in_fraction = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any_digit = true;
        if (in_fraction) {
            ++fraction_digits;
            if (c == '0') {
                ++pending_zeros;
                continue;
            }
        }
        // Takes in the held-back zeros first, then the digit itself: in "1.05" the 5 arrives with
        // one zero pending, so digits goes 1, 10, 105 and scale becomes 2.
        for (unsigned i = 0; i <= pending_zeros; ++i) {
            uint64_t add = i == pending_zeros ? static_cast<uint64_t>(c - '0') : 0;
            if (digits > (UINT64_MAX - add) / 10) return false;
            digits = digits * 10 + add;
        }
        if (in_fraction) scale = fraction_digits;
        pending_zeros = 0;
    }
    if (!any_digit || (in_fraction && fraction_digits == 0)) return false;
    out->digits = digits;
    out->scale = scale;
    return true;
}

bool parse_duration(std::string_view text, Time* out) {
    struct Unit {
        std::string_view suffix;
        unsigned picos_exponent;
    };
    // "s" last: it ends the other three too.
    static constexpr Unit kUnits[] = {{"ms", 9}, {"us", 6}, {"ns", 3}, {"s", 12}};
    unsigned exponent = 12;
    for (const Unit& unit : kUnits) {
        // Something must remain before the suffix, so a bare "s" keeps its letter and
        // parse_decimal refuses it.
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            exponent = unit.picos_exponent;
            break;
        }
    }
    Decimal value;
    // A scale above the exponent would need part of a picosecond: "0.1234ns" has scale 4 against
    // 3.
    if (!parse_decimal(text, &value) || value.scale > exponent) return false;
    uint64_t picos = value.digits;
    // "1.5ms" is {15, 1} with exponent 9, so eight multiplications give 1500000000.
    for (unsigned i = value.scale; i < exponent; ++i) {
        if (picos > UINT64_MAX / 10) return false;
        picos *= 10;
    }
    if (picos >= machine::kNever) return false;
    *out = picos;
    return true;
}

// Empty text gives one empty part, and a separator at the end gives an empty last part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool parse_time_of_day(std::string_view text, uint32_t* seconds) {
    // The length is checked first so that the fixed indexes below stay inside the text.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    for (int i : {0, 1, 3, 4, 6, 7})
        if (text[i] < '0' || text[i] > '9') return false;
    auto field = [&](int at) { return static_cast<uint32_t>((text[at] - '0') * 10 + (text[at + 1] - '0')); };
    uint32_t h = field(0), m = field(3), s = field(6);
    if (h > 23 || m > 59 || s > 59) return false;
    *seconds = h * 3600 + m * 60 + s;
    return true;
}

}  // namespace options
