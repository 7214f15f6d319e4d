// The frame every program shares: arguments, the usage screen, console
// output, the keyboard, the ways a program ends, and its registration.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "linekit/port.h"
#include "platform/platform.h"
#include "platform/quick_paths.h"

namespace linekit {

// ---- Texts ------------------------------------------------------------------

// A text of at most 255 characters; longer input is cut, as a DOS command
// line or a short string would cut it.
class ShortText {
public:
    static constexpr std::size_t capacity = 255;

    ShortText() { chars_[0] = '\0'; }
    ShortText(const char* text) { assign(text); }
    ShortText& operator=(const char* text) {
        assign(text);
        return *this;
    }

    void assign(const char* text) {
        length_ = 0;
        append(text);
    }
    void append(const char* text) {
        while (*text != '\0' && length_ < capacity) chars_[length_++] = *text++;
        chars_[length_] = '\0';
    }
    void append(char c) {
        if (length_ < capacity) chars_[length_++] = c;
        chars_[length_] = '\0';
    }
    std::size_t length() const { return length_; }
    const char* c_str() const { return chars_; }
    operator const char*() const { return chars_; }

private:
    char chars_[capacity + 1];  // read only up to the terminator, so nothing to clear
    std::size_t length_ = 0;
};

// ---- Arguments ----------------------------------------------------------------

inline int arg_count() { return platform::arg_count(); }

// Argument i (from 1); empty beyond the count.
inline ShortText arg_text(int index) { return ShortText(platform::arg_text(index)); }

// The one buffer a program copies the argument it inspects into.
inline ShortText ArgBuffer;

// Returns 0 when the whole text is a number, else the 1-based position of the
// first character not accepted (value then 0). Leading blanks, an optional
// sign, then decimal digits up to 2147483647 or "$" and up to 32 bits of hex
// (top bit set comes out negative).
inline uint16_t parse_number(const char* text, int32_t* value) {
    *value = 0;
    std::size_t pos = 0;
    while (text[pos] == ' ') ++pos;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') negative = text[pos++] == '-';

    uint32_t magnitude = 0;
    std::size_t first_digit;
    if (text[pos] == '$') {
        first_digit = ++pos;
        for (;; ++pos) {
            char c = text[pos];
            uint32_t digit;
            if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
            else break;
            if (magnitude > 0x0FFFFFFFu) return static_cast<uint16_t>(pos + 1);
            magnitude = magnitude << 4 | digit;
        }
    } else {
        first_digit = pos;
        for (; text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            uint32_t digit = static_cast<uint32_t>(text[pos] - '0');
            if (magnitude > (2147483647u - digit) / 10) return static_cast<uint16_t>(pos + 1);
            magnitude = magnitude * 10 + digit;
        }
    }
    if (pos == first_digit || text[pos] != '\0') return static_cast<uint16_t>(pos + 1);

    // In unsigned arithmetic: "-$80000000" negates the most negative value.
    *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return 0;
}

// ---- Number formatting (pure; the writers below use it) ---------------------------

constexpr int MAX_FIELD_WIDTH = 255;
constexpr int MAX_DECIMALS = 20;

inline char FormatBuffer[512];

// `length` characters of `text` right-aligned in `width` (already clamped).
inline const char* right_aligned(const char* text, int length, int width) {
    int pad = width > length ? width - length : 0;
    std::memset(FormatBuffer, ' ', static_cast<std::size_t>(pad));
    std::memcpy(FormatBuffer + pad, text, static_cast<std::size_t>(length));
    FormatBuffer[pad + length] = '\0';
    return FormatBuffer;
}

// Right-aligned in `width`, blanks on the left, never cut.
inline const char* format_number(int32_t value, int width) {
    if (width < 0) width = 0;
    if (width > MAX_FIELD_WIDTH) width = MAX_FIELD_WIDTH;
    char digits[12];
    char* first = digits + sizeof digits;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *--first = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--first = '-';
    return right_aligned(first, static_cast<int>(digits + sizeof digits - first), width);
}

namespace detail {

// The decimal expansion of a double, carried far enough past the last shown
// digit that a true half cannot be confused with a near one: the rounding is
// then done on the digits, not by printf's ties-to-even. Works for every
// finite value; format_real takes it where the exact integer path below
// cannot hold the number.
inline const char* format_real_by_expansion(double value, int width, int decimals) {
    // Two spare places in front: a carried digit and the sign.
    static char expansion[400];
    const int guard = 40;
    char* digits = expansion + 2;
    int n = std::snprintf(digits, sizeof expansion - 2, "%.*f", decimals + guard, std::fabs(value));
    int kept = n - guard;  // through the last shown digit
    bool round_up = digits[kept] >= '5';
    if (decimals == 0) --kept;  // the point goes too
    digits[kept] = '\0';
    if (round_up) {
        int i = kept - 1;
        for (; i >= 0; --i) {
            if (digits[i] == '.') continue;
            if (digits[i] != '9') {
                ++digits[i];
                break;
            }
            digits[i] = '0';
        }
        if (i < 0) *--digits = '1';
    }
    if (value < 0) *--digits = '-';
    return right_aligned(digits, static_cast<int>(std::strlen(digits)), width);
}

}  // namespace detail

// Fixed notation with `decimals` digits after the point (none and no point for
// 0), halves rounded away from zero, right-aligned in `width`, never cut.
//
// The double is m * 2^e exactly, so value * 10^decimals is the integer
// m * 10^decimals shifted by e, and the part shifted out says whether the
// rest is at least a half: exact, with no printf on the way. The shift is
// kept under 128 places, where a remainder below the half is below it by
// more than the expansion's 40 guard digits could blur, so both ways give
// the same digits; anything larger (or not finite) takes the expansion.
inline const char* format_real(double value, int width, int decimals) {
    if (width < 0) width = 0;
    if (width > MAX_FIELD_WIDTH) width = MAX_FIELD_WIDTH;
    if (decimals < 0) decimals = 0;
    if (decimals > MAX_DECIMALS) decimals = MAX_DECIMALS;
    if (!std::isfinite(value)) {
        std::snprintf(FormatBuffer, sizeof FormatBuffer, "%*f", width, value);
        return FormatBuffer;
    }
    using Wide = unsigned __int128;
    int exponent = 0;
    double fraction = std::frexp(std::fabs(value), &exponent);
    auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int shift = 53 - exponent;  // value = mantissa / 2^shift
    Wide scaled = mantissa;
    for (int i = 0; i < decimals; ++i) scaled *= 10;  // below 2^53 * 10^20 < 2^120
    Wide whole;
    if (shift >= 128) return detail::format_real_by_expansion(value, width, decimals);
    if (shift > 0) {
        Wide half = Wide{1} << (shift - 1);
        whole = (scaled >> shift) + ((scaled & ((half << 1) - 1)) >= half ? 1 : 0);
    } else {
        if (-shift >= 7) return detail::format_real_by_expansion(value, width, decimals);
        whole = scaled << -shift;
    }

    char text[48];  // up to 39 digits, the point and the sign
    char* first = text + sizeof text;
    int placed = 0;
    auto put_digit = [&](unsigned digit) {
        if (placed == decimals && decimals > 0) *--first = '.';
        *--first = static_cast<char>('0' + digit);
        ++placed;
    };
    for (; whole > UINT64_MAX; whole /= 10) put_digit(static_cast<unsigned>(whole % 10));
    auto rest = static_cast<uint64_t>(whole);  // the common case, in cheap division
    do {
        put_digit(static_cast<unsigned>(rest % 10));
        rest /= 10;
    } while (rest != 0 || placed <= decimals);
    if (value < 0) *--first = '-';
    return right_aligned(first, static_cast<int>(text + sizeof text - first), width);
}

// ---- The ways a program ends ----------------------------------------------------------

// Set once a forced end is under way, so that a break arriving meanwhile lets
// it finish.
inline bool EndingForced = false;

// Ends the program with `code` once the console output is out.
[[noreturn]] inline void end_program(int code) { platform::program_end(code); }

// A console or file operation failed with I/O error `code`: give the hardware
// back, report it in one line, end with that code.
[[noreturn]] inline void run_time_error(int code) {
    EndingForced = true;
    give_back_all();
    ShortText line("Blad wejscia-wyjscia nr ");
    line.append(format_number(code, 0));
    line.append("\r\n");
    // If the report cannot be written either, there is nobody left to tell.
    platform::console_write(line.c_str(), line.length());
    end_program(code);
}

// For the result of a console or file operation: 0, or an I/O error number.
inline void check_io(int result) {
    if (result != 0) run_time_error(result);
}

// INT 23h: DOS found Ctrl-C or Ctrl-Break at its break check.
inline void break_handler() {
    if (EndingForced) return;
    EndingForced = true;
    give_back_all();
    static const char message[] = "Przerwano (Ctrl-C / Ctrl-Break)\r\n";
    platform::console_write(message, sizeof message - 1);
    end_program(130);
}

// ---- Console output -------------------------------------------------------------------

inline void write_bytes(const char* bytes, std::size_t count) {
    check_io(platform::console_write(bytes, count));
}

inline void write_text(const char* text) { write_bytes(text, std::strlen(text)); }

inline void write_line(const char* text) {
    write_text(text);
    write_bytes("\r\n", 2);
}

inline void write_number(int32_t value, int width) { write_text(format_number(value, width)); }

inline void write_real(double value, int width, int decimals) {
    write_text(format_real(value, width, decimals));
}

// Brings the cursor back over a field of `count` columns for an in-place refresh.
inline void write_backspaces(int count) {
    static const char backspaces[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
    while (count > 0) {
        int chunk = count < 16 ? count : 16;
        write_bytes(backspaces, static_cast<std::size_t>(chunk));
        count -= chunk;
    }
}

// One line typed by the user (echoed, Enter not stored).
inline void read_line(ShortText& text) {
    char buffer[ShortText::capacity + 1];
    std::size_t length = 0;
    check_io(platform::console_read_line(buffer, sizeof buffer, &length));
    buffer[length < ShortText::capacity ? length : ShortText::capacity] = '\0';
    text = buffer;
}

// Writes each line with a line end and ends the program with 0.
[[noreturn]] inline void show_usage(std::initializer_list<const char*> lines) {
    for (const char* line : lines) write_line(line);
    end_program(0);
}

// ---- Readings ------------------------------------------------------------------------

// What a value shown after its caption measures, and its unit.
struct Quantity {
    const char* name;
    const char* unit;
};

// Tells the platform that `shown`, a field just put on the screen, is a
// reading of `quantity`. Fields are right-aligned: the blanks before the
// value are no part of it.
inline void tell_reading(const Quantity& quantity, const char* shown) {
    while (*shown == ' ') ++shown;
    platform::reading(PortBase, quantity.name, shown, quantity.unit);
}

// write_number for a reading.
inline void write_reading(const Quantity& quantity, int32_t value, int width) {
    const ShortText shown(format_number(value, width));
    write_bytes(shown.c_str(), shown.length());
    tell_reading(quantity, shown);
}

// The reading `shown` and what follows it on the screen (the backspaces of
// an in-place refresh, a spinner) in one console write.
inline void write_reading(const Quantity& quantity, const char* shown, const char* tail) {
    const ShortText value(shown);
    ShortText field(value);
    field.append(tail);
    write_bytes(field.c_str(), field.length());
    tell_reading(quantity, value);
}

// ---- Keyboard ----------------------------------------------------------------------------

constexpr uint8_t KEY_ESC = 27;

// Never waits: the character code of a waiting key, which is consumed, or 0
// when none waits (and for keys without a character code).
inline uint8_t poll_key() {
    if (!platform::bios_key_waiting()) return 0;
    return static_cast<uint8_t>(platform::bios_read_key() & 0xFF);
}

// Waits until (MSR & mask) == level, a key poll and an MSR read a pass: ESC
// ends the wait (true), any other key is taken and dropped. The passes that
// would find no key and the line as it stands are made in one step.
inline bool wait_for_msr_level(uint8_t mask, uint8_t level) {
    for (;;) {
        if (poll_key() == KEY_ESC) return true;
        if ((read_msr() & mask) == level) return false;
        platform::skip_unchanging_port_passes(PortBase + MSR, mask, level, 1);
    }
}

// Leaves the key in the buffer; DOS runs its break check here.
inline bool key_waiting() { return platform::dos_input_status(); }

// Waits for a key, no echo; an extended key gives 0, then its scan code.
inline uint8_t wait_key() { return platform::dos_read_char(); }

// ---- Program entry and registration ----------------------------------------------------

inline void run_program(void (*main_routine)()) {
    GiveBackDepth = 0;
    EndingForced = false;
    // DOS puts INT 23h back itself when the program ends.
    platform::set_vector(BREAK_VECTOR, break_handler);
    main_routine();
    end_program(0);
}

struct ProgramRegistration {
    ProgramRegistration(const char* name, const char* summary, platform::ProgramEntry entry) {
        platform::register_program(name, summary, entry);
    }
};

}  // namespace linekit

// Registers a program under its upper-case NAME, its main routine wrapped in
// the kit's entry.
#define LINEKIT_PROGRAM(NAME, SUMMARY, MAIN_ROUTINE)                                          \
    namespace {                                                                               \
    void linekit_entry_##NAME() { ::linekit::run_program(MAIN_ROUTINE); }                     \
    const ::linekit::ProgramRegistration linekit_registration_##NAME(#NAME, SUMMARY,          \
                                                                     linekit_entry_##NAME);   \
    }
