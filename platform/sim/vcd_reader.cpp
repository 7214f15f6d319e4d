/*
 * Reads a VCD file into level histories and measures them. VcdReader::read loads the file and
 * hands it to parse, where a Parser makes one pass: the definitions map each scoped name to an
 * identifier code, then the value changes fill the history of each code. All times are turned into
 * picoseconds on the way in. A one-bit signal is kept as its initial level and the sorted moments
 * at which it flips, so the level at any time follows from whether the number of flips up to it is
 * odd or even. The lookups and measurements rest on that order and alternation.
 */
#include "platform/sim/vcd_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace sim {

using machine::kNever;
using machine::kPicosPerSecond;

namespace {

// The value history of one identifier code; several $var lines may share it.
struct Code {
    bool tracked = false;  // a 1-bit signal; other widths are read past
    bool real = false;
    // Every value is kept with its time, repeats included, unlike the flips of a one-bit signal.
    std::vector<std::pair<Time, double>> values;  // a real's
    // The level after the last value read; needed only while parsing, to tell a flip from a
    // repeated value.
    bool level = false;
    bool initial = false;
    // Strictly rising times, each one a real flip; apply() keeps it so.
    std::vector<Time> changes;
};

// Good for one run over one text. It holds a view of the text and a reference to the source name,
// so both must outlive it.
class Parser {
public:
    Parser(std::string_view text, const std::string& source, std::string* error)
        : text_(text), source_(source), error_(error) {
        // -1 marks a character that no $var has used as its identifier.
        single_codes_.fill(-1);
    }

    // The results are filled only after both passes succeed. Names that share a code each get
    // their own copy of its history, and vectors wider than one bit are left out. The end is the
    // last timestamp, even when nothing changed there.
    bool run(std::vector<VcdSignal>* signals, std::vector<VcdReal>* reals, Time* end) {
        if (!read_definitions() || !read_changes()) return false;
        signals->clear();
        reals->clear();
        for (const auto& [name, code] : vars_) {
            if (codes_[code].real) reals->push_back(VcdReal{name, codes_[code].values});
            if (!codes_[code].tracked) continue;
            signals->push_back(VcdSignal{name, codes_[code].initial, codes_[code].changes});
        }
        *end = now_;
        return true;
    }

private:
    bool read_definitions() {
        std::string_view token;
        bool any_section = false;
        while (next_token(&token)) {
            // sigrok-cli 0.7 writes a "META samplerate: ..." line ahead of the header.
            if (!any_section && token.front() != '$') continue;
            any_section = true;
            // Also consumes the closing $end, so read_changes() starts at the first token after
            // the header.
            if (token == "$enddefinitions") return skip_to_end();
            if (token == "$timescale") {
                if (!read_timescale()) return false;
            } else if (token == "$scope") {
                std::vector<std::string_view> words;
                if (!read_to_end(&words)) return false;
                // The words are the kind and the name: "$scope module top $end" adds "top".
                if (words.size() < 2) return fail("a $scope without a name");
                scopes_.emplace_back(words[1]);
            } else if (token == "$upscope") {
                if (!skip_to_end()) return false;
                // An $upscope too many is ignored.
                if (!scopes_.empty()) scopes_.pop_back();
            } else if (token == "$var") {
                if (!read_var()) return false;
            } else if (token.front() == '$') {
                if (!skip_to_end()) return false;  // $date, $version, $comment and others
            } else {
                return fail("unexpected '" + std::string(token) + "' among the definitions");
            }
        }
        return fail("no $enddefinitions");
    }

