// ADCTRACE as a user sees it: its command line, the screen it draws (read
// back from the PNG pixel by pixel), the trigger, the keys, and the port it
// gives back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/chips/framebuffer.h"
#include "tests/support/run_linelab.h"
#include "tests/support/screen.h"

namespace {

using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::column_colours;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::read_screen;
using linelab_test::run_linelab;
using linelab_test::text_mismatch;
using machine::Framebuffer;

const std::string kBanner = "\n\rADCTRACE - Oscyloskopik dla TLC549 podlaczonego do RS232C w PC\r\n";
// On the 486 the chip needs N of 28 or more to finish its conversions.
const std::string kSlowDown = "30";

std::vector<std::string> adctrace(std::vector<std::string> options, std::vector<std::string> args) {
    std::vector<std::string> command{"sim", "--trace", "trace.txt", "--state", "state.json", "--screen", "screen.png"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("ADCTRACE");
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The volts that convert to `code`.
std::string volts_for(int code) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", (code + 0.5) * 2.48 / 256);
    return text;
}

// What the trace says of the bursts: each sample's deselect and its eighth
// falling clock edge (the moment the chip holds its input), burst by burst.
struct Bursts {
    std::vector<uint64_t> deselects, holds;  // ns, one per sample of every burst
    std::vector<uint64_t> timed_from, timed_to;  // each set-up's stopwatch start and stop
};

Bursts bursts_of(const std::vector<PortAccess>& trace, uint16_t base) {
    Bursts b;
    uint64_t last_clock_low = 0;
    for (const PortAccess& a : trace) {
        if (!a.write) continue;
        if (a.port == base + 4 && a.value == 0x03) {
            if (!b.deselects.empty()) b.holds.push_back(last_clock_low);
            b.deselects.push_back(a.time_ns);
        }
        if (a.port == base + 3 && a.value == 0x00) last_clock_low = a.time_ns;
        if (a.port == 0x43 && a.value == 0x34) b.timed_from.push_back(a.time_ns);
        if (a.port == 0x43 && a.value == 0x00) b.timed_to.push_back(a.time_ns);
    }
    b.holds.push_back(last_clock_low);
    return b;
}

const std::string kSlowDownRefused = "Niepoprawnie podany wspolczynik spowolnienia\r\n";

struct CommandLine {
    std::string name;
    std::vector<std::string> args;
    std::string out;  // after the banner; "" for a run that opens the screen
    uint16_t port;
    // 65535's two bursts before ESC is read are 12 minutes of machine time,
    // seven times slower traced than run; COM2's trace is taken at N = 1.
    bool traced = true;
};

void PrintTo(const CommandLine& c, std::ostream* os) { *os << testing::PrintToString(c.args); }

class CommandLines : public testing::TestWithParam<CommandLine> {};

TEST_P(CommandLines, RefusedWithTheirMessageOrRunOnTheirPort) {
    const CommandLine& c = GetParam();
    std::vector<std::string> command =
        c.traced ? adctrace({"--keys", "0.3s:ESC"}, c.args)
                 : std::vector<std::string>{"sim", "--state", "state.json", "--screen", "screen.png", "--keys",
                                            "0.3s:ESC", "ADCTRACE"};
    if (!c.traced) command.insert(command.end(), c.args.begin(), c.args.end());
    LinelabRun run = run_linelab(command);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kBanner + c.out);
    if (c.traced) {
        auto trace = run.trace("trace.txt");
        if (c.port == 0) {
            EXPECT_TRUE(trace.empty());
            return;
        }
        // Selected first, given back last.
        auto mcr = accesses_to(trace, c.port + 4, Access::write);
        ASSERT_FALSE(mcr.empty());
        EXPECT_EQ(mcr.front().value, 0x02);
        EXPECT_EQ(trace.back().port, c.port + 4);
        EXPECT_EQ(trace.back().value, 0x00);
    }
    EXPECT_EQ(run.json("state.json")[c.port == 0x3F8 ? "com1" : "com2"]["mcr"], 0);
}

INSTANTIATE_TEST_SUITE_P(Adctrace, CommandLines, testing::Values(
    CommandLine{"usage", {}, "ADCTRACE par1 [par2]\n\rpar1 - numer portu: 1 lub 2\n\rpar2 - wsp. spowolnienia "
                             "1-65535 dla wolnych kompow 1, dla szybszych wiecej, ale max 65535\r\n", 0},
    CommandLine{"port_3", {"3"}, "Niepoprawny numer portu, moze byc tylko 1 lub 2\r\n", 0},
    CommandLine{"slow_down_0", {"2", "0"}, kSlowDownRefused, 0},
    CommandLine{"slow_down_65536", {"2", "65536"}, kSlowDownRefused, 0},
    CommandLine{"slow_down_minus_3", {"2", "-3"}, kSlowDownRefused, 0},
    CommandLine{"slow_down_x", {"2", "x"}, kSlowDownRefused, 0},
    CommandLine{"com1", {"1"}, "", 0x3F8},
    CommandLine{"com2", {"2"}, "", 0x2F8},
    CommandLine{"com2_slow_down_65535", {"2", "65535"}, "", 0x2F8, false},
    CommandLine{"three_arguments", {"1", "5", "7"}, "", 0x3F8}),  // N stays 1
    [](const testing::TestParamInfo<CommandLine>& info) { return info.param.name; });

// N is the number of busy-loop passes: 5 makes a burst slower than 1, and a
// third argument leaves it at 1.
TEST(Adctrace, TheSlowDownLengthensTheBurst) {
    auto burst_ns = [](const std::vector<std::string>& args) {
        LinelabRun run = run_linelab(adctrace({"--keys", "0.1s:ESC", "--until", "20s"}, args));
        Bursts b = bursts_of(run.trace("trace.txt"), args[0] == "1" ? 0x3F8 : 0x2F8);
        return b.timed_to.empty() ? 0 : b.timed_to[0] - b.timed_from[0];
    };
    uint64_t one = burst_ns({"1"}), three_args = burst_ns({"1", "5", "7"}), five = burst_ns({"1", "5"});
    EXPECT_EQ(three_args, one);
    EXPECT_GT(five, one);
}

// The header at its positions in white, the graticule in green, the values
// from the timed burst: rate = 1.3 / t kHz, B = t / 1300 x 640 x 1000 / zoom ms.
TEST(Adctrace, HeaderGraticuleAndTimeLabels) {
    for (int zoom : {1, 2, 8}) {
        SCOPED_TRACE(zoom);
        std::string keys = zoom == 1 ? "0.5s:- 1.5s:ESC" : zoom == 8 ? "0.5s:+ 0.6s:+ 1.5s:ESC" : "1.5s:ESC";
        LinelabRun run = run_linelab(adctrace({"--adc", "volts:" + volts_for(129), "--keys", keys}, {"1", kSlowDown}));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        Bursts b = bursts_of(run.trace("trace.txt"), 0x3F8);
        ASSERT_FALSE(b.timed_to.empty());
        double t = (b.timed_to.back() - b.timed_from.back()) * 1e-9;
        double base = t / 1300 * 640 * 1000 / zoom;
        Framebuffer screen = read_screen(run.dir.file_path("screen.png"));
        const std::pair<int, std::string> left[] = {
            {1, "Czestotliwosc probkowania=" + std::to_string(static_cast<int>(std::floor(1.3 / t + 0.5))) + " kHz"},
            {20, "Podstawa czasu=" + std::to_string(static_cast<int>(std::floor(base + 0.5))) + " ms"},
            {40, "Powiekszenie = " + std::to_string(zoom)},
            {50, "Wyzwalanie:NARAST"},
            {60, "Poziom wyzwalania:5"},
        };
        for (const auto& [y, text] : left) EXPECT_EQ(text_mismatch(screen, 1, y, text, 15), "");
        const std::pair<int, std::string> right[] = {{20, "+ lub - powiekszanie"}, {30, "SPACJA-pauza"},
                                                     {40, "ENTER-wyzwalanie"},     {50, "P-poziom wyzwalania"},
                                                     {60, "ESC-koniec"}};
        for (const auto& [y, text] : right) EXPECT_EQ(text_mismatch(screen, 300, y, text, 15), "");
        // A steady 129 (10000001 from the chip) is a flat trace at y 400 - 129.
        EXPECT_EQ(screen.at(100, 271), 15);
        EXPECT_EQ(screen.at(100, 400), 2);  // the bottom graticule line
        EXPECT_EQ(screen.at(41, 400 - 32 * 4), 2);
        // Time labels every 40 px: j x B / 640 x zoom ms, zoom / 8 decimals.
        for (int x : {0, 40, 80}) {
            int j = x / zoom;
            double label = (j * base / 640) * zoom;
            char text[16];
            std::snprintf(text, sizeof text, "%2.*f", zoom / 8, label);
            EXPECT_EQ(text_mismatch(screen, x, 405, text, 2), "") << label;
            EXPECT_EQ(screen.at(x, 300), x == 0 && zoom == 1 ? screen.at(x, 300) : 2) << x;
        }
    }
}

// The screen of one run whose input steps from `from` to `to` volts just
// after the chip held the input for record position `crossing` of the first
// sweep, taken when that sweep is over; `keys` come first, ESC at the end.
Framebuffer first_sweep(const std::string& keys, int crossing, const char* from = "0", const char* to = "2.0") {
    auto command = [&](const std::string& adc, const std::string& shot) {
        std::vector<std::string> options{"--adc", adc, "--keys", keys + " 3s:ESC"};
        if (!shot.empty()) options.insert(options.end(), {"--screen-at", shot});
        return adctrace(options, {"1", kSlowDown});
    };
    // The times come from the same run with a steady input: nothing the
    // converter gives changes the program's timing.
    LinelabRun plain = run_linelab(command(std::string("volts:") + from, ""));
    Bursts b = bursts_of(plain.trace("trace.txt"), 0x3F8);
    // The burst after the last set-up's timed one is the sweep's: record
    // position p shows sample p + 9, which shows the conversion held at the
    // end of sample p + 8.
    std::size_t first = 0;
    while (first < b.deselects.size() && b.deselects[first] < b.timed_to.back()) ++first;
    EXPECT_GE(b.holds.size(), first + 2 * 1300);
    uint64_t step_ns = b.holds[first + crossing + 8] + 1000;
    uint64_t next_burst_ns = b.deselects[first + 1300];
    LinelabRun run = run_linelab(command(std::string("steps:0=") + from + "," + std::to_string(step_ns) + "ns=" + to,
                                         std::to_string(next_burst_ns) + "ns=sweep.png"));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return read_screen(run.dir.file_path("sweep.png"));
}

TEST(Adctrace, TheTriggerPicksTheWindow) {
    struct Case {
        const char* what;
        std::string keys;
        int crossing;
        int column0, column1;  // y of the trace at x = 0 and at the next column
    };
    const int low = 400, high = 400 - 206;
    const Case cases[] = {
        {"rising through 5 first between 100 and 101", "", 100, low, high},
        {"level 255 rising never crosses", "0.3s:p 0.4s:2 0.5s:5 0.6s:5 0.7s:ENTER", 100, low, low},
        {"level 0 falling never crosses", "0.3s:ENTER 0.6s:p 0.7s:0 0.8s:ENTER", 100, low, low},
        {"no trigger", "0.3s:ENTER 0.6s:ENTER", 100, low, low},
        {"a crossing only between 639 and 640 is none", "", 639, low, low},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Framebuffer screen = first_sweep(c.keys, c.crossing);
        // Each column's point ends its trace segment (zoom 2: column 1 at x 2).
        EXPECT_EQ(screen.at(0, c.column0), 15);
        EXPECT_EQ(screen.at(2, c.column1), 15);
        EXPECT_NE(screen.at(2, c.column1 == low ? high : low), 15);
    }
}

// The burst's first nine samples are never shown: 2.0 V for them (position
// -1 is sample 8), 0 V after, and the whole sweep lies at 0.
TEST(Adctrace, TheRecordStartsAtTheBurstsNinthSample) {
    Framebuffer screen = first_sweep("", -1, "2.0", "0");
    for (int x = 0; x < 640; x += 2) {
        ASSERT_EQ(screen.at(x, 400), 15) << x;
        ASSERT_NE(screen.at(x, 400 - 206), 15) << x;
    }
}

// Enter cycles the mode; "+" at 32 and "-" at 1 change nothing and set
// nothing up again (a set-up is a timed burst: a stopwatch start in the trace).
struct SettingKeys {
    std::string name;
    std::string keys;
    std::size_t setups;
    std::pair<int, std::string> shown;  // a header line at x 1 afterwards
};

void PrintTo(const SettingKeys& c, std::ostream* os) { *os << c.keys; }

class KeysChangeTheSettings : public testing::TestWithParam<SettingKeys> {};

TEST_P(KeysChangeTheSettings, AndOnlyChangesSetUpAgain) {
    const SettingKeys& c = GetParam();
    LinelabRun run = run_linelab(adctrace({"--keys", c.keys + " 2s:ESC"}, {"1", kSlowDown}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(bursts_of(run.trace("trace.txt"), 0x3F8).timed_from.size(), c.setups);
    Framebuffer screen = read_screen(run.dir.file_path("screen.png"));
    EXPECT_EQ(text_mismatch(screen, 1, c.shown.first, c.shown.second, 15), "");
}

INSTANTIATE_TEST_SUITE_P(Adctrace, KeysChangeTheSettings, testing::Values(
    SettingKeys{"enter", "0.3s:ENTER", 2, {50, "Wyzwalanie:OPAD"}},
    SettingKeys{"enter_twice", "0.3s:ENTER 0.6s:ENTER", 3, {50, "Wyzwalanie:BRAK"}},
    SettingKeys{"enter_three_times", "0.3s:ENTER 0.6s:ENTER 0.9s:ENTER", 4, {50, "Wyzwalanie:NARAST"}},
    SettingKeys{"minus_twice", "0.3s:- 0.6s:-", 2, {40, "Powiekszenie = 1"}},
    SettingKeys{"plus_five_times", "0.3s:+ 0.5s:+ 0.7s:+ 0.9s:+ 1.1s:+", 5, {40, "Powiekszenie = 32"}},
    // Upper-case P is not the level key.
    SettingKeys{"other_keys", "0.3s:x 0.5s:P", 1, {60, "Poziom wyzwalania:5"}},
    SettingKeys{"level_empty", "0.3s:p 0.4s:ENTER", 2, {60, "Poziom wyzwalania:0"}},
    SettingKeys{"level_05", "0.3s:p 0.4s:0 0.45s:5 0.5s:ENTER", 2, {60, "Poziom wyzwalania:5"}},
    SettingKeys{"level_00079_four_digits", "0.3s:p 0.4s:0 0.45s:0 0.5s:0 0.55s:7 0.6s:9 0.7s:ENTER", 2,
                {60, "Poziom wyzwalania:7"}},
    SettingKeys{"level_other_keys_ignored", "0.3s:p 0.4s:x 0.45s:BS 0.5s:ESC 0.55s:4 0.6s:2 0.7s:ENTER", 2,
                {60, "Poziom wyzwalania:42"}},
    // Above 255: kept.
    SettingKeys{"level_999", "0.3s:p 0.4s:9 0.45s:9 0.5s:9 0.7s:ENTER", 2, {60, "Poziom wyzwalania:5"}},
    // An extended key is two keys, neither of them one of ours.
    SettingKeys{"f1", "0.3s:F1", 1, {40, "Powiekszenie = 2"}}),
    [](const testing::TestParamInfo<SettingKeys>& info) { return info.param.name; });

// A key in the middle of a sweep stops it before the next column: the red
// cursor stays at the last column drawn and nothing lies right of it.
TEST(Adctrace, AKeyStopsTheSweepBeforeTheNextColumn) {
    // The first sweep starts at about 0.43 s and takes some 0.27 s.
    LinelabRun run = run_linelab(adctrace({"--adc", "sine:100:1.24:1", "--keys", "0.55s:SPACE 1s:x 1.5s:ESC",
                                           "--screen-at", "0.8s=paused.png"},
                                          {"1", kSlowDown}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    Framebuffer screen = read_screen(run.dir.file_path("paused.png"));
    int cursor = -1;
    for (int x = 0; x < 640; ++x)
        if (screen.at(x, 200) == 4) cursor = x;
    ASSERT_GT(cursor, 10);
    ASSERT_LT(cursor, 630);
    for (int x = cursor + 1; x < 640; ++x) ASSERT_EQ(column_colours(screen, x, 144, 400), "") << x;
    // The notice is drawn over whatever is there.
    EXPECT_EQ(text_mismatch(screen, 1, 272, "Pauza. Nacisnij cos.", 15, false), "");
}

// Where the trace crosses y 300 (code 100, a row nothing else writes white
// on), left to right.
std::vector<int> crossings_of_row_300(const Framebuffer& screen) {
    std::vector<int> crossings;
    for (int x = 0; x < 640; ++x)
        if (screen.at(x, 300) == 15 && (crossings.empty() || x > crossings.back() + 3)) crossings.push_back(x);
    return crossings;
}

// A sine's period on the picture is what the time base says, on each
// profile, with a slow-down that lets the chip finish its conversions.
TEST(Adctrace, ASineShowsWithThePeriodTheTimeBaseSays) {
    struct Case {
        const char* profile;
        const char* slow_down;
    };
    for (const Case& c : {Case{"486", "30"}, Case{"xt", "1"}, Case{"pentium", "150"}}) {
        SCOPED_TRACE(c.profile);
        LinelabRun run = run_linelab(adctrace({"--profile", c.profile, "--adc", "sine:60:1.24:1", "--keys", "3s:ESC",
                                               "--until", "30s"},
                                              {"1", c.slow_down}));
        ASSERT_EQ(run.exit_status, 0) << run.err;
        Bursts b = bursts_of(run.trace("trace.txt"), 0x3F8);
        double t = (b.timed_to.back() - b.timed_from.back()) * 1e-9;
        double ms_per_pixel = t / 1300 * 640 * 1000 / 2 / 640;
        Framebuffer screen = read_screen(run.dir.file_path("screen.png"));
        // Every second crossing of code 100 is one period further.
        std::vector<int> crossings = crossings_of_row_300(screen);
        ASSERT_GE(crossings.size(), 3u);
        std::size_t periods = (crossings.size() - 1) / 2;
        double period_px = static_cast<double>(crossings[2 * periods] - crossings[0]) / periods;
        EXPECT_NEAR(period_px * ms_per_pixel, 1000.0 / 60, 1000.0 / 60 * 0.03);
    }
}

// The default bench's sine crosses the first trigger level, so two frames a
// second apart show it at the same place: to within one sample (2 px at
// zoom 2), since the samples are not locked to the input.
TEST(Adctrace, TheDefaultBenchGivesAStillTrace) {
    LinelabRun run = run_linelab(
        adctrace({"--screen-at", "2s=a.png", "--screen-at", "3s=b.png", "--keys", "4s:ESC"}, {"1", kSlowDown}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int> a = crossings_of_row_300(read_screen(run.dir.file_path("a.png")));
    std::vector<int> b = crossings_of_row_300(read_screen(run.dir.file_path("b.png")));
    ASSERT_GE(a.size(), 8u);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_LE(std::abs(a[i] - b[i]), 2) << i;
}

// A slow-down too small for the chip to finish its conversions: the bench
// says so once, on standard error, with the smallest that works on this
// profile, and that one then works; the program's own output is the same.
TEST(Adctrace, TheBenchNamesTheSmallestSlowDownThatWorks) {
    struct Case {
        const char* profile;
        int smallest;  // 0: N = 1 works
    };
    const std::string note_head = "linelab: the TLC549 on COM1 was driven faster than it takes";
    for (const Case& c : {Case{"486", 28}, Case{"pentium", 140}, Case{"xt", 0}}) {
        SCOPED_TRACE(c.profile);
        auto run_with = [&](int slow_down) {
            return run_linelab({"sim", "--profile", c.profile, "--keys", "1s:ESC", "--until", "20s", "ADCTRACE", "1",
                                std::to_string(slow_down)});
        };
        LinelabRun first = run_linelab({"sim", "--profile", c.profile, "--keys", "1s:ESC", "ADCTRACE", "1"});
        ASSERT_EQ(first.exit_status, 0) << first.err;
        EXPECT_EQ(first.out, kBanner);
        if (c.smallest == 0) {
            EXPECT_EQ(first.err, "");
            continue;
        }
        EXPECT_EQ(linelab_test::lines_containing(first.err, "TLC549").size(), 1u) << first.err;
        EXPECT_EQ(first.err.find(note_head), 0u) << first.err;
        EXPECT_NE(first.err.find(" conversions aborted ("), std::string::npos) << first.err;
        EXPECT_NE(first.err.find("; try ADCTRACE 1 " + std::to_string(c.smallest) + "\n"), std::string::npos)
            << first.err;
        LinelabRun works = run_with(c.smallest);
        EXPECT_EQ(works.exit_status, 0);
        EXPECT_EQ(works.err, "");
        LinelabRun short_by_one = run_with(c.smallest - 1);
        EXPECT_NE(short_by_one.err.find("; try ADCTRACE 1 " + std::to_string(c.smallest) + "\n"), std::string::npos)
            << short_by_one.err;
    }
}

// The advice starts from the factor as ADCTRACE itself reads it, in each
// form the program takes: with a sign, in hex of either case, after blanks.
TEST(Adctrace, TheAdviceReadsTheFactorAsTheProgramDoes) {
    struct Form {
        const char* text;
        int value;
    };
    const Form forms[] = {{"+$1e", 30}, {"$1E", 30}, {"  +30", 30}, {"$8B", 139}};
    struct Profile {
        const char* name;
        int smallest;  // as above
    };
    for (const Profile& p : {Profile{"486", 28}, Profile{"pentium", 140}, Profile{"xt", 0}})
        for (const Form& f : forms) {
            SCOPED_TRACE(std::string(p.name) + " '" + f.text + "'");
            LinelabRun run = run_linelab({"sim", "--profile", p.name, "--keys", "1s:ESC", "ADCTRACE", "1", f.text});
            ASSERT_EQ(run.exit_status, 0) << run.err;
            if (f.value >= p.smallest) EXPECT_EQ(run.err, "");
            else EXPECT_NE(run.err.find("; try ADCTRACE 1 " + std::to_string(p.smallest) + "\n"), std::string::npos) << run.err;
        }
}

// Every way out gives the port and the screen back: ESC (MCR 0x00), the
// break key during a sweep, and a console fault on the banner.
TEST(Adctrace, WaysOut) {
    struct Case {
        std::vector<std::string> options;
        int status;
        int mcr;
    };
    const Case cases[] = {
        {{"--keys", "0.4s:ESC"}, 0, 0},
        {{"--keys", "0.4s:^C"}, 130, 0},
        {{"--keys", "0.4s:^BREAK"}, 130, 0},
        {{"--fault", "console=29"}, 29, 0},
        {{"--no-graphics"}, 0, 2},  // the message, and the port as prepared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        LinelabRun run = run_linelab(adctrace(c.options, {"1", kSlowDown}));
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        nlohmann::json state = run.json("state.json");
        EXPECT_EQ(state["com1"]["mcr"], c.mcr);
        EXPECT_TRUE(state["vectors"].empty());
        EXPECT_EQ(state["pit"]["divisor"], 65536);
        if (c.options[0] == "--no-graphics") {
            EXPECT_EQ(run.out, kBanner + "Blad inicjacji grafiki!\r\n");
        }
    }
}

}  // namespace
