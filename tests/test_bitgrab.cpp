#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bench/line_source.h"
#include "platform/machine/ground/time.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::TestDir;
using machine::kNever;
using machine::microseconds;
using machine::milliseconds;

// Compared byte for byte with the whole output, so the line ends matter: the text opens with LF
// CR, the same pair splits the first sentence before "i czasem", and the other lines end in CR LF.
const char* const kUsage =
    "\n\rProgram rejestruje do pliku(max 64KB) stan linii CTS lub DSR z zadana czestoscia probkowania\n\ri "
    "czasem\r\n"
    "Uzycie: BITGRAB par1 par2 [par3]\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" rejestrowanie linii DSR, \"C\" to samo ale na CTS\r\n"
    "par3 - czestosc probkowania w Hz domyslnie 10000\r\n"
    "rejestracje wyzwala pojawienie sie \"jedynki\"\r\n"
    "Przyklad: BITGRAB 1 D\r\n";

// Everything printed before the trigger, for port 1 and line D only. The last line ends in a bare
// CR, so the text that follows starts again at column 0.
const std::string kWaiting =
    "Trwa rejestracja w porcie com1na linii D\r\n"
    "Nacisnij ESC aby zakonczyc rejestrowanie\r\n"
    "Czekam na \"1\"...\r";
// Must stay below kWaiting: both are built at start-up, in the order of their definition in this
// source file.
const std::string kRecording = kWaiting + "Wykonywanie:  \r\n";
// A progress field ends in a bare CR, so this text is written over the percentage; its run of
// blanks is part of the comparison.
const std::string kPrompt = "Zakonczone        \r\nNazwa pliku (enter=rezygnacja)";

// The order is fixed: launcher options stand before the program name, and what follows the name
// goes to the program. Each run leaves trace.txt and state.json in its directory, where the tests
// read them by these names.
std::vector<std::string> command(const std::string& program, std::vector<std::string> options,
                                 std::vector<std::string> args) {
    std::vector<std::string> line{"sim", "--bare", "--trace", "trace.txt", "--state", "state.json"};
    line.insert(line.end(), options.begin(), options.end());
    line.push_back(program);
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

std::vector<std::string> bitgrab(std::vector<std::string> options, std::vector<std::string> args) {
    return command("BITGRAB", std::move(options), std::move(args));
}

// What lies between `head` and `tail` of `out` must be whole percentage
// fields, "NNN%\r", never going down; returns them.
std::vector<int> progress_between(const std::string& out, const std::string& head, const std::string& tail) {
    std::vector<int> fields;
    // The size is tested before the tail is compared, because out.size() - tail.size() would wrap
    // for a short output. Asking for head plus tail also keeps the two from overlapping.
    if (out.compare(0, head.size(), head) != 0 || out.size() < head.size() + tail.size() ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
        ADD_FAILURE() << "output is not head + progress + tail:\n" << testing::PrintToString(out);
        return fields;
    }
    std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
    // Not fatal: the loop below still checks the complete fields and leaves up to 4 odd bytes at
    // the end.
    if (middle.size() % 5 != 0) ADD_FAILURE() << "progress fields are 5 bytes: " << testing::PrintToString(middle);
    for (std::size_t at = 0; at + 5 <= middle.size(); at += 5) {
        std::string field = middle.substr(at, 5);
        int value = std::atoi(field.c_str());
        // Rebuilds the field from its number, right-aligned in 3 columns: 7 must read "  7%\r" and
        // 100 "100%\r". The length is tested before the padding is built, since 3 - size() is
        // unsigned and would wrap.
        if (field.substr(3) != "%\r" || std::to_string(value).size() > 3 ||
            field.substr(0, 3) != std::string(3 - std::to_string(value).size(), ' ') + std::to_string(value)) {
            ADD_FAILURE() << "not a percentage field: " << testing::PrintToString(field);
            break;
        }
        if (!fields.empty() && value < fields.back()) ADD_FAILURE() << "progress went down to " << value;
        fields.push_back(value);
    }
    // Without this, a caller that loops over the result would pass on an empty list.
    if (fields.empty()) ADD_FAILURE() << "no progress shown";
    return fields;
}

// The PIT's channel 0 programming, and the samples taken between the
// timer's start and its stop.
struct Recording {
    // Stays empty when no write to port 43 with two more accesses behind it is found, which the
    // tests read as a timer that was never started.
    std::vector<PortAccess> pit_start;  // 43, 40 low, 40 high
    // Reads of the modem status port after the start; the polling before the trigger is not
    // counted.
    std::size_t samples = 0;
    // Trace time of the second write to port 43, or 0 when there is none.
    uint64_t stopped_ns = 0;
};

// Takes the first write to port 43 as the timer's start and the second as its stop. msr_port is
// the modem status register to count: 3FE on COM1, 2FE on COM2.
Recording recording_in(const std::vector<PortAccess>& trace, uint16_t msr_port = 0x3FE) {
    Recording r;
    // trace.size() means "not found" for both. If no stop turns up, the samples are counted to the
    // end of the trace.
    std::size_t start = trace.size(), stop = trace.size();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (!(trace[i].write && trace[i].port == 0x43)) continue;
        if (start == trace.size()) {
            start = i;
        } else {
            stop = i;
            break;
        }
    }
    // Covers a missing start as well as a start too near the end to have its two data writes.
    if (start + 2 >= trace.size()) return r;
    r.pit_start = {trace[start], trace[start + 1], trace[start + 2]};
    for (std::size_t i = start; i < stop; ++i)
        if (!trace[i].write && trace[i].port == msr_port) ++r.samples;
    if (stop < trace.size()) r.stopped_ns = trace[stop].time_ns;
    return r;
}

