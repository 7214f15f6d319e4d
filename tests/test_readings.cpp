// --readings: every value an instrument shows, a row each, told by the kit
// where the program writes it; the console the same with or without it; the
// CSV and JSON lines forms, their reader, and the file as safe as every output.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/readings/readings_file.h"
#include "platform/readings/readings_reader.h"
#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using linelab_test::TestDir;
using readings::Reading;

// The seven columns stand in the order in which csv_row writes a Reading's fields, and the line
// ends in CRLF as the rows do. Tests that build a file by hand put this in front, so their first
// data row is row 2 in the reader's messages.
const std::string kHeader = "time_s,wall_time,program,port,quantity,value,unit\r\n";

// A failed read is reported with the reader's own message but does not stop the test, since
// EXPECT_TRUE goes on. Callers that index the rows check the size first.
std::vector<Reading> read_back(const TestDir& dir, const std::string& name) {
    std::vector<Reading> rows;
    std::string error;
    EXPECT_TRUE(readings::read_readings(dir.file_path(name), &rows, &error)) << error;
    return rows;
}

// Takes `args` by value, so the caller's list stays as it was and can serve for a second run. `at`
// is an index into it and must not exceed its size: 0 puts `more` in front, and 2 puts it right
// behind "sim --no-realtime".
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more, std::size_t at) {
    args.insert(args.begin() + static_cast<long>(at), more.begin(), more.end());
    return args;
}

// One instrument's run: what its rows of `quantity` must show.
struct Case {
    std::vector<std::string> args;  // after "sim --no-realtime"
    // One run may show several quantities, as ADCTRACE does with its sampling rate and time base.
    // Each gets a case of its own, and rows of the others are left out of the count.
    std::string program, quantity, unit;
    int port;
    // Compared as text, so "2.00" and "2" are different values.
    std::string value;  // every row's; empty: any
    std::size_t rows;   // exactly; 0: at least one
};

// The counts follow from the keys and the interval between readings. With 1000 periods of 1000 Hz
// a reading takes 1 s, so ESC at 3.5 s leaves 3. At one every 11 ms the same 3.5 s has room for
// 318 intervals at most, and 317 rows are expected.
const Case kCases[] = {
    // 1000 periods a reading: one a second.
    {{"--line", "dsr=square:1000", "--keys", "3.5s:ESC", "PERIODHZ", "1", "D", "1000"}, "PERIODHZ", "frequency", "Hz", 1, "1000", 3},
    // The default 10 periods: a reading every 11 ms.
    {{"--line", "dsr=square:1000", "--keys", "3.5s:ESC", "PERIODHZ", "1", "D"}, "PERIODHZ", "frequency", "Hz", 1, "1000", 317},
    {{"--line", "dsr=square:1000", "--keys", "1s:ESC", "TICKHZ", "1", "D"}, "TICKHZ", "frequency", "Hz", 1, "1000", 0},
    // The gate of 10000 ticks of 10026.74 a second is 0.9973 s.
    {{"--line", "dsr=square:1000", "--keys", "3.5s:ESC", "GATEHZ", "1", "D"}, "GATEHZ", "frequency", "Hz", 1, "998", 3},
    // The gate that ESC falls in is finished and shown.
    {{"--line", "com2.cts=square:1000", "--keys", "3.5s:ESC", "EVENTHZ", "2", "C"}, "EVENTHZ", "frequency", "Hz", 2, "1000", 4},
    {{"--adc", "volts:1.5", "--keys", "1s:x", "VOLTPOLL", "1"}, "VOLTPOLL", "voltage", "V", 1, "1.49", 6},
    {{"--adc", "celsius:23.5", "--keys", "1s:x", "THERMO", "2"}, "THERMO", "temperature", "°C", 2, "23", 6},
    // Neither the spinner nor the backspaces are part of the value.
    {{"--adc", "volts:2", "--keys", "1s:x", "VOLTIRQ", "1"}, "VOLTIRQ", "voltage", "V", 1, "2.00", 12},
    {{"--keys", "1.5s:ESC", "WAVEBUSY", "1", "D", "100"}, "WAVEBUSY", "maximum frequency", "Hz", 1, "144731", 1},
    {{"--keys", "200ms:ESC", "ADCTRACE", "1"}, "ADCTRACE", "sampling rate", "kHz", 1, "32", 1},
    {{"--keys", "200ms:ESC", "ADCTRACE", "1"}, "ADCTRACE", "time base", "ms", 1, "10", 1},
    {{"--keys", "200ms:ESC", "DUOTRACE", "1"}, "DUOTRACE", "sweep time", "ms", 1, "639", 1},
    {{"--keys", "0.3s:ESC 0.4s:'g.bin' 0.4s:ENTER", "BITGRAB", "1", "D"}, "BITGRAB", "saved", "bytes", 1, "370", 1},
    {{"--keys", "0.3s:ESC", "BITGRAB", "1", "D"}, "BITGRAB", "recorded", "%", 1, "", 0},
};

