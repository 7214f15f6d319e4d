// Reads the 1-bit signals of a Value Change Dump, as LineLab writes it and as
// GTKWave, sigrok and simulators write it: any timescale from 1 s to 1 fs (a
// time that is no whole picosecond refused), any identifier codes, scalar
// wires and width-1 vectors, nested scopes flattened to dotted names. x and z
// read as 0; wider vectors are skipped, reals kept as their values in time
// order. Bounded whatever the file: each name held once, 16 MiB of names in
// all, words under 64 KiB, scopes 64 deep.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/ground/time.h"

namespace bench {

using machine::Time;

struct VcdSignal {
    std::string name;            // scoped: "linelab.com1_dtr"
    bool initial_level = false;  // the level at the file's first timestamp
    std::vector<Time> changes;   // picoseconds, strictly increasing; each one flips the level

    bool level(Time t) const;
    Time next_change(Time t) const;  // the first change strictly after t, or kNever
};

struct VcdReal {
    std::string name;
    std::vector<std::pair<Time, double>> values;  // as written, the $dumpvars value first
};

class VcdReader {
public:
    // A regular file only, read a block at a time. With `only`, just the
    // signals those names pick (as find() picks) are kept, so the memory
    // taken is theirs, not the whole recording's.
    bool read(const std::string& path, std::string* error, std::vector<std::string> only = {});
    // `source` names the text in error messages.
    bool parse(std::string_view text, const std::string& source, std::string* error, std::vector<std::string> only = {});

    const std::vector<VcdSignal>& signals() const { return signals_; }
    Time end() const { return end_; }  // the last timestamp

    // The scoped name, or any dotted tail of it ("com1_dtr"); nullptr when
    // nothing or more than one signal matches.
    const VcdSignal* find(std::string_view name) const;
    // The same for a real variable.
    const VcdReal* find_real(std::string_view name) const;

private:
    std::vector<VcdSignal> signals_;
    std::vector<VcdReal> reals_;
    Time end_ = 0;
};

struct SquareMeasurement {
    double frequency_hz = 0;  // whole periods between the first and last rising edge
    double duty = 0;          // fraction high over those periods (over the whole window with fewer than two rises)
    uint64_t rising_edges = 0;
};

// Rising edges in [from, to].
SquareMeasurement measure_square(const VcdSignal& signal, Time from, Time to);

// One signal of a recording handed to `sink` as the file is read, nothing
// kept: its level at time 0, then each change. *scoped_name is the name it
// matched, *end the file's last timestamp.
bool scan_vcd_signal(const std::string& path, const std::string& name, const std::function<void(Time, bool)>& sink,
                     std::string* scoped_name, Time* end, std::string* error);

// The same for several signals in one pass, each told by its place in
// `names`: a 1-bit signal's levels to `levels` (every one at time 0 first),
// a real variable's values to `values` as written (a real is refused when
// `values` is empty). A signal named twice is refused.
using VcdLevelSink = std::function<void(std::size_t signal, Time t, bool high)>;
using VcdValueSink = std::function<void(std::size_t signal, Time t, double value)>;
bool scan_vcd_signals(const std::string& path, const std::vector<std::string>& names, const VcdLevelSink& levels,
                      const VcdValueSink& values, std::vector<std::string>* scoped_names, Time* end,
                      std::string* error);

// The 1-bit signals and real variables a recording defines, in its order;
// only its definitions are read.
struct VcdVariable {
    std::string name;  // scoped
    bool real = false;
};
bool vcd_variables(const std::string& path, std::vector<VcdVariable>* variables, std::string* error);

// measure_square's answer from a stream of changes, in running sums.
class SquareMeter {
public:
    SquareMeter(Time from, Time to) : from_(from), to_(to) {}
    void change(Time t, bool high);  // the first call gives the level at time 0
    SquareMeasurement finish(Time to);

private:
    Time from_, to_;
    bool started_ = false, level_ = false;
    Time at_ = 0, high_ = 0;
    Time first_rise_ = 0, last_rise_ = 0, high_at_first_ = 0, high_at_last_ = 0;
    SquareMeasurement result_;
};

}  // namespace bench