// Bit 7 comes first, the order in which BITGRAB stores its samples: 0x81 becomes "10000001".
std::string bits_of(const std::string& bytes) {
    std::string bits;
    for (unsigned char b : bytes)
        for (int k = 7; k >= 0; --k) bits += (b >> k) & 1 ? '1' : '0';
    return bits;
}

// ---- Command line -----------------------------------------------------------------

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    // DSR is high from the beginning, so arguments accepted by mistake would start a recording and
    // leave port accesses in the trace. A refusal still exits with status 0.
    LinelabRun run = run_linelab(bitgrab({"--line", "dsr=high", "--keys", "0.1s:ESC"}, GetParam()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("trace.txt").empty());
}

// Too few and too many arguments, a port and a line letter that are not taken, and rates that are
// not numbers. An empty par3 is refused, while an absent one selects the default rate.
INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{},
    std::vector<std::string>{"1"},
    std::vector<std::string>{"1", "D", "100", "x"},
    std::vector<std::string>{"3", "D"},
    std::vector<std::string>{"1", "R"},
    std::vector<std::string>{"1", "D", "abc"},
    std::vector<std::string>{"1", "D", "100x"},
    std::vector<std::string>{"1", "D", ""}));

struct RateCase {
    std::string par3;  // empty: absent
    // The 16-bit count written to the timer; the PIT takes 0 as 65536, its slowest rate.
    uint16_t divisor;
};

// googletest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in its messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const RateCase& c, std::ostream* os) { *os << "par3 '" << c.par3 << "'"; }

class Rates : public testing::TestWithParam<RateCase> {};

// 70000 is taken modulo 65536; rates the PIT cannot take run at its slowest.
TEST_P(Rates, ProgramTheTimer) {
    // The small letter must select DSR just as "D" does in the other tests.
    std::vector<std::string> args{"1", "d"};
    // Left out rather than passed as "", which BITGRAB refuses.
    if (!GetParam().par3.empty()) args.push_back(GetParam().par3);
    LinelabRun run = run_linelab(bitgrab({"--line", "dsr=high", "--keys", "0.1s:ESC 0.2s:ENTER"}, args));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    Recording r = recording_in(run.trace("trace.txt"));
    // Fatal, because the lines below index the three writes.
    ASSERT_EQ(r.pit_start.size(), 3u);
    EXPECT_EQ(to_text(r.pit_start[0]), "W 43 34");
    // The low byte is written first: 62798 arrives as 4E, then F5.
    EXPECT_EQ(r.pit_start[1].value | r.pit_start[2].value << 8, GetParam().divisor);
    nlohmann::json state = run.json("state.json");
    // The program must put the timer back to 65536 whatever par3 had set, and leave no vectors in
    // the state.
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_EQ(state["vectors"], nlohmann::json::object());
}

