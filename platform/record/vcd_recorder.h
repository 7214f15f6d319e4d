// Every line level change of a run as a Value Change Dump: 1-bit wires (and
// the converter's analogue input as a real variable) in one flat scope, one timestamp line per instant, readable by GTKWave, PulseView
// and sigrok-cli. Analytic inputs are expanded edge by edge, merged in time
// order with the changes the bench reports.
//
// sigrok-cli reads these files with no options. It turns the timescale into
// a sample rate and makes one sample per unit up to the final timestamp
// (1 ns: a billion samples per second recorded), so decoding a long capture
// wants a coarser timescale; a change at the final timestamp itself lies past
// its last sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/ground/time.h"
#include "platform/record/analytic_signal.h"
#include "platform/record/output_file.h"
#include "platform/record/sigrok_session.h"

namespace record {

using machine::Time;

// A path that ends in ".sr" is written as a sigrok session instead, one
// sample per timescale unit (1 us unless set: a nanosecond's billion samples a
// second would make a second's run gigabytes); the same calls, the same names.
class VcdRecorder {
public:
    bool open(const std::string& path, std::string* error);

    // Signals are added before the first change; -1 when that is too late or
    // there are no identifier codes left.
    int add_signal(const std::string& name, bool initial_level);
    int add_source_signal(const std::string& name, const AnalyticSignal* src);
    // A real-valued variable (an analogue input, in volts).
    int add_real_signal(const std::string& name, double initial);

    // t never decreases. Changes within one timescale unit collapse into the
    // level at the end of that unit.
    void change(Time t, int id, bool level) {
        if (!accepts(id)) return;
        if (t >= horizon_) reach(t);
        signals_[id].pending = level;
        mark_dirty(id);
    }
    void change_real(Time t, int id, double value) {
        if (!accepts(id)) return;
        if (t >= horizon_) reach(t);
        signals_[id].real_pending = value;
        mark_dirty(id);
    }
    bool finish(Time end, std::string* error);

    // 1 ns by default; a coarser unit (10, 100, 1000 ... 1 000 000 000 ns)
    // keeps long captures loadable by sample-based viewers. Before the first change.
    bool set_timescale_ns(uint32_t ns);

private:
    static constexpr int kMaxSignals = '~' - '!' + 1;  // the printable identifier codes

    struct Signal {
        std::string name;
        char code;
        bool pending;   // the level at the end of the current instant so far
        bool written;   // the level in the file
        bool dirty = false;
        bool real = false;
        double real_pending = 0, real_written = 0;
    };
    struct Source {
        int id;
        const AnalyticSignal* line;
        ChangeCursor next;
    };

    // "#n\n" for a unit not below the one before: the eight low digits made
    // at once, those above them kept from the line before, as they change
    // only every 10^8 units.
    class Timestamp {
    public:
        static constexpr size_t kCopied = 24;  // bytes line() may be copied by, at least the longest line
        Timestamp();
        void move_to(uint64_t unit);
        const char* line() const { return text_ + begin_; }
        size_t size() const { return kLow + 9 - begin_; }

    private:
        void move_digits_above(uint64_t unit);

        static constexpr uint64_t kLowSpan = 100'000'000;
        static constexpr size_t kLow = 13;  // after "#" and the up to 12 digits above the low eight
        char text_[kLow + 9 + kCopied] = {};
        size_t begin_ = 0;         // at the "#"
        uint64_t digits_above_ = 0;  // the unit less its low eight digits
    };
    bool accepts(int id) const { return static_cast<unsigned>(id) < accepted_; }
    // Whatever comes due before a change at t: the dump's start, the sources'
    // changes up to t, the instant t falls in.
    [[gnu::noinline]] void reach(Time t);
    void start_dump();
    void catch_up_sources(Time t);
    void mark_dirty(int id) {
        Signal& s = signals_[id];
        if (!s.dirty) {
            s.dirty = true;
            dirty_[dirty_count_++] = static_cast<uint8_t>(id);
        }
    }
    void enter_instant(Time t);
    void flush_instant();
    void flush_session_instant();
    static char* write_value(char* at, Signal& s);
    void write_timestamp(uint64_t unit);
    void write_text(const char* text, size_t size);
    // Room for `size` more bytes at the returned place; the block goes to the
    // file when it would not hold them.
    char* reserve(size_t size) {
        if (kBlockSize - used_ < size) write_block();
        return block_.get() + used_;
    }
    void write_block();

    bool is_open() const { return out_.is_open() || sr_ != nullptr; }

    // The file is written a block at a time, straight to its descriptor; one
    // stdio call per value line cost more than making the line.
    static constexpr size_t kBlockSize = 1 << 16;
    static constexpr size_t kLongestLine = 48;  // "#" and 20 digits, or "r", a real, a code

    OutputFile out_;
    std::unique_ptr<char[]> block_;  // made when the dump starts
    size_t used_ = 0;
    std::unique_ptr<SigrokSession> sr_;
    std::vector<Signal> signals_;
    unsigned accepted_ = 0;  // the signals a change may name: all of them once the file is open
    std::vector<Source> sources_;
    std::vector<Source*> order_;  // the sources by their next change, the first listed first on a tie
    uint8_t dirty_[kMaxSignals];  // the signals changed in the current instant, in the order they changed
    int dirty_count_ = 0;
    Time picos_per_unit_ = 1000;
    uint64_t instant_ = 0;        // the timescale unit whose changes are being gathered
    Time instant_end_ = 0;        // the first moment past it
    Time next_source_change_ = machine::kNever;
    Time horizon_ = 0;            // the earlier of the two, or 0 before the dump starts
    Timestamp stamp_;
    uint64_t last_timestamp_ = 0; // the last "#n" in the file
    bool started_ = false;
    bool initial_written_ = false;
};

}  // namespace record
