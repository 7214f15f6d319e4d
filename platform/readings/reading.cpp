/*
 * Converts machine time to decimal seconds and back with integers alone, so no picosecond is lost
 * to a double's rounding, and formats the current UTC time. The two conversions are inverses: what
 * seconds_text() writes, parse_seconds() accepts.
 */
#include "platform/readings/reading.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace readings {

using machine::kPicosPerSecond;
using machine::Time;

std::string seconds_text(Time t) {
    std::string text = std::to_string(t / kPicosPerSecond);
    Time part = t % kPicosPerSecond;
    if (part == 0) return text;
    char places[16];
    // Twelve places keep the leading zeros of the fraction: 1.5 s gives ".500000000000", then
    // "1.5". The part is not zero here, so the stripping stops at a digit before it reaches the
    // point.
    std::snprintf(places, sizeof places, ".%012llu", static_cast<unsigned long long>(part));
    text += places;
    while (text.back() == '0') text.pop_back();
    return text;
}

bool parse_seconds(std::string_view text, Time* t) {
    Time whole = 0, part = 0, scale = kPicosPerSecond;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Checked before the multiplication: even with a 9 as the next digit, `whole` stays within
        // kNever / kPicosPerSecond.
        if (whole > (machine::kNever / kPicosPerSecond - 9) / 10) return false;
        whole = whole * 10 + static_cast<Time>(text[i] - '0');
    }
    if (i == 0) return false;
    if (i < text.size()) {
        if (text[i] != '.' || i + 1 == text.size() || text.size() - i - 1 > 12) return false;
        for (++i; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            // Each place is worth a tenth of the one before: in "1.25" the 2 adds 200000000000 and
            // the 5 adds 50000000000.
            scale /= 10;
            part += static_cast<Time>(text[i] - '0') * scale;
        }
    }
    *t = whole * kPicosPerSecond + part;
    return true;
}

std::string wall_clock_now() {
    using namespace std::chrono;
    // Seconds and milliseconds both come from this one instant; two readings of the clock could
    // straddle a second.
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace readings
