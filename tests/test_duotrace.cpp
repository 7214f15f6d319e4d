// DUOTRACE as a user sees it: the screen it draws (read back from the PNG),
// the pause, and the timer it gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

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
using linelab_test::read_screen;
using linelab_test::run_linelab;
using linelab_test::text_mismatch;
using machine::Framebuffer;

const std::string kUsage =
    "\n\rCyfrowy Oscyloskop 2-kanalowy (CTS i DSR)\r\n"
    "Uzycie: DUOTRACE par1 [par2]\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - czestosc probkowania w Hz domyslnie 1000\r\n"
    "Przyklad: DUOTRACE 1\r\n";

LinelabRun duotrace(std::vector<std::string> options, std::vector<std::string> args, linelab_test::TestDir dir = {}) {
    std::vector<std::string> command{"sim", "--trace", "trace.txt", "--state", "state.json", "--screen", "screen.png"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("DUOTRACE");
    command.insert(command.end(), args.begin(), args.end());
    return run_linelab(std::move(dir), command);
}

// Column x as the handler drew it: the levels of DSR and CTS, "" when the
// column is not a clean trace column.
std::string levels(const Framebuffer& screen, int x) {
    std::string dsr = column_colours(screen, x, 50, 150), cts = column_colours(screen, x, 200, 300);
    auto level = [](const std::string& band, int high, int low) -> std::string {
        std::string h = std::to_string(high) + ":15 ", l = std::to_string(low) + ":15 ";
        if (band == h) return "1";
        if (band == l) return "0";
        return "?";  // an edge (a stroke) or nothing
    };
    return level(dsr, 50, 150) + level(cts, 200, 300);
}

// Rates are taken modulo 65536; those the timer cannot give (0 to 18) are refused.
TEST(Duotrace, RefusedCommandLinesShowTheUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"3"}, {"1", "2", "3"}, {"1", "x"}, {"1", "0"}, {"1", "1"}, {"1", "5"}, {"1", "18"}, {"1", "65536"},
             {"1", "65554"}, {"1", "-65536"}}) {
        LinelabRun run = duotrace({"--keys", "0.1s:ESC"}, args);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, kUsage) << testing::PrintToString(args);
        EXPECT_TRUE(run.trace("trace.txt").empty());
    }
}

