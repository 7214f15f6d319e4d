#include "platform/record/vcd_recorder.h"

#include <algorithm>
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

// Two digits a division: a timestamp line is made for nearly every edge.
size_t format_decimal(uint64_t value, char* out) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[20];
    char* start = digits + sizeof digits;
    while (value >= 100) {
        const char* pair = kPairs + 2 * (value % 100);
        value /= 100;
        *--start = pair[1];
        *--start = pair[0];
    }
    if (value >= 10) {
        *--start = kPairs[2 * value + 1];
        *--start = kPairs[2 * value];
    } else {
        *--start = static_cast<char>('0' + value);
    }
    size_t n = static_cast<size_t>(digits + sizeof digits - start);
    std::memcpy(out, start, n);
    return n;
}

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
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".sr") == 0) {
        sr_ = std::make_unique<SigrokSession>();
        picos_per_unit_ = 1'000'000;
        if (sr_->open(path, error)) return true;
        sr_.reset();
        return false;
    }
    return out_.open(path, error);
}

bool VcdRecorder::set_timescale_ns(uint32_t ns) {
    if (started_ || ns == 0) return false;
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
    return static_cast<int>(signals_.size() - 1);
}

int VcdRecorder::add_source_signal(const std::string& name, const AnalyticSignal* src) {
    int id = add_signal(name, src->level(0));
    if (id >= 0) sources_.push_back(Source{id, src, src->next_change(0)});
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

void VcdRecorder::change_real(Time t, int id, double value) {
    if (!is_open() || id < 0 || static_cast<size_t>(id) >= signals_.size()) return;
    if (!started_) start_dump();
    catch_up_sources(t);
    enter_instant(std::max<uint64_t>(t / picos_per_unit_, instant_));
    signals_[id].real_pending = value;
    mark_dirty(id);
}

void VcdRecorder::change(Time t, int id, bool level) {
    if (!is_open() || id < 0 || static_cast<size_t>(id) >= signals_.size()) return;
    if (!started_) start_dump();
    catch_up_sources(t);
    set_level(t, id, level);
}

bool VcdRecorder::finish(Time end, std::string* error) {
    if (!is_open()) return out_.commit(error);
    if (!started_) start_dump();
    catch_up_sources(end);
    uint64_t end_unit = std::max<uint64_t>(end / picos_per_unit_, instant_);
    enter_instant(end_unit);
    flush_instant();
    // The sample at the end is the last one, holding the levels at the end.
    if (sr_) return sr_->finish(end_unit + 1, error);
    if (end_unit > last_timestamp_) write_timestamp(end_unit);
    write_block();
    return out_.commit(error);
}

void VcdRecorder::start_dump() {
    started_ = true;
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
    std::string header = kHeaderStart;
    header += "$timescale " + timescale_text(picos_per_unit_) + " $end\n";
    header += "$scope module linelab $end\n";
    for (const Signal& s : signals_)
        header += std::string(s.real ? "$var real 64 " : "$var wire 1 ") + s.code + " " + s.name + " $end\n";
    header += "$upscope $end\n$enddefinitions $end\n";
    write_text(header.data(), header.size());
}

void VcdRecorder::catch_up_sources(Time t) {
    for (;;) {
        Source* first = nullptr;
        for (Source& s : sources_)
            if (!first || s.next < first->next) first = &s;
        if (!first || first->next > t) return;
        Time at = first->next;
        set_level(at, first->id, first->line->level(at));
        Time next = first->line->next_change(at);
        first->next = next > at ? next : machine::kNever;  // a source that stops moving must not hang the run
    }
}

void VcdRecorder::set_level(Time t, int id, bool level) {
    enter_instant(std::max<uint64_t>(t / picos_per_unit_, instant_));
    signals_[id].pending = level;
    mark_dirty(id);
}

// The signal's pending value belongs to the current instant.
void VcdRecorder::mark_dirty(int id) {
    Signal& s = signals_[id];
    if (!s.dirty) {
        s.dirty = true;
        dirty_.push_back(id);
    }
}

void VcdRecorder::enter_instant(uint64_t unit) {
    if (unit == instant_) return;
    flush_instant();
    instant_ = unit;
}

void VcdRecorder::flush_instant() {
    if (sr_) {
        // The levels before this instant fill the samples up to it.
        sr_->fill_to(instant_);
        for (size_t id = 0; id < signals_.size(); ++id) {
            const Signal& s = signals_[id];
            if (initial_written_ && !s.dirty) continue;
            if (s.real) sr_->set_value(static_cast<int>(id), s.real_pending);
            else sr_->set_level(static_cast<int>(id), s.pending);
        }
        initial_written_ = true;
        for (int id : dirty_) signals_[id].dirty = false;
        dirty_.clear();
        return;
    }
    if (!initial_written_) {
        // Changes within the first unit are part of the initial values, so
        // the file never holds two "#0" lines.
        initial_written_ = true;
        write_text("#0\n$dumpvars\n", 13);
        for (Signal& s : signals_) write_value(s);
        write_text("$end\n", 5);
    } else {
        bool stamped = false;
        for (int id : dirty_) {
            Signal& s = signals_[id];
            if (s.real ? s.real_pending == s.real_written : s.pending == s.written) continue;
            if (!stamped) {
                write_timestamp(instant_);
                stamped = true;
            }
            write_value(s);
        }
    }
    for (int id : dirty_) signals_[id].dirty = false;
    dirty_.clear();
}

void VcdRecorder::write_value(Signal& s) {
    char* p = reserve(kLongestLine);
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
    used_ = static_cast<size_t>(p - block_.get());
}

void VcdRecorder::write_timestamp(uint64_t unit) {
    char* p = reserve(kLongestLine);
    *p++ = '#';
    p += format_decimal(unit, p);
    *p++ = '\n';
    used_ = static_cast<size_t>(p - block_.get());
    last_timestamp_ = unit;
}

void VcdRecorder::write_text(const char* text, size_t size) {
    if (size > kBlockSize) {
        write_block();
        out_.write(text, size);
        return;
    }
    std::memcpy(reserve(size), text, size);
    used_ += size;
}

void VcdRecorder::make_room(size_t size) {
    if (!block_) block_ = std::make_unique<char[]>(kBlockSize);
    if (kBlockSize - used_ < size) write_block();
}

void VcdRecorder::write_block() {
    if (used_ != 0) out_.write(block_.get(), used_);
    used_ = 0;
}

}  // namespace record
