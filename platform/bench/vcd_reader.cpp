#include "platform/bench/vcd_reader.h"

#include "platform/machine/ground/regular_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace bench {

using machine::kNever;
using machine::kPicosPerSecond;

namespace {

// The value history of one identifier code; several $var lines may share it.
struct Code {
    bool tracked = false;  // a 1-bit signal; other widths are read past
    bool kept = true;      // asked for: its changes are stored
    int stream = -1;       // which of the streamed names picked it
    bool pending = false;  // a streamed change not yet handed on (its instant may still undo it)
    bool real = false;
    std::vector<std::pair<Time, double>> values;  // a real's
    bool level = false;
    bool initial = false;
    std::vector<Time> changes;
};

constexpr std::size_t kMaxScopeDepth = 64;  // far beyond any real recording
// What the definitions may take: each name held once, with a little for the
// entry that holds it. Some 100 000 signals of long names fit.
constexpr std::size_t kMaxNames = 16 << 20;
constexpr std::size_t kEntryCost = 64;
constexpr std::size_t kNamesShown = 5;  // in the message for a signal not found

// A word as an error message shows it: long ones cut, with their length.
std::string shown(std::string_view word) {
    if (word.size() <= 40) return "'" + std::string(word) + "'";
    return "'" + std::string(word.substr(0, 32)) + "...' (" + std::to_string(word.size()) + " characters)";
}

struct Scope {
    int parent;  // -1: at the top
    std::string name;
};
struct Var {
    int scope;
    std::string name;  // without its scopes'
    int code;
};

class Parser {
public:
    // From text in memory, or (file != nullptr) read from the file a block at
    // a time, so the memory used does not grow with the file's length.
    Parser(std::string_view text, std::FILE* file, const std::string& source, std::string* error)
        : text_(text), file_(file), source_(source), error_(error) {
        single_codes_.fill(-1);
    }

    // Only the signals these names pick (as VcdReader::find picks) are kept.
    void keep_only(std::vector<std::string> names) { wanted_ = std::move(names); }
    // The signals these names pick are not kept but handed on change by
    // change (the levels at the first timestamp first, at time 0); a real
    // variable may be named only when `values` is given.
    void stream(std::vector<std::string> names, VcdLevelSink levels, VcdValueSink values) {
        stream_names_ = std::move(names);
        level_sink_ = std::move(levels);
        value_sink_ = std::move(values);
    }
    // Only the definitions are read.
    void definitions_only() { definitions_only_ = true; }

