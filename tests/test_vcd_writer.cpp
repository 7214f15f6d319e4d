// The VCD recorder against a plain writer of the same file: every event put
// in time order first, then grouped by timescale unit and printed with
// snprintf, on a table of timescales, sources and reported changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/bench/line_source.h"
#include "platform/record/vcd_recorder.h"
#include "tests/support/run_linelab.h"

namespace {

using machine::kNever;
using machine::Time;
using record::AnalyticSignal;

// Time counts in thousandths of a nanosecond, so 1500 is 1.5 ns and dividing by this constant
// gives whole nanoseconds.
constexpr Time kNs = 1000;
constexpr Time kUs = 1000 * kNs;

// A signal's place in its list is its id. The id picks its code letter in the file and indexes
// every parallel vector below.
struct SignalPlan {
    std::string name;
    enum Kind { kWire, kReal, kSource } kind;
    double initial = 0;
    std::string source;  // the bench's form, for a source
};
SignalPlan wire(const char* name, double initial = 0) { return {name, SignalPlan::kWire, initial, ""}; }
SignalPlan real(const char* name, double initial) { return {name, SignalPlan::kReal, initial, ""}; }
SignalPlan source(const char* name, const char* text) { return {name, SignalPlan::kSource, 0, text}; }

// Serves both for reported changes and, in the reference, for edges pulled out of a source.
struct Change {
    Time t;
    int id;
    double value;  // a wire's 0 or 1
};

// The changes must be in time order and name only wires or reals, since the edges of a source come
// from the source itself. The end must not lie before the last change.
struct Recording {
    uint32_t timescale_ns;
    std::vector<SignalPlan> signals;
    std::vector<Change> changes;
    Time end;
};

// Integer division drops any remainder, so this suits round timescales: 100'000 ns becomes "100
// us".
std::string timescale_text(uint32_t ns) {
    const char* unit = "ns";
    // The largest unit is tried first; tested the other way round, a full second would come out as
    // "1000000 us".
    if (ns >= 1'000'000'000) ns /= 1'000'000'000, unit = "s";
    else if (ns >= 1'000'000) ns /= 1'000'000, unit = "ms";
    else if (ns >= 1000) ns /= 1000, unit = "us";
    return std::to_string(ns) + " " + unit;
}

// The code is a single printable character, which limits ids to 0 through 93, '!' to '~'. A real
// has a space before its code and a wire has none: 2.5 on id 1 gives r2.5 ", while a high wire
// with the same id gives 1".
std::string value_line(const SignalPlan& plan, double value, int id) {
    char line[64];
    char code = static_cast<char>('!' + id);
    if (plan.kind == SignalPlan::kReal) std::snprintf(line, sizeof line, "r%.6g %c\n", value, code);
    else std::snprintf(line, sizeof line, "%d%c\n", value != 0 ? 1 : 0, code);
    return line;
}

// What the file must hold, made the plain way.
std::string reference(const Recording& r, const std::vector<const AnalyticSignal*>& sources) {
    std::string text = "$date\n\tvirtual time\n$end\n$version\n\tLineLab\n$end\n$timescale " +
                       timescale_text(r.timescale_ns) + " $end\n$scope module linelab $end\n";
    std::vector<double> levels;
    for (size_t id = 0; id < r.signals.size(); ++id) {
        const SignalPlan& s = r.signals[id];
        text += std::string(s.kind == SignalPlan::kReal ? "$var real 64 " : "$var wire 1 ") +
                static_cast<char>('!' + id) + " " + s.name + " $end\n";
        levels.push_back(s.kind == SignalPlan::kSource ? sources[id]->level(0) : s.initial);
    }
    text += "$upscope $end\n$enddefinitions $end\n";

    // Every event in time order: a source's changes up to a reported change's
    // moment come before it; the first listed source first on a tie.
    std::vector<Change> events;
    // kNever marks both a signal that has no source and a source with no edge left, so the merge
    // below skips the two alike.
    std::vector<Time> next(r.signals.size(), kNever);
    for (size_t id = 0; id < r.signals.size(); ++id)
        if (sources[id]) next[id] = sources[id]->next_change(0);
    // Repeatedly takes the earliest pending edge. The strict comparison keeps the lower id on a
    // tie, and an edge exactly at t is still taken. Each next_change must be later than the moment
    // asked about, or the loop would not end.
    auto sources_up_to = [&](Time t) {
        for (;;) {
            int first = -1;
            for (size_t id = 0; id < next.size(); ++id)
                if (next[id] != kNever && (first < 0 || next[id] < next[first])) first = static_cast<int>(id);
            if (first < 0 || next[first] > t) return;
            Time at = next[first];
            events.push_back({at, first, sources[first]->level(at) ? 1.0 : 0.0});
            next[first] = sources[first]->next_change(at);
        }
    };
    for (const Change& c : r.changes) {
        sources_up_to(c.t);
        events.push_back(c);
    }
    sources_up_to(r.end);

    const Time per_unit = Time{r.timescale_ns} * kNs;
    std::vector<double> written = levels;
    size_t k = 0;
    // Consumes the events of one unit, leaving each signal's last value in levels and its id in
    // order, once, by first appearance. The position k is shared between calls, so units must be
    // gathered in ascending order. At 1 us a unit is 1'000'000 ticks, and an event at 1'500'000
    // falls in unit 1.
    auto gather = [&](uint64_t unit, std::vector<int>* order) {
        for (; k < events.size() && events[k].t / per_unit == unit; ++k) {
            levels[events[k].id] = events[k].value;
            bool seen = false;
            for (int id : *order) seen |= id == events[k].id;
            if (!seen) order->push_back(events[k].id);
        }
    };
    std::vector<int> order;
    // Events of unit 0 are folded into the dump, which therefore shows the values at the end of
    // that unit rather than the initial ones.
    gather(0, &order);
    text += "#0\n$dumpvars\n";
    for (size_t id = 0; id < levels.size(); ++id) text += value_line(r.signals[id], levels[id], static_cast<int>(id));
    text += "$end\n";
    written = levels;
    uint64_t last_stamp = 0;
    while (k < events.size()) {
        uint64_t unit = events[k].t / per_unit;
        order.clear();
        gather(unit, &order);
        std::string lines;
        // Lines follow the order of first events, not ids, and a signal that ends the unit where
        // it began gets none.
        for (int id : order)
            if (levels[id] != written[id]) lines += value_line(r.signals[id], levels[id], id);
        written = levels;
        // A unit without lines gets no stamp and leaves last_stamp alone, so the closing stamp
        // below may still name that unit.
        if (lines.empty()) continue;
        text += "#" + std::to_string(unit) + "\n" + lines;
        last_stamp = unit;
    }
    // The closing stamp carries the file to its end time, and is left out when the last stamp
    // already names that unit.
    if (r.end / per_unit > last_stamp) text += "#" + std::to_string(r.end / per_unit) + "\n";
    return text;
}

class VcdWriter : public ::testing::Test {
protected:
    // The recorder's file and the reference for `r`.
    void check(const Recording& r) {
        // The recorder gets raw pointers, so the sources are declared before it and outlive it.
        std::vector<std::unique_ptr<bench::LineSource>> owned;
        std::vector<const AnalyticSignal*> sources;
        record::VcdRecorder vcd;
        std::string error;
        const std::string path = dir_.file_path("r.vcd");
        ASSERT_TRUE(vcd.open(path, &error)) << error;
        ASSERT_TRUE(vcd.set_timescale_ns(r.timescale_ns));
        for (const SignalPlan& s : r.signals) {
            // A null goes in for wires and reals too, keeping this vector indexed by id.
            sources.push_back(nullptr);
            if (s.kind == SignalPlan::kWire) vcd.add_signal(s.name, s.initial != 0);
            if (s.kind == SignalPlan::kReal) vcd.add_real_signal(s.name, s.initial);
            if (s.kind != SignalPlan::kSource) continue;
            owned.push_back(bench::parse_line_source(s.source, &error));
            ASSERT_TRUE(owned.back()) << error;
            sources.back() = owned.back().get();
            vcd.add_source_signal(s.name, owned.back().get());
        }
        // Only wires and reals are reported here; the recorder has to find the source edges
        // between them by itself.
        for (const Change& c : r.changes) {
            if (r.signals[c.id].kind == SignalPlan::kReal) vcd.change_real(c.t, c.id, c.value);
            else vcd.change(c.t, c.id, c.value != 0);
        }
        ASSERT_TRUE(vcd.finish(r.end, &error)) << error;
        std::string text = dir_.read_file("r.vcd");
        std::string expected = reference(r, sources);
        // Sizes are compared first, so a difference in length fails without printing two long
        // texts.
        ASSERT_EQ(text.size(), expected.size());
        ASSERT_EQ(text, expected);
    }

    // Each check in a test writes the same file name here, so opening must replace the previous
    // recording.
    linelab_test::TestDir dir_;
};

// Reported changes at random: some at the very moment of a source's edge or
// of the change before, some just before an edge or within a unit after, some
// far on.
std::vector<Change> random_changes(std::mt19937_64& random, const std::vector<SignalPlan>& signals, Time from,
                                   Time edge, int count) {
    // At least one signal must be a wire or a real, or the modulo below would divide by zero.
    std::vector<int> reported;
    for (size_t id = 0; id < signals.size(); ++id)
        if (signals[id].kind != SignalPlan::kSource) reported.push_back(static_cast<int>(id));
    std::vector<Change> changes;
    Time t = from;
    for (int k = 0; k < count; ++k) {
        switch (random() % 6) {
        case 0: break;                                     // the same moment
        // Goes strictly forward: with an edge of 500'000, both 1'000'000 and 1'200'000 lead to
        // 1'500'000.
        case 1: t = (t / edge + 1) * edge; break;          // on a source's edge
        // The max keeps time from running backwards when t is already closer to the edge than the
        // drawn distance.
        case 2: t = std::max(t, (t / edge + 1) * edge - 1 - random() % kNs); break;  // in the unit before one
        case 3: t += 1 + random() % kNs; break;            // within a nanosecond
        case 4: t += random() % (3 * edge); break;
        default: t += random() % (50 * kUs); break;
        }
        // The drawn value may equal the current one, which gives reports that change nothing.
        // Reals run from -1 to 3.999.
        int id = reported[random() % reported.size()];
        double value = signals[id].kind == SignalPlan::kReal ? static_cast<double>(random() % 5000) / 1000 - 1
                                                             : static_cast<double>(random() % 2);
        changes.push_back({t, id, value});
    }
    return changes;
}

TEST_F(VcdWriter, MatchesAPlainWriter) {
    // The two sources share one form, so their edges coincide and the tie order by id is put to
    // use.
    const std::vector<SignalPlan> lockstep = {wire("dtr"),
                                              source("dsr1", "square:1000000"),
                                              wire("cts", 1),
                                              source("dsr2", "square:1000000")};
    // The steps at 3us and 3.0005us are half a nanosecond apart. At 1 ns both fall in unit 3000,
    // where the level drops and returns, so no line is due.
    const std::vector<SignalPlan> mixed = {source("a", "square:2333333.333:33.3:1.7us"),
                                           real("volts", 2.5),
                                           wire("b"),
                                           source("c", "square:57600:25"),
                                           source("d", "steps:1us=1,3us=0,3.0005us=1,40us=0"),
                                           wire("e", 1),
                                           source("f", "square:1000000:50:250ns")};
    const std::vector<SignalPlan> wires = {wire("x"), wire("y")};
    struct Case {
        const char* what;
        uint32_t timescale_ns;
        const std::vector<SignalPlan>* signals;
        Time from;  // the first reported change
        Time end;
    };
    const Case cases[] = {
        {"two squares in step, 1 ns", 1, &lockstep, 0, 3000 * kUs},
        {"two squares in step, 1 us: every edge within a unit", 1000, &lockstep, 0, 3000 * kUs},
        {"mixed, 1 ns", 1, &mixed, 0, 2000 * kUs},
        {"mixed, 10 ns", 10, &mixed, 0, 2000 * kUs},
        {"mixed, 100 us", 100'000, &mixed, 0, 2000 * kUs},
        {"mixed, 1 s: all in the first unit", 1'000'000'000, &mixed, 0, 2000 * kUs},
        {"wires past 10^8 units", 1, &wires, 99'999'000 * kNs, 100'010'000 * kNs},
        {"wires at 10^16 units", 1, &wires, 9'999'999'999'000'000 * kNs, 10'000'000'000'050'000 * kNs},
        {"nothing reported", 1, &lockstep, kNever, 20 * kUs},
    };
    // The fixed seed makes runs repeatable. The cases draw from one generator in turn, so adding
    // or reordering them changes the data of those after.
    std::mt19937_64 random(33);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording r{c.timescale_ns, *c.signals, {}, c.end};
        // 500 ns is half a period at 1 MHz, which puts the aimed changes on the edges of the
        // lockstep squares.
        if (c.from != kNever) r.changes = random_changes(random, r.signals, c.from, 500 * kNs, 3000);
        // The random walk can run past the planned end, which is then moved to the last change.
        if (!r.changes.empty()) r.end = std::max(r.end, r.changes.back().t);
        check(r);
    }
}

// Timestamps of every length, each from the one before, and the lines of a
// unit changed and changed back within it left out.
TEST_F(VcdWriter, TimestampsOfEveryLengthAndUnitsThatChangeBack) {
    const std::vector<SignalPlan> wires = {wire("x"), wire("y", 1)};
    Recording r{1, wires, {}, 0};
    // Flipped before each report, so every stamp has a real change of x behind it.
    bool level = false;
    for (Time unit = 1; unit <= 10'000'000'000'000'000ULL; unit *= 10) {
        // Straddles each power of ten, as in 9, 10, 11, where the stamp gains a digit. The very
        // first moment is 0 and lands in the dump.
        for (Time t : {unit - 1, unit, unit + 1}) {
            level = !level;
            r.changes.push_back({t * kNs, 0, level ? 1.0 : 0.0});
        }
        // y down and up again within x's last unit: nothing written for it.
        r.changes.push_back({(unit + 1) * kNs + 100, 1, 0});
        // For unit 1 the two moments are 2100 and 2900, both in unit 2.
        r.changes.push_back({(unit + 1) * kNs + 900, 1, 1});
    }
    // One unit past the last change, so a closing stamp is due.
    r.end = r.changes.back().t + kNs;
    check(r);
}

}  // namespace
