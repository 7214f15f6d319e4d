// The TLC549 on the bench's adapter, driven pin by pin: the code of an input,
// the read-out cycle, and what the chip does with protocols it does not take.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/bench/analog_source.h"
#include "platform/bench/bench.h"
#include "platform/bench/tlc549.h"
#include "platform/machine/chips/line_side.h"
#include "tests/support/run_linelab.h"

#include <sndfile.h>

namespace {

using machine::kInCts;
using machine::kInDcd;
using machine::kPinDtr;
using machine::kPinRts;
using machine::kPinTxd;
using machine::microseconds;
using machine::milliseconds;
using machine::nanoseconds;
using machine::Time;
using bench::Tlc549;

TEST(Tlc549, CodeIsTheInputsShareOfFullScaleIn256Steps) {
    struct Case {
        double volts;
        int code;
    };
    const Case cases[] = {
        {0.0, 0},     {-0.3, 0},      {0.0096875, 1}, {0.0096, 0}, {0.235, 24},
        {1.24, 128},  {2.47, 254},    {2.4703125, 255}, {2.48, 255}, {5.0, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(Tlc549::code_for(c.volts), c.code) << c.volts << " V";
}

// COM1 of a bench with the adapter, its pins set by hand.
class Adapter {
public:
    explicit Adapter(const std::string& input) {
        std::string error;
        std::shared_ptr<const bench::AnalogSource> source = bench::parse_analog_source(input, &error);
        EXPECT_TRUE(source) << error;
        EXPECT_TRUE(bench_.add_converter(source, &error)) << error;
    }
    void set(Time t, bool cs_high, bool clock_high) {
        uint8_t pins = kPinRts | (cs_high ? kPinDtr : 0) | (clock_high ? 0 : kPinTxd);
        bench_.port(0)->outputs_changed(t, pins);
    }
    bool data(Time t) { return (bench_.port(0)->inputs_at(t) & kInCts) != 0; }
    bool clock_seen(Time t) { return (bench_.port(0)->inputs_at(t) & kInDcd) != 0; }
    // The bench's note after a run of no program in particular.
    std::string note() const { return bench_.converter(0)->misuse_note(1, nullptr); }

    // One read-out as THERMO makes it, each wait `step` long but the one
    // after the select, `select_wait`; bits read with the clock high. Starts
    // at *t, leaves *t at the eighth falling edge.
    int cycle(Time* t, Time step, Time select_wait) {
        set(*t, true, true);
        *t += step;
        set(*t, false, true);
        *t += select_wait;
        int value = 0;
        for (int n = 7; n >= 0; --n) {
            if (n != 7) *t += step;
            set(*t, false, true);
            *t += step;
            if (data(*t)) value |= 1 << n;
            if (n == 0) *t += step;
            set(*t, false, false);
        }
        return value;
    }
    int cycle(Time* t, Time step) { return cycle(t, step, step); }

private:
    bench::Bench bench_;
};

TEST(Tlc549, ShiftsOutTheConversionMadeAtTheEndOfThePreviousCycle) {
    // 0.5 V (code 51) until 40 ms, then 2.0 V (code 206): the third cycle
    // holds the new input at its end, the fourth shows it.
    Adapter adc("steps:0=0.5,40ms=2.0");
    Time t = 0;
    const Time step = milliseconds(1);
    EXPECT_EQ(adc.cycle(&t, step), 51);  // the conversion the chip made at power-on
    t += step;
    EXPECT_EQ(adc.cycle(&t, step), 51);
    t += step;
    EXPECT_EQ(adc.cycle(&t, step), 51);  // the input changed meanwhile
    EXPECT_GT(t, milliseconds(40));
    t += step;
    EXPECT_EQ(adc.cycle(&t, step), 206);
}

TEST(Tlc549, ProtocolsTheChipDoesNotTake) {
    // A held conversion of 2.0 V (206, 11001110 binary) is under way at the
    // start of the second cycle; the first cycle shows the power-on 0.5 V.
    struct Case {
        const char* what;
        Time gap;          // from the eighth falling edge to the next deselect
        Time step;         // every wait of the second cycle
        Time select_wait;  // its wait after the select
        int second, third;
        const char* note;  // what the bench says of it at the end, after "changes its readings: "
    };
    const Case cases[] = {
        {"as it should be", microseconds(20), microseconds(10), microseconds(10), 206, 206, ""},
        // Deselected and selected again before the 17 us are over: a reset
        // that aborts the conversion, so the old result stays.
        {"CS low again during the conversion", microseconds(2), microseconds(5), microseconds(5), 51, 206,
         "1 conversion aborted (CS low again 7.0 us after one began; it takes 17 us)"},
        // 2 MHz, above the chip's 1.1 MHz: after the first (its low phase was
        // long) no falling edge shifts, and bit 6 stays.
        {"a clock of 250 ns phases", microseconds(20), nanoseconds(250), microseconds(5), 0xFF, 206,
         "7 clock edges ignored (a phase of 250 ns; the chip needs 404 ns)"},
        {"a clock of 500 ns phases", microseconds(20), nanoseconds(500), microseconds(5), 206, 206, ""},
        // The first falling edge 1 us after the select is not yet recognised:
        // bit 7 is read twice and the rest one place late.
        {"clocked before the select is recognised", microseconds(20), microseconds(1), 0, 0xE7, 206,
         "1 clock edge ignored (1.0 us after CS fell; the chip needs 1.4 us)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Adapter adc("steps:0=0.5,10ms=2.0");
        Time t = milliseconds(10);
        EXPECT_EQ(adc.cycle(&t, milliseconds(1)), 51);
        t += c.gap;
        EXPECT_EQ(adc.cycle(&t, c.step, c.select_wait), c.second);
        t += milliseconds(1);
        EXPECT_EQ(adc.cycle(&t, milliseconds(1)), c.third);
        const std::string head = "linelab: the TLC549 on COM1 was driven faster than it takes, which changes its readings: ";
        EXPECT_EQ(adc.note(), *c.note ? head + c.note + "\n" : "");
    }
}

TEST(Tlc549, WithCsHeldLowTheNewResultsMsbAppearsWhenTheConversionEnds) {
    Adapter adc("volts:2.0");  // 206: MSB 1, LSB 0
    Time t = 0;
    EXPECT_EQ(adc.cycle(&t, milliseconds(1)), 206);
    // t is the eighth falling edge; CS stays low.
    EXPECT_FALSE(adc.data(t + Tlc549::kConversionTime - 1));  // still the old LSB
    EXPECT_TRUE(adc.data(t + Tlc549::kConversionTime));
    // The next eight falling edges shift the new result out with no select.
    t += microseconds(20);
    int value = 0;
    for (int n = 7; n >= 0; --n) {
        if (adc.data(t)) value |= 1 << n;
        adc.set(t + microseconds(5), false, true);
        adc.set(t + microseconds(10), false, false);
        t += microseconds(10);
    }
    EXPECT_EQ(value, 206);
}

TEST(Tlc549, DataOutIsInactiveWhileDeselectedAndTheClockReachesDcd) {
    Adapter adc("volts:2.47");
    adc.set(milliseconds(1), true, false);
    EXPECT_FALSE(adc.data(milliseconds(1)));
    EXPECT_FALSE(adc.clock_seen(milliseconds(1)));
    adc.set(milliseconds(2), false, true);
    EXPECT_TRUE(adc.data(milliseconds(2)));
    EXPECT_TRUE(adc.clock_seen(milliseconds(2)));
}

TEST(AnalogSource, ParsesEachFormAndRefusesWhatItCannotRead) {
    struct Case {
        const char* text;
        Time at;
        double volts;  // NaN: refused
    };
    const double kRefused = -1000;
    const Case cases[] = {
        {"volts:1.24", 0, 1.24},
        {"volts:-0.5", 0, -0.5},
        {"celsius:23.5", milliseconds(7), 0.235},
        {"sine:10:1.24:1", milliseconds(25), 2.24},
        {"sine:10:1.24:1", milliseconds(75), 0.24},
        {"square:100:0.2:2", milliseconds(1), 2.0},
        {"square:100:0.2:2", milliseconds(6), 0.2},
        {"steps:0=0.5,2ms=1.5", milliseconds(1), 0.5},
        {"steps:1ms=0.5,2ms=1.5", 0, 0.0},
        {"steps:0=0.5,2ms=1.5", milliseconds(2), 1.5},
        {"volts", 0, kRefused},
        {"volts:abc", 0, kRefused},
        {"volts:1:2", 0, kRefused},
        {"volts:inf", 0, kRefused},
        {"sine:0:1:1", 0, kRefused},
        {"sine:10:1", 0, kRefused},
        {"steps:2ms=1,1ms=0", 0, kRefused},
        {"steps:x=1", 0, kRefused},
        {"audio:/nonexistent.wav", 0, kRefused},
        {"audio:", 0, kRefused},
        {"noise:1", 0, kRefused},
    };
    for (const Case& c : cases) {
        std::string error;
        std::unique_ptr<bench::AnalogSource> source = bench::parse_analog_source(c.text, &error);
        if (c.volts == kRefused) {
            EXPECT_FALSE(source) << c.text;
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        } else {
            ASSERT_TRUE(source) << c.text << ": " << error;
            EXPECT_NEAR(source->volts(c.at), c.volts, 1e-9) << c.text;
        }
    }
}

// A sound file's first channel from time 0, full scale -1..1 onto 0..VOLTS,
// mid-scale after its end.
TEST(AnalogSource, SoundFileFirstChannel) {
    linelab_test::TestDir dir;
    std::string path = dir.file_path("two.wav");
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file);
    const float frames[] = {-1.0f, 0.9f, 0.0f, 0.9f, 0.5f, 0.9f, 1.0f, 0.9f};
    ASSERT_EQ(sf_writef_float(file, frames, 4), 4);
    sf_close(file);

    struct Case {
        std::string text;
        Time at;
        double volts;
    };
    const Case cases[] = {
        {"audio:" + path, 0, 0.0},
        {"audio:" + path, microseconds(125), 1.24},
        {"audio:" + path, microseconds(300), 1.86},
        {"audio:" + path, microseconds(499), 2.48},
        {"audio:" + path, microseconds(500), 1.24},
        {"audio:" + path + ":1.0", microseconds(250), 0.75},
    };
    for (const Case& c : cases) {
        std::string error;
        std::unique_ptr<bench::AnalogSource> source = bench::parse_analog_source(c.text, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_NEAR(source->volts(c.at), c.volts, 1e-6) << c.text << " at " << c.at;
    }
}

// A sound file of `frames` frames of `channels` channels, each sample from
// `sample(frame, channel)`.
template <typename Sample>
void write_sound(const std::string& path, int format, int channels, int frames, Sample sample) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    std::vector<float> data;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) data.push_back(sample(f, c));
    if (frames > 0) {
        ASSERT_EQ(sf_writef_float(file, data.data(), frames), frames);
    }
    sf_close(file);
}

// The file is read as the converter asks, a block at a time: far into it,
// back again, across block edges, every value is the sample's.
TEST(AnalogSource, SoundFileIsReadOnDemand) {
    linelab_test::TestDir dir;
    const int frames = 8000 * 30;  // 30 s
    auto ramp = [](int f, int c) { return c == 0 ? static_cast<float>(f % 1000) / 1000.0f : -1.0f; };
    for (auto [name, format] : std::vector<std::pair<std::string, int>>{{"a:b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                                                        {"c.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT}}) {
        SCOPED_TRACE(name);
        write_sound(dir.file_path(name), format, 3, frames, ramp);
        std::string error;
        // A name with ':' in it is given with VOLTS after it.
        std::unique_ptr<bench::AnalogSource> source = bench::parse_analog_source("audio:" + dir.file_path(name) + ":2",
                                                                                 &error);
        ASSERT_TRUE(source) << error;
        for (int frame : {0, 4095, 4096, 200123, 17, 239999, 1, 100000, 100001}) {
            Time at = static_cast<Time>(frame) * 125'000'000 + 1;  // within the frame
            double expected = (ramp(frame, 0) + 1.0) / 2.0 * 2.0;
            EXPECT_NEAR(source->volts(at), expected, 1e-4) << frame;
        }
        EXPECT_DOUBLE_EQ(source->volts(machine::seconds(31)), 1.0);  // after the end: mid-scale
    }
}

// A sample that is no number past the first block is not looked for before
// the run (a long file starts at once): the run ends where the converter
// reaches it, in the same one line and status, with its outputs whole.
TEST(AnalogSource, ANonFiniteSampleFurtherOnEndsTheRunWhenReached) {
    linelab_test::TestDir dir;
    write_sound(dir.file_path("late.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000 * 30,
                [](int f, int) { return f >= 100000 && f < 100100 ? -INFINITY : 0.25f; });
    const std::string adc = "audio:" + dir.file_path("late.wav");
    std::string error;
    EXPECT_TRUE(bench::parse_analog_source(adc, &error)) << error;

    linelab_test::LinelabRun run = linelab_test::run_linelab(
        {"sim", "--no-realtime", "--adc", adc, "--keys", "20s:x", "--state", "s.json", "VOLTIRQ", "1", "6400"});
    EXPECT_EQ(run.exit_status, 2);
    const std::string head = "linelab: --adc: " + dir.file_path("late.wav") + ": the sample of frame 1000";
    EXPECT_EQ(run.err.rfind(head, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" is not a finite number: '" + adc + "'\n"), std::string::npos) << run.err;
    EXPECT_EQ(linelab_test::lines_containing(run.err, "linelab").size(), 1u) << run.err;
    uint64_t end = run.json("s.json")["time_ns"];
    EXPECT_GE(end, 12'500'000'000u);
    EXPECT_LT(end, 12'520'000'000u);
}

// What is no sound to play: one line each, before the run.
TEST(AnalogSource, SoundFilesRefused) {
    linelab_test::TestDir dir;
    write_sound(dir.file_path("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 0, [](int, int) { return 0.0f; });
    write_sound(dir.file_path("nan.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 9000,
                [](int f, int) { return f == 8500 ? std::nanf("") : 0.5f; });
    write_sound(dir.file_path("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 10,
                [](int f, int c) { return f == 3 && c == 0 ? INFINITY : 0.0f; });
    write_sound(dir.file_path("ok.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 10, [](int, int) { return 0.0f; });
    dir.write_file("noise.wav", std::string(5000, 'x'));
    ASSERT_EQ(mkfifo(dir.file_path("fifo.wav").c_str(), 0644), 0);
    struct Case {
        std::string text;
        std::string error;  // a part of it
    };
    const Case cases[] = {
        {"audio:" + dir.file_path("empty.wav"), "empty.wav holds no sound (0 frames)"},
        {"audio:" + dir.file_path("nan.wav"), "nan.wav: the sample of frame 8500 is not a finite number"},
        {"audio:" + dir.file_path("inf.wav"), "inf.wav: the sample of frame 3 is not a finite number"},
        {"audio:" + dir.file_path("noise.wav"), "cannot read " + dir.file_path("noise.wav") + ": "},
        {"audio:" + dir.file_path("fifo.wav"), "fifo.wav is not a regular file"},
        {"audio:" + dir.path(), "is not a regular file"},
        {"audio:" + dir.file_path("ok.wav") + ":nan", "VOLTS a positive voltage"},
        {"audio:" + dir.file_path("ok.wav") + ":0", "VOLTS a positive voltage"},
        {"audio:" + dir.file_path("ok.wav") + ":", "VOLTS a positive voltage"},
        {"audio:" + dir.file_path("missing.wav"), "cannot open " + dir.file_path("missing.wav") + ": No such file"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(bench::parse_analog_source(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    std::string error;
    EXPECT_TRUE(bench::parse_analog_source("audio:" + dir.file_path("ok.wav") + ":1.5", &error)) << error;
}

}  // namespace