// The rows fit 1193180 divided by the rate and cut to a whole number: 5000 gives 238, 70000
// becomes 4464 and gives 267, and 19 gives 62798, where 1193182 would give 62799. For 18 the
// quotient is 66287, too large for 16 bits, hence 0.
INSTANTIATE_TEST_SUITE_P(Par3, Rates, testing::Values(
    RateCase{"", 119}, RateCase{"5000", 238}, RateCase{"$2710", 119}, RateCase{"70000", 267},
    RateCase{"19", 62798}, RateCase{"18", 0}, RateCase{"0", 0}));

// ---- Recording ----------------------------------------------------------------------

TEST(Trigger, EscWhileWaitingEndsWithNoPromptAndNoFile) {
    // The name typed after ESC is bait: if a prompt came up all the same, x.bin would be written
    // and the last check would fail.
    LinelabRun run = run_linelab(bitgrab({"--line", "dsr=low", "--keys", "0.3s:ESC 0.4s:'x.bin' 0.4s:ENTER"},
                                         {"1", "D"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kWaiting);
    EXPECT_TRUE(recording_in(run.trace("trace.txt")).pit_start.empty()) << "the timer was started";
    EXPECT_FALSE(run.dir.has_file("x.bin"));
}

TEST(Trigger, WaitsForTheActiveLevelOnTheChosenLine) {
    // CTS of COM2 rises at 50 ms; DSR and COM1 are high all along and must not count.
    LinelabRun run = run_linelab(bitgrab(
        {"--line", "com2.cts=steps:50ms=1", "--line", "dsr=high", "--line", "com1.cts=high", "--keys",
         "0.3s:ESC 0.4s:ENTER"},
        {"2", "C", "100"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<PortAccess> trace = run.trace("trace.txt");
    Recording r = recording_in(trace, 0x2FE);
    ASSERT_EQ(r.pit_start.size(), 3u);
    // The timer must start within 1 ms after the rise at 50 ms. An earlier start would mean that
    // DSR or COM1 had set it off.
    EXPECT_GT(r.pit_start[0].time_ns, 50'000'000u);
    EXPECT_LT(r.pit_start[0].time_ns, 51'000'000u);
    for (const PortAccess& a : trace)
        EXPECT_FALSE(a.port >= 0x3F8 && a.port <= 0x3FF) << "COM1 touched: " << to_text(a);
}

struct StopCase {
    const char* name;
    const char* esc_at;
    // Ticks seen in the trace, including those of a last byte that is never filled.
    std::size_t samples;
    std::string file;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedByEsc : public testing::TestWithParam<StopCase> {};

// At 100 samples a second the ticks lie 10 ms apart, the first about 15 ms in.
TEST_P(StoppedByEsc, StoresTheWholeBytesOnly) {
    const StopCase& c = GetParam();
    LinelabRun run = run_linelab(
        bitgrab({"--line", "dsr=high", "--keys", std::string(c.esc_at) + ":ESC 0.3s:'rec.bin' 0.3s:ENTER"},
                {"1", "D", "100"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The typed name is echoed before the byte count, and a recording of no whole byte still
    // reports "0bajt(ow)".
    std::string tail = kPrompt + "rec.bin\r\nZapis do pliku " + std::to_string(c.file.size()) + "bajt(ow)\r\n";
    // One or two bytes are far below one percent of the 64000-byte buffer.
    for (int percent : progress_between(run.out, kRecording, tail)) EXPECT_EQ(percent, 0);
    EXPECT_EQ(recording_in(run.trace("trace.txt")).samples, c.samples);
    EXPECT_EQ(run.file("rec.bin"), c.file);
    nlohmann::json state = run.json("state.json");
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_EQ(state["vectors"], nlohmann::json::object());
    EXPECT_EQ(state["com1"]["mcr"], 0) << "the UART is never written";
}

// The fifteenth tick falls at about 15 + 14 * 10 = 155 ms, so the counts depend on the program's
// start-up time as well as on the rate. 15 samples fill one byte and drop 7, 5 fill none, and 16
// fill two.
INSTANTIATE_TEST_SUITE_P(Ticks, StoppedByEsc, testing::Values(
    StopCase{"AfterFifteen", "0.155s", 15, "\xFF"},
    StopCase{"BeforeEight", "0.055s", 5, ""},
    StopCase{"AfterSixteen", "0.165s", 16, "\xFF\xFF"}));

TEST(Samples, FirstSampleGoesToBitSeven) {
    // Sample k is taken about 5 ms into the k-th 10 ms slot: 1,0,0,0,0,0,0,1
    // then 0,1,1,1,1,1,1,1, and a 17th sample that is not stored.
    LinelabRun run = run_linelab(bitgrab(
        {"--line", "dsr=steps:0=1,20ms=0,80ms=1,90ms=0,100ms=1,170ms=0", "--keys",
         "0.18s:ESC 0.3s:'order.bin' 0.3s:ENTER"},
        {"1", "D", "100"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(recording_in(run.trace("trace.txt")).samples, 17u);
    // The second byte is the one that proves the order: 0x81 reads the same from both ends, but
    // 0,1,1,1,1,1,1,1 stored from bit 0 up would be 0xFE instead of 0x7F.
    EXPECT_EQ(run.file("order.bin"), "\x81\x7F");
}

TEST(Samples, FullBufferEndsTheRecordingByItself) {
    // No ESC: the keys come after the buffer is full and answer the prompt.
    LinelabRun run = run_linelab(
        bitgrab({"--line", "dsr=high", "--keys", "52s:'full.bin' 52s:ENTER"}, {"1", "D"}), std::chrono::seconds(120));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::vector<int> progress =
        progress_between(run.out, kRecording, kPrompt + "full.bin\r\nZapis do pliku 64000bajt(ow)\r\n");
    // Guards back() below, since progress_between() reports failures without stopping the test.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // 64000 bytes of 8 samples each are the 512000 samples counted below; the late ticks must not
    // add a byte.
    EXPECT_EQ(run.file("full.bin"), std::string(64000, '\xFF'));

    // 512000 samples at 1193182 / 119 a second take 51.064 s; a tick or two
    // may still come, and is dropped, before the main loop sees the buffer full.
    Recording r = recording_in(run.trace("trace.txt"));
    EXPECT_GE(r.samples, 512000u);
    EXPECT_LE(r.samples, 512002u);
    // The trace's clock is already about 5 ms on when the timer starts, hence the added 5e6; the
    // result may be 2 ms off.
    EXPECT_NEAR(static_cast<double>(r.stopped_ns), 51.064e9 + 5e6, 2e6);
}

// ---- The name prompt -------------------------------------------------------------------

struct NameCase {
    const char* name;
    // Appended to "0.3s:", so the first key has no time of its own and each later one carries its
    // time.
    std::string keys;  // typed after the prompt
    std::string tail;  // the output after the prompt
    int exit_status;
    std::string file;  // the file that must exist; empty: none at all
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NamePrompt : public testing::TestWithParam<NameCase> {};

TEST_P(NamePrompt, Answers) {
    const NameCase& c = GetParam();
    // ESC at 0.155 s leaves 15 samples, as in StoppedByEsc, so the data to be saved is the single
    // byte FF.
    LinelabRun run = run_linelab(
        bitgrab({"--line", "dsr=high", "--keys", "0.155s:ESC 0.3s:" + c.keys}, {"1", "D", "100"}));
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    std::size_t prompt = run.out.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(prompt + kPrompt.size()), c.tail);
    if (c.file.empty()) {
        // Lists the whole directory, so that a file written under an unexpected name is noticed
        // too.
        for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
            std::string name = entry.path().filename();
            EXPECT_TRUE(name == "trace.txt" || name == "state.json") << "a file was written: " << name;
        }
    } else {
        EXPECT_EQ(run.file(c.file), "\xFF");
    }
}

// The third backspace meets an empty line and prints nothing, hence only two "\b \b" for three
// keys. The directory "nowhere" does not exist, so creating the file fails with status 1. After ^C
// the typed c.bin must no longer reach the prompt.
INSTANTIATE_TEST_SUITE_P(Keys, NamePrompt, testing::Values(
    NameCase{"EmptyNameWritesNothing", "ENTER", "\r\n", 0, ""},
    NameCase{"BackspaceEdits", "'rx' 0.3s:BS 0.3s:BS 0.3s:BS 0.3s:'rec.bin' 0.3s:ENTER",
             "rx\b \b\b \brec.bin\r\nZapis do pliku 1bajt(ow)\r\n", 0, "rec.bin"},
    NameCase{"CannotBeCreated", "'nowhere/rec.bin' 0.3s:ENTER",
             "nowhere/rec.bin\r\nKlopoty z zapisem!\r\n", 1, ""},
    NameCase{"CtrlCBreaksOff", "'re' 0.3s:^C 0.3s:'c.bin' 0.3s:ENTER",
             "re^C\r\nPrzerwano (Ctrl-C / Ctrl-Break)\r\n", 130, ""}));

TEST(NamePrompt, TakesAtMost255Characters) {
    std::string name(260, 'n');
    LinelabRun run = run_linelab(
        bitgrab({"--line", "dsr=high", "--keys", "0.155s:ESC 0.3s:'" + name + "' 0.3s:ENTER"}, {"1", "D", "100"}),
        std::chrono::seconds(60));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The five surplus characters are neither echoed nor kept: the searched text has the line end
    // right after the 255th.
    std::string kept(255, 'n');
    EXPECT_NE(run.out.find(kPrompt + kept + "\r\nZapis do pliku 1bajt(ow)\r\n"), std::string::npos);
    EXPECT_EQ(run.file(kept), "\xFF");
}

// ---- One instrument's recording feeding another --------------------------------------------

// Zero bytes, then the trigger's 1 in bit 0 of a byte, bytes that are no
// pattern, and a zero byte so that the line rests low after the last bit.
std::string stream_with_trigger(int zero_bytes) {
    // The trigger lands on bit 8 * zero_bytes + 7: bit 31 for 3 zero bytes, bit 87 for 10.
    std::string bytes(static_cast<std::size_t>(zero_bytes), '\0');
    bytes += '\x01';
    // A fixed seed gives the same bytes on every run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    uint32_t x = 12345;
    for (int i = 0; i < 200; ++i) {
        x = x * 1103515245u + 12345u;
        bytes += static_cast<char>(x >> 24);
    }
    bytes += '\0';
    return bytes;
}

// The shift s at which `recorded` is `played` from bit s on, followed by the
// low line after the end; -1 if there is none.
int shift_of(const std::string& played, const std::string& recorded) {
    // The lowest matching shift wins. A recording of nothing but lows would match near the end of
    // `played`, which is why the callers also set an upper bound; -1 fails their lower bound.
    for (std::size_t s = 0; s < played.size(); ++s) {
        bool same = true;
        for (std::size_t i = 0; same && i < recorded.size(); ++i)
            same = recorded[i] == (s + i < played.size() ? played[s + i] : '0');
        if (same) return static_cast<int>(s);
    }
    return -1;
}

TEST(RoundTrip, BitfeedOnDtrRecordedByBitgrabOnDsr) {
    TestDir dir;
    std::string played = stream_with_trigger(3);  // the trigger at bit 31
    dir.write_file("in.bin", played);
    // The run takes over the directory, so `dir` is not used again; feed.dir carries in.bin and
    // the new feed.vcd on to the second run.
    LinelabRun feed = run_linelab(std::move(dir), command("BITFEED", {"--record", "feed.vcd"}, {"1", "D", "in.bin"}));
    ASSERT_EQ(feed.exit_status, 0) << feed.err;

    LinelabRun grab = run_linelab(
        std::move(feed.dir),
        bitgrab({"--line", "dsr=vcd:feed.vcd:com1_dtr", "--keys", "0.5s:ESC 0.6s:'grab.bin' 0.6s:ENTER"}, {"1", "D"}));
    ASSERT_EQ(grab.exit_status, 0) << grab.err;
    std::string recorded = grab.file("grab.bin");
    // 205 bytes are played and half a second at about 10000 samples a second gives some 600, so
    // the comparison reaches past the last bit into the low line.
    ASSERT_GT(recorded.size(), played.size());

    // The first sample is taken one tick after the timer starts, which is
    // after the "Wykonywanie:" line: a few bits past the trigger's 1 at bit
    // 31, and from there every bit once, in order.
    int shift = shift_of(bits_of(played), bits_of(recorded));
    EXPECT_GT(shift, 31);
    // Twelve bits are about 1.2 ms, the time allowed between the trigger and the first sample.
    EXPECT_LT(shift, 31 + 12);
}

TEST(RoundTrip, BitsSourceAtTheTimersRealRate) {
    // 1193182 / 119 = 10026.74 ticks a second when 10000 are asked for. The
    // source plays from power-on: the trigger comes 8.7 ms in, at bit 87,
    // once BITGRAB has written its first lines.
    TestDir dir;
    std::string played = stream_with_trigger(10);
    dir.write_file("in.bin", played);
    // The source must run at the real rate: at 10000 bits a second it would slip by more than 4
    // bits over the 1696 played, and no single shift would match.
    LinelabRun grab = run_linelab(
        std::move(dir),
        bitgrab({"--line", "dsr=bits:in.bin:10026.74", "--keys", "0.5s:ESC 0.6s:'grab.bin' 0.6s:ENTER"}, {"1", "D"}));
    ASSERT_EQ(grab.exit_status, 0) << grab.err;
    int shift = shift_of(bits_of(played), bits_of(grab.file("grab.bin")));
    EXPECT_GT(shift, 87);
    EXPECT_LT(shift, 87 + 12);
}

// ---- The bench sources that replay a recording ------------------------------------------------

TEST(BitsSource, PlaysTheFileInItsBitOrderThenRestsLow) {
    TestDir dir;
    dir.write_file("s.bin", "\x81\x01");
    std::string error;
    std::unique_ptr<bench::LineSource> s = bench::parse_line_source("bits:" + dir.file_path("s.bin") + ":1000", &error);
    ASSERT_TRUE(s) << error;
    // One bit lasts 1 ms here. next_change(t) looks strictly after t, passes over neighbouring
    // bits of equal value, and returns a time at which the new level already holds.
    EXPECT_TRUE(s->level(0));
    EXPECT_EQ(s->next_change(0), milliseconds(1));
    EXPECT_FALSE(s->level(milliseconds(1)));
    EXPECT_EQ(s->next_change(milliseconds(1)), milliseconds(7));
    EXPECT_TRUE(s->level(milliseconds(7)));
    EXPECT_EQ(s->next_change(milliseconds(7)), milliseconds(8));  // bits 8 to 14 are 0
    EXPECT_EQ(s->next_change(milliseconds(8)), milliseconds(15));
    EXPECT_TRUE(s->level(milliseconds(15) + microseconds(999)));
    EXPECT_EQ(s->next_change(milliseconds(15)), milliseconds(16));
    EXPECT_FALSE(s->level(milliseconds(16)));
    EXPECT_EQ(s->next_change(milliseconds(16)), kNever);
}

// Long runs are crossed a byte at a time, from any moment inside them.
TEST(BitsSource, LongRunsOfOneLevelEndWhereTheLevelChanges) {
    TestDir dir;
    dir.write_file("s.bin", std::string(1000, '\xff') + std::string(1000, '\0') + "\x0f");
    std::string error;
    std::unique_ptr<bench::LineSource> s = bench::parse_line_source("bits:" + dir.file_path("s.bin") + ":1000", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_TRUE(s->level(0));
    EXPECT_EQ(s->next_change(0), milliseconds(8000));
    EXPECT_EQ(s->next_change(milliseconds(3) + microseconds(500)), milliseconds(8000));
    EXPECT_TRUE(s->level(milliseconds(7999) + microseconds(999)));
    EXPECT_FALSE(s->level(milliseconds(8000)));
    EXPECT_EQ(s->next_change(milliseconds(8000)), milliseconds(16004));
    EXPECT_EQ(s->next_change(milliseconds(12345)), milliseconds(16004));
    EXPECT_EQ(s->next_change(milliseconds(16004)), milliseconds(16008));  // the last sample over: low
    EXPECT_FALSE(s->level(milliseconds(16008)));
    EXPECT_EQ(s->next_change(milliseconds(16008)), kNever);
}

TEST(BitsSource, ARateThatIsNoWholeNumberOfPicoseconds) {
    TestDir dir;
    dir.write_file("s.bin", "\x55");
    std::string error;
    std::unique_ptr<bench::LineSource> s = bench::parse_line_source("bits:" + dir.file_path("s.bin") + ":3", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_FALSE(s->level(0));
    EXPECT_EQ(s->next_change(0), 333'333'333'334u);  // the first picosecond at or after 1/3 s
    // Two thirds of a second rounded up by itself. Adding the rounded period twice would give
    // ...668, so each edge has to be worked out from its bit number.
    EXPECT_EQ(s->next_change(333'333'333'334u), 666'666'666'667u);
}

TEST(VcdSource, ReplaysOneSignalOnTheFilesTimes) {
    TestDir dir;
    // Signal a goes high at 10 us and low at 25; b is high from 0 to 25. Both change at 25, so
    // mixing them up would show at 10 us.
    dir.write_file("r.vcd",
                   "$timescale 1 us $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
                   "$upscope $end\n$enddefinitions $end\n#0\n0!\n1\"\n#10\n1!\n#25\n0!\n0\"\n");
    std::string error;
    std::unique_ptr<bench::LineSource> s = bench::parse_line_source("vcd:" + dir.file_path("r.vcd") + ":a", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_FALSE(s->level(0));
    EXPECT_EQ(s->next_change(0), microseconds(10));
    EXPECT_TRUE(s->level(microseconds(10)));
    EXPECT_EQ(s->next_change(microseconds(10)), microseconds(25));
    EXPECT_EQ(s->next_change(microseconds(25)), kNever);
    // A signal can be named with its scope as well as by its bare name.
    std::unique_ptr<bench::LineSource> b = bench::parse_line_source("vcd:" + dir.file_path("r.vcd") + ":top.b", &error);
    ASSERT_TRUE(b) << error;
    EXPECT_TRUE(b->level(microseconds(24)));
}

TEST(RecordedSources, RefuseWhatTheyCannotPlay) {
    TestDir dir;
    dir.write_file("s.bin", "\x81");
    dir.write_file("r.vcd", "$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n$enddefinitions $end\n");
    const std::string bin = dir.file_path("s.bin");
    const std::string vcd = dir.file_path("r.vcd");
    // The rate of 2000000000000 would make a bit half a picosecond long, less than the clock can
    // tell apart. The existing VCD file holds only signal a, so ":b" fails on the signal and not
    // on the file.
    const std::vector<std::string> refused{
        "bits:" + bin,  "bits::1000",        "bits:" + bin + ":0",  "bits:" + bin + ":-5",
        "bits:" + bin + ":2000000000000", "bits:" + dir.file_path("none.bin") + ":1000",
        "vcd:" + vcd, "vcd:" + vcd + ":", "vcd:" + vcd + ":b", "vcd:" + dir.file_path("none.vcd") + ":a"};
    for (const std::string& text : refused) {
        std::string error;
        EXPECT_FALSE(bench::parse_line_source(text, &error)) << text;
        // The message must quote the source text in full, so that one bad --line among several can
        // be found.
        EXPECT_NE(error.find(text), std::string::npos) << "the error names the source: " << error;
    }
}

}  // namespace
