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
    void change(Time t, int id, bool level);
    void change_real(Time t, int id, double value);
    bool finish(Time end, std::string* error);

    // 1 ns by default; a coarser unit (10, 100, 1000 ... 1 000 000 000 ns)
    // keeps long captures loadable by sample-based viewers. Before the first change.
    bool set_timescale_ns(uint32_t ns);

private:
    struct Signal {
        std::string name;
        char code;
        bool pending;   // the level at the end of the current instant so far
        bool written;   // the level in the file
        bool dirty;
        bool real = false;
        double real_pending = 0, real_written = 0;
    };
    struct Source {
        int id;
        const AnalyticSignal* line;
        Time next;
    };

    void start_dump();
    void catch_up_sources(Time t);
    void set_level(Time t, int id, bool level);
    void mark_dirty(int id);
    void write_value(Signal& s);
    void enter_instant(uint64_t unit);
    void flush_instant();
    void write_timestamp(uint64_t unit);
    void write_text(const char* text, size_t size);
    // Room for `size` more bytes at the returned place; the block goes to the
    // file when it would not hold them.
    char* reserve(size_t size) {
        if (kBlockSize - used_ < size || !block_) make_room(size);
        return block_.get() + used_;
    }
    void make_room(size_t size);
    void write_block();

    bool is_open() const { return out_.is_open() || sr_ != nullptr; }

    // The file is written a block at a time; one stdio call per value line
    // cost more than making the line.
    static constexpr size_t kBlockSize = 1 << 16;
    static constexpr size_t kLongestLine = 48;  // "#" and 20 digits, or "r", a real, a code

    OutputFile out_;
    std::unique_ptr<char[]> block_;
    size_t used_ = 0;
    std::unique_ptr<SigrokSession> sr_;
    std::vector<Signal> signals_;
    std::vector<Source> sources_;
    std::vector<int> dirty_;
    Time picos_per_unit_ = 1000;
    uint64_t instant_ = 0;        // the timescale unit whose changes are being gathered
    uint64_t last_timestamp_ = 0; // the last "#n" in the file
    bool started_ = false;
    bool initial_written_ = false;
};

}  // namespace record
