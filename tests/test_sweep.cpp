// linelab sweep: the grid's runs and their order, the refusals before any
// run, the rows summed up from readings files, and the same CSV however the
// runs are spread (one core, all of them, GNU parallel) or interrupted.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabChild;
using linelab_test::run_linelab;
using linelab_test::TestDir;

// Splits at each '\n' and keeps blank lines as empty strings. Text after the last '\n' is dropped,
// so "a\nb" gives only "a": a line counts only once it is ended. A '\r' before the '\n' stays on
// the line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// The words of a printed job after the launcher's path, without the status it leaves.
std::string job_words(const std::string& line) {
    // Searching for the word with its spaces keeps a "sim" inside the launcher's path from
    // matching. With "L sim A; echo $? >f" the match is at 1 and the echo part at 7, so 7 - 1 - 1
    // = 5 characters from 2 on give "sim A".
    std::size_t sim = line.find(" sim ");
    return line.substr(sim + 1, line.find("; echo $?") - sim - 1);
}

// Job numbers count like an odometer: the grid written last turns over first. With 40 frequencies
// and 3 profiles, job n has frequency n / 3 and profile n % 3.
TEST(SweepGrid, RunsInGridOrderTheLastGridFastest) {
    TestDir dir;
    auto run = run_linelab(std::move(dir), {"sweep", "--print-jobs", "jobs", "--line", "dsr=square:{1..500k/40log}",
                                            "--profile", "{486,xt,pentium}", "--until", "3s", "PERIODHZ", "1", "D"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> jobs = lines_of(run.out);
    // 40 logarithmic steps times 3 profiles.
    ASSERT_EQ(jobs.size(), 120u);
    EXPECT_EQ(job_words(jobs[0]),
              "sim --no-realtime --line dsr=square:1 --profile 486 --until 3s --readings jobs/0000.csv PERIODHZ 1 D");
    // Job 2 is the last profile, still at the first frequency; job 3 goes back to the first
    // profile and moves on one frequency. The factor between steps is 500000 to the power 1/39,
    // about 1.4.
    EXPECT_EQ(job_words(jobs[2]),
              "sim --no-realtime --line dsr=square:1 --profile pentium --until 3s --readings jobs/0002.csv PERIODHZ 1 D");
    EXPECT_EQ(job_words(jobs[3]),
              "sim --no-realtime --line dsr=square:1.4 --profile 486 --until 3s --readings jobs/0003.csv PERIODHZ 1 D");
    // 119 = 39 * 3 + 2, the last value of both grids. The end written as 500k reaches sim as a
    // plain 500000.
    EXPECT_EQ(job_words(jobs[119]), "sim --no-realtime --line dsr=square:500000 --profile pentium --until 3s "
                                    "--readings jobs/0119.csv PERIODHZ 1 D");
    // The shell leaves the run's exit status in a file beside the readings, under the same number.
    // That is the file --collect needs to tell a finished run from a missing one.
    EXPECT_NE(jobs[0].find("; echo $? >jobs/0000.status"), std::string::npos) << jobs[0];
    EXPECT_TRUE(run.dir.has_file("jobs/jobs"));
}

TEST(SweepGrid, ValuesOfEachForm) {
    struct Case {
        std::string grid, values;
    } cases[] = {
        {"{486,xt}", "486 xt"},
        {"{0..1/5}", "0 0.25 0.5 0.75 1"},
        {"{-1..1/3}", "-1 0 1"},
        {"{10..1/4}", "10 7 4 1"},
        {"{1k..100k/3log}", "1000 10000 100000"},
        {"{2.5k,1M,x,1.50}", "2500 1000000 x 1.50"},
        {"{1000..1000.001/3}", "1000 1000.0005 1000.001"},
    };
    for (const Case& c : cases) {
        // The grid is the last argument, so the value under test is the last word of each printed
        // job.
        auto run = run_linelab({"sweep", "--print-jobs", "j", "--keys", "1s:ESC", "WAVETICK", "1", "D", c.grid});
        ASSERT_EQ(run.exit_status, 0) << c.grid << ": " << run.err;
        std::string values;
        for (const std::string& job : lines_of(run.out)) {
            std::string words = job_words(job);
            // Cutting at the last space works only because none of the values in the table holds a
            // space.
            values += (values.empty() ? "" : " ") + words.substr(words.rfind(' ') + 1);
        }
        EXPECT_EQ(values, c.values) << c.grid;
    }
}

// The fixed --keys value has a space and so has one grid value; the other has an apostrophe.
// Inside single quotes the shell has no escape, so it's becomes 'it', then \', then 's'. The
// semicolon in the searched text shows that the word ends there.
TEST(SweepGrid, WordsThatAShellWouldSplitAreQuoted) {
    auto run = run_linelab({"sweep", "--print-jobs", "j", "--keys", "1s:a 2s:ESC", "TEXTLOOP", "1", "9600", "{it's,a b}"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<std::string> jobs = lines_of(run.out);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_NE(jobs[0].find(" --keys '1s:a 2s:ESC' "), std::string::npos) << jobs[0];
    EXPECT_NE(jobs[0].find(" TEXTLOOP 1 9600 'it'\\''s';"), std::string::npos) << jobs[0];
    EXPECT_NE(jobs[1].find(" TEXTLOOP 1 9600 'a b';"), std::string::npos) << jobs[1];
}

// Some cases are wrong only in a later value, such as "soon" after 1s or NOSUCH after PERIODHZ, so
// they show that the values are checked before the first run starts. In the case of too many runs,
// each grid has just 1000 values; it is their product, 1000000, that passes the limit.
TEST(SweepGrid, AWrongGridOrLineIsRefusedBeforeAnyRun) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--line", "dsr=square:{}", "PERIODHZ", "1", "D"}, "an empty grid"},
        {{"--line", "dsr=square:{1,,2}", "PERIODHZ", "1", "D"}, "a list with an empty value"},
        {{"--line", "dsr=square:{1..5/0}", "PERIODHZ", "1", "D"}, "2 steps or more"},
        {{"--line", "dsr=square:{0..5/3log}", "PERIODHZ", "1", "D"}, "both ends above 0"},
        {{"--line", "dsr=square:{-1..5/3log}", "PERIODHZ", "1", "D"}, "both ends above 0"},
        {{"--line", "dsr=square:{1..5}", "PERIODHZ", "1", "D"}, "FROM..TO/STEPS"},
        {{"--line", "dsr=square:{1..5e3/4}", "PERIODHZ", "1", "D"}, "'5e3' is no number"},
        {{"--line", "dsr=square:{1..5/x}", "PERIODHZ", "1", "D"}, "STEPS must be a whole number"},
        {{"--line", "dsr=square:{1,2", "PERIODHZ", "1", "D"}, "never closed"},
        {{"--line", "dsr=square:{1{2}}", "PERIODHZ", "1", "D"}, "inside a grid"},
        {{"--line", "dsr=square:1}", "PERIODHZ", "1", "D"}, "no '{' before it"},
        {{"--line", "dsr=square:{1..2/1000}", "--adc", "volts:{0..1/1000}", "VOLTPOLL", "1"}, "more than 100000 runs"},
        {{"--lines", "dsr=square:{1,2}", "PERIODHZ", "1", "D"}, "unknown option '--lines'"},
        {{"--realtime", "PERIODHZ", "1", "D"}, "unknown option '--realtime'"},
        {{"--until", "{1s,soon}", "PERIODHZ", "1", "D"}, "--until takes a time"},
        {{"--until", "1s", "{PERIODHZ,NOSUCH}", "1", "D"}, "unknown program 'NOSUCH'"},
        {{"--until", "1s"}, "needs a PROGRAM"},
        {{"--resume", "--until", "1s", "PERIODHZ", "1", "D"}, "--resume goes on with the sweep of -o"},
        {{"--collect", "nowhere", "--until", "1s", "PERIODHZ", "1", "D"}, "nowhere holds no jobs"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sweep", "-o", "out.csv"};
        // The refusal of --resume is about a missing -o, so this case keeps only the word "sweep"
        // and leaves out "-o out.csv".
        if (c.args[0] == "--resume") args.resize(1);
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = run_linelab(args);
        EXPECT_EQ(run.exit_status, 2) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // One line end means a single line of message, with no usage text after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A sweep with -o keeps its runs in this folder until the CSV is written, so its absence
        // shows that no run was begun.
        EXPECT_FALSE(run.dir.has_file("out.csv.runs")) << c.says;
        EXPECT_FALSE(run.dir.has_file("out.csv")) << c.says;
    }
}

// A folder of runs as --print-jobs leaves it once they are done, written by hand.
void write_run(const TestDir& dir, const std::string& stem, const std::string& status, const std::string& readings) {
    dir.write_file("runs/" + stem + ".status", status + "\n");
    // Empty readings leave no CSV at all, which differs from a CSV holding only the header; a test
    // that wants the latter writes the file itself.
    if (!readings.empty())
        dir.write_file("runs/" + stem + ".csv", "time_s,wall_time,program,port,quantity,value,unit\r\n" + readings);
}

// One line of a readings file in the column order of the header in write_run. The wall time is
// left empty, and program and port are fixed.
std::string reading(const std::string& time, const std::string& value, const std::string& quantity = "frequency",
                    const std::string& unit = "Hz") {
    return time + ",,PERIODHZ,1," + quantity + "," + value + "," + unit + "\r\n";
}

TEST(SweepCollect, ARowPerRunWithTheMedianAsPlotReadsIt) {
    TestDir dir;
    // The grid is the program's second argument, which is why its column in the CSV is called
    // arg2.
    auto printed = run_linelab(std::move(dir), {"sweep", "--print-jobs", "runs", "--until", "3s", "PERIODHZ", "1", "{D,C}"});
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    TestDir& runs = printed.dir;
    // Six lines make four readings: "----" is no number, and the percent line is of another
    // quantity than the first. Sorted, 999, 1000, 1001 and 1002 have the median (1000 + 1001) / 2
    // = 1000.5, while "first" stays 1001, the earliest in time.
    write_run(runs, "0000", "0", reading("0.1", "1001") + reading("0.2", "----") + reading("0.3", "999") +
                                     reading("0.4", "2.5", "percent", "%") + reading("0.5", "1000") + reading("0.6", "1002"));
    // A run with status 124 is summed up like any other, and the collect below still exits with 0.
    write_run(runs, "0001", "124", reading("0.1", "2.21", "voltage", "V") + reading("0.2", "2.22", "voltage", "V"));
    auto collected = run_linelab(std::move(runs), {"sweep", "--collect", "runs", "--until", "3s", "PERIODHZ", "1", "{D,C}"});
    EXPECT_EQ(collected.exit_status, 0) << collected.err;
    EXPECT_EQ(collected.out,
              "arg2,readings,first,median,min,max,unit,status\n"
              "D,4,1001,1000.5,999,1002,Hz,0\n"
              "C,2,2.21,2.215,2.21,2.22,V,124\n");
}

// The four runs are one good, one failed without a CSV, one with status 0 but no readings, and one
// with no files, since nothing is written for 0003. Each must keep its row, so that the CSV has
// the whole grid.
TEST(SweepCollect, RunsWithoutReadingsOrNotYetDoneAreRowsToo) {
    TestDir dir;
    auto printed = run_linelab(std::move(dir), {"sweep", "--print-jobs", "runs", "--line", "dsr=square:{10,20,30,40}",
                                                "--until", "3s", "PERIODHZ", "1", "D"});
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    TestDir& runs = printed.dir;
    write_run(runs, "0000", "0", reading("1", "10"));
    write_run(runs, "0001", "2", "");  // refused before it began: no readings file
    write_run(runs, "0002", "0", "");
    // Only the header, and with a bare '\n' where write_run uses "\r\n"; it must count as zero
    // readings.
    runs.write_file("runs/0002.csv", "time_s,wall_time,program,port,quantity,value,unit\n");
    runs.write_file("runs/0001.err", "linelab: --line: square too fast\n");
    auto collected = run_linelab(std::move(runs), {"sweep", "--collect", "runs", "-o", "s.csv", "--line",
                                                   "dsr=square:{10,20,30,40}", "--until", "3s", "PERIODHZ", "1", "D"});
    // Rows are still written, but the exit status tells a script that the results are not
    // complete.
    EXPECT_EQ(collected.exit_status, 1) << collected.err;
    EXPECT_EQ(collected.file("s.csv"),
              "dsr,readings,first,median,min,max,unit,status\n"
              "10,1,10,10,10,10,Hz,0\n"
              "20,0,,,,,,2\n"
              "30,0,,,,,,0\n"
              "40,0,,,,,,missing\n");
    // Only the run with status 2 counts as failed; the missing one gets its own message. The
    // reason quoted is the text of that run's .err file, named by its grid value.
    EXPECT_NE(collected.err.find("1 run failed (status in the CSV); the first, dsr=20: linelab: --line: square too fast"),
              std::string::npos)
        << collected.err;
    EXPECT_NE(collected.err.find("1 run has no result yet"), std::string::npos) << collected.err;
}

// Both grids give two jobs, so the number of files cannot tell them apart; only the values differ,
// 2s against 3s. The same folder is handed from run to run by moving its TestDir.
TEST(SweepCollect, AFolderOfAnotherGridIsRefused) {
    TestDir dir;
    auto printed = run_linelab(std::move(dir), {"sweep", "--print-jobs", "runs", "--until", "{1,2}s", "PERIODHZ", "1", "D"});
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    auto other = run_linelab(std::move(printed.dir),
                             {"sweep", "--collect", "runs", "--until", "{1,3}s", "PERIODHZ", "1", "D"});
    EXPECT_EQ(other.exit_status, 2);
    EXPECT_NE(other.err.find("runs holds the jobs of another sweep"), std::string::npos) << other.err;
    // Printing jobs into the folder is refused as well, so results of one grid are not mixed with
    // jobs of another.
    auto again = run_linelab(std::move(other.dir),
                             {"sweep", "--print-jobs", "runs", "--until", "{1,3}s", "PERIODHZ", "1", "D"});
    EXPECT_EQ(again.exit_status, 2);
    EXPECT_NE(again.err.find("runs holds the runs of another sweep"), std::string::npos) << again.err;
}

// ---- whole sweeps: each run a sim run with --readings ----

bool sim_takes_readings() { return run_linelab({"sim", "--help"}).out.find("--readings") != std::string::npos; }

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would end only the helper and the test would go on.
#define NEEDS_READINGS() \
    if (!sim_takes_readings()) GTEST_SKIP() << "this linelab sim has no --readings yet"

// 24 runs of a meter, some with readings, some without (too slow a square for 1 s).
const std::vector<std::string> kGrid = {"--line", "dsr=square:{5..50k/12log}", "--profile", "{486,xt}", "--keys",
                                        "1s:ESC", "--until", "2s", "PERIODHZ", "1", "D"};

// Puts a test's own options between the word "sweep" and the shared grid, so that the sweeps
// compared differ in nothing else.
std::vector<std::string> sweep(std::vector<std::string> own) {
    own.insert(own.begin(), "sweep");
    own.insert(own.end(), kGrid.begin(), kGrid.end());
    return own;
}

std::size_t results_in(const std::string& folder) {
    std::size_t count = 0;
    std::error_code ignored;
    // With the error code given, a folder that does not exist yet yields an empty range instead of
    // an exception. The kill test needs this, as it starts polling before the sweep may have made
    // the folder.
    for (const auto& e : std::filesystem::directory_iterator(folder, ignored))
        count += e.path().extension() == ".status";
    return count;
}

// The CSV of the run on one core is the reference. Runs that finish in another order must not
// change the order of the rows or their contents.
TEST(SweepRuns, TheSameCsvOnOneCoreOnManyAndThroughGnuParallel) {
    NEEDS_READINGS();
    auto one = run_linelab(sweep({"-j", "1", "-o", "s.csv"}), std::chrono::seconds(120));
    ASSERT_EQ(one.exit_status, 0) << one.err;
    std::string csv = one.file("s.csv");
    std::vector<std::string> rows = lines_of(csv);
    // 12 frequencies times 2 profiles, and the header.
    ASSERT_EQ(rows.size(), 25u) << csv;
    EXPECT_EQ(rows[0], "dsr,profile,readings,first,median,min,max,unit,status");
    EXPECT_EQ(rows[1], "5,486,0,,,,,,0") << "5 Hz gives PERIODHZ no reading in a second";
    // Guards against a grid in which no run gives a reading, where equal CSVs would prove little.
    EXPECT_NE(csv.find(",Hz,0\n"), std::string::npos) << csv;
    EXPECT_FALSE(one.dir.has_file("s.csv.runs")) << "the runs' folder goes once the CSV is written";

    auto many = run_linelab(sweep({"-j", "15"}), std::chrono::seconds(120));
    ASSERT_EQ(many.exit_status, 0) << many.err;
    EXPECT_EQ(many.out, csv);

    TestDir dir;
    auto printed = run_linelab(std::move(dir), sweep({"--print-jobs", "runs"}));
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    printed.dir.write_file("jobs.txt", printed.out);
    linelab_test::Child::Setup in_scratch;
    // The printed jobs name their files relative to the scratch folder, as in runs/0000.csv, so
    // they must be run from there.
    in_scratch.folder = printed.dir.path();
    // Given no command, parallel runs each line of the file as a command of its own.
    linelab_test::Child parallel({"parallel", "--will-cite", "-j", "15", "--arg-file", "jobs.txt"}, in_scratch);
    ASSERT_EQ(parallel.wait(std::chrono::seconds(120)), 0) << parallel.err;
    auto collected = run_linelab(std::move(printed.dir), sweep({"--collect", "runs"}));
    EXPECT_EQ(collected.exit_status, 0) << collected.err;
    EXPECT_EQ(collected.out, csv);
}

// Works out the expected row from a separate sim run with the same line and keys, using its own
// arithmetic instead of the sweep's.
TEST(SweepRuns, ARowSumsUpTheReadingsOfTheSameSingleRun) {
    NEEDS_READINGS();
    const std::vector<std::string> hz = {"1000", "12345", "50000"};
    auto swept = run_linelab({"sweep", "--line", "dsr=square:{1000,12345,50000}", "--keys", "3.5s:ESC", "PERIODHZ", "1", "D"});
    ASSERT_EQ(swept.exit_status, 0) << swept.err;
    std::vector<std::string> rows = lines_of(swept.out);
    ASSERT_EQ(rows.size(), hz.size() + 1) << swept.out;
    for (std::size_t i = 0; i < hz.size(); ++i) {
        auto single = run_linelab({"sim", "--no-realtime", "--line", "dsr=square:" + hz[i], "--keys", "3.5s:ESC",
                                   "--readings", "r.csv", "PERIODHZ", "1", "D"});
        std::vector<std::string> values;
        // Finds the next-to-last comma, so a line ending "frequency,1001,Hz" gives "1001,Hz". The
        // unit is cut off below, once the header is gone.
        for (const std::string& line : lines_of(single.file("r.csv"))) values.push_back(line.substr(line.rfind(',', line.rfind(',') - 1) + 1));
        // The header and at least one reading; without a reading, front() and the median below
        // would index an empty vector.
        ASSERT_GT(values.size(), 1u) << single.file("r.csv");
        values.erase(values.begin());  // the header
        for (std::string& v : values) v.erase(v.find(','));
        std::vector<long> sorted;
        for (const std::string& v : values) sorted.push_back(std::stol(v));
        std::sort(sorted.begin(), sorted.end());
        std::size_t n = sorted.size();
        // Adding the two middle values avoids fractions, and for an odd count both indexes are the
        // same: n = 5 takes index 2 twice, n = 4 takes 1 and 2. A sum of 2001 is odd and becomes
        // "1000.5".
        long twice_median = sorted[(n - 1) / 2] + sorted[n / 2];
        std::string median = std::to_string(twice_median / 2) + (twice_median % 2 ? ".5" : "");
        // The first reading comes from values, still in order of time; minimum and maximum come
        // from the sorted copy. Row 0 is the header, hence i + 1.
        EXPECT_EQ(rows[i + 1], hz[i] + "," + std::to_string(n) + "," + values.front() + "," + median + "," +
                                   std::to_string(sorted.front()) + "," + std::to_string(sorted.back()) + ",Hz,0");
    }
}

TEST(SweepRuns, KilledOrInterruptedItResumesToTheSameCsv) {
    NEEDS_READINGS();
    auto whole = run_linelab(sweep({"-o", "s.csv"}), std::chrono::seconds(120));
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    // SIGKILL gives the sweep no chance to tidy up, while SIGINT can be caught; both must leave a
    // folder that can be resumed.
    for (int sig : {SIGKILL, SIGINT}) {
        TestDir dir;
        std::string runs = dir.file_path("s.csv.runs");
        {
            // Only two runs at a time, so that many of the 24 are still to do when the third
            // result appears. The loop below also stops if the sweep ends early, instead of
            // waiting for ever.
            LinelabChild first(sweep({"-j", "2", "-o", "s.csv"}), dir.path());
            while (results_in(runs) < 3 && !first.ended()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            first.signal(sig);
            EXPECT_EQ(first.wait(), 128 + sig) << first.err;
            // Only SIGINT leaves the sweep time to print how to go on.
            if (sig == SIGINT) {
                EXPECT_NE(first.err.find("with --resume goes on from"), std::string::npos) << first.err;
            }
        }
        EXPECT_FALSE(dir.has_file("s.csv"));
        // With all 24 results there the sweep would have finished, and resuming it would test
        // nothing.
        ASSERT_LT(results_in(runs), 24u) << "it ended before it was stopped";
        // The same command without --resume must neither overwrite nor silently continue the
        // results left behind.
        auto again = run_linelab(std::move(dir), sweep({"-o", "s.csv"}));
        EXPECT_EQ(again.exit_status, 2);
        EXPECT_NE(again.err.find("holds an unfinished sweep: give --resume"), std::string::npos) << again.err;
        auto resumed = run_linelab(std::move(again.dir), sweep({"--resume", "-o", "s.csv"}), std::chrono::seconds(120));
        EXPECT_EQ(resumed.exit_status, 0) << resumed.err;
        EXPECT_EQ(resumed.file("s.csv"), whole.file("s.csv")) << "after signal " << sig;
        EXPECT_FALSE(resumed.dir.has_file("s.csv.runs"));
    }
}

}  // namespace