    bool read_changes() {
        std::string_view token;
        while (next_token(&token)) {
            char first = token.front();
            if (first == '#') {
                if (!read_timestamp(token.substr(1))) return false;
            } else if (first == '$') {
                // The text of a comment is skipped as a whole, since a word in it such as "1!"
                // would otherwise be read as a value.
                if (token == "$comment" && !skip_to_end()) return false;
                // $dumpvars, $dumpall, $dumpon, $dumpoff and their $end only frame values
            } else if (is_one_of(first, "01xXzZ")) {
                if (token.size() < 2) return fail("a value without an identifier: '" + std::string(token) + "'");
                // Only '1' is high; x and z count as low.
                if (!apply(token.substr(1), first == '1')) return false;
            } else if (first == 'b' || first == 'B') {
                std::string_view bits = token.substr(1);
                std::string_view id;
                if (bits.empty() || !next_token(&id)) return fail("an incomplete vector value");
                // The last character is the lowest bit, which is the whole value of a one-bit
                // signal: "b0001" is high and "b10" is low. Wider signals are not tracked, so
                // apply() drops their value.
                char last = bits.back();
                if (!is_one_of(last, "01xXzZuUwWlLhH-"))
                    return fail("a bad vector value '" + std::string(token) + "'");
                if (!apply(id, last == '1' || last == 'h' || last == 'H')) return false;
            } else if (first == 'r' || first == 'R' || first == 's' || first == 'S') {
                std::string_view id;
                if (!next_token(&id)) return fail("an incomplete value");
                // The identifier must be known even when the value is then dropped, as strings
                // are, and reals for a code not declared real.
                int index = find_code(id);
                if (index < 0) return fail("unknown identifier '" + std::string(id) + "'");
                if (codes_[index].real && (first == 'r' || first == 'R')) {
                    // strtod needs a terminated string, which a view into the text is not.
                    std::string number(token.substr(1));
                    codes_[index].values.push_back({now_, std::strtod(number.c_str(), nullptr)});
                }
            } else {
                return fail("unexpected '" + std::string(token) + "'");
            }
        }
        return true;
    }