    bool run(std::vector<VcdSignal>* signals, std::vector<VcdReal>* reals, Time* end) {
        if (!read_definitions()) return false;
        if (definitions_only_) {
            std::vector<bool> listed(codes_.size());  // a code shared by several $vars once
            for (const Var& var : vars_) {
                if (listed[var.code] || !(codes_[var.code].tracked || codes_[var.code].real)) continue;
                listed[var.code] = true;
                defined_.push_back(VcdVariable{full_name(var), codes_[var.code].real});
            }
            return true;
        }
        if (!choose_codes() || !read_changes()) return false;
        if (!stream_names_.empty()) flush_streams(kNever);
        signals->clear();
        reals->clear();
        for (const Var& var : vars_) {
            const Code& code = codes_[var.code];
            if (!code.kept) continue;
            if (code.real) reals->push_back(VcdReal{full_name(var), code.values});
            if (!code.tracked) continue;
            signals->push_back(VcdSignal{full_name(var), code.initial, code.changes});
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
            if (token == "$enddefinitions") return skip_to_end();
            if (token == "$timescale") {
                if (!read_timescale()) return false;
            } else if (token == "$scope") {
                std::vector<std::string> words;
                if (!read_to_end(&words)) return false;
                if (words.size() < 2) return fail("a $scope without a name");
                if (depth_ == kMaxScopeDepth)
                    return fail("scopes nested deeper than " + std::to_string(kMaxScopeDepth) + ": not a recording");
                if (!take_name(words[1].size())) return false;
                scopes_.push_back(Scope{scope_, std::move(words[1])});
                scope_ = static_cast<int>(scopes_.size()) - 1;
                ++depth_;
            } else if (token == "$upscope") {
                if (!skip_to_end()) return false;
                if (scope_ >= 0) {
                    scope_ = scopes_[scope_].parent;
                    --depth_;
                }
            } else if (token == "$var") {
                if (!read_var()) return false;
            } else if (token.front() == '$') {
                if (!skip_to_end()) return false;  // $date, $version, $comment and others
            } else {
                return fail("unexpected " + shown(token) + " among the definitions");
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
                if (token == "$comment" && !skip_to_end()) return false;
                // $dumpvars, $dumpall, $dumpon, $dumpoff and their $end only frame values
            } else if (is_one_of(first, "01xXzZ")) {
                if (token.size() < 2) return fail("a value without an identifier: " + shown(token));
                if (!apply(token.substr(1), first == '1')) return false;
            } else if (first == 'b' || first == 'B') {
                std::string value(token);  // the next token takes its place
                std::string bits = value.substr(1);
                std::string_view id;
                if (bits.empty() || !next_token(&id)) return fail("an incomplete vector value");
                char last = bits.back();
                if (!is_one_of(last, "01xXzZuUwWlLhH-"))
                    return fail("a bad vector value " + shown(value));
                if (!apply(id, last == '1' || last == 'h' || last == 'H')) return false;
            } else if (first == 'r' || first == 'R' || first == 's' || first == 'S') {
                std::string_view id;
                std::string number(token.substr(1));
                if (!next_token(&id)) return fail("an incomplete value");
                int index = find_code(id);
                if (index < 0) return fail("unknown identifier " + shown(id));
                if (!codes_[index].real || (first != 'r' && first != 'R')) continue;
                if (codes_[index].kept) codes_[index].values.push_back({now_, std::strtod(number.c_str(), nullptr)});
                if (codes_[index].stream >= 0 && value_sink_)
                    value_sink_(codes_[index].stream, now_, std::strtod(number.c_str(), nullptr));
            } else {
                return fail("unexpected " + shown(token));
            }
        }
        return !failed_;  // a word too long ends the tokens as the file's end would
    }

