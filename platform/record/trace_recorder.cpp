/*
 * Writes one text line per port access: the time, R or W, then port and value in hexadecimal.
 * access does nothing while no file is open, and finish commits the file.
 */
#include "platform/record/trace_recorder.h"

namespace record {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

bool TraceRecorder::open(const std::string& path, std::string* error) {
    return out_.open(path, error);
}

// Millions of lines in a long run: formatted by hand.
void TraceRecorder::access(Time t, bool write, uint16_t port, uint8_t value) {
    if (!out_.is_open()) return;
    // The longest line fits: 20 digits of a uint64_t, the letter with its two blanks, 4 port
    // digits, a blank, 2 value digits and the line end make 31.
    char line[40];
    char digits[20];
    uint64_t ns = t / 1000;
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + ns % 10);
        ns /= 10;
    } while (ns != 0);
    size_t n = 0;
    while (count > 0) line[n++] = digits[--count];
    line[n++] = ' ';
    line[n++] = write ? 'W' : 'R';
    line[n++] = ' ';
    // Port 0x3F8 is written as 3F8, port 0x1234 with all four digits.
    if (port > 0xFFF) line[n++] = kHexDigits[port >> 12];
    line[n++] = kHexDigits[(port >> 8) & 0xF];
    line[n++] = kHexDigits[(port >> 4) & 0xF];
    line[n++] = kHexDigits[port & 0xF];
    line[n++] = ' ';
    line[n++] = kHexDigits[value >> 4];
    line[n++] = kHexDigits[value & 0xF];
    line[n++] = '\n';
    out_.write(line, n);
}

bool TraceRecorder::finish(std::string* error) { return out_.commit(error); }

}  // namespace record