    bool read_timescale() {
        std::vector<std::string_view> words;
        if (!read_to_end(&words)) return false;
        std::string text;   // "1 ns" and "1ns" are both written
        std::string shown;
        // The words are joined without blanks for parsing and with them for the error message.
        for (std::string_view w : words) {
            text += w;
            shown += (shown.empty() ? "" : " ") + std::string(w);
        }
        size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        std::string number = text.substr(0, digits);
        std::string unit = text.substr(digits);
        static const struct {
            const char* name;
            Time num;
            Time den;
        } units[] = {{"s", 1'000'000'000'000, 1}, {"ms", 1'000'000'000, 1}, {"us", 1'000'000, 1},
                     {"ns", 1'000, 1},            {"ps", 1, 1},               {"fs", 1, 1000}};
        // Only 1, 10 and 100 are accepted; 0 marks any other number and makes the search below
        // fail. "10 us" gives 10 * 1,000,000 = 10,000,000 ps per unit.
        Time multiplier = number == "1" ? 1 : number == "10" ? 10 : number == "100" ? 100 : 0;
        for (const auto& u : units) {
            if (multiplier != 0 && unit == u.name) {
                scale_num_ = multiplier * u.num;
                scale_den_ = u.den;
                // Femtoseconds stay a fraction, 100 fs being 100/1000, because a whole number of
                // picoseconds per unit would be 0.
                if (scale_num_ % scale_den_ == 0) {
                    scale_num_ /= scale_den_;
                    scale_den_ = 1;
                }
                return true;
            }
        }
        return fail("a bad timescale '" + shown + "'");
    }

    bool read_var() {
        std::vector<std::string_view> words;
        if (!read_to_end(&words)) return false;
        // The words are type, width, identifier and name, the name perhaps in several pieces.
        // Within scope top, "$var wire 1 ! clk $end" gives "top.clk".
        if (words.size() < 4) return fail("an incomplete $var");
        uint64_t width = 0;
        if (!parse_decimal(words[1], &width)) return fail("a bad $var width '" + std::string(words[1]) + "'");
        std::string name;
        for (const std::string& scope : scopes_) name += scope + ".";
        for (size_t i = 3; i < words.size(); ++i) name += words[i];  // "data [0]" reads "data[0]"
        int code = find_code(words[2]);
        // A later $var with a known identifier only adds a name; the type and width of the first
        // one decide how the code is read.
        if (code < 0) {
            code = static_cast<int>(codes_.size());
            codes_.push_back(Code{});
            codes_.back().tracked = width == 1 && words[0] != "real";
            codes_.back().real = words[0] == "real";
            // One-character identifiers get a table indexed by the character, which spares
            // building and hashing a string for each of their value changes.
            if (words[2].size() == 1)
                single_codes_[static_cast<unsigned char>(words[2][0])] = code;
            else
                long_codes_.emplace(std::string(words[2]), code);
        }
        vars_.emplace_back(std::move(name), code);
        return true;
    }

    bool read_timestamp(std::string_view digits) {
        uint64_t value = 0;
        if (!parse_decimal(digits, &value)) return fail("a bad timestamp '#" + std::string(digits) + "'");
        // Nineteen digits times a scale of up to 10^14 do not fit in 64 bits. Multiplying before
        // dividing keeps the precision: at 1 fs, #1500 becomes 1500 / 1000 = 1 ps, the rest cut
        // off.
        unsigned __int128 picos = static_cast<unsigned __int128>(value) * scale_num_ / scale_den_;
        if (picos >= kNever) return fail("timestamp '#" + std::string(digits) + "' out of range");
        Time t = static_cast<Time>(picos);
        // An equal time is accepted, as when a fine timescale rounds two timestamps to the same
        // picosecond.
        if (seen_time_ && t < now_) return fail("time goes backwards at '#" + std::string(digits) + "'");
        // Values at the first timestamp (the $dumpvars block) are the initial levels.
        if (seen_time_ && t > now_) initial_values_ = false;
        seen_time_ = true;
        now_ = t;
        return true;
    }

    bool apply(std::string_view id, bool level) {
        int index = find_code(id);
        if (index < 0) return fail("unknown identifier '" + std::string(id) + "'");
        Code& code = codes_[index];
        // Values of wider signals are accepted and forgotten.
        if (!code.tracked) return true;
        seen_time_ = true;  // values before any timestamp are at time 0
        // Until time moves on from the first moment, values set the starting level and leave no
        // change; the last one wins.
        if (initial_values_) {
            code.initial = code.level = level;
        } else if (!code.changes.empty() && code.changes.back() == now_) {
            // A second value at the same instant: only where it ends counts.
            if (level != code.level) {
                // The new level is the one held before this instant, so the flip is taken back: on
                // a low signal, 1 and then 0 at time 7 leave no change at 7.
                code.changes.pop_back();
                code.level = level;
            }
        } else if (level != code.level) {
            code.changes.push_back(now_);
            code.level = level;
        }
        return true;
    }

    int find_code(std::string_view id) const {
        if (id.size() == 1) return single_codes_[static_cast<unsigned char>(id[0])];
        auto it = long_codes_.find(std::string(id));
        return it == long_codes_.end() ? -1 : it->second;
    }

    static bool parse_decimal(std::string_view text, uint64_t* out) {
        // The largest 19-digit number is below 2^64, so the sum needs no overflow check. Leading
        // zeros count towards the limit.
        if (text.empty() || text.size() > 19) return false;
        uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        *out = value;
        return true;
    }

    // Yields a view into the text, not a copy. At the end of the text the token and its line stay
    // as they were, so an error about a missing $end names the line of the last token read.
    bool next_token(std::string_view* token) {
        while (pos_ < text_.size() && is_blank(text_[pos_])) {
            if (text_[pos_] == '\n') ++line_;
            ++pos_;
        }
        if (pos_ >= text_.size()) return false;
        size_t start = pos_;
        token_line_ = line_;
        while (pos_ < text_.size() && !is_blank(text_[pos_])) ++pos_;
        *token = text_.substr(start, pos_ - start);
        return true;
    }

    bool read_to_end(std::vector<std::string_view>* words) {
        std::string_view token;
        while (next_token(&token)) {
            if (token == "$end") return true;
            words->push_back(token);
        }
        return fail("a section without $end");
    }

    bool skip_to_end() {
        std::string_view token;
        while (next_token(&token))
            if (token == "$end") return true;
        return fail("a section without $end");
    }

    static bool is_one_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }
    static bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

    // Always returns false, so a caller can report and give up in one statement.
    bool fail(const std::string& message) {
        if (error_) *error_ = source_ + ":" + std::to_string(token_line_) + ": " + message;
        return false;
    }

    std::string_view text_;
    const std::string& source_;
    std::string* error_;
    size_t pos_ = 0;
    int line_ = 1;
    int token_line_ = 1;  // where the last token began

    std::vector<std::string> scopes_;
    std::vector<std::pair<std::string, int>> vars_;
    std::vector<Code> codes_;
    std::array<int, 256> single_codes_;
    std::unordered_map<std::string, int> long_codes_;
    // Picoseconds per unit = num / den; 1 ns, the commonest, when the file does not say.
    Time scale_num_ = 1000;
    Time scale_den_ = 1;
    Time now_ = 0;
    bool seen_time_ = false;
    bool initial_values_ = true;
};

// Time high in [from, to).
Time high_time(const VcdSignal& signal, Time from, Time to) {
    Time high = 0;
    bool level = signal.level(from);
    Time at = from;
    // A change exactly at the start is skipped, because level(from) already includes it. For a
    // signal low at first with flips at 10 and 30, the window from 0 to 40 gives 20.
    auto it = std::upper_bound(signal.changes.begin(), signal.changes.end(), from);
    for (; it != signal.changes.end() && *it < to; ++it) {
        if (level) high += *it - at;
        at = *it;
        level = !level;
    }
    if (level) high += to - at;
    return high;
}

}  // namespace

bool VcdSignal::level(Time t) const {
    // Counts the changes up to and including t, so a flip takes effect at its own moment. Starting
    // low with changes at 10 and 30, t = 10 gives one flip, high, and t = 30 gives two, low.
    size_t flips = std::upper_bound(changes.begin(), changes.end(), t) - changes.begin();
    return initial_level != (flips % 2 == 1);
}

Time VcdSignal::next_change(Time t) const {
    auto it = std::upper_bound(changes.begin(), changes.end(), t);
    return it == changes.end() ? kNever : *it;
}

bool VcdReader::read(const std::string& path, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char block[1 << 16];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, n);
    bool failed = std::ferror(file);
    // Saved before fclose, which may overwrite errno.
    int read_errno = errno;
    std::fclose(file);
    if (failed) {
        if (error) *error = "cannot read " + path + ": " + std::strerror(read_errno);
        return false;
    }
    return parse(text, path, error);
}

bool VcdReader::parse(std::string_view text, const std::string& source, std::string* error) {
    // Cleared first, so after a failed parse the reader is empty and does not still show the
    // previous recording.
    signals_.clear();
    reals_.clear();
    end_ = 0;
    return Parser(text, source, error).run(&signals_, &reals_, &end_);
}

namespace {
// The one of `all` whose scoped name is `name` or ends in "." + name.
template <typename T>
const T* find_named(const std::vector<T>& all, std::string_view name) {
    if (name.empty()) return nullptr;
    const T* match = nullptr;
    int tails = 0;
    for (const T& s : all) {
        // A full match wins at once, even over tails already found. Otherwise the tail must be
        // unique: "clk" finds "top.clk" but not "top.sclk", and with both "a.clk" and "b.clk" it
        // finds nothing.
        if (s.name == name) return &s;
        if (s.name.size() > name.size() && s.name.ends_with(name) && s.name[s.name.size() - name.size() - 1] == '.') {
            match = &s;
            ++tails;
        }
    }
    return tails == 1 ? match : nullptr;
}
}  // namespace

// The pointer leads into the reader's own list and does not survive the next read() or parse().
const VcdSignal* VcdReader::find(std::string_view name) const { return find_named(signals_, name); }
const VcdReal* VcdReader::find_real(std::string_view name) const { return find_named(reals_, name); }

SquareMeasurement measure_square(const VcdSignal& signal, Time from, Time to) {
    SquareMeasurement m;
    if (to < from) return m;
    const auto& changes = signal.changes;
    // Edges exactly at either end of the window count.
    auto it = std::lower_bound(changes.begin(), changes.end(), from);
    Time first_rise = 0;
    Time last_rise = 0;
    for (; it != changes.end() && *it <= to; ++it) {
        size_t index = it - changes.begin();
        // Flips alternate, so the position in the whole list tells the direction: from a low start
        // the even positions rise, from a high start the odd ones.
        bool rises = signal.initial_level == (index % 2 == 1);  // the level after it is high
        if (!rises) continue;
        if (m.rising_edges == 0) first_rise = *it;
        last_rise = *it;
        ++m.rising_edges;
    }
    // n rises enclose n - 1 whole periods: rises at 0, 1 and 2 ms give 2 periods in 2 ms, 1000 Hz.
    // The duty is taken over the same span, so a cut period at either end of the window does not
    // skew it. The span cannot be zero, as change times strictly rise.
    if (m.rising_edges >= 2) {
        double span = static_cast<double>(last_rise - first_rise);
        m.frequency_hz = static_cast<double>(m.rising_edges - 1) * static_cast<double>(kPicosPerSecond) / span;
        m.duty = static_cast<double>(high_time(signal, first_rise, last_rise)) / span;
    } else if (to > from) {
        // With fewer than two rises there is no period to measure, so the duty covers the whole
        // window and the frequency keeps its default.
        m.duty = static_cast<double>(high_time(signal, from, to)) / static_cast<double>(to - from);
    } else {
        // An empty window would divide by zero; the level at that moment stands in.
        m.duty = signal.level(from) ? 1 : 0;
    }
    return m;
}

}  // namespace sim
