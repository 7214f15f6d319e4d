/*
 * Feeds the recorders events at hand-made virtual times and compares what they leave with the
 * expected text, bytes or samples. The usual order is open, configure, feed events, finish, then
 * read, because a regular file gets its new content under its own name only at finish. The fixture
 * gives each test a private folder, so half-written temporaries can be counted there. Square
 * supplies a computed signal to the VCD tests, while TxdLine turns bytes into TxD edges that a
 * line tap must decode back into the same bytes. Two tests also consult sigrok-cli or sox when
 * installed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bench/bench.h"
#include "platform/machine/chips/uart.h"
#include "platform/record/line_tap.h"
#include "platform/record/sent_bytes.h"
#include "platform/record/text_screen.h"
#include "platform/record/trace_recorder.h"
#include "platform/record/vcd_recorder.h"
#include "platform/record/wav_recorder.h"

namespace {

using machine::microseconds;
using machine::milliseconds;
using machine::nanoseconds;
using machine::seconds;
using machine::Time;
using record::AnalyticSignal;

// googletest builds a new fixture object for each TEST_F, so dir_ and the folder behind it belong
// to one test, and equal file names in different tests cannot collide.
class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/linelab-recorders-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Runs after a failed ASSERT too, since that only returns from the test body; finished files,
    // leftovers and the pipe of one test all go with the folder.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Binary mode keeps sample bytes and line ends as they are on disk. A file that cannot be
    // opened gives an empty string and no error, so a missing recording shows up as a failed
    // comparison in the caller.
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool exists(const std::string& file) { return std::filesystem::exists(file); }
    // The writer's temporaries in the folder: NAME.XXXXXX.part.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::string name = entry.path().filename().string();
            // The length is checked first because size() - 5 is unsigned and would wrap for a
            // shorter name. A file called just ".part" is not counted.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) names.push_back(name);
        }
        return names;
    }

    // Standard output and error of a shell command, or nothing when it could not run.
    static std::string run(const std::string& command) {
        // The redirection is added to the end of the command text, so in a pipeline it would cover
        // the last command only. The exit status is dropped; callers judge by the text that comes
        // back.
        std::string output;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (!pipe) return output;
        char block[4096];
        size_t n;
        while ((n = fread(block, 1, sizeof block, pipe)) > 0) output.append(block, n);
        pclose(pipe);
        return output;
    }
    // "command -v" prints the tool's path or name when the shell finds it and nothing otherwise,
    // so looking for the name in the output is enough.
    static bool have(const std::string& tool) { return run("command -v " + tool).find(tool) != std::string::npos; }

    std::string dir_;
};

// High from each multiple of `period` for `high` picoseconds.
class Square : public AnalyticSignal {
public:
    Square(Time period, Time high) : period_(period), high_(high) {}
    // The high part is half open: with period 10 and high 5, times 0 to 4 are high, and 5 is
    // already low.
    bool level(Time t) const override { return t % period_ < high_; }
    // The result is strictly later than t, so a caller stepping from change to change always moves
    // on. With period 10 and high 5, t = 2 gives 5, t = 5 gives 10 and t = 10 gives 15. This needs
    // 0 < high < period; otherwise the returned time would not be a real change of level.
    Time next_change(Time t) const override {
        Time start = t - t % period_;
        return t % period_ < high_ ? start + high_ : start + period_;
    }

private:
    Time period_;
    Time high_;
};

// Fixed text up to the signal definitions, with the default unit of 1 ns. Only the first VCD test
// compares it; others cut the file at "#0" and look at the values alone.
const char kVcdHeader[] =
    "$date\n\tvirtual time\n$end\n"
    "$version\n\tLineLab\n$end\n"
    "$timescale 1 ns $end\n"
    "$scope module linelab $end\n";

// ---- VCD ----

TEST_F(RecorderTest, VcdMergesSourceAndExplicitChangesOneTimestampPerInstant) {
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path("lines.vcd"), &error)) << error;
    Square dsr(microseconds(10), microseconds(5));
    // Ids count up from 0 in the order of adding, for explicit and source signals alike. The
    // file's one-character names follow the same order from '!', so dtr is !, dsr is " and cts is
    // #.
    int dtr = vcd.add_signal("com1_dtr", false);
    EXPECT_EQ(vcd.add_source_signal("com1_dsr", &dsr), 1);
    int cts = vcd.add_signal("com1 cts", false);  // the blank would break the reference

    vcd.change(0, cts, true);                         // folds into the initial values
    vcd.change(microseconds(2), dtr, true);
    vcd.change(microseconds(2) + 300, dtr, true);     // no change of level: nothing written
    vcd.change(microseconds(5), cts, false);          // same instant as the source's fall
    vcd.change(microseconds(7) + 100, dtr, false);    // a glitch within one nanosecond
    vcd.change(microseconds(7) + 900, dtr, true);
    EXPECT_FALSE(exists(path("lines.vcd")));
    ASSERT_EQ(temporaries().size(), 1u);
    EXPECT_EQ(temporaries()[0].rfind("lines.vcd.", 0), 0u) << temporaries()[0];
    // Signals are declared in the header, ahead of the values, so once changes have been fed a new
    // one is turned down with -1 and leaves no trace in the file.
    EXPECT_EQ(vcd.add_signal("too_late", false), -1);
    // The extra picosecond is lost in the 1 ns unit: the end is written as #12000.
    ASSERT_TRUE(vcd.finish(microseconds(12) + 1, &error)) << error;

    // Times are nanoseconds, cut off. There is no #7000, because 7 us + 100 ps and 7 us + 900 ps
    // both fall in nanosecond 7000 and dtr ends it as high as it began. At #5000 the source's fall
    // and the explicit one share a timestamp, in order of id. The closing #12000 carries no change
    // and only marks how long the recording lasted.
    EXPECT_EQ(read(path("lines.vcd")), std::string(kVcdHeader) +
                                           "$var wire 1 ! com1_dtr $end\n"
                                           "$var wire 1 \" com1_dsr $end\n"
                                           "$var wire 1 # com1_cts $end\n"
                                           "$upscope $end\n$enddefinitions $end\n"
                                           "#0\n$dumpvars\n0!\n1\"\n1#\n$end\n"
                                           "#2000\n1!\n"
                                           "#5000\n0\"\n0#\n"
                                           "#10000\n1\"\n"
                                           "#12000\n");
    EXPECT_TRUE(temporaries().empty());
}

// The source is high for 1 us of every 4, so it falls at 1 us and rises exactly at the end time.
// The end is inclusive: that rise is written, and its #4000 also serves as the closing timestamp.
TEST_F(RecorderTest, VcdSourceChangeAtTheEndIsWrittenOnceWithoutASecondTimestamp) {
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path("end.vcd"), &error));
    Square ri(microseconds(4), microseconds(1));
    vcd.add_source_signal("ri", &ri);
    ASSERT_TRUE(vcd.finish(microseconds(4), &error));
    std::string text = read(path("end.vcd"));
    EXPECT_EQ(text.substr(text.find("#0")), "#0\n$dumpvars\n1!\n$end\n#1000\n0!\n#4000\n1!\n");
}

TEST_F(RecorderTest, VcdTimescales) {
    struct Case {
        uint32_t ns;
        bool accepted;
        const char* text;
    };
    // VCD allows only 1, 10 or 100 of a unit. 0, 3, 20 and 1001 ns cannot be put that way, and a
    // refused value must still leave a recorder that can finish.
    const Case cases[] = {
        {1, true, "1 ns"},         {10, true, "10 ns"},         {100, true, "100 ns"},
        {1000, true, "1 us"},      {100'000, true, "100 us"},   {1'000'000, true, "1 ms"},
        {1'000'000'000, true, "1 s"}, {0, false, ""},          {3, false, ""},
        {20, false, ""},           {1001, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ns);
        record::VcdRecorder vcd;
        std::string error;
        ASSERT_TRUE(vcd.open(path("scale.vcd"), &error));
        EXPECT_EQ(vcd.set_timescale_ns(c.ns), c.accepted);
        int id = vcd.add_signal("s", false);
        // Not a whole number of the coarser units, so the time has to be cut: with a 1 s unit, 2.5
        // s lands in unit 2.
        vcd.change(milliseconds(2500) + 7, id, true);
        ASSERT_TRUE(vcd.finish(seconds(3), &error));
        std::string text = read(path("scale.vcd"));
        if (c.accepted) {
            EXPECT_NE(text.find(std::string("$timescale ") + c.text + " $end"), std::string::npos);
        }
    }

    // A microsecond unit: times truncated, and a change inside an instant's unit
    // that returns to the written level leaves no trace.
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path("us.vcd"), &error));
    ASSERT_TRUE(vcd.set_timescale_ns(1000));
    int id = vcd.add_signal("s", false);
    // 1999 ns becomes unit 1. The changes at 3100 and 3900 ns both fall in unit 3 and cancel out,
    // so no #3 appears. The fall at 4000 ns opens #4, and the end at 4500 ns is in unit 4 as well,
    // so it adds no timestamp.
    vcd.change(nanoseconds(1999), id, true);
    vcd.change(nanoseconds(3100), id, false);
    vcd.change(nanoseconds(3900), id, true);
    vcd.change(nanoseconds(4000), id, false);
    // The unit cannot change once changes have been recorded, as times already taken were counted
    // in the old one.
    EXPECT_FALSE(vcd.set_timescale_ns(1));
    ASSERT_TRUE(vcd.finish(nanoseconds(4500), &error));
    std::string text = read(path("us.vcd"));
    EXPECT_EQ(text.substr(text.find("#0")), "#0\n$dumpvars\n0!\n$end\n#1\n1!\n#4\n0!\n");
}

TEST_F(RecorderTest, VcdFastSourceOverOneSecond) {
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path("fast.vcd"), &error));
    // An edge every 500 ns makes 2,000,000 edges in one second, the last exactly at the end. The
    // recorder has to find them itself through next_change.
    Square clock(microseconds(1), nanoseconds(500));
    vcd.add_source_signal("clock", &clock);
    int key = vcd.add_signal("key", false);
    vcd.change(milliseconds(500), key, true);
    ASSERT_TRUE(vcd.finish(seconds(1), &error));
    std::string text = read(path("fast.vcd"));
    size_t changes = 0;
    // The leading newline ties the match to the start of a line, so the "1 !" in the $var
    // definition is not counted. The clock was added first and is therefore !, while the key's
    // changes end in a quote mark.
    for (size_t at = text.find("\n0!"); at != std::string::npos; at = text.find("\n0!", at + 1)) ++changes;
    for (size_t at = text.find("\n1!"); at != std::string::npos; at = text.find("\n1!", at + 1)) ++changes;
    EXPECT_EQ(changes, 2'000'000u + 1);  // every edge up to and including the one at 1 s, plus the initial value
    EXPECT_NE(text.find("#500000000\n1!\n1\"\n"), std::string::npos);  // the explicit change joins the edge of its instant
}

// Real values in the six significant digits of C's %.6g, the form viewers
// and earlier recordings have.
TEST_F(RecorderTest, VcdRealValuesInSixSignificantDigits) {
    // Chosen around the limits of six digits: 123456789 becomes 1.23457e+08, 4.9999996 rounds up
    // to 5, and 1e-7 needs an exponent. Each value differs from the one before it, so each gets
    // its own line.
    const double values[] = {1.24, 0.6431853, -0.5, 0.0, 5.0, 1e-7, 123456789.0, 4.9999996, -1.5e300, 0.000123456};
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path("real.vcd"), &error));
    int id = vcd.add_real_signal("volts", 2.5);
    std::string expected = "#0\n$dumpvars\nr2.5 !\n$end\n";
    for (size_t i = 0; i < std::size(values); ++i) {
        vcd.change_real(nanoseconds(10 * (i + 1)), id, values[i]);
        char line[64];
        std::snprintf(line, sizeof line, "#%zu\nr%.6g !\n", 10 * (i + 1), values[i]);
        expected += line;
    }
    ASSERT_TRUE(vcd.finish(nanoseconds(200), &error));
    std::string text = read(path("real.vcd"));
    // The last value is at 100 ns, so the end at 200 ns adds a bare timestamp with no value below
    // it.
    EXPECT_EQ(text.substr(text.find("#0")), expected + "#200\n");
}

// sigrok's VCD input turns the timescale into a sample rate (1 ns: 1 GHz, so
// decoding a long capture is slow — use a coarser timescale), starts at the
// first timestamp by default, and needs no options for LineLab's files.
TEST_F(RecorderTest, VcdLoadsAndDecodesInSigrok) {
    if (!have("sigrok-cli")) GTEST_SKIP() << "sigrok-cli not installed";
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(path("uart.vcd"), &error));
    Square dsr(milliseconds(1), microseconds(500));
    int txd = vcd.add_signal("com1_txd", true);
    vcd.add_source_signal("com1_dsr", &dsr);
    // "Ok" at 9600 baud, 8 data bits, no parity, one stop bit.
    const Time bit = seconds(1) / 9600;
    // The line idles high for 1 ms first, which gives the decoder a clear falling edge for the
    // first start bit.
    Time t = milliseconds(1);
    for (uint8_t byte : {'O', 'k'}) {
        vcd.change(t, txd, false);
        // Data goes out from bit 0, one bit time after the start bit began. Neighbouring equal
        // bits repeat the level, which the recorder ignores.
        for (int i = 0; i < 8; ++i) vcd.change(t + (i + 1) * bit, txd, (byte >> i) & 1);
        vcd.change(t + 9 * bit, txd, true);
        // A frame takes 10 bit times, so 12 leaves two more of idle line. Both frames end about
        // 3.5 ms in, well before the recording finishes at 5 ms.
        t += 12 * bit;
    }
    ASSERT_TRUE(vcd.finish(milliseconds(5), &error));

    std::string shown = run("sigrok-cli -I vcd -i " + path("uart.vcd") + " --show");
    EXPECT_NE(shown.find("Samplerate: 1000000000"), std::string::npos) << shown;
    EXPECT_NE(shown.find("- com1_txd: logic"), std::string::npos) << shown;
    EXPECT_NE(shown.find("- com1_dsr: logic"), std::string::npos) << shown;
    std::string decoded = run("sigrok-cli -I vcd -i " + path("uart.vcd") +
                              " -P uart:rx=com1_txd:baudrate=9600 -A uart=rx-data");
    EXPECT_EQ(decoded, "uart-1: 4F\nuart-1: 6B\n");
}

// ---- WAV ----

struct Wav {
    uint16_t format, channels, bits;
    uint32_t rate;
    std::vector<int16_t> samples;
};

// Reads fields at the fixed offsets of a plain 44-byte header, with the data chunk straight after
// the 16-byte format chunk. Both stored sizes are checked against the real length: the RIFF size
// leaves out the first 8 bytes, the data size the whole header. These can only be right if the
// recorder filled them in once the length was known.
Wav parse_wav(const std::string& bytes) {
    // Each byte goes through uint8_t first, because a plain char above 0x7F may be negative and
    // its sign bits would spill into the upper byte.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    Wav wav{};
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), bytes.size() - 44);
    wav.format = u16(20);
    wav.channels = u16(22);
    wav.rate = u32(24);
    wav.bits = u16(34);
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) wav.samples.push_back(static_cast<int16_t>(u16(at)));
    return wav;
}

TEST_F(RecorderTest, WavOfAOneKilohertzSquare) {
    record::WavRecorder wav;
    std::string error;
    ASSERT_TRUE(wav.open(path("tone.wav"), &error)) << error;
    // Even edges rise and odd ones fall, 500 us apart, so 4000 edges fill exactly 2 s, or 88200
    // samples at 44100 a second.
    for (int edge = 0; edge < 4000; ++edge) wav.level(microseconds(500) * edge, edge % 2 == 0);
    ASSERT_TRUE(wav.finish(seconds(2), &error)) << error;

    Wav parsed = parse_wav(read(path("tone.wav")));
    EXPECT_EQ(parsed.format, 1);
    EXPECT_EQ(parsed.channels, 1);
    EXPECT_EQ(parsed.bits, 16);
    EXPECT_EQ(parsed.rate, 44100u);
    ASSERT_EQ(parsed.samples.size(), 88200u);
    // Counted from the low level before the start: every 22.05 samples.
    int crossings = 0;
    // Starting from low makes the rise at time 0 count as a crossing, so 4000 edges give 4000
    // crossings and not 3999.
    int16_t last = record::WavRecorder::kLow;
    for (int16_t s : parsed.samples) {
        EXPECT_GE(s, record::WavRecorder::kLow);
        EXPECT_LE(s, record::WavRecorder::kHigh);
        // A window that is half high and half low averages to 0 and has no sign. Skipping it
        // leaves the crossing to the next sample, so it is counted once.
        if (s == 0) continue;
        if ((s > 0) != (last > 0)) ++crossings;
        last = s;
    }
    EXPECT_EQ(crossings, 4000);

    // The checks on the file itself have already run by now; only the second opinion is skipped.
    if (!have("sox")) GTEST_SKIP() << "sox not installed";
    // sox's rough frequency reads a square's sharp edges as a high tone, so
    // the harmonics go first and the 1 kHz fundamental is what it measures.
    std::string stat = run("sox " + path("tone.wav") + " -n sinc -1500 stat");
    EXPECT_NE(stat.find("Samples read:             88200"), std::string::npos) << stat;
    size_t at = stat.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << stat;
    // 18 is the length of the label just found; atoi passes over the blanks before the number.
    int frequency = std::atoi(stat.c_str() + at + 18);
    EXPECT_NEAR(frequency, 1000, 10) << stat;
}

// Each sample is the level averaged over its 1/44100 s window.
TEST_F(RecorderTest, WavSampleIsTheAverageLevelOfItsWindow) {
    const Time w0 = machine::time_of_tick(1, 44100);  // sample 1's window
    const Time w1 = machine::time_of_tick(2, 44100);
    const Time width = w1 - w0;
    struct Case {
        const char* what;
        Time rise, fall;
        std::vector<int> expected;  // samples 0..2
    };
    // Low is -20000 and high 20000, so a window that is high for a quarter of its time gives
    // -20000 + 40000 / 4 = -10000. A pulse across a boundary is shared out: a quarter of a window
    // on each side gives both samples -10000.
    const Case cases[] = {
        {"nothing: low", 0, 0, {-20000, -20000, -20000}},
        {"whole window", w0, w1, {-20000, 20000, -20000}},
        {"first half", w0, w0 + width / 2, {-20000, 0, -20000}},
        {"a quarter", w0 + width / 4, w0 + width / 2, {-20000, -10000, -20000}},
        {"across a boundary", w1 - width / 4, w1 + width / 4, {-20000, -10000, -10000}},
        {"from the start on", 0, machine::kNever, {20000, 20000, 20000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record::WavRecorder wav;
        std::string error;
        ASSERT_TRUE(wav.open(path("box.wav"), &error));
        // Equal times mean no pulse, and a fall at kNever means the level stays high until finish;
        // neither may reach the recorder as an edge.
        if (c.fall > c.rise) {
            wav.level(c.rise, true);
            if (c.fall != machine::kNever) wav.level(c.fall, false);
        }
        ASSERT_TRUE(wav.finish(machine::time_of_tick(3, 44100) + width / 2, &error));  // the partial 4th is dropped
        Wav parsed = parse_wav(read(path("box.wav")));
        ASSERT_EQ(parsed.samples.size(), 3u);
        // One step of tolerance, because window borders are whole picoseconds and the divisions
        // round.
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(parsed.samples[i], c.expected[i], 1) << "sample " << i;
    }

    // A square far above the sample rate averages out to the middle.
    record::WavRecorder wav;
    std::string error;
    ASSERT_TRUE(wav.open(path("fast.wav"), &error));
    // Edges 5 us apart make a 10 us period. A window of about 22.68 us holds two whole periods,
    // which cancel, and 2.68 us that may be all one level: at most 2.68 / 22.68 * 20000, about
    // 2360, which is inside the limit of 3000.
    for (int edge = 0; edge < 2000; ++edge) wav.level(microseconds(5) * edge, edge % 2 == 0);
    ASSERT_TRUE(wav.finish(milliseconds(10), &error));
    for (int16_t s : parse_wav(read(path("fast.wav"))).samples) EXPECT_NEAR(s, 0, 3000);
}

// ---- port trace ----

TEST_F(RecorderTest, TraceLines) {
    struct Access {
        Time t;
        bool write;
        uint16_t port;
        uint8_t value;
    };
    // The times are deliberately out of order: lines come out in the order of the calls, unsorted.
    // Ports take at least three hex digits and a fourth when needed, values take two. kNever, the
    // largest 64-bit time, still prints as plain nanoseconds.
    const Access accesses[] = {
        {nanoseconds(2000), false, 0x3FE, 0x30},
        {nanoseconds(2001) + 999, true, 0x3FC, 0x0B},  // picoseconds are cut off
        {0, true, 0x20, 0x20},
        {1, false, 0x61, 0x00},
        {seconds(86400), true, 0xFFFF, 0xFF},
        {machine::kNever, false, 0x1000, 0xA5},
    };
    record::TraceRecorder trace;
    std::string error;
    ASSERT_TRUE(trace.open(path("ports.txt"), &error));
    for (const Access& a : accesses) trace.access(a.t, a.write, a.port, a.value);
    ASSERT_TRUE(trace.finish(&error)) << error;
    EXPECT_EQ(read(path("ports.txt")),
              "2000 R 3FE 30\n"
              "2001 W 3FC 0B\n"
              "0 W 020 20\n"
              "0 R 061 00\n"
              "86400000000000 W FFFF FF\n"
              "18446744073709551 R 1000 A5\n");
}

// ---- bytes sent ----

// TxD edges of frames sent back to back at `divisor`: start bit, the data
// bits from bit 0, an even parity bit when asked, `stop` bits of mark (0: a
// break, the whole frame space).
struct TxdLine {
    explicit TxdLine(uint32_t d) : divisor(d) {}
    uint32_t divisor;
    Time t = 0;
    std::vector<std::pair<Time, bool>> edges;
    bool level = true;
    // Picoseconds per bit with a 1.8432 MHz clock divided by 16 and the divisor, cut to a whole
    // number: divisor 12 gives 104166666. The cast comes first so the product is formed in 64
    // bits, and dividing last keeps the precision.
    Time bit() const { return static_cast<Time>(divisor) * 16 * 1'000'000'000'000 / 1'843'200; }
    // Stores an edge only when the level really changes, so a run of equal bits just moves t on.
    // Tests may set t directly before the first call to place the line in time.
    void hold(bool mark, int bits) {
        if (mark != level) edges.push_back({t, mark});
        level = mark;
        t += bits * bit();
    }
    // With stop at 0 the data and parity bits are forced to space and one more bit of space stands
    // where the stop bit would be. Data bits beyond data_bits are ignored.
    void frame(uint8_t byte, int data_bits, bool parity, int stop = 1) {
        hold(false, 1);
        int ones = 0;
        for (int i = 0; i < data_bits; ++i) {
            bool one = stop > 0 && (byte >> i & 1);
            ones += one;
            hold(one, 1);
        }
        // Even parity: the bit is mark when the ones so far are odd. 'K' (0x4B) has four ones, so
        // its parity bit is space.
        if (parity) hold(stop > 0 && ones % 2 == 1, 1);
        hold(stop > 0, stop > 0 ? stop : 1);
    }
};

// The line tap reads the frames once, at the settings the UART tells it, for
// --sent among others.
TEST_F(RecorderTest, SentBytesAreReadBackAtTheProgramsSettings) {
    record::SentBytes sent;
    std::string error;
    ASSERT_TRUE(sent.open(path("sent.bin"), &error)) << error;
    record::LineTap tap;
    tap.send_bytes_to(0, &sent);
    auto play = [&tap](const TxdLine& line) {
        // Pins and mask both use the TxD bit, so the tap is told about this one line and nothing
        // about the others.
        for (auto [t, mark] : line.edges) tap.outputs_changed(0, t, mark ? machine::kPinTxd : 0, machine::kPinTxd);
    };
    // 9600 bit/s, 8N1.
    tap.line_settings(0, 0, 12, 0x03);
    TxdLine line(12);
    line.t = microseconds(50);
    line.hold(true, 3);
    for (char c : std::string("Hi\xff")) line.frame(static_cast<uint8_t>(c), 8, false);
    // A zero byte with a proper stop bit is ordinary data, unlike the break further down, though
    // both come out as 0.
    line.frame(0x00, 8, false);
    play(line);
    Time next = line.t;
    // Then 1200 bit/s, 7 bits, even parity, two stop bits: a high eighth bit is not sent.
    tap.line_settings(0, next, 96, 0x1E);
    TxdLine slow(96);
    slow.t = next + milliseconds(1);
    slow.hold(true, 1);
    slow.frame('K' | 0x80, 7, true, 2);
    // A break: space for a whole frame and more, then mark; a 0 byte, once.
    slow.frame(0, 7, true, 0);
    slow.hold(false, 20);
    slow.hold(true, 2);
    slow.frame('!', 7, true, 2);
    play(slow);
    tap.finish(slow.t);
    ASSERT_TRUE(sent.finish(&error)) << error;
    // The length is given because the expected bytes contain zeros, at which a plain C string
    // would end.
    EXPECT_EQ(read(path("sent.bin")), std::string("Hi\xff\0K\0!", 7));
}

// The settings the UART tells its line side reach the tap through the bench,
// and the frames on TxD are read at them.
TEST_F(RecorderTest, TheBenchHandsTheLineSettingsAndTxdToTheTap) {
    record::SentBytes sent;
    std::string error;
    ASSERT_TRUE(sent.open(path("bench.bin"), &error)) << error;
    record::LineTap tap;
    tap.send_bytes_to(1, &sent);
    bench::Bench bench;
    bench.report_to(&tap);
    machine::LineSide* com2 = bench.port(1);
    com2->line_settings(0, 96, 0x03);  // 1200 bit/s, 8N1
    TxdLine line(96);
    line.t = microseconds(10);
    line.hold(true, 2);
    line.frame('A', 8, false);
    line.hold(true, 2);
    // The bench's port takes only a time and the pin levels; adding the line number and working
    // out what changed for the tap is the bench's part.
    for (auto [t, mark] : line.edges) com2->outputs_changed(t, mark ? machine::kPinTxd : 0);
    tap.finish(line.t);
    ASSERT_TRUE(sent.finish(&error)) << error;
    EXPECT_EQ(read(path("bench.bin")), "A");
}

// A UART's TxD to two taps: one told the frames as well, one that reads
// every edge. Breaks, loop-back and a late change of format in mid-frame
// make the first read the edges too, from the frame's start.
TEST_F(RecorderTest, ATapToldTheFramesSendsWhatItsReaderWouldRead) {
    // Passes the UART's calls on to both taps, except that frame_sent reaches only `told`. Any
    // difference between the two files therefore comes from that extra knowledge. The inputs stay
    // at 0 and never change, so the UART sees a quiet far end.
    struct TwoTaps : machine::LineSide {
        record::LineTap told, edges;
        void outputs_changed(Time t, uint8_t pins) override {
            told.outputs_changed(0, t, pins, machine::kPinTxd);
            edges.outputs_changed(0, t, pins, machine::kPinTxd);
        }
        uint8_t inputs_at(Time) override { return 0; }
        uint8_t changes_between(Time, Time) override { return 0; }
        Time next_input_change(Time) override { return machine::kNever; }
        void line_settings(Time t, uint32_t divisor, uint8_t lcr) override {
            told.line_settings(0, t, divisor, lcr);
            edges.line_settings(0, t, divisor, lcr);
        }
        void frame_sent(Time start, uint8_t byte, bool clean) override { told.frame_sent(0, start, byte, clean); }
    } line;
    record::SentBytes told, edges;
    std::string error;
    ASSERT_TRUE(told.open(path("told.bin"), &error) && edges.open(path("edges.bin"), &error)) << error;
    line.told.send_bytes_to(0, &told);
    line.edges.send_bytes_to(0, &edges);
    machine::Uart uart;
    uart.attach(&line);
    uart.reset(0);
    Time t = 0;
    // Moves time on by `after` and runs the UART's due events one at a time, in order, before
    // writing, so that edges and frames reach the taps before the effect of the write. With
    // `after` at 0 several writes share one instant.
    auto write = [&](unsigned offset, uint8_t value, Time after) {
        t += after;
        for (Time next = uart.next_event(); next <= t; next = uart.next_event()) uart.advance(next);
        uart.write(offset, value, t);
    };
    const Time frame = microseconds(90);  // 8N1 at divisor 1, and a little more
    // 0x80 in register 3 opens the divisor latch, so the writes to 0 and 1 set the divisor to 1
    // (115200 bit/s). 0x03 closes it again and selects 8N1; without that, the characters below
    // would go into the divisor.
    for (auto [offset, value] : {std::pair<unsigned, uint8_t>{3, 0x80}, {0, 1}, {1, 0}, {3, 0x03}}) write(offset, value, 0);
    for (char c : std::string("ab")) write(0, c, frame);
    write(0, 'c', frame);
    // Bit 6 of the line control register forces TxD to space. A bit lasts 8.68 us, so 30 to 50 us
    // into a frame lies within data bits 2 to 4, which are 0 in 'c' (0x63) anyway; that is how 'c'
    // can still read back intact.
    write(3, 0x43, microseconds(30));  // a break in mid-frame
    write(3, 0x03, microseconds(20));
    write(0, 'd', frame);
    write(4, 0x10, microseconds(30));  // loop-back on and off in mid-frame
    write(4, 0x00, microseconds(20));
    write(0, 'e', frame);
    write(3, 0x02, 0);  // 7N1 before the start bit
    write(0, 'f', frame);
    // The break lasts three frame times, long enough for the edge reader to see a complete frame
    // of space.
    write(3, 0x43, frame);  // a break on an idle line
    write(3, 0x03, frame * 3);
    for (char c : std::string("gh")) write(0, c, frame);
    // A write to the scratch register leaves the line alone; its purpose here is to let two more
    // frame times pass so that 'h' is sent before finish.
    write(7, 0, frame * 2);
    line.told.finish(t);
    line.edges.finish(t);
    ASSERT_TRUE(told.finish(&error) && edges.finish(&error)) << error;
    const std::string read_back = read(path("edges.bin"));
    // Fixes the beginning to known bytes, since two empty or equally wrong files would also match
    // each other.
    EXPECT_EQ(read_back.substr(0, 3), "abc");
    EXPECT_EQ(read(path("told.bin")), read_back);
}

// ---- files: created, abandoned, refused ----

TEST_F(RecorderTest, EveryRecorderRefusesAPathItCannotCreate) {
    const std::string missing = path("no/such/dir/out");
    // The message names the requested path, not the temporary, and ends in the system's own text
    // for the error.
    const std::string reason = "linelab: cannot write " + missing + ": No such file or directory";
    std::vector<std::pair<const char*, std::function<bool(std::string*)>>> opens = {
        {"vcd", [&](std::string* e) { return record::VcdRecorder().open(missing, e); }},
        {"wav", [&](std::string* e) { return record::WavRecorder().open(missing, e); }},
        {"trace", [&](std::string* e) { return record::TraceRecorder().open(missing, e); }},
        {"screen", [&](std::string* e) { return record::TextScreen().save(missing, e); }},
    };
    for (auto& [what, open] : opens) {
        SCOPED_TRACE(what);
        std::string error;
        EXPECT_FALSE(open(&error));
        EXPECT_EQ(error, reason);
    }
    std::string error;
    // An existing directory is refused at open, before any access is recorded.
    EXPECT_FALSE(record::TraceRecorder().open(dir_, &error));
    EXPECT_EQ(error, "linelab: cannot write " + dir_ + ": Is a directory");
}

TEST_F(RecorderTest, AnAbandonedRecordingLeavesNothingAndAFinishedOneReplacesTheOldFile) {
    {
        // The stream is a temporary that closes at the end of this statement, so the old content
        // is on disk before the recorder opens the same path.
        std::ofstream(path("old.txt")) << "previous run\n";
        record::TraceRecorder trace;
        std::string error;
        ASSERT_TRUE(trace.open(path("old.txt"), &error));
        trace.access(0, false, 0x3FE, 0);
        EXPECT_EQ(temporaries().size(), 1u);
    }
    // Leaving the block destroyed the recorder without finish, which removed its temporary and
    // left the earlier file alone.
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(read(path("old.txt")), "previous run\n");

    record::TraceRecorder trace;
    std::string error;
    ASSERT_TRUE(trace.open(path("old.txt"), &error));
    trace.access(0, false, 0x3FE, 0);
    ASSERT_TRUE(trace.finish(&error));
    EXPECT_EQ(read(path("old.txt")), "0 R 3FE 00\n");
    // The recording is over after one finish; a second call reports failure.
    EXPECT_FALSE(trace.finish(&error));
}

// A pipe (or /dev/stdout) is written in place, never renamed over.
TEST_F(RecorderTest, TraceIntoAPipe) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there before the writer; what is written fits in the pipe.
    int reading = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Opening a pipe for writing blocks until a reader exists, which in a single thread would hang
    // the test. O_NONBLOCK lets the reading end open first, with no writer yet.
    ASSERT_GE(reading, 0);
    record::TraceRecorder trace;
    std::string error;
    ASSERT_TRUE(trace.open(fifo, &error)) << error;
    trace.access(nanoseconds(5), true, 0x3F8, 0x41);
    ASSERT_TRUE(trace.finish(&error)) << error;
    char buffer[64];
    ssize_t n = ::read(reading, buffer, sizeof buffer);
    ::close(reading);
    // read gives -1 on failure, which must not become a huge length.
    std::string received(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(received, "5 W 3F8 41\n");
    struct stat info;
    // Still a pipe after finish: a rename would have put a regular file in its place.
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(temporaries().empty());
}

// ---- text screen ----

std::string screen_of(const std::string& bytes) {
    record::TextScreen screen;
    for (char c : bytes) screen.put(static_cast<uint8_t>(c));
    return screen.text();
}

// The 25 lines of a screen whose first lines are `top` and the rest blank.
std::string screen_with(const std::vector<std::string>& top) {
    std::string text;
    // Each row ends in a newline, blank ones too. Entries of `top` past the 25th would be dropped.
    for (int row = 0; row < 25; ++row) text += (row < static_cast<int>(top.size()) ? top[row] : "") + "\n";
    return text;
}

TEST(TextScreen, ConsoleOutputLeavesTheScreen) {
    std::string eighty(80, 'x');
    std::string rows;  // "0" .. "29", one per line
    for (int i = 0; i < 30; ++i) rows += std::to_string(i) + "\r\n";
    std::vector<std::string> last_rows;
    // After "29" and its CR LF the cursor stands on a 31st row. The screen holds the last 25 of
    // these: 6 to 29 and the blank cursor row, hence 24 entries here.
    for (int i = 6; i < 30; ++i) last_rows.push_back(std::to_string(i));

    struct Case {
        const char* what;
        std::string bytes;
        std::string screen;
    };
    // Wrapping happens as soon as column 80 is filled, so 80 characters leave the cursor on the
    // next row already and a CR LF after them skips a whole row. TAB from column 8 goes on to 16,
    // which puts eight blanks after "12345678".
    const Case cases[] = {
        {"empty", "", screen_with({})},
        {"two lines", "ala\r\nma kota\r\n", screen_with({"ala", "ma kota"})},
        {"CR overwrites", "12345\rab", screen_with({"ab345"})},
        {"BS moves left without erasing", "abc\b\bX", screen_with({"aXc"})},
        {"BS stops at column 0", "\b\bab\b\b\b\bc", screen_with({"cb"})},
        {"LF keeps the column", "abc\ndef", screen_with({"abc", "   def"})},
        {"BEL shows nothing", "a\ab", screen_with({"ab"})},
        {"TAB to the next multiple of 8", "a\tb\tc\r\n12345678\tx", screen_with({"a       b       c", "12345678        x"})},
        {"TAB blanks what it passes", "abcdefghij\r\tZ", screen_with({"        Zj"})},
        {"80 columns wrap at once", eighty + "y", screen_with({eighty, "y"})},
        {"a full line then CR LF leaves a blank line", eighty + "\r\nz", screen_with({eighty, "", "z"})},
        {"trailing blanks trimmed", "a   \r\n", screen_with({"a"})},
        {"scrolls after 25 rows", rows, screen_with(last_rows)},
        {"LF at the bottom scrolls and keeps the column", rows + "ab\ncd",
         [&] {
             // The cursor starts on the blank bottom row, so one LF there pushes out "6". That
             // leaves 7 to 29, then "ab", then "cd" from column 2.
             std::vector<std::string> top(last_rows.begin() + 1, last_rows.end());
             top.push_back("ab");
             top.push_back("  cd");
             return screen_with(top);
         }()},
        {"wrap at the bottom row scrolls", rows + eighty + "q",
         [&] {
             // The 80th character fills the bottom row and scrolls at once, before 'q' arrives, so
             // here too just "6" is lost.
             std::vector<std::string> top(last_rows.begin() + 1, last_rows.end());
             top.push_back(eighty);
             top.push_back("q");
             return screen_with(top);
         }()},
        {"other bytes are stored as they are", "\x1b[\xb0", screen_with({"\x1b[\xb0"})},
    };
    for (const Case& c : cases) EXPECT_EQ(screen_of(c.bytes), c.screen) << c.what;
}

TEST_F(RecorderTest, TextScreenSavesItsText) {
    record::TextScreen screen;
    for (char c : std::string("WYNIK: 42\r\n")) screen.put(static_cast<uint8_t>(c));
    std::string error;
    ASSERT_TRUE(screen.save(path("screen.txt"), &error)) << error;
    EXPECT_EQ(read(path("screen.txt")), screen.text());
    // CR LF is saved as a single newline: 9 characters, their newline and that of the blank second
    // row make the 11 compared.
    EXPECT_EQ(read(path("screen.txt")).substr(0, 11), "WYNIK: 42\n\n");
}

}  // namespace
