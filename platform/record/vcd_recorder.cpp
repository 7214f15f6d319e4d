#include "platform/record/vcd_recorder.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace record {

namespace {

constexpr char kFirstCode = '!';
constexpr char kLastCode = '~';

// Fixed, so that the same run gives the same bytes.
constexpr char kHeaderStart[] =
    "$date\n"
    "\tvirtual time\n"
    "$end\n"
    "$version\n"
    "\tLineLab\n"
    "$end\n";

// The eight decimal digits of x < 10^8 as byte values, the first in the
// lowest byte: halves, quarters and digits split in parallel lanes, with
// multiplications for the divisions.
uint64_t eight_digits(uint64_t x) {
    static_assert(std::endian::native == std::endian::little, "the lowest byte is the first in memory");
    uint64_t halves = x / 10000 | (x % 10000) << 32;
    uint64_t upper = (halves * 10486) >> 20 & 0x0000007F0000007F;  // a half / 100, for a half < 10^4
    uint64_t quarters = (halves - 100 * upper) << 16 | upper;
    uint64_t tens = (quarters * 103) >> 10 & 0x000F000F000F000F;  // a quarter / 10, for a quarter < 100
    return (quarters - 10 * tens) << 8 | tens;
}

// Divides by a thousand for each step up the units: 10 000 000 ps is 10 000 ns and becomes "10
// us". Nothing is lost, as set_timescale_ns accepts only powers of ten.
std::string timescale_text(Time picos_per_unit) {
    static const char* const units[] = {"ns", "us", "ms", "s"};
    uint64_t ns = picos_per_unit / 1000;
    int unit = 0;
    while (ns >= 1000 && unit < 3) {
        ns /= 1000;
        ++unit;
    }
    return std::to_string(ns) + " " + units[unit];
}

}  // namespace

bool VcdRecorder::open(const std::string& path, std::string* error) {
    bool opened;
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".sr") == 0) {
        sr_ = std::make_unique<SigrokSession>();
        picos_per_unit_ = 1'000'000;
        opened = sr_->open(path, error);
        if (!opened) sr_.reset();
    } else {
        opened = out_.open(path, error);
    }
    if (opened) accepted_ = static_cast<unsigned>(signals_.size());
    return opened;
}