    bool read_timescale() {
        std::vector<std::string> words;
        if (!read_to_end(&words)) return false;
        std::string text;   // "1 ns" and "1ns" are both written
        std::string shown;
        for (const std::string& w : words) {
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
        Time multiplier = number == "1" ? 1 : number == "10" ? 10 : number == "100" ? 100 : 0;
        for (const auto& u : units) {
            if (multiplier != 0 && unit == u.name) {
                scale_num_ = multiplier * u.num;
                scale_den_ = u.den;
                if (scale_num_ % scale_den_ == 0) {
                    scale_num_ /= scale_den_;
                    scale_den_ = 1;
                }
                return true;
            }
        }
        return fail("a bad timescale " + bench::shown(shown));
    }

    bool read_var() {
        std::vector<std::string> words;
        if (!read_to_end(&words)) return false;
        if (words.size() < 4) return fail("an incomplete $var");
        uint64_t width = 0;
        if (!parse_decimal(words[1], &width)) return fail("a bad $var width " + shown(words[1]));
        std::string name;
        for (size_t i = 3; i < words.size(); ++i) name += words[i];  // "data [0]" reads "data[0]"
        if (!take_name(name.size())) return false;
        int code = find_code(words[2]);
        if (code < 0) {
            code = static_cast<int>(codes_.size());
            codes_.push_back(Code{});
            codes_.back().tracked = width == 1 && words[0] != "real";
            codes_.back().real = words[0] == "real";
            if (words[2].size() == 1)
                single_codes_[static_cast<unsigned char>(words[2][0])] = code;
            else
                long_codes_.emplace(std::string(words[2]), code);
        }
        vars_.push_back(Var{scope_, std::move(name), code});
        return true;
    }

    // Names are held once (a scope's in its entry, not in each of its vars'),
    // and all of them together within kMaxNames.
    bool take_name(std::size_t size) {
        names_size_ += size + kEntryCost;
        if (names_size_ <= kMaxNames) return true;
        return fail("names of more than " + std::to_string(kMaxNames >> 20) + " MiB in all: not a recording");
    }

    std::string full_name(const Var& var) const {
        std::string name = var.name;
        for (int s = var.scope; s >= 0; s = scopes_[s].parent) name = scopes_[s].name + "." + name;
        return name;
    }

    // How `wanted` names a var: 2 its whole dotted name, 1 a dotted tail of
    // it (beginning after a "."), 0 neither. Compared part by part from the end.
    int match(const Var& var, std::string_view wanted) const {
        if (wanted.empty()) return 0;
        std::string_view part = var.name;
        int scope = var.scope;
        for (;;) {
            if (wanted.size() < part.size()) {
                bool tail = part.ends_with(wanted) && part[part.size() - wanted.size() - 1] == '.';
                return tail ? 1 : 0;
            }
            if (!wanted.ends_with(part)) return 0;
            wanted.remove_suffix(part.size());
            if (wanted.empty()) return scope < 0 ? 2 : 1;
            if (scope < 0 || wanted.back() != '.') return 0;
            wanted.remove_suffix(1);
            if (wanted.empty()) return 0;
            part = scopes_[scope].name;
            scope = scopes_[scope].parent;
        }
    }

    // Which codes are kept, and which one is streamed: a name picks the var
    // whose scoped name it is, or the one var it is the dotted tail of.
    bool choose_codes() {
        auto picks = [&](const std::string& wanted) {
            int exact = -1, tail = -1, tails = 0;
            for (const Var& var : vars_) {
                if (!codes_[var.code].tracked && !codes_[var.code].real) continue;
                int how = match(var, wanted);
                if (how == 2) exact = var.code;
                if (how == 1) {
                    tail = var.code;
                    ++tails;
                }
            }
            return exact >= 0 ? exact : tails == 1 ? tail : -1;
        };
        if (!wanted_.empty() || !stream_names_.empty()) {
            for (Code& c : codes_) c.kept = false;
            for (const std::string& w : wanted_)
                if (int code = picks(w); code >= 0) codes_[code].kept = true;
        }
        for (std::size_t slot = 0; slot < stream_names_.size(); ++slot) {
            int code = picks(stream_names_[slot]);
            bool usable = code >= 0 && (codes_[code].tracked || (codes_[code].real && value_sink_));
            if (!usable) return no_single_signal(stream_names_[slot]);
            if (codes_[code].stream >= 0)
                return fail(shown(stream_names_[codes_[code].stream]) + " and " + shown(stream_names_[slot]) +
                            " name the same signal");
            codes_[code].stream = static_cast<int>(slot);
            streamed_.push_back(code);
            streamed_names_.emplace_back();
            for (const Var& var : vars_)
                if (var.code == code) streamed_names_.back() = full_name(var);
        }
        return true;
    }

    // A few of the names, each shortened to its tail, and how many more.
    bool no_single_signal(const std::string& wanted) {
        std::string names;
        std::size_t count = 0;
        for (const Var& var : vars_) {
            if (!codes_[var.code].tracked) continue;
            if (++count > kNamesShown) continue;
            std::string name = full_name(var);
            if (name.size() > 60) name = "..." + name.substr(name.size() - 57);
            names += (names.empty() ? "" : ", ") + name;
        }
        if (count > kNamesShown) names += " and " + std::to_string(count - kNamesShown) + " more";
        return fail("no single signal " + shown(wanted) + " (it has: " + (count ? names : "none") + ")");
    }

    void start_streams() {
        if (stream_started_) return;
        stream_started_ = true;
        for (int code : streamed_)
            if (codes_[code].tracked) level_sink_(codes_[code].stream, 0, codes_[code].initial);
    }

    // Hands on the streamed changes once their instant is over: all of them
    // were made at now_.
    void flush_streams(Time next) {
        start_streams();
        if (next <= now_) return;
        for (int index : pending_) {
            Code& code = codes_[index];
            if (!code.pending) continue;
            code.pending = false;
            level_sink_(code.stream, now_, code.level);
        }
        pending_.clear();
    }

    bool read_timestamp(std::string_view digits) {
        uint64_t value = 0;
        if (!parse_decimal(digits, &value)) return fail("a bad timestamp " + shown("#" + std::string(digits)));
        unsigned __int128 scaled = static_cast<unsigned __int128>(value) * scale_num_;
        // Below a picosecond the model keeps no time: a timestamp that does
        // not come to whole picoseconds is refused rather than rounded.
        if (scaled % scale_den_ != 0)
            return fail("timestamp " + shown("#" + std::string(digits)) +
                        " is no whole picosecond, the finest time LineLab keeps");
        unsigned __int128 picos = scaled / scale_den_;
        if (picos >= kNever) return fail("timestamp " + shown("#" + std::string(digits)) + " out of range");
        Time t = static_cast<Time>(picos);
        if (seen_time_ && t < now_) return fail("time goes backwards at " + shown("#" + std::string(digits)));
        // Values at the first timestamp (the $dumpvars block) are the initial levels.
        if (seen_time_ && t > now_) initial_values_ = false;
        if (!streamed_.empty() && !initial_values_) flush_streams(t);
        seen_time_ = true;
        now_ = t;
        return true;
    }

    bool apply(std::string_view id, bool level) {
        int index = find_code(id);
        if (index < 0) return fail("unknown identifier " + shown(id));
        Code& code = codes_[index];
        if (!code.tracked) return true;
        seen_time_ = true;  // values before any timestamp are at time 0
        if (code.stream >= 0 && !initial_values_) {
            start_streams();
            if (level == code.level) return true;
            code.level = level;
            code.pending = !code.pending;  // a second change within its instant undoes the first
            if (code.pending) pending_.push_back(index);
            return true;
        }
        if (!code.kept && code.stream < 0) return true;
        if (initial_values_) {
            code.initial = code.level = level;
        } else if (!code.changes.empty() && code.changes.back() == now_) {
            // A second value at the same instant: only where it ends counts.
            if (level != code.level) {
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
        if (text.empty() || text.size() > 19) return false;
        uint64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        *out = value;
        return true;
    }

    // The next block of a file being read; false at its end.
    bool refill() {
        if (!file_) return false;
        std::size_t got = std::fread(block_.data(), 1, block_.size(), file_);
        if (got == 0) {
            read_failed_ = std::ferror(file_) != 0;
            return false;
        }
        text_ = std::string_view(block_.data(), got);
        pos_ = 0;
        return true;
    }

    static constexpr std::size_t kMaxToken = 1 << 16;

    bool next_token(std::string_view* token) {
        for (;;) {
            while (pos_ < text_.size() && is_blank(text_[pos_])) {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ < text_.size()) break;
            if (!refill()) return false;
        }
        token_line_ = line_;
        token_.clear();
        for (;;) {
            std::size_t start = pos_;
            while (pos_ < text_.size() && !is_blank(text_[pos_])) ++pos_;
            token_.append(text_.substr(start, pos_ - start));
            if (token_.size() > kMaxToken) {
                fail("a word longer than 64 KiB: not a recording");  // at the line it begins on
                return false;
            }
            if (pos_ < text_.size() || !refill()) break;
        }
        *token = token_;
        return true;
    }

    bool read_to_end(std::vector<std::string>* words) {
        std::string_view token;
        while (next_token(&token)) {
            if (token == "$end") return true;
            words->emplace_back(token);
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

    // The first failure is the one told: a word too long ends the reading
    // as if the file ended, which must not be reported as a missing $end.
    bool fail(const std::string& message) {
        if (failed_) return false;
        failed_ = true;
        if (error_) *error_ = source_ + ":" + std::to_string(token_line_) + ": " + message;
        return false;
    }
    bool failed_ = false;

public:
    bool read_failed() const { return read_failed_; }
    const std::vector<std::string>& streamed_names() const { return streamed_names_; }
    const std::vector<VcdVariable>& defined() const { return defined_; }

private:
    std::string_view text_;
    std::FILE* file_;
    std::vector<char> block_ = std::vector<char>(1 << 16);
    std::string token_;
    bool read_failed_ = false;
    const std::string& source_;
    std::string* error_;
    size_t pos_ = 0;
    int line_ = 1;
    int token_line_ = 1;  // where the last token began

    std::vector<Scope> scopes_;  // every scope of the file, once
    int scope_ = -1;             // the one open now
    std::size_t depth_ = 0;
    std::size_t names_size_ = 0;
    std::vector<std::string> wanted_;
    std::vector<std::string> stream_names_;
    VcdLevelSink level_sink_;
    VcdValueSink value_sink_;
    std::vector<int> streamed_;  // the codes, in the order of their names
    std::vector<std::string> streamed_names_;
    std::vector<int> pending_;   // streamed codes changed at now_
    bool stream_started_ = false;
    bool definitions_only_ = false;
    std::vector<VcdVariable> defined_;
    std::vector<Var> vars_;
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
    size_t flips = std::upper_bound(changes.begin(), changes.end(), t) - changes.begin();
    return initial_level != (flips % 2 == 1);
}

Time VcdSignal::next_change(Time t) const {
    auto it = std::upper_bound(changes.begin(), changes.end(), t);
    return it == changes.end() ? kNever : *it;
}

namespace {

// Only a regular file is a recording: a FIFO or a device could be endless.
std::FILE* open_recording(const std::string& path, std::string* error) {
    int why = 0;
    std::FILE* file = machine::open_regular_file(path, false, &why);
    if (!file && error)
        *error = why == ENODEV ? path + " is not a regular file" : "cannot open " + path + ": " + std::strerror(why);
    return file;
}

}  // namespace

namespace {

// Runs a parser made ready by `prepare` over the file at `path`; `take`
// reads what it found.
bool run_on_file(const std::string& path, const std::function<void(Parser&)>& prepare,
                 const std::function<void(Parser&)>& take, std::vector<VcdSignal>* signals, std::vector<VcdReal>* reals,
                 Time* end, std::string* error) {
    std::FILE* file = open_recording(path, error);
    if (!file) return false;
    Parser parser({}, file, path, error);
    prepare(parser);
    bool ok = parser.run(signals, reals, end);
    std::fclose(file);
    if (ok && parser.read_failed()) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    if (ok) take(parser);
    return ok;
}

// What a streamed run keeps: nothing.
struct Streamed {
    std::vector<VcdSignal> signals;
    std::vector<VcdReal> reals;
    Time end = 0;
};

}  // namespace

bool VcdReader::read(const std::string& path, std::string* error, std::vector<std::string> only) {
    signals_.clear();
    reals_.clear();
    end_ = 0;
    return run_on_file(
        path, [&](Parser& parser) { parser.keep_only(std::move(only)); }, [](Parser&) {}, &signals_, &reals_, &end_,
        error);
}

bool VcdReader::parse(std::string_view text, const std::string& source, std::string* error,
                      std::vector<std::string> only) {
    signals_.clear();
    reals_.clear();
    end_ = 0;
    Parser parser(text, nullptr, source, error);
    parser.keep_only(std::move(only));
    return parser.run(&signals_, &reals_, &end_);
}

bool scan_vcd_signal(const std::string& path, const std::string& name, const std::function<void(Time, bool)>& sink,
                     std::string* scoped_name, Time* end, std::string* error) {
    std::vector<std::string> scoped;
    if (!scan_vcd_signals(path, {name}, [&](std::size_t, Time t, bool high) { sink(t, high); }, nullptr, &scoped, end,
                          error))
        return false;
    *scoped_name = scoped.front();
    return true;
}

bool scan_vcd_signals(const std::string& path, const std::vector<std::string>& names, const VcdLevelSink& levels,
                      const VcdValueSink& values, std::vector<std::string>* scoped_names, Time* end,
                      std::string* error) {
    Streamed none;
    bool ok = run_on_file(
        path, [&](Parser& parser) { parser.stream(names, levels, values); },
        [&](Parser& parser) { *scoped_names = parser.streamed_names(); }, &none.signals, &none.reals, &none.end, error);
    if (ok && end) *end = none.end;
    return ok;
}

bool vcd_variables(const std::string& path, std::vector<VcdVariable>* variables, std::string* error) {
    Streamed none;
    return run_on_file(
        path, [](Parser& parser) { parser.definitions_only(); }, [&](Parser& parser) { *variables = parser.defined(); },
        &none.signals, &none.reals, &none.end, error);
}

void SquareMeter::change(Time t, bool high) {
    if (!started_) {
        started_ = true;
        level_ = high;
        return;
    }
    if (t > to_) return;
    if (t > from_) {
        if (level_) high_ += t - std::max(at_, from_);
        at_ = t;
    }
    level_ = high;
    if (high && t >= from_) {
        if (result_.rising_edges == 0) {
            first_rise_ = t;
            high_at_first_ = high_;
        }
        last_rise_ = t;
        high_at_last_ = high_;
        ++result_.rising_edges;
    }
}

SquareMeasurement SquareMeter::finish(Time to) {
    SquareMeasurement m = result_;
    Time at = std::max(at_, from_);
    Time high = high_ + (level_ && to > at ? to - at : 0);
    if (m.rising_edges >= 2) {
        double span = static_cast<double>(last_rise_ - first_rise_);
        m.frequency_hz = static_cast<double>(m.rising_edges - 1) * static_cast<double>(kPicosPerSecond) / span;
        m.duty = static_cast<double>(high_at_last_ - high_at_first_) / span;
    } else if (to > from_) {
        m.duty = static_cast<double>(high) / static_cast<double>(to - from_);
    } else {
        m.duty = level_ ? 1 : 0;
    }
    return m;
}

namespace {
// The one of `all` whose scoped name is `name` or ends in "." + name.
template <typename T>
const T* find_named(const std::vector<T>& all, std::string_view name) {
    if (name.empty()) return nullptr;
    const T* match = nullptr;
    int tails = 0;
    for (const T& s : all) {
        if (s.name == name) return &s;
        if (s.name.size() > name.size() && s.name.ends_with(name) && s.name[s.name.size() - name.size() - 1] == '.') {
            match = &s;
            ++tails;
        }
    }
    return tails == 1 ? match : nullptr;
}
}  // namespace

const VcdSignal* VcdReader::find(std::string_view name) const { return find_named(signals_, name); }
const VcdReal* VcdReader::find_real(std::string_view name) const { return find_named(reals_, name); }

SquareMeasurement measure_square(const VcdSignal& signal, Time from, Time to) {
    SquareMeasurement m;
    if (to < from) return m;
    const auto& changes = signal.changes;
    auto it = std::lower_bound(changes.begin(), changes.end(), from);
    Time first_rise = 0;
    Time last_rise = 0;
    for (; it != changes.end() && *it <= to; ++it) {
        size_t index = it - changes.begin();
        bool rises = signal.initial_level == (index % 2 == 1);  // the level after it is high
        if (!rises) continue;
        if (m.rising_edges == 0) first_rise = *it;
        last_rise = *it;
        ++m.rising_edges;
    }
    if (m.rising_edges >= 2) {
        double span = static_cast<double>(last_rise - first_rise);
        m.frequency_hz = static_cast<double>(m.rising_edges - 1) * static_cast<double>(kPicosPerSecond) / span;
        m.duty = static_cast<double>(high_time(signal, first_rise, last_rise)) / span;
    } else if (to > from) {
        m.duty = static_cast<double>(high_time(signal, from, to)) / static_cast<double>(to - from);
    } else {
        m.duty = signal.level(from) ? 1 : 0;
    }
    return m;
}

}  // namespace bench