// Runs each case twice, without and with --readings, and takes the first run as the measure for
// the second. Simulated time makes the two comparable byte for byte.
TEST(Readings, EachInstrumentGivesARowPerValueItShowsAndTheSameConsole) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.program + " " + c.quantity);
        std::vector<std::string> plain = with(c.args, {"sim", "--no-realtime"}, 0);
        LinelabRun without = run_linelab(plain);
        LinelabRun run = run_linelab(with(plain, {"--readings", "r.csv"}, 2));
        // Compared with the plain run rather than with 0, so a case may end with whatever status
        // its program leaves.
        EXPECT_EQ(run.exit_status, without.exit_status) << run.err;
        // A plain == inside EXPECT_TRUE keeps a mismatch from printing both consoles in full.
        EXPECT_TRUE(run.out == without.out) << "the console differs with --readings";
        std::vector<Reading> rows = read_back(run.dir, "r.csv");
        std::size_t matching = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Reading& r = rows[i];
            EXPECT_EQ(r.program, c.program);
            EXPECT_EQ(r.port, c.port);
            // A simulated run has no wall-clock time: the field is empty in the CSV and null in
            // the JSON lines.
            EXPECT_EQ(r.wall_time, "");
            if (i > 0) {
                // Strictly later, so two rows with the same time fail, even when they are of
                // different quantities.
                EXPECT_GT(r.time, rows[i - 1].time);
            }
            // Program, port and time are checked on all rows above this line; unit and value
            // concern the case's own quantity.
            if (r.quantity != c.quantity) continue;
            ++matching;
            EXPECT_EQ(r.unit, c.unit);
            if (!c.value.empty()) {
                EXPECT_EQ(r.value, c.value);
            }
        }
        if (c.rows) EXPECT_EQ(matching, c.rows);
        else EXPECT_GT(matching, 0u);
    }
}

// The values shown and the rows agree with what the program did: the bytes
// saved are the file's, the percentages climb to the end of the stream.
TEST(Readings, BitGrabsBytesSavedAreTheFilesAndBitFeedPlaysToAHundredPercent) {
    // ESC ends the recording at 0.3 s, then the file name and ENTER answer the prompt at 0.4 s.
    // The "saved" row can therefore come last, behind the percentages.
    LinelabRun grab = run_linelab({"sim", "--no-realtime", "--readings", "r.csv", "--keys",
                                   "0.3s:ESC 0.4s:'g.bin' 0.4s:ENTER", "BITGRAB", "1", "D"});
    ASSERT_EQ(grab.exit_status, 0) << grab.err;
    std::vector<Reading> rows = read_back(grab.dir, "r.csv");
    // Guards the call of back() below, which needs a row, and asks for at least one row before the
    // "saved" one.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.back().quantity, "saved");
    EXPECT_EQ(rows.back().value, std::to_string(grab.file("g.bin").size()));

    TestDir dir;
    dir.write_file("in.bin", std::string(1000, '\x55'));
    // The folder moves into the run together with in.bin. From here on it is reached through
    // feed.dir, and `dir` must not be used again.
    LinelabRun feed = run_linelab(std::move(dir), {"sim", "--no-realtime", "--readings", "r.jsonl", "BITFEED", "1", "D", "in.bin"});
    ASSERT_EQ(feed.exit_status, 0) << feed.err;
    rows = read_back(feed.dir, "r.jsonl");
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0].quantity, "loaded");
    EXPECT_EQ(rows[0].value, "1000");
    EXPECT_EQ(rows[0].unit, "bytes");
    // Starts below 0 so that a first percentage of 0 passes. The check in the loop allows the same
    // percentage twice but no step back.
    int last = -1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].quantity, "played");
        int percent = std::stoi(rows[i].value);
        EXPECT_GE(percent, last);
        last = percent;
    }
    EXPECT_EQ(last, 100);
}