bool VcdRecorder::set_timescale_ns(uint32_t ns) {
    if (started_ || ns == 0) return false;
    // Only a power of ten leaves 1 once its tens are divided out: 1000 passes, 2000 leaves 2 and
    // is refused. Zero is turned away first, as it would never leave the loop.
    uint32_t rest = ns;
    while (rest % 10 == 0) rest /= 10;
    if (rest != 1 || ns > 1'000'000'000) return false;
    picos_per_unit_ = static_cast<Time>(ns) * 1000;
    return true;
}

int VcdRecorder::add_signal(const std::string& name, bool initial_level) {
    if (started_ || signals_.size() > static_cast<size_t>(kLastCode - kFirstCode)) return -1;
    Signal signal{name, static_cast<char>(kFirstCode + signals_.size()), initial_level, initial_level, false};
    // A blank would end the reference name in the file.
    for (char& c : signal.name)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    signals_.push_back(std::move(signal));
    if (is_open()) accepted_ = static_cast<unsigned>(signals_.size());
    return static_cast<int>(signals_.size() - 1);
}

int VcdRecorder::add_source_signal(const std::string& name, const AnalyticSignal* src) {
    int id = add_signal(name, src->level(0));
    if (id >= 0) {
        sources_.push_back(Source{id, src, {}});
        src->seek_change(0, &sources_.back().next);

    }
    return id;
}

int VcdRecorder::add_real_signal(const std::string& name, double initial) {
    int id = add_signal(name, false);
    if (id >= 0) {
        signals_[id].real = true;
        signals_[id].real_pending = signals_[id].real_written = initial;
    }
    return id;
}

bool VcdRecorder::finish(Time end, std::string* error) {
    if (!is_open()) return out_.commit(error);
    reach(end);
    flush_instant();
    // The sample at the end is the last one, holding the levels at the end.
    if (sr_) return sr_->finish(instant_ + 1, error);
    if (instant_ > last_timestamp_) write_timestamp(instant_);
    write_block();
    return out_.commit(error);
}

void VcdRecorder::reach(Time t) {
    if (!started_) start_dump();
    if (t >= next_source_change_) catch_up_sources(t);
    if (t >= instant_end_) enter_instant(t);
    horizon_ = std::min(next_source_change_, instant_end_);
}

void VcdRecorder::start_dump() {
    started_ = true;
    instant_end_ = picos_per_unit_;
    // The sources are all there now, where they stay.
    for (Source& s : sources_) order_.push_back(&s);
    std::stable_sort(order_.begin(), order_.end(), [](const Source* a, const Source* b) { return a->next.at < b->next.at; });
    if (!order_.empty()) next_source_change_ = order_[0]->next.at;
    if (sr_) {
        std::vector<std::string> names;
        std::vector<bool> analogue;
        for (const Signal& s : signals_) {
            names.push_back(s.name);
            analogue.push_back(s.real);
        }
        sr_->start(names, analogue, static_cast<uint64_t>(1'000'000'000'000 / picos_per_unit_));
        return;
    }
    block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
    std::string header = kHeaderStart;
    header += "$timescale " + timescale_text(picos_per_unit_) + " $end\n";
    header += "$scope module linelab $end\n";
    for (const Signal& s : signals_)
        header += std::string(s.real ? "$var real 64 " : "$var wire 1 ") + s.code + " " + s.name + " $end\n";
    header += "$upscope $end\n$enddefinitions $end\n";
    write_text(header.data(), header.size());
}

void VcdRecorder::catch_up_sources(Time t) {
    if (order_.empty()) return;
    Source** const others = order_.data() + 1;
    Source** const end = order_.data() + order_.size();
    for (;;) {
        Source* first = order_[0];
        Time at = first->next.at;
        if (at > t || at == machine::kNever) break;
        if (at >= instant_end_) enter_instant(at);
        signals_[first->id].pending = first->next.level;
        mark_dirty(first->id);
        first->line->advance_change(&first->next);
        Time next = first->next.at;
        if (next <= at) next = first->next.at = machine::kNever;  // a source that stops moving must not hang the run
        // Back into its place among the others; on a tie the one listed first goes first.
        for (Source** other = others; other != end && ((*other)->next.at < next || ((*other)->next.at == next && *other < first)); ++other) {
            other[-1] = *other;
            *other = first;
        }
    }
    next_source_change_ = order_[0]->next.at;
}

void VcdRecorder::enter_instant(Time t) {
    uint64_t unit = t / picos_per_unit_;
    if (unit > instant_) {
        flush_instant();
        instant_ = unit;
    }
    if (__builtin_mul_overflow(instant_ + 1, picos_per_unit_, &instant_end_)) instant_end_ = machine::kNever;
}

void VcdRecorder::flush_instant() {
    if (sr_) return flush_session_instant();
    if (!initial_written_) {
        // Changes within the first unit are part of the initial values, so
        // the file never holds two "#0" lines.
        initial_written_ = true;
        write_text("#0\n$dumpvars\n", 13);
        for (Signal& s : signals_) {
            char* p = reserve(kLongestLine);
            used_ = static_cast<size_t>(write_value(p, s) - block_.get());
        }
        write_text("$end\n", 5);
    }
    // The timestamp goes in first and stays only if a value follows it.
    char* line = reserve(Timestamp::kCopied + kLongestLine * static_cast<size_t>(dirty_count_));
    stamp_.move_to(instant_);
    std::memcpy(line, stamp_.line(), Timestamp::kCopied);
    char* values = line + stamp_.size();
    char* p = values;
    const int count = dirty_count_;
    dirty_count_ = 0;
    Signal* const signals = signals_.data();
    for (int k = 0; k < count; ++k) {
        Signal& s = signals[dirty_[k]];
        s.dirty = false;
        if (s.real) {
            if (s.real_pending != s.real_written) p = write_value(p, s);
            continue;
        }
        // A wire's line is made whether it changed or not, and kept if it did.
        const bool level = s.pending;
        const bool changed = level != s.written;
        s.written = level;
        p[0] = level ? '1' : '0';
        p[1] = s.code;
        p[2] = '\n';
        p += changed ? 3 : 0;
    }
    if (p != values) {
        used_ = static_cast<size_t>(p - block_.get());
        last_timestamp_ = instant_;
    }
}

// The levels before this instant fill the samples up to it.
void VcdRecorder::flush_session_instant() {
    sr_->fill_to(instant_);
    for (size_t id = 0; id < signals_.size(); ++id) {
        const Signal& s = signals_[id];
        if (initial_written_ && !s.dirty) continue;
        if (s.real) sr_->set_value(static_cast<int>(id), s.real_pending);
        else sr_->set_level(static_cast<int>(id), s.pending);
    }
    initial_written_ = true;
    for (int k = 0; k < dirty_count_; ++k) signals_[dirty_[k]].dirty = false;
    dirty_count_ = 0;
}

// At `at`, with room for the line; returns its end.
char* VcdRecorder::write_value(char* at, Signal& s) {
    char* p = at;
    if (s.real) {
        // Six significant digits, as %.6g gives them.
        *p++ = 'r';
        p = std::to_chars(p, p + 32, s.real_pending, std::chars_format::general, 6).ptr;
        *p++ = ' ';
        s.real_written = s.real_pending;
    } else {
        *p++ = s.pending ? '1' : '0';
        s.written = s.pending;
    }
    *p++ = s.code;
    *p++ = '\n';
    return p;
}

void VcdRecorder::write_timestamp(uint64_t unit) {
    stamp_.move_to(unit);
    std::memcpy(reserve(kLongestLine), stamp_.line(), Timestamp::kCopied);
    used_ += stamp_.size();
    last_timestamp_ = unit;
}

VcdRecorder::Timestamp::Timestamp() {
    text_[kLow + 8] = '\n';
    move_to(0);
}

inline void VcdRecorder::Timestamp::move_to(uint64_t unit) {
    if (unit - digits_above_ >= kLowSpan) move_digits_above(unit);
    uint64_t digits = eight_digits(unit - digits_above_);
    uint64_t text = digits + 0x3030303030303030;  // '0' in every byte
    std::memcpy(text_ + kLow, &text, 8);
    if (digits_above_ == 0) {
        // The line starts at the first digit that is not a leading zero.
        int zeros = digits == 0 ? 7 : std::countr_zero(digits) / 8;
        begin_ = kLow + static_cast<size_t>(zeros) - 1;
        text_[begin_] = '#';
    }
}

void VcdRecorder::Timestamp::move_digits_above(uint64_t unit) {
    uint64_t above = unit / kLowSpan;
    digits_above_ = above * kLowSpan;
    char digits[20];
    size_t n = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, above).ptr - digits);
    begin_ = kLow - n - 1;
    text_[begin_] = '#';
    std::memcpy(text_ + begin_ + 1, digits, n);
}

void VcdRecorder::write_text(const char* text, size_t size) {
    if (size > kBlockSize) {
        write_block();
        out_.write_through(text, size);
        return;
    }
    std::memcpy(reserve(size), text, size);
    used_ += size;
}

void VcdRecorder::write_block() {
    if (used_ != 0) out_.write_through(block_.get(), used_);
    used_ = 0;
}

}  // namespace record