TEST(Duotrace, TheLayoutAndFlatTracesWhenBothLinesAreInactive) {
    LinelabRun run = duotrace({"--bare", "--keys", "1s:ESC"}, {"2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    Framebuffer screen = read_screen(run.dir.file_path("screen.png"));
    for (auto [x, y, text] : std::vector<std::tuple<int, int, std::string>>{
             {100, 1, "Cyfrowy Oscyloskop 2-kanalowy port com2 linie CTS i DSR"},
             {1, 30, "Linia DSR"},
             {1, 180, "Linia CTS"},
             {1, 310, "Port com2 Czestosc probkowania=1000Hz"},
             {1, 320, "czas H=639ms"},
             {1, 330, "Nacisnij ESC aby zakonczyc, \"SPACJE\" aby zatrzymac"}})
        EXPECT_EQ(text_mismatch(screen, x, y, text, 15), "");
    for (int x = 1; x <= 639; ++x) ASSERT_EQ(levels(screen, x), "00") << "column " << x;
    // Column 0 is never drawn; the axis from x 1 with its ten ticks.
    EXPECT_EQ(column_colours(screen, 0, 40, 310), "");
    for (int x = 1; x <= 639; ++x) EXPECT_EQ(screen.at(x, 175), 15) << x;
    EXPECT_EQ(screen.at(63, 173), 15);
    EXPECT_EQ(screen.at(639, 177), 15);
    EXPECT_EQ(text_mismatch(screen, 61, 165, "1", 15), "");
    EXPECT_EQ(text_mismatch(screen, 637, 165, "10", 15), "");
}

TEST(Duotrace, DsrAssertedAtTheFirstTickStrokesFromTheInitialLevel) {
    LinelabRun run = duotrace({"--bare", "--line", "dsr=high", "--keys", "0.1s:ESC"}, {"1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    Framebuffer screen = read_screen(run.dir.file_path("screen.png"));
    std::string stroke;
    for (int y = 50; y <= 150; ++y) stroke += std::to_string(y) + ":15 ";
    EXPECT_EQ(column_colours(screen, 1, 50, 150), stroke);
    EXPECT_EQ(column_colours(screen, 1, 200, 300), "300:15 ");
    EXPECT_EQ(levels(screen, 2), "10");
}

TEST(Duotrace, SweepTimeFollowsTheRate) {
    // 10000 a second is beyond the 486 (its handler takes some 170 us), not the pentium.
    for (auto [rate, text] : std::vector<std::pair<std::string, std::string>>{
             {"1000", "czas H=639ms"}, {"10000", "czas H=64ms"}, {"2000", "czas H=320ms"}, {"19", "czas H=33632ms"},
             {"70000", "czas H=143ms"}}) {
        LinelabRun run = duotrace({"--profile", "pentium", "--bare", "--keys", "0.2s:ESC"}, {"1", rate});
        ASSERT_EQ(run.exit_status, 0) << run.err;
        Framebuffer screen = read_screen(run.dir.file_path("screen.png"));
        EXPECT_EQ(text_mismatch(screen, 1, 320, text, 15), "");
        std::string shown = rate == "70000" ? "4464" : rate;  // modulo 65536
        EXPECT_EQ(text_mismatch(screen, 1, 310, "Port com1 Czestosc probkowania=" + shown + "Hz", 15), "");
    }
}

// A space freezes the picture with IRQ0 masked; ESC is ignored while
// paused; a second space erases the notice and tracing goes on where it was.
TEST(Duotrace, SpacePausesAndASecondSpaceGoesOnAtTheSameColumn) {
    LinelabRun run = duotrace({"--bare", "--line", "dsr=square:10", "--keys", "0.2s:SPACE 0.3s:ESC 0.5s:SPACE 0.7s:ESC",
                               "--screen-at", "0.4s=paused.png"},
                              {"1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_GE(run.json("state.json")["time_ns"].get<uint64_t>(), 700'000'000u);
    Framebuffer paused = read_screen(run.dir.file_path("paused.png"));
    EXPECT_EQ(text_mismatch(paused, 1, 350, "Zatrzymany, \"SPACJA\"- wznowienie", 15), "");
    Framebuffer end = read_screen(run.dir.file_path("screen.png"));
    for (int y = 350; y <= 370; ++y)
        for (int x = 1; x <= 300; ++x) ASSERT_EQ(end.at(x, y), 0) << x << "," << y;
    // One column a tick before and after the pause, in one run from column 1:
    // the first sweep has not reached its end.
    int ticks = static_cast<int>(accesses_to(run.trace("trace.txt"), 0x3FE, Access::read).size());
    ASSERT_GT(ticks, 250);
    ASSERT_LT(ticks, 639);
    for (int x = 1; x <= ticks; ++x) ASSERT_EQ(column_colours(end, x, 200, 300), "300:15 ") << x;
    EXPECT_EQ(column_colours(end, ticks + 1, 200, 300), "");
    // IRQ0 masked for the pause, let through again after it.
    auto pic = accesses_to(run.trace("trace.txt"), 0x21, Access::write);
    std::vector<int> irq0;
    for (const auto& a : pic) irq0.push_back(a.value & 1);
    EXPECT_NE(std::find(irq0.begin(), irq0.end(), 1), irq0.end());
    linelab_test::expect_timer_given_back(run.json("state.json"));
}

// A square on DSR and BITFEED's recording on CTS, read back column by
// column: each column is what MSR read at that tick (its edges as strokes).
TEST(Duotrace, KnownWavesReadBackColumnByColumn) {
    linelab_test::TestDir dir;
    dir.write_file("bits.bin", std::string("\xF0\x0F\xAA\x55\xCC\x33\x81\x7E", 8));
    LinelabRun feed = run_linelab(std::move(dir), {"sim", "--bare", "--record", "feed.vcd", "BITFEED", "1", "D",
                                                   "bits.bin", "200"});
    ASSERT_EQ(feed.exit_status, 0) << feed.err;
    LinelabRun run = duotrace({"--bare", "--line", "dsr=square:37", "--line", "cts=vcd:feed.vcd:com1_dtr", "--keys",
                               "0.6s:ESC"},
                              {"1"}, std::move(feed.dir));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    Framebuffer screen = read_screen(run.dir.file_path("screen.png"));
    auto msr = accesses_to(run.trace("trace.txt"), 0x3FE, Access::read);
    ASSERT_GE(msr.size(), 580u);
    int edges = 0;
    for (std::size_t k = 0; k < msr.size() && k < 639; ++k) {
        int x = static_cast<int>(k) + 1;
        std::string expected = std::string((msr[k].value & 0x20) ? "1" : "0") + ((msr[k].value & 0x10) ? "1" : "0");
        std::string seen = levels(screen, x);
        // Both lines count as inactive before the first tick.
        uint8_t before = k > 0 ? msr[k - 1].value & 0x30 : 0;
        bool edge = (msr[k].value & 0x30) != before;
        if (edge) {
            ++edges;
            continue;
        }
        EXPECT_EQ(seen, expected) << "column " << x;
    }
    EXPECT_GT(edges, 40);
}

// The BIOS's timer as at power-on, or as a PaceTimer's stop leaves it.
void expect_timer_as_found(const nlohmann::json& state) {
    EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x01, 0) << "IRQ0 still masked";
}

TEST(Duotrace, NoGraphicsAdapterSaysSoAndLeavesTheTimerAlone) {
    LinelabRun run = duotrace({"--no-graphics", "--keys", "0.1s:ESC"}, {"1"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "Blad inicjacji grafiki:Graphics hardware not detected\r\n");
    EXPECT_TRUE(accesses_to(run.trace("trace.txt"), 0x43).empty());
    expect_timer_as_found(run.json("state.json"));
    EXPECT_EQ(run.json("state.json")["pit"]["mode"], 3);
}

// The ways out: ESC, and the break keys, which its key read (no break check)
// takes as keys like any other, so ESC still ends it; a console fault on the
// one message it can write.
TEST(Duotrace, EveryWayOutLeavesTheTimerAsFound) {
    struct Case {
        std::vector<std::string> options;
        int status;
    };
    const Case cases[] = {
        {{"--keys", "0.3s:ESC"}, 0},
        {{"--keys", "0.1s:^C 0.2s:^BREAK 0.3s:ESC"}, 0},
        {{"--no-graphics", "--fault", "console=29"}, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        LinelabRun run = duotrace(c.options, {"1"});
        EXPECT_EQ(run.exit_status, c.status) << run.err;
        expect_timer_as_found(run.json("state.json"));
        EXPECT_EQ(run.json("state.json")["com1"]["mcr"], 0);
    }
}

}  // namespace