TEST(Readings, ARunThatShowsNoValueLeavesTheHeaderAlone) {
    // ESC after 1 ms comes before PERIODHZ has a reading to show. The CSV then holds its header
    // line, while JSON lines have no header and the file is empty.
    LinelabRun csv = run_linelab({"sim", "--no-realtime", "--keys", "1ms:ESC", "--readings", "r.csv", "PERIODHZ", "1", "D"});
    EXPECT_EQ(csv.exit_status, 0) << csv.err;
    EXPECT_EQ(csv.file("r.csv"), kHeader);
    LinelabRun jsonl = run_linelab({"sim", "--no-realtime", "--keys", "300ms:ESC", "--readings", "r.jsonl", "TEXTLOOP", "1", "9600", "a"});
    EXPECT_EQ(jsonl.exit_status, 0) << jsonl.err;
    EXPECT_EQ(jsonl.file("r.jsonl"), "");
    // A usage screen shows no value either.
    LinelabRun usage = run_linelab({"sim", "--readings", "r.csv", "GATEHZ"});
    EXPECT_EQ(usage.exit_status, 0) << usage.err;
    EXPECT_EQ(usage.file("r.csv"), kHeader);
}

TEST(Readings, JsonLinesHoldTheSameReadingsAsTheCsv) {
    const std::vector<std::string> args{"--no-realtime", "--adc", "volts:1.2", "--keys", "0.6s:x", "VOLTPOLL", "1"};
    // The inner call puts --readings in front of the options and the outer one puts "sim" in front
    // of that, giving "sim --readings r.csv --no-realtime ...".
    LinelabRun csv = run_linelab(with(with(args, {"--readings", "r.csv"}, 0), {"sim"}, 0));
    LinelabRun jsonl = run_linelab(with(with(args, {"--readings", "r.jsonl"}, 0), {"sim"}, 0));
    std::vector<Reading> from_csv = read_back(csv.dir, "r.csv"), from_jsonl = read_back(jsonl.dir, "r.jsonl");
    ASSERT_EQ(from_csv.size(), 4u);
    // Must stop the test on a difference, because the loop indexes both lists by the size of the
    // first.
    ASSERT_EQ(from_jsonl.size(), from_csv.size());
    for (std::size_t i = 0; i < from_csv.size(); ++i) {
        // Turning both into a CSV row compares all seven fields at once, and a failure prints them
        // readably.
        EXPECT_EQ(readings::csv_row(from_jsonl[i]), readings::csv_row(from_csv[i]));
    }
    // The first line with its newline. Without any newline, npos + 1 wraps to 0, the substring is
    // empty and the comparison fails.
    EXPECT_EQ(jsonl.file("r.jsonl").substr(0, jsonl.file("r.jsonl").find('\n') + 1),
              "{\"time_s\":0.172279,\"wall_time\":null,\"program\":\"VOLTPOLL\",\"port\":1,\"quantity\":\"voltage\","
              "\"value\":\"1.19\",\"unit\":\"V\"}\n");
}

