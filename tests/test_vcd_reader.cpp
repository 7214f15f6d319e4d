/*
 * Checks the reading of VCD recordings from text, from disk and as a stream, and the square-wave
 * figures taken from them. Inline recordings go through VcdReader into signals, each held as an
 * initial level and a list of toggle times in picoseconds, which are compared exactly. The round
 * trips write a file with VcdRecorder, end it with finish and only then read it back, one of them
 * by way of sigrok-cli. The limit tests run the linelab program beside the library and match its
 * exit status and message. Towards the end the streaming scan is fed the same kind of file, and
 * one test holds its answers to those of the stored reader.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bench/vcd_reader.h"
#include "tests/support/run_linelab.h"

#include <sys/stat.h>
#include "platform/record/vcd_recorder.h"

namespace {

using machine::kNever;
using machine::microseconds;
using machine::milliseconds;
using machine::nanoseconds;
using machine::seconds;
using machine::Time;
using bench::VcdReader;
using bench::VcdSignal;

// A signal as the reader should hold it. No levels are stored with the changes: each entry flips
// the level before it, so {true, {5, 7}} is high until 5, low until 7 and high after.
struct Expected {
    std::string name;
    bool initial;
    std::vector<Time> changes;
};

// Compares by position, so the expected signals must stand in the order the recording declares
// them. The ASSERT on the size leaves only this helper, not the calling test; it is there so that
// the loop cannot index past the shorter list.
void expect_signals(const VcdReader& reader, const std::vector<Expected>& expected) {
    ASSERT_EQ(reader.signals().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const VcdSignal& s = reader.signals()[i];
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(s.initial_level, expected[i].initial) << s.name;
        EXPECT_EQ(s.changes, expected[i].changes) << s.name;
    }
}

TEST(VcdReader, ReadsWhatDifferentWritersWrite) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<Expected> signals;
        // The last timestamp of the recording in picoseconds, even when nothing changes there: the
        // first case ends at #12, after its last change at #7.
        Time end;
    };
    // Times are scaled to picoseconds: under 10ps, #250 becomes 2500, and under 100 fs, #10 is
    // 1000 fs and so 1. Both x and z read as low, which is why clk starts low from x and has a
    // change at 2500, where it goes from 1 to z. The 8-bit vector and the real are parsed but give
    // no signal, while a 1-bit reg may carry its value in vector form, and its index joins the
    // name as bit[0].
    const Case cases[] = {
        {"values on the timestamp line, 1 us",
         "$date Mon Jan  1 00:00:00 2024 $end\n"
         "$version a logic analyser $end\n"
         "$comment\n  Acquisition with 2/2 channels at 1 MHz\n$end\n"
         "$timescale 1 us $end\n"
         "$scope module analyser $end\n"
         "$var wire 1 ! D0 $end\n"
         "$var wire 1 \" D1 $end\n"
         "$upscope $end\n"
         "$enddefinitions $end\n"
         "#0 1! 0\"\n"
         "#5 0!\n"
         "#7 1\" 1!\n"
         "#12\n",
         {{"analyser.D0", true, {microseconds(5), microseconds(7)}}, {"analyser.D1", false, {microseconds(7)}}},
         microseconds(12)},
        {"a simulator: nested scopes, long codes, vectors, x and z, 10ps in one word",
         "$timescale 10ps $end\n"
         "$scope module top $end\n"
         "$var wire 1 %a clk $end\n"
         "$scope module uart $end\n"
         "$var reg 1 %b tx $end\n"
         "$var wire 8 %c data [7:0] $end\n"
         "$var reg 1 %d bit [0] $end\n"
         "$var real 64 %e volts $end\n"
         "$upscope $end\n"
         "$upscope $end\n"
         "$enddefinitions $end\n"
         "$dumpvars\n"
         "x%a\n"
         "b1 %b\n"
         "bxxxxxxxx %c\n"
         "bz %d\n"
         "r0.5 %e\n"
         "$end\n"
         "#100\n"
         "1%a\n"
         "b0 %b\n"
         "b10101010 %c\n"
         "b1 %d\n"
         "$comment a note in the middle $end\n"
         "#250\n"
         "z%a\n"
         "r1.25 %e\n",
         {{"top.clk", false, {1000, 2500}}, {"top.uart.tx", true, {1000}}, {"top.uart.bit[0]", false, {1000}}},
         2500},
        {"femtoseconds that come to whole picoseconds",
         "$timescale\n\t100 fs\n$end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0\n0!\n#10\n1!\n#30\n0!\n",
         {{"a", false, {1, 3}}},
         3},
        {"seconds",
         "$timescale 1 s $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0\n0!\n#3600\n1!\n",
         {{"a", false, {seconds(3600)}}},
         seconds(3600)},
        {"no timescale: nanoseconds; a glitch within one instant counts for nothing",
         "$var wire 1 ! a $end\n$enddefinitions $end\n#0\n0!\n#7\n1!\n0!\n#9\n1!\n0!\n1!\n",
         {{"a", false, {nanoseconds(9)}}},
         nanoseconds(9)},
        {"the first timestamp holds the initial levels, wherever it lies; a repeated one too",
         "$timescale 1 ns $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#40\n1!\n#40\n0!\n#41\n1!\n",
         {{"a", false, {nanoseconds(41)}}},
         nanoseconds(41)},
        {"one code under two names",
         "$scope module a $end\n$var wire 1 ! x $end\n$upscope $end\n"
         "$scope module b $end\n$var wire 1 ! y $end\n$upscope $end\n$enddefinitions $end\n#0 0!\n#3 1!\n",
         {{"a.x", false, {nanoseconds(3)}}, {"b.y", false, {nanoseconds(3)}}},
         nanoseconds(3)},
        {"a line ahead of the header, as sigrok-cli writes it",
         "META samplerate: 1000000\n$timescale 1 us $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0 1!\n#2 0!\n",
         {{"a", true, {microseconds(2)}}},
         microseconds(2)},
    };
    // A new reader for each case keeps one recording's signals out of the next. A failed parse
    // ends the test here, since there would be nothing meaningful to compare.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VcdReader reader;
        std::string error;
        ASSERT_TRUE(reader.parse(c.text, "test.vcd", &error)) << error;
        expect_signals(reader, c.signals);
        EXPECT_EQ(reader.end(), c.end);
    }
}

TEST(VcdReader, RefusesWhatDoesNotParse) {
    const std::string defs = "$var wire 1 ! a $end\n$enddefinitions $end\n";
    struct Case {
        std::string text;
        std::string error;
    };
    // The messages are compared whole, so wording and line numbers are both part of what is
    // checked. The two large timestamps fail differently: 99999999999999999999 does not fit 64
    // bits as a number, while 100000000 does, but as seconds it comes to 1e20 ps, past the 64-bit
    // limit of about 1.8e19. At 1 fs, #1500 would be 1.5 ps.
    const Case cases[] = {
        {"$var wire 1 ! a $end\n#0 1!\n", "f.vcd:2: unexpected '#0' among the definitions"},
        {"some text\n", "f.vcd:1: no $enddefinitions"},
        {"$var wire 1 ! a $end\n", "f.vcd:1: no $enddefinitions"},
        {"$timescale 3 ns $end\n" + defs, "f.vcd:1: a bad timescale '3 ns'"},
        {"$timescale 1 ks $end\n" + defs, "f.vcd:1: a bad timescale '1 ks'"},
        {"$var wire 1 ! a\n$enddefinitions\n", "f.vcd:2: a section without $end"},
        {"$var wire x ! a $end\n$enddefinitions $end\n", "f.vcd:1: a bad $var width 'x'"},
        {"$var wire 1 ! $end\n$enddefinitions $end\n", "f.vcd:1: an incomplete $var"},
        {defs + "#0\n1?\n", "f.vcd:4: unknown identifier '?'"},
        {defs + "#5\n#4\n", "f.vcd:4: time goes backwards at '#4'"},
        {defs + "#1x\n", "f.vcd:3: a bad timestamp '#1x'"},
        {defs + "#99999999999999999999\n", "f.vcd:3: a bad timestamp '#99999999999999999999'"},
        {"$timescale 1 s $end\n" + defs + "#100000000\n", "f.vcd:4: timestamp '#100000000' out of range"},
        {defs + "#0\nq!\n", "f.vcd:4: unexpected 'q!'"},
        {defs + "#0\n1\n", "f.vcd:4: a value without an identifier: '1'"},
        {defs + "#0\nb1\n", "f.vcd:4: an incomplete vector value"},
        {defs + "#0\nb2 !\n", "f.vcd:4: a bad vector value 'b2'"},
        // Below a picosecond the model keeps no time: refused, never rounded.
        {"$timescale 1 fs $end\n" + defs + "#0\n1!\n#1500\n0!\n",
         "f.vcd:6: timestamp '#1500' is no whole picosecond, the finest time LineLab keeps"},
        // A word too long is refused at its line, among the values too.
        {defs + "#0\n1!\n1" + std::string(70000, 'a') + "\n", "f.vcd:5: a word longer than 64 KiB: not a recording"},
        // Long words in a message are cut.
        {defs + "#0\n" + std::string(5000, 'q') + "\n",
         "f.vcd:4: unexpected 'qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq...' (5000 characters)"},
    };
    for (const Case& c : cases) {
        VcdReader reader;
        std::string error;
        EXPECT_FALSE(reader.parse(c.text, "f.vcd", &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // A file that cannot be opened gives a message with the system's reason and no line number, as
    // no line was read.
    VcdReader reader;
    std::string error;
    EXPECT_FALSE(reader.read("/nonexistent/x.vcd", &error));
    EXPECT_EQ(error, "cannot open /nonexistent/x.vcd: No such file or directory");
}

// A tail has to start just after a dot, and it has to fit one signal only. Four signals are
// declared, three of them ending in clk, to tell an exact match from a tail match.
TEST(VcdReader, FindsByScopedNameOrAnyDottedTail) {
    VcdReader reader;
    std::string error;
    ASSERT_TRUE(reader.parse("$scope module top $end\n"
                             "$scope module com1 $end\n$var wire 1 ! clk $end\n$var wire 1 \" dsr $end\n$upscope $end\n"
                             "$scope module com2 $end\n$var wire 1 # clk $end\n$upscope $end\n"
                             "$upscope $end\n$var wire 1 $ clk $end\n$enddefinitions $end\n",
                             "f.vcd", &error))
        << error;
    struct Case {
        const char* name;
        const char* found;  // nullptr: none
    };
    // "1.dsr" finds nothing although top.com1.dsr ends in it, because the match would start inside
    // com1. "top.com1" is a scope and not a signal, and the empty name matches nothing.
    const Case cases[] = {
        {"top.com1.dsr", "top.com1.dsr"}, {"com1.dsr", "top.com1.dsr"}, {"dsr", "top.com1.dsr"},
        {"com2.clk", "top.com2.clk"},     {"clk", "clk"},  // an exact name wins over tails
        {"1.dsr", nullptr},               {"top.com1", nullptr}, {"", nullptr}, {"cts", nullptr},
    };
    for (const Case& c : cases) {
        const VcdSignal* s = reader.find(c.name);
        if (!c.found) {
            EXPECT_EQ(s, nullptr) << c.name;
        } else {
            ASSERT_NE(s, nullptr) << c.name;
            EXPECT_EQ(s->name, c.found);
        }
    }
    // Parsing again with the same reader replaces the earlier signals: were the old top-level clk
    // still held, the lookup of "clk" below would find it by its exact name.
    ASSERT_TRUE(reader.parse("$scope module a $end\n$var wire 1 ! clk $end\n$upscope $end\n"
                             "$scope module b $end\n$var wire 1 \" clk $end\n$upscope $end\n$enddefinitions $end\n",
                             "f.vcd", &error));
    EXPECT_EQ(reader.find("clk"), nullptr);  // two tails: ambiguous
    // One more part of the scope is enough to settle the ambiguity.
    ASSERT_NE(reader.find("b.clk"), nullptr);
}

TEST(VcdSignal, LevelAndNextChange) {
    // Starts high and flips three times, so it is high before 10, low from 10, high from 20 and
    // low from 35 on.
    const VcdSignal s{"s", true, {10, 20, 35}};
    struct Case {
        Time t;
        bool level;
        Time next;
    };
    // A change already holds at its own instant, and the next change is strictly later than the
    // time asked for: at 10 the level is low and the next change is 20, not 10. From the last
    // change on the answer is kNever, also when asked at kNever itself.
    const Case cases[] = {
        {0, true, 10}, {9, true, 10}, {10, false, 20}, {19, false, 20}, {20, true, 35}, {35, false, kNever},
        {kNever, false, kNever},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.level(c.t), c.level) << c.t;
        EXPECT_EQ(s.next_change(c.t), c.next) << c.t;
    }
}

// Frequency and duty are taken from the first rising edge in the window to the last, so partial
// periods at either end do not skew them. With fewer than two rises there is no period, and the
// duty falls back to the share of the window spent high.
TEST(MeasureSquare, WholePeriodsBetweenRisingEdges) {
    // Rising at 10, 110, 210, 310 (falls 35 later), then high from 400 on.
    const VcdSignal wave{"w", false, {10, 45, 110, 145, 210, 245, 310, 345, 400}};
    struct Case {
        const char* what;
        Time from, to;
        double frequency, duty;
        uint64_t rises;
    };
    // Over the whole wave the rises are 10, 110, 210, 310 and 400: four periods in 390 ps, high
    // for 4 * 35 = 140 of them. From 50 to 320 only 110, 210 and 310 count, giving two periods in
    // 200 ps and a duty of 70 / 200. From 100 to 200 there is one rise, and the wave is high for
    // 35 of 100 ps. The empty window at 20 has no length to divide by and reports the level there,
    // which is high.
    const Case cases[] = {
        {"all of it", 0, 1000, 4e12 / 390, 140.0 / 390, 5},
        {"three whole periods", 10, 310, 1e10, 0.35, 4},
        {"edges on the window's ends count", 110, 210, 1e10, 0.35, 2},
        {"a cut period is left out", 50, 320, 1e10, 0.35, 3},
        {"one rise: no frequency, duty over the window", 100, 200, 0, 0.35, 1},
        {"no rise, low", 50, 100, 0, 0, 0},
        {"no rise, high", 500, 900, 0, 1, 0},
        {"an empty window", 20, 20, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bench::SquareMeasurement m = bench::measure_square(wave, c.from, c.to);
        EXPECT_DOUBLE_EQ(m.frequency_hz, c.frequency);
        EXPECT_DOUBLE_EQ(m.duty, c.duty);
        EXPECT_EQ(m.rising_edges, c.rises);
    }
}

// High from each multiple of `period` for `high` picoseconds.
class Square : public record::AnalyticSignal {
public:
    // Needs 0 < high < period. A zero period would divide by zero below, and with high at 0 or
    // equal to period the level would stay constant while next_change went on naming changes.
    Square(Time period, Time high) : period_(period), high_(high) {}
    bool level(Time t) const override { return t % period_ < high_; }
    // The answer is strictly later than t. With a period of 1 ms and 250 us high, 0 gives 250 us,
    // and 250 us, already low, gives 1 ms.
    Time next_change(Time t) const override {
        Time start = t - t % period_;
        return t % period_ < high_ ? start + high_ : start + period_;
    }

private:
    Time period_;
    Time high_;
};

TEST(VcdReader, ReadsBackARecordingExactly) {
    // The process id in the name keeps test processes running at the same time from writing to
    // each other's file.
    const std::string path = ::testing::TempDir() + "vcd_reader_" + std::to_string(getpid()) + ".vcd";
    // Both sources are declared ahead of the recorder that is given their addresses, so they are
    // destroyed after it.
    Square slow(milliseconds(1), microseconds(250));
    Square fast(microseconds(1), nanoseconds(500));
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path, &error)) << error;
    vcd.add_source_signal("slow", &slow);
    vcd.add_source_signal("fast", &fast);
    int dtr = vcd.add_signal("dtr", true);
    // This time is no whole number of microseconds, so a recording kept at a coarser unit than the
    // nanosecond would not bring it back exactly.
    vcd.change(nanoseconds(1234567), dtr, false);
    vcd.change(milliseconds(7), dtr, true);
    ASSERT_TRUE(vcd.finish(milliseconds(20), &error)) << error;

    VcdReader reader;
    ASSERT_TRUE(reader.read(path, &error)) << error;
    // The reader holds the signals by now, so the file can go before the checks, and a check that
    // fails from here on leaves nothing behind.
    std::remove(path.c_str());
    EXPECT_EQ(reader.end(), milliseconds(20));

    const VcdSignal* s = reader.find("slow");
    ASSERT_NE(s, nullptr);
    // The recorder puts its signals in a scope named linelab; the short name found this one as a
    // tail.
    EXPECT_EQ(s->name, "linelab.slow");
    EXPECT_TRUE(s->initial_level);
    // Twenty periods of 1 ms with two changes each. The fall at 250 us comes first, as the level
    // at 0 is the initial one and no change, and the rise at exactly 20 ms, the end of the
    // recording, is the fortieth.
    ASSERT_EQ(s->changes.size(), 40u);
    // Even entries are falls and odd ones rises: entry 2 is 1 ms + 250 us, entry 3 is 1 ms + 1 ms.
    for (size_t i = 0; i < s->changes.size(); ++i)
        EXPECT_EQ(s->changes[i], milliseconds(i / 2) + (i % 2 == 0 ? microseconds(250) : milliseconds(1)));
    bench::SquareMeasurement m = bench::measure_square(*s, 0, milliseconds(20));
    EXPECT_DOUBLE_EQ(m.frequency_hz, 1000);
    EXPECT_DOUBLE_EQ(m.duty, 0.25);
    // The rises are at 1 to 20 ms. Being high at time 0 counts as no edge, and the one on the
    // window's end does count.
    EXPECT_EQ(m.rising_edges, 20u);

    const VcdSignal* f = reader.find("fast");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->changes.size(), 40'000u);
    m = bench::measure_square(*f, microseconds(100), milliseconds(19));
    EXPECT_DOUBLE_EQ(m.frequency_hz, 1e6);
    EXPECT_DOUBLE_EQ(m.duty, 0.5);
    // The window is 18,900 us long with a rise on both of its ends, hence one rise more than there
    // are periods.
    EXPECT_EQ(m.rising_edges, 18'901u);

    const VcdSignal* d = reader.find("dtr");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->initial_level);
    EXPECT_EQ(d->changes, (std::vector<Time>{nanoseconds(1234567), milliseconds(7)}));
}

// What sigrok writes from a LineLab recording reads back as the same signals.
TEST(VcdReader, ReadsSigroksRewriteOfARecording) {
    // The tool is optional, so without it the test is skipped and not failed.
    if (std::system("command -v sigrok-cli > /dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli not installed";
    const std::string base = ::testing::TempDir() + "vcd_sigrok_" + std::to_string(getpid());
    Square clock(microseconds(100), microseconds(30));
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(base + ".vcd", &error)) << error;
    // From here on the times have to be whole microseconds to survive the recording, which the 100
    // us and 30 us of the clock and the multiples of 97 us below are.
    ASSERT_TRUE(vcd.set_timescale_ns(1000));  // sigrok makes one sample per unit
    vcd.add_source_signal("clock", &clock);
    int dtr = vcd.add_signal("dtr", false);
    // Odd steps go high and even ones low, so from its low start dtr changes at each of the 19
    // steps, the last at 1843 us. The 97 us step drifts against the 100 us clock, so the two lines
    // meet at many different offsets.
    for (int i = 1; i < 20; ++i) vcd.change(microseconds(97 * i), dtr, i % 2 == 1);
    // sigrok's samples stop short of the final timestamp, so no change lies there.
    ASSERT_TRUE(vcd.finish(microseconds(2050), &error)) << error;
    const std::string command = "sigrok-cli -I vcd -i " + base + ".vcd -O vcd -o " + base + ".sigrok.vcd > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);

    VcdReader ours, theirs;
    ASSERT_TRUE(ours.read(base + ".vcd", &error)) << error;
    ASSERT_TRUE(theirs.read(base + ".sigrok.vcd", &error)) << error;
    // Lookup by the short name works whatever scope the rewrite puts the signals in; the names
    // themselves are not compared.
    for (const char* name : {"clock", "dtr"}) {
        const VcdSignal* a = ours.find(name);
        const VcdSignal* b = theirs.find(name);
        ASSERT_NE(a, nullptr) << name;
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->initial_level, a->initial_level) << name;
        EXPECT_EQ(b->changes, a->changes) << name;
    }
    // Equal lists could both be empty, so one length is pinned: 40 changes up to 2000 us and the
    // fall at 2030 us.
    EXPECT_EQ(ours.find("clock")->changes.size(), 41u);
    std::remove((base + ".vcd").c_str());
    std::remove((base + ".sigrok.vcd").c_str());
}

}  // namespace

namespace {

// What is not a recording is refused with a clear error, before it can take
// the machine's memory: a device or FIFO, scopes nested past any real
// recording, a word of 64 KiB and more.
TEST(VcdLimits, RefusesWhatCannotBeARecording) {
    linelab_test::TestDir dir;
    std::string deep = "$timescale 1 ns $end\n";
    // 100 scopes opened and none closed, well past the limit of 64.
    for (int i = 0; i < 100; ++i) deep += "$scope module s" + std::to_string(i) + " $end\n";
    deep += "$var wire 1 ! a $end\n$enddefinitions $end\n#0\n1!\n";
    dir.write_file("deep.vcd", deep);
    // The long word sits inside a $comment, so the limit has to hold even for text whose content
    // does not matter.
    dir.write_file("word.vcd", "$comment " + std::string(70000, 'x') + " $end\n$enddefinitions $end\n");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // file type has to be checked without waiting on such an open.
    mkfifo(dir.file_path("fifo.vcd").c_str(), 0644);
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero is not a regular file"},
        {dir.file_path("fifo.vcd"), "is not a regular file"},
        {dir.file_path("deep.vcd"), "scopes nested deeper than 64"},
        {dir.file_path("word.vcd"), "a word longer than 64 KiB"},
    };
    for (const Case& c : cases) {
        bench::VcdReader reader;
        std::string error;
        EXPECT_FALSE(reader.read(c.path, &error)) << c.path;
        // Only a part of the message is looked for, because some of the cases leave out the path
        // in front of it.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        linelab_test::LinelabRun run = linelab_test::run_linelab({"measure", c.path, "a"}, std::chrono::seconds(10));
        EXPECT_EQ(run.exit_status, 2) << c.path;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    // The sim command opens files as line sources too, in two formats, and both must refuse an
    // endless device in the same way.
    for (std::string source : {"bits:/dev/zero:1000", "vcd:/dev/zero:a"}) {
        linelab_test::LinelabRun run = linelab_test::run_linelab({"sim", "--line", "dsr=" + source, "BEEPLINE", "1", "D"},
                                                                 std::chrono::seconds(10));
        EXPECT_EQ(run.exit_status, 2) << source;
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    }
}

// Names are held once, however deep and long the scopes: the whole file's
// names stay within 16 MiB, which a recording of long scopes and many
// signals fits in, and past which it is refused.
TEST(VcdLimits, ScopeNamesAreHeldOnceAndBounded) {
    std::string text, scoped;
    // With its number each name stays below the 64 KiB word limit, and 60 scopes stay below the
    // depth limit of 64, so neither of those refusals can get in the way here.
    const std::string long_name(60000, 's');
    for (int i = 0; i < 60; ++i) {
        text += "$scope module " + long_name + std::to_string(i) + " $end\n";
        scoped += long_name + std::to_string(i) + ".";
    }
    // The scopes around these signals make a prefix of about 3.6 MB. A copy of it for each of the
    // 2000 would take some 7 GB.
    for (int i = 0; i < 2000; ++i) text += "$var wire 1 v" + std::to_string(i) + " x" + std::to_string(i) + " $end\n";
    for (int i = 0; i < 60; ++i) text += "$upscope $end\n";
    text += "$enddefinitions $end\n#0\n1v7\n#10\n0v7\n";
    VcdReader reader;
    std::string error;
    // The last argument names the signals to keep, so the other 1999 are parsed but not stored.
    ASSERT_TRUE(reader.parse(text, "f.vcd", &error, {"x7"})) << error;
    ASSERT_EQ(reader.signals().size(), 1u);
    const VcdSignal* x7 = reader.find("x7");
    ASSERT_TRUE(x7);
    EXPECT_EQ(x7->name, scoped + "x7");
    // Without a $timescale the unit is the nanosecond, so #10 is 10000 ps.
    EXPECT_EQ(x7->changes, std::vector<Time>{10000});

    // The 280th scope of 60 KiB (on line 559) is one too many.
    std::string wide;
    // Each scope is closed at once, so the depth stays at one and only the sum of the names grows,
    // though they are the same name over and over. 279 of them make 16,740,000 bytes, and the next
    // takes the sum to 16,800,000, past the 16,777,216 of 16 MiB.
    for (int i = 0; i < 300; ++i) wide += "$scope module " + long_name + " $end\n$upscope $end\n";
    EXPECT_FALSE(reader.parse(wide + "$enddefinitions $end\n", "f.vcd", &error));
    EXPECT_EQ(error, "f.vcd:559: names of more than 16 MiB in all: not a recording");
}

// A signal that is not there: a few of the names that are, and how many more.
TEST(VcdLimits, AMissingSignalNamesAFewOfThoseThere) {
    linelab_test::TestDir dir;
    // The scope alone is as long as the whole message may be, so the names in it have to be cut at
    // the front.
    std::string text = "$scope module " + std::string(500, 'm') + " $end\n";
    for (int i = 0; i < 200; ++i) text += "$var wire 1 v" + std::to_string(i) + " line" + std::to_string(i) + " $end\n";
    dir.write_file("many.vcd", text + "$upscope $end\n$enddefinitions $end\n#0\n");
    linelab_test::LinelabRun run = linelab_test::run_linelab({"measure", dir.file_path("many.vcd"), "nope"});
    EXPECT_EQ(run.exit_status, 2);
    // The first line break is also the last character: the message is one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_LT(run.err.size(), 500u) << run.err;
    EXPECT_NE(run.err.find("no single signal 'nope' (it has: ...mmmm"), std::string::npos) << run.err;
    // Five names are shown, line0 to line4, out of 200.
    EXPECT_NE(run.err.find(".line4 and 195 more)"), std::string::npos) << run.err;
}

// A signal deep in long scopes is named by its tail, on a line of its own.
TEST(VcdLimits, MeasureNamesALongScopedSignalByItsTail) {
    linelab_test::TestDir dir;
    std::string text = "$scope module " + std::string(5000, 'm') + " $end\n$var wire 1 ! line0 $end\n";
    // High from 0 to 10 and from 20 to 30 in a recording of 40, which is the 50 % expected below.
    // The only rising edge is at 20, since the level at 0 is no edge, and one edge makes no
    // period.
    dir.write_file("deep.vcd", text + "$upscope $end\n$enddefinitions $end\n#0\n1!\n#10\n0!\n#20\n1!\n#30\n0!\n#40\n");
    linelab_test::LinelabRun run = linelab_test::run_linelab({"measure", dir.file_path("deep.vcd"), "line0"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    EXPECT_LT(run.out.size(), 200u) << run.out;
    // A search backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(run.out.rfind("...mmm", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("m.line0: no whole period, high 50.00 %"), std::string::npos) << run.out;
}

// measure reads the recording as a stream; its answer is the stored one's.
TEST(VcdLimits, StreamedMeasurementEqualsTheStoredOne) {
    linelab_test::LinelabRun run = linelab_test::run_linelab(
        {"sim", "--keys", "0.3s:ESC", "--line", "dsr=square:1234:30", "--record", "r.vcd", "BEEPLINE", "1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string path = run.dir.file_path("r.vcd");
    bench::VcdReader reader;
    std::string error;
    ASSERT_TRUE(reader.read(path, &error)) << error;
    for (const char* name : {"com1_dsr", "speaker", "com1_dtr"}) {
        const bench::VcdSignal* signal = reader.find(name);
        ASSERT_TRUE(signal) << name;
        // The windows are the whole recording, a long stretch in the middle, an empty one and one
        // of a single millisecond, so that the cases with few or no edges are compared as well.
        for (auto [from, to] : std::vector<std::pair<machine::Time, machine::Time>>{
                 {0, reader.end()}, {machine::milliseconds(10), machine::milliseconds(200)},
                 {machine::milliseconds(100), machine::milliseconds(100)}, {machine::milliseconds(1), machine::milliseconds(2)}}) {
            bench::SquareMeasurement stored = bench::measure_square(*signal, from, to);
            // The meter is given the window at the start, as it sees each change once and cannot
            // go back over them. A new one is needed for each scan.
            bench::SquareMeter meter(from, to);
            std::string scoped;
            machine::Time end = 0;
            ASSERT_TRUE(bench::scan_vcd_signal(path, name, [&](machine::Time t, bool high) { meter.change(t, high); },
                                             &scoped, &end, &error))
                << error;
            bench::SquareMeasurement streamed = meter.finish(to);
            EXPECT_EQ(scoped, signal->name);
            // The scan reports the end of the recording whatever the window, so it has to read on
            // past the window's end.
            EXPECT_EQ(end, reader.end());
            EXPECT_EQ(streamed.rising_edges, stored.rising_edges) << name << " " << from << ".." << to;
            EXPECT_DOUBLE_EQ(streamed.frequency_hz, stored.frequency_hz) << name;
            EXPECT_DOUBLE_EQ(streamed.duty, stored.duty) << name << " " << from << ".." << to;
        }
    }
}

}  // namespace

// Several lines in one pass: each told by its place in the names, the levels
// at time 0 first, a change undone within its instant never handed on, a
// real's values as written; the definitions alone list what a file holds.
TEST(VcdStream, SeveralSignalsInOnePass) {
    linelab_test::TestDir dir;
    dir.write_file("s.vcd",
                   "$timescale 1 us $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
                   "$var real 64 # v $end\n$var wire 8 $ bus $end\n$upscope $end\n$enddefinitions $end\n"
                   "#0\n$dumpvars\n1!\n0\"\nr0.5 #\nb0 $\n$end\n#10\n0!\n1\"\n#20\n0\"\n1\"\n1!\nr1.25 #\n#30\n0\"\n");
    std::vector<std::string> seen, scoped;
    // The index i is the signal's place in the list of names asked for, not its place in the file.
    auto levels = [&](std::size_t i, Time t, bool high) {
        seen.push_back(std::to_string(i) + "@" + std::to_string(t / microseconds(1)) + "=" + (high ? "1" : "0"));
    };
    // Four characters of the printed number are enough here: 0.500000 becomes 0.50.
    auto values = [&](std::size_t i, Time t, double v) {
        seen.push_back(std::to_string(i) + "@" + std::to_string(t / microseconds(1)) + "=" + std::to_string(v).substr(0, 4));
    };
    Time end = 0;
    std::string error;
    ASSERT_TRUE(bench::scan_vcd_signals(dir.file_path("s.vcd"), {"b", "v", "top.a"}, levels, values, &scoped, &end, &error))
        << error;
    // A real's values come as read; the levels once their instant is over.
    const std::vector<std::string> expected = {"1@0=0.50", "0@0=0",     "2@0=1",  "2@10=0",
                                               "0@10=1",   "1@20=1.25", "2@20=1", "0@30=0"};
    // The levels at time 0 come in the order of the names asked for, so b is ahead of a. Later
    // ones follow the file: at #10 a changes first. At #20 b goes low and high again, which leaves
    // it as it was, and nothing is told of it.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(scoped, (std::vector<std::string>{"top.b", "top.v", "top.a"}));
    EXPECT_EQ(end, microseconds(30));

    // With no callback for reals, a real does not count as a signal that can be asked for, and its
    // name is refused like an unknown one.
    EXPECT_FALSE(bench::scan_vcd_signals(dir.file_path("s.vcd"), {"v"}, levels, {}, &scoped, &end, &error));
    EXPECT_NE(error.find("no single signal 'v'"), std::string::npos) << error;
    // Two spellings that lead to one signal are refused, though each would be found alone.
    EXPECT_FALSE(bench::scan_vcd_signals(dir.file_path("s.vcd"), {"a", "top.a"}, levels, values, &scoped, &end, &error));
    EXPECT_NE(error.find("'a' and 'top.a' name the same signal"), std::string::npos) << error;

    std::vector<bench::VcdVariable> variables;
    ASSERT_TRUE(bench::vcd_variables(dir.file_path("s.vcd"), &variables, &error)) << error;
    ASSERT_EQ(variables.size(), 3u);  // the 8-bit bus is not among them
    // The variables keep the order of their declarations: a, b, then v.
    EXPECT_EQ(variables[2].name, "top.v");
    EXPECT_TRUE(variables[2].real);
}
