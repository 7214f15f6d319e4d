/*
 * Checks fault injection at two levels: first the plan parsed from fault strings, then BITGRAB and
 * BITFEED run in the simulated PC with such faults. The plan tests call its services directly and
 * compare the returned codes and accepted byte counts. The program tests go through run_linelab
 * and judge a run by its exit status, the end of its output, the final state and, for a player
 * stopped while playing, the order of port writes. One table of cases drives nearly all of these,
 * so a new fault usually needs only a new row.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/options/faults.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::TestDir;

// ---- The plan ---------------------------------------------------------------------

std::unique_ptr<machine::FaultPlan> plan(const std::vector<std::string>& faults) {
    std::string error;
    std::unique_ptr<machine::FaultPlan> p = options::parse_faults(faults, &error);
    EXPECT_TRUE(p) << error;
    return p;
}

// 70000 is above 65535, so the accepted count must not be cut to 16 bits.
TEST(FaultPlan, NoFaultsFailsNothing) {
    std::unique_ptr<machine::FaultPlan> p = plan({});
    std::size_t accepted = 0;
    EXPECT_EQ(p->file_write(70000, &accepted), 0);
    EXPECT_EQ(accepted, 70000u);
    EXPECT_EQ(p->console_write(3), 0);
    EXPECT_EQ(p->file_create(), 0);
}

// Calls are counted from 1 and separately for each service. A fault without a number, such as
// create=5, hits the first call alone, so the second create returns 0.
TEST(FaultPlan, TheNamedCallOfAServiceFailsAndNoOther) {
    std::unique_ptr<machine::FaultPlan> p = plan({"console:3=29", "console:5=160", "create=5", "read:2=30"});
    std::vector<int> console;
    for (int call = 1; call <= 6; ++call) console.push_back(p->console_write(1));
    EXPECT_EQ(console, (std::vector<int>{0, 0, 29, 0, 160, 0}));
    EXPECT_EQ(p->file_create(), 5);
    EXPECT_EQ(p->file_create(), 0);
    EXPECT_EQ(p->file_read(), 0);
    EXPECT_EQ(p->file_read(), 30);
    EXPECT_EQ(p->file_open(), 0);
    EXPECT_EQ(p->file_close(), 0);
}

TEST(FaultPlan, AFailedWriteTakesNothing) {
    std::unique_ptr<machine::FaultPlan> p = plan({"write=101", "close=6"});
    // Starts at a value neither call yields, so the 0 below proves that the failed write stored
    // its count.
    std::size_t accepted = 99;
    EXPECT_EQ(p->file_write(10, &accepted), 101);
    EXPECT_EQ(accepted, 0u);
    EXPECT_EQ(p->file_write(10, &accepted), 0);
    EXPECT_EQ(accepted, 10u);
    EXPECT_EQ(p->file_close(), 6);
}

// The limit is a total over all writes: 60 of the 100 bytes go first, the next 60 are cut to 40,
// and then nothing fits. The return code stays 0 throughout, so a caller learns of the full disk
// only from the accepted count.
TEST(FaultPlan, AFullDiskShortensTheWriteThatReachesIt) {
    std::unique_ptr<machine::FaultPlan> p = plan({"disk-full=100"});
    std::size_t accepted = 0;
    EXPECT_EQ(p->file_write(60, &accepted), 0);
    EXPECT_EQ(accepted, 60u);
    EXPECT_EQ(p->file_write(60, &accepted), 0);
    EXPECT_EQ(accepted, 40u);
    EXPECT_EQ(p->file_write(60, &accepted), 0);
    EXPECT_EQ(accepted, 0u);
}

// Codes must lie in 1 to 255 and call numbers start at 1. disk-full takes a byte count and no call
// number. The message must quote the rejected text in single quotes, even when it is empty.
TEST(FaultPlan, RefusesWhatDoesNotParse) {
    for (const char* text : {"", "write", "write=", "write=0", "write=256", "write=x", "wrote=5", "console:0=29",
                             "console:=29", "console:3x=29", "disk-full=", "disk-full=-1", "disk-full:2=5",
                             "=5"}) {
        std::string error;
        EXPECT_FALSE(options::parse_faults({text}, &error)) << text;
        EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos) << error;
    }
    std::string error;
    // close=6 already means call 1, so close:1=5 names the same call again. Below, close:2 is a
    // different call, and disk-full=0 is valid although write=0 is not.
    EXPECT_FALSE(options::parse_faults({"close=6", "close:1=5"}, &error)) << "one call, two faults";
    EXPECT_FALSE(options::parse_faults({"disk-full=1", "disk-full=2"}, &error));
    EXPECT_TRUE(options::parse_faults({"close=6", "close:2=5", "disk-full=0"}, &error)) << error;
}

TEST(FaultPlan, TheLauncherRefusesABadFaultBeforeTheProgramRuns) {
    LinelabRun run = run_linelab({"sim", "--bare", "--fault", "write=none", "BITGRAB", "1", "D"});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--fault 'write=none'"), std::string::npos) << run.err;
}

// ---- The programs under faults ---------------------------------------------------------

struct FaultCase {
    const char* name;
    std::vector<std::string> options;  // faults and keys
    std::vector<std::string> command;  // program and its arguments
    std::string tail;                  // how the output ends
    int exit_status;
    bool plays;                        // BITFEED with its timer running at the fault
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UnderFault : public testing::TestWithParam<FaultCase> {};

// The recordings: DSR high, ESC after 15 ticks at 100 a second, then a name.
const std::vector<std::string> kGrab{"BITGRAB", "1", "D", "100"};
// At 100 ticks a second 0.155 s falls midway between ticks 15 and 16, so a small shift in timing
// does not change the length of the recording.
const std::string kGrabKeys = "0.155s:ESC 0.3s:'rec.bin' 0.3s:ENTER";
const std::vector<std::string> kFeed{"BITFEED", "1", "D", "ones.bin"};

TEST_P(UnderFault, EndsWithTheTimerAndOutputsGivenBack) {
    const FaultCase& c = GetParam();
    TestDir dir;
    dir.write_file("ones.bin", std::string(100, '\xFF'));
    std::vector<std::string> line{"sim",   "--bare", "--line", "dsr=high", "--trace", "trace.txt",
                                  "--state", "state.json"};
    // Faults and keys are options of the simulator, so they go before the program's name and its
    // arguments.
    line.insert(line.end(), c.options.begin(), c.options.end());
    line.insert(line.end(), c.command.begin(), c.command.end());
    // The directory is moved into the run, so from here on the trace and state are read through
    // run and not through dir.
    LinelabRun run = run_linelab(std::move(dir), line);

    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    // Must stop the test on failure: with output shorter than the tail, the unsigned subtraction
    // below would wrap and substr would throw.
    ASSERT_GE(run.out.size(), c.tail.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.tail.size()), c.tail) << testing::PrintToString(run.out);

    nlohmann::json state = run.json("state.json");
    // 65536 is the timer's full count, which is programmed as 0 and gives the standard rate of
    // about 18.2 Hz.
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_EQ(state["vectors"], nlohmann::json::object()) << "INT 08h back";
    EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x01, 0) << "IRQ0 let through again";
    EXPECT_EQ(state["com1"]["mcr"], 0);

    if (c.plays) {
        // The line was on when the fault came; it goes off only after the
        // timer handler is off INT 08h, so no bit can follow.
        std::vector<PortAccess> trace = run.trace("trace.txt");
        int pit_controls = 0;
        std::size_t last_on = 0, off = 0, restored = 0;
        for (std::size_t i = 0; i < trace.size(); ++i) {
            const PortAccess& a = trace[i];
            // The first control word sets the player's rate and the second gives the standard one
            // back. The counter moves only on writes to 0x43, so restored stays at the second.
            if (a.write && a.port == 0x43 && ++pit_controls == 2) restored = i;
            // The conditional chooses which variable is assigned: a nonzero value moves last_on,
            // zero moves off, and each ends at its latest write.
            if (a.write && a.port == 0x3FC) (a.value != 0 ? last_on : off) = i;
        }
        // Zero is also the starting value, so this fails if the output was never switched on.
        EXPECT_GT(last_on, 0u);
        EXPECT_GT(restored, last_on);
        EXPECT_GT(off, restored);
        EXPECT_EQ(trace.back().port, 0x3FC) << "nothing after the outputs are cleared";
    }
}

// Mostly the exit status is the injected code, reported as an input-output error. The exceptions
// are create and open failures, which the programs answer with their own message and status 1, a
// full disk, where the short write becomes error 101, and a break, which gives 130.
INSTANTIATE_TEST_SUITE_P(Cases, UnderFault, testing::Values(
    FaultCase{"GrabBlockWriteFails", {"--fault", "write=29", "--keys", kGrabKeys}, kGrab,
              "(enter=rezygnacja)rec.bin\r\nBlad wejscia-wyjscia nr 29\r\n", 29, false},
    FaultCase{"GrabDiskFull", {"--fault", "disk-full=0", "--keys", kGrabKeys}, kGrab,
              "(enter=rezygnacja)rec.bin\r\nBlad wejscia-wyjscia nr 101\r\n", 101, false},
    FaultCase{"GrabCloseFails", {"--fault", "close=6", "--keys", kGrabKeys}, kGrab,
              "rec.bin\r\nZapis do pliku 1bajt(ow)\r\nBlad wejscia-wyjscia nr 6\r\n", 6, false},
    FaultCase{"GrabCreateFails", {"--fault", "create=5", "--keys", kGrabKeys}, kGrab,
              "rec.bin\r\nKlopoty z zapisem!\r\n", 1, false},
    // The 39th console write is a percentage, some 15 passes into the loop.
    FaultCase{"GrabConsoleFailsWhileRecording", {"--fault", "console:39=29", "--keys", kGrabKeys}, kGrab,
              "  0%\r  0%\rBlad wejscia-wyjscia nr 29\r\n", 29, false},
    FaultCase{"GrabBreakWhileRecording", {"--keys", "0.1s:^BREAK"}, kGrab,
              "^C\r\nPrzerwano (Ctrl-C / Ctrl-Break)\r\n", 130, false},
    FaultCase{"FeedConsoleFailsWhilePlaying", {"--fault", "console:39=29"}, kFeed,
              "%\rBlad wejscia-wyjscia nr 29\r\n", 29, true},
    FaultCase{"FeedBreakWhilePlaying", {"--keys", "0.05s:^BREAK"}, kFeed,
              "^C\r\nPrzerwano (Ctrl-C / Ctrl-Break)\r\n", 130, true},
    FaultCase{"FeedReadFails", {"--fault", "read=30"}, kFeed, "Ladowanie...\rBlad wejscia-wyjscia nr 30\r\n", 30,
              false},
    FaultCase{"FeedCloseFails", {"--fault", "close=6"}, kFeed, "Ladowanie...\rBlad wejscia-wyjscia nr 6\r\n", 6,
              false},
    FaultCase{"FeedOpenFails", {"--fault", "open=4"}, kFeed, "Ladowanie...\rKlopoty z odczytem pliku!\r\n", 1,
              false}));

// The file is read and closed before the first port access, so a failure there must leave an empty
// trace.
TEST(UnderFault, FileFaultsOfThePlayerLeaveThePortAndTimerUntouched) {
    for (const char* fault : {"read=30", "close=6", "open=4"}) {
        // Made anew for each fault, since the run takes the directory over.
        TestDir dir;
        dir.write_file("ones.bin", std::string(100, '\xFF'));
        LinelabRun run = run_linelab(
            std::move(dir), {"sim", "--bare", "--trace", "trace.txt", "--fault", fault, "BITFEED", "1", "D", "ones.bin"});
        EXPECT_NE(run.exit_status, 0) << fault;
        EXPECT_TRUE(run.trace("trace.txt").empty()) << fault;
    }
}

}  // namespace