TEST(Readings, FieldsAreQuotedAsRfc4180AndReadBackWhole) {
    // The time is in picoseconds, so 1'500'000'000'000 is 1.5 s. The quantity has a comma and
    // quotes and the value a line break, each of which forces quoting; the quotes inside are
    // doubled.
    const Reading tricky{1'500'000'000'000, "2027-01-01T12:00:00.000Z", "X", 2, "a, \"quoted\" one", "line\r\nbreak", "°C"};
    EXPECT_EQ(readings::csv_row(tricky),
              "1.5,2027-01-01T12:00:00.000Z,X,2,\"a, \"\"quoted\"\" one\",\"line\r\nbreak\",°C\r\n");
    TestDir dir;
    // The second row shows that the reader finds the next row after a line break inside quotes.
    // Its value "----" is not a number and its unit and wall time are empty, all of which must be
    // accepted.
    dir.write_file("r.csv", kHeader + readings::csv_row(tricky) + readings::csv_row(Reading{0, "", "Y", 1, "q", "----", ""}));
    dir.write_file("r.jsonl", readings::json_line(tricky));
    for (const char* name : {"r.csv", "r.jsonl"}) {
        SCOPED_TRACE(name);
        std::vector<Reading> rows = read_back(dir, name);
        // At least one, as the CSV has two rows here and the JSON lines file has one.
        ASSERT_GE(rows.size(), 1u);
        EXPECT_EQ(readings::csv_row(rows[0]), readings::csv_row(tricky));
    }
    std::vector<Reading> rows = read_back(dir, "r.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].value, "----");
}

TEST(Readings, MachineTimeIsAnExactDecimalOfSeconds) {
    // Whole seconds have no decimal point and trailing zeros are dropped. The last case needs
    // integer arithmetic: doubles near 86400 lie about 14.6 ps apart, so a detour through one
    // would not keep the extra 10 ps.
    const std::pair<machine::Time, const char*> cases[] = {
        {0, "0"}, {1, "0.000000000001"}, {machine::seconds(3), "3"}, {1'005'037'320'000, "1.00503732"},
        {machine::seconds(86'400) + 10, "86400.00000000001"}};
    for (const auto& [t, text] : cases) {
        EXPECT_EQ(readings::seconds_text(t), text);
        // No case has the value 7, so a parser that returns true without storing a result is
        // caught, also for the time 0.
        machine::Time back = 7;
        EXPECT_TRUE(readings::parse_seconds(text, &back)) << text;
        EXPECT_EQ(back, t);
    }
    machine::Time t;
    // Digits are required on both sides of the point, and signs, exponents, hex and trailing
    // spaces are refused. 1.0000000000001 has 13 decimals, one more than a picosecond needs, and
    // is refused rather than rounded.
    for (const char* bad : {"", ".5", "1.", "-1", "1e3", "1.0000000000001", "0x10", "1 "})
        EXPECT_FALSE(readings::parse_seconds(bad, &t)) << bad;
}

TEST(Readings, AFileThatIsNotReadingsIsRefusedNamingTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"time_s,value\r\n1,2\r\n", "not a readings file"},
        {kHeader + "1,,X,1,q,v\r\n", "row 2: 6 fields, not 7"},
        {kHeader + "soon,,X,1,q,v,u\r\n", "row 2: time_s is no time: 'soon'"},
        {kHeader + "1,,X,3,q,v,u\r\n", "row 2: port is not 1 or 2: '3'"},
        {kHeader + "1,,X,1,\"q,v,u\r\n", ":2: a quoted field is never closed"},
    };
    for (const auto& [text, says] : cases) {
        TestDir dir;
        dir.write_file("r.csv", text);
        std::vector<Reading> rows;
        std::string error;
        EXPECT_FALSE(readings::read_readings(dir.file_path("r.csv"), &rows, &error));
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
    TestDir dir;
    dir.write_file("r.jsonl", "{\"time_s\":1,\"program\":\"X\",\"port\":1,\"quantity\":\"q\",\"value\":\"v\",\"unit\":\"u\"}\n[]\n");
    std::vector<Reading> rows;
    std::string error;
    EXPECT_FALSE(readings::read_readings(dir.file_path("r.jsonl"), &rows, &error));
    EXPECT_NE(error.find("r.jsonl:2: not a reading"), std::string::npos) << error;
}

TEST(Readings, AnotherExtensionOrAnUnwritablePathIsRefusedBeforeTheRun) {
    // Status 2 with an empty standard output shows that GATEHZ never got to write to its console.
    LinelabRun wrong = run_linelab({"sim", "--readings", "r.txt", "GATEHZ", "1", "D"});
    EXPECT_EQ(wrong.exit_status, 2);
    EXPECT_EQ(wrong.err, "linelab: --readings writes F.csv or F.jsonl, not 'r.txt'\n");
    EXPECT_EQ(wrong.out, "");
    LinelabRun missing = run_linelab({"sim", "--readings", "no/r.csv", "GATEHZ", "1", "D"});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err, "linelab: --readings: cannot write no/r.csv: No such file or directory\n");
    EXPECT_EQ(missing.out, "");
    // Two outputs under one name are refused as well, and the message has to name the file.
    LinelabRun twice = run_linelab({"sim", "--readings", "r.csv", "--trace", "r.csv", "GATEHZ", "1", "D"});
    EXPECT_EQ(twice.exit_status, 2);
    EXPECT_NE(twice.err.find("r.csv"), std::string::npos) << twice.err;
}

// A file that cannot take every row is a failure told in one line, and the
// old file stays as it was: never a half-written one under its name.
TEST(Readings, AFileCutShortIsToldAndLeavesTheOldOneInPlace) {
    TestDir dir;
    dir.write_file("r.csv", "old");
    // The last argument limits the size of the files the child may write. TICKHZ's rows over 2 s
    // pass 4096, and the write then fails with "File too large".
    linelab_test::LinelabChild run({"sim", "--no-realtime", "--keys", "2s:ESC", "--readings", "r.csv", "TICKHZ", "1", "D"},
                                   dir.path(), -1, 4096);
    EXPECT_EQ(run.wait(), 2);
    EXPECT_EQ(run.err, "linelab: --readings: cannot write r.csv: File too large\n");
    EXPECT_EQ(dir.read_file("r.csv"), "old");
    // Exactly one entry in the folder, r.csv itself, so no temporary stays beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Readings, PlotDrawsTheRowsAsAChart) {
    LinelabRun run = run_linelab({"sim", "--no-realtime", "--adc", "steps:0=0.5,1s=1,2s=2", "--keys", "3s:x",
                                  "--readings", "r.csv", "VOLTPOLL", "1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // A second process in the first run's folder, which is why run.file below finds the r.png it
    // made.
    linelab_test::LinelabChild plot({"plot", "r.csv", "-o", "r.png"}, run.dir.path());
    EXPECT_EQ(plot.wait(), 0) << plot.err;
    std::string png = run.file("r.png");
    // A PNG's first byte is not a letter; its name follows as bytes 1 to 3.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

// On a real port the rows carry the wall-clock time too: a pty as COM1.
TEST(Readings, ARunOnAPortStampsEachRowWithTheWallClock) {
    // Declared before the child, so the pty stays open until the child is gone. COM2 is given a
    // path that does not exist in the scratch folder.
    linelab_test::Pty port;
    TestDir dir;
    linelab_test::LinelabChild run({"run", "--com1", port.name, "--com2", dir.file_path("absent"), "--keys", "0.4s:x",
                                    "--readings", "r.csv", "THERMO", "1"},
                                   dir.path());
    EXPECT_EQ(run.wait(), 0) << run.err;
    std::vector<Reading> rows = read_back(dir, "r.csv");
    // Without this an empty file would pass, as the loop would have nothing to check.
    ASSERT_GE(rows.size(), 1u);
    const std::regex iso8601(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    for (const Reading& r : rows) {
        EXPECT_TRUE(std::regex_match(r.wall_time, iso8601)) << r.wall_time;
        EXPECT_EQ(r.quantity, "temperature");
        EXPECT_EQ(r.value, "0");  // a pty's CTS never rises
    }
}

}  // namespace
