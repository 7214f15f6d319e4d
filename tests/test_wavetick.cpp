// WAVETICK in the simulated PC: its command line, the timer it programs and
// gives back, the wave on the recorded line, and the launcher's measure
// command on that recording.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bench/vcd_reader.h"
#include "platform/machine/chips/profile.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::PortAccess;
using linelab_test::run_linelab;
using linelab_test::to_text;

// The refusal tests expect exactly this and nothing else on the output, down to the order of the
// control characters.
const char* const kUsage =
    "\n\rProgram generuje na wybranym wyjsciu portu sygnal o zadanej czestotliwosci\r\n"
    "i wypelnieniu 50% wyzwalany timerem systemowym.\r\n"
    "Uzycie: WAVETICK par1 par2 par3\r\n"
    "par1 - cyfra oznaczajaca numer portu np. 1\r\n"
    "par2 - \"D\" genrowanie impulsow na linii DTR, \"R\" to samo ale na RTS\r\n"
    "par3 - czestotliwosc z przedzialu 10-20000Hz\r\n"
    "Przyklad: WAVETICK 1 R 1200\r\n";

// Input clock of the PIT. Two interrupts make one period, so a line toggled at divisor d runs at
// kPitHz / (2 * d).
constexpr double kPitHz = 1193182.0;

// hz is the number the program parsed, in decimal, while par1 and par2 are echoed as typed: "$4B0"
// is shown as 1200, but port "12" as com12.
std::string status(const std::string& hz, const std::string& par1, const std::string& par2) {
    return "Trwa generowanie czestotliwosci " + hz + "Hz w porcie com" + par1 + "na linii " + par2 +
           "\r\nNacisnij ESC aby zakonczyc\r\n";
}

// No profile is named, so the runs use the default one; the DOS call time checked further down is
// taken from that same profile.
std::vector<std::string> wavetick(const std::string& keys, std::vector<std::string> args) {
    std::vector<std::string> command{"sim", "--keys", keys, "--record", "w.vcd", "--state", "s.json",
                                     "--trace", "t.txt", "WAVETICK"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Measures from the given time to the recording's end, so a caller can skip the start-up. A
// missing signal is reported as a failure and yields an empty measurement instead of a null
// dereference; the fatal ASSERT macros cannot be used in a function that returns a value.
bench::SquareMeasurement measure(const LinelabRun& run, const std::string& signal, machine::Time from) {
    bench::VcdReader vcd;
    std::string error;
    EXPECT_TRUE(vcd.read(run.dir.file_path("w.vcd"), &error)) << error;
    const bench::VcdSignal* line = vcd.find(signal);
    if (!line) {
        ADD_FAILURE() << "no " << signal << " in the recording";
        return {};
    }
    return bench::measure_square(*line, from, vcd.end());
}

// Two upper-case digits, the form in which to_text shows a value, so that the expected lines can
// be built from the mask found at run time.
std::string hex(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02X", v);
    return t;
}

// ---- Command lines ------------------------------------------------------------

class Refused : public testing::TestWithParam<std::vector<std::string>> {};

// The empty trace shows that parameters are checked before the timer, the mask or the port is
// touched. The ESC ends a run that should have been refused.
TEST_P(Refused, ShowsUsageAndTouchesNothing) {
    LinelabRun run = run_linelab(wavetick("0.1s:ESC", GetParam()));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, kUsage);
    EXPECT_TRUE(run.trace("t.txt").empty());
}

// 9 lies just under the lower limit of 10. 4294967296 is 2^32 and fails as a number, unlike 65546,
// which is accepted below after losing its high bits.
INSTANTIATE_TEST_SUITE_P(CommandLines, Refused, testing::Values(
    std::vector<std::string>{"1", "R"},
    std::vector<std::string>{"1", "R", "1200", "x"},
    std::vector<std::string>{"3", "R", "1200"},
    std::vector<std::string>{"1", "C", "1200"},
    std::vector<std::string>{"1", "R", "9"},
    std::vector<std::string>{"1", "R", "12x"},
    std::vector<std::string>{"1", "R", "abc"},
    std::vector<std::string>{"1", "R", "4294967296"},
    std::vector<std::string>{"1", "R", ""},
    // Twice these would not fit 16 bits: 32768, and -1 as 65535.
    std::vector<std::string>{"1", "R", "32768"},
    std::vector<std::string>{"1", "R", "-1"}));

struct AcceptedCase {
    std::vector<std::string> args;
    // The frequency after hexadecimal input and the cut to 16 bits, as the status line prints it.
    const char* shown_hz;
    uint16_t mcr;
    uint8_t line;
    // The PIT clock over twice the frequency, rounded down: 1193182 / 40000 is 29.8 for 20000 Hz,
    // which gives 29.
    uint16_t divisor;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) {
    for (const std::string& arg : c.args) *os << '"' << arg << "\" ";
}

class Accepted : public testing::TestWithParam<AcceptedCase> {};

// ESC comes at 0.3 s, so the number of MCR writes also tells whether the interrupts came at the
// programmed rate.
TEST_P(Accepted, ProgramsTheDivisorAndTogglesTheChosenLine) {
    const AcceptedCase& c = GetParam();
    LinelabRun run = run_linelab(wavetick("0.3s:ESC", c.args));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status(c.shown_hz, c.args[0], c.args[1]));

    // Each of the three steps writes a divisor as two bytes, low before high. Entries 2 and 3 are
    // the start's: F1 and 01 make 0x01F1, which is 497.
    std::vector<PortAccess> pit = accesses_to(run.trace("t.txt"), 0x40, linelab_test::Access::write);
    ASSERT_EQ(pit.size(), 6u);  // the retune, the start, the stop
    EXPECT_EQ(pit[2].value | pit[3].value << 8, c.divisor);

    // The toggles: each interrupt reads MCR and writes it back with the line inverted.
    std::vector<PortAccess> writes = accesses_to(run.trace("t.txt"), c.mcr, linelab_test::Access::write);
    ASSERT_GT(writes.size(), 3u);
    // The loop stops short of the last write, since that one is the program's own clear and not a
    // toggle. The first toggle raises the line, so even entries carry its bit.
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) ASSERT_EQ(writes[i].value, i % 2 == 0 ? c.line : 0);
    EXPECT_EQ(writes.back().value, 0);
    // One write for each interrupt in 0.3 s: about 720 at divisor 497, but only 6 at 59659. The
    // fixed 3 keeps the margin usable for such small counts.
    double expected = 0.3 * kPitHz / c.divisor;
    EXPECT_NEAR(static_cast<double>(writes.size() - 1), expected, expected * 0.01 + 3);
}

// Port and line are judged by the first character and in either case: "12" is COM1, "2x" is COM2,
// "r" is RTS. 32767 is the highest frequency whose double still fits 16 bits.
INSTANTIATE_TEST_SUITE_P(CommandLines, Accepted, testing::Values(
    AcceptedCase{{"1", "d", "10"}, "10", 0x3FC, 0x01, 59659},
    AcceptedCase{{"12", "R", "$4B0"}, "1200", 0x3FC, 0x02, 497},
    AcceptedCase{{"2x", "r", "20000"}, "20000", 0x2FC, 0x02, 29},
    AcceptedCase{{"2", "D", "32767"}, "32767", 0x2FC, 0x01, 18},
    // Only the low 16 bits of par3 count: 65546 is 10.
    AcceptedCase{{"1", "R", "65546"}, "10", 0x3FC, 0x02, 59659}));

// ---- The run of the example ------------------------------------------------------

TEST(Wave, RtsAt1200HzAndTheTimerGivenBack) {
    // One second of signal gives about 1200 periods, enough for the tight frequency limit below.
    LinelabRun run = run_linelab(wavetick("1s:ESC", {"1", "R", "1200"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status("1200", "1", "R"));

    // The PIT clock over twice 497.
    bench::SquareMeasurement wave = measure(run, "com1_rts", machine::milliseconds(5));
    double expected = kPitHz / (2 * 497);
    // The expected value is 1200.38 Hz. The limit of 0.12 Hz is narrow enough that an exact 1200
    // would fail, so the rounding of the divisor is checked too.
    EXPECT_NEAR(wave.frequency_hz, expected, expected * 1e-4);
    EXPECT_NEAR(wave.duty, 0.5, 0.01);

    // The timer's accesses: the retune, the start with the vector swapped
    // under the mask, the stop with the vector back before the divisor.
    std::vector<PortAccess> trace = run.trace("t.txt");
    std::vector<PortAccess> timer;
    std::vector<std::string> timer_text;
    // Both lists are filled together, so an index into the expected text below also finds the time
    // of that access.
    for (const PortAccess& a : trace) {
        if (a.port != 0x21 && a.port != 0x40 && a.port != 0x43) continue;
        timer.push_back(a);
        timer_text.push_back(to_text(a));
    }
    ASSERT_FALSE(trace.empty());
    // The run's first access is the read of the interrupt mask, so the starting mask is taken from
    // there and not fixed in the test. Bit 0, the timer's, has to be clear, or open and shut would
    // be the same text.
    unsigned imr = trace.front().value;
    ASSERT_EQ(imr & 1, 0u);
    std::string open = hex(imr), shut = hex(imr | 1);
    // Control byte 34 selects counter 0, low byte then high, mode 2. Entries 0 to 6 are the
    // retune, 7 to 13 the start and 14 to 20 the stop. The stop's two zero bytes stand for 65536,
    // the longest period.
    std::vector<std::string> expected_timer = {
        "R 21 " + open, "W 21 " + shut, "W 43 34", "W 40 F1", "W 40 01", "R 21 " + shut, "W 21 " + open,
        "W 43 34", "W 40 F1", "W 40 01", "R 21 " + open, "W 21 " + shut, "R 21 " + shut, "W 21 " + open,
        "R 21 " + open, "W 21 " + shut, "W 43 34", "W 40 00", "W 40 00", "R 21 " + shut, "W 21 " + open,
    };
    ASSERT_EQ(timer_text, expected_timer);
    // Each mask is held across a DOS set-vector call.
    machine::Time dos_call = machine::default_profile().dos_call;
    // Entry 11 sets the mask and entry 12 is the next timer access, so the DOS call must lie
    // between them. Trace times are nanoseconds and dos_call picoseconds, hence the factor of
    // 1000.
    EXPECT_GE((timer[12].time_ns - timer[11].time_ns) * 1000, dos_call);  // the start
    EXPECT_GE((timer[16].time_ns - timer[15].time_ns) * 1000, dos_call);  // the stop

    // Everything else is the handler's read, inverted write and end of
    // interrupt, and last the program's MCR <- 0, after the stop.
    std::vector<std::string> rest;
    for (const PortAccess& a : trace)
        if (a.port != 0x21 && a.port != 0x40 && a.port != 0x43) rest.push_back(to_text(a));
    ASSERT_GE(rest.size(), 4u);
    // Three accesses for each interrupt and the final clear, so the count leaves 1 when divided by
    // 3. A handler cut off midway would break this.
    EXPECT_EQ(rest.size() % 3, 1u);
    for (std::size_t i = 0; i + 1 < rest.size(); i += 3) {
        // MCR starts at 0, so interrupts 0, 2, 4 and so on find RTS low and raise it.
        bool rising = i / 3 % 2 == 0;
        ASSERT_EQ(rest[i], rising ? "R 3FC 00" : "R 3FC 02") << "interrupt " << i / 3;
        ASSERT_EQ(rest[i + 1], rising ? "W 3FC 02" : "W 3FC 00") << "interrupt " << i / 3;
        ASSERT_EQ(rest[i + 2], "W 20 20") << "interrupt " << i / 3;
    }
    EXPECT_EQ(to_text(trace.back()), "W 3FC 00");
    // The order matters: were MCR cleared while the handler was still in place, one more interrupt
    // could raise the line again.
    EXPECT_GT(trace.back().time_ns, timer.back().time_ns);
    nlohmann::json state = run.json("s.json");
    // An empty object means that no interrupt vector is left changed.
    EXPECT_EQ(state["vectors"], nlohmann::json::object());
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    EXPECT_EQ(state["pit"]["mode"], 2);
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_EQ(state["pic"]["imr"].get<unsigned>(), imr);
    // The BIOS's tick count stood still while the program's handler had the timer.
    EXPECT_LE(state["bios_ticks"].get<uint32_t>() - 786521u, 1u);

    // The same figures through the launcher's measure command.
    LinelabRun measured = run_linelab(
        {"measure", run.dir.file_path("w.vcd"), "com1_rts", "--from", "5ms", "--to", "1s"});
    EXPECT_EQ(measured.exit_status, 0) << measured.err;
    double hz = 0, duty = 0;
    unsigned long long rises = 0;
    // All three conversions must succeed, which also pins the wording of the line up to the number
    // of edges.
    ASSERT_EQ(std::sscanf(measured.out.c_str(), "linelab.com1_rts: %lf Hz, duty %lf %%, %llu rising edges", &hz,
                          &duty, &rises),
              3)
        << measured.out;
    EXPECT_NEAR(hz, expected, expected * 1e-4);
    EXPECT_NEAR(duty, 50, 1);
    // The window from 5 ms to 1 s is 0.995 s long, which makes about 1194 rising edges.
    EXPECT_NEAR(static_cast<double>(rises), 0.995 * expected, 2);
}

// The keys include Ctrl-C, which must be read as an ordinary key here and not end the run as a
// break.
TEST(Wave, OtherKeysAreDroppedAndChangeNothing) {
    LinelabRun run = run_linelab(wavetick("0.2s:x 0.3s:F1 0.4s:^C 0.5s:SPACE 0.6s:DEL 0.8s:ESC", {"1", "R", "1200"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, status("1200", "1", "R"));
    nlohmann::json state = run.json("s.json");
    // The ESC is taken out as well, unlike WAVEMAX, which leaves its ending key in the buffer.
    EXPECT_TRUE(state["keyboard"].empty());
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_GE(state["time_ns"].get<uint64_t>(), 800'000'000u);
    // The end must follow the ESC of 0.8 s within 100 microseconds, so none of the earlier keys
    // ended the run and the last was noticed at once.
    EXPECT_LT(state["time_ns"].get<uint64_t>(), 800'100'000u);
    bench::SquareMeasurement wave = measure(run, "com1_rts", machine::milliseconds(5));
    EXPECT_NEAR(wave.frequency_hz, kPitHz / 994, kPitHz / 994 * 1e-4);
}

struct ForcedEndCase {
    const char* keys;
    // An empty string means no fault, and the option is then left off the command line.
    const char* fault;
    int exit_status;
    // The whole expected output; the status lines are not part of it, as the run ends before they
    // are printed.
    const char* out;
};

void PrintTo(const ForcedEndCase& c, std::ostream* os) { *os << c.keys << ' ' << c.fault; }

class ForcedEnd : public testing::TestWithParam<ForcedEndCase> {};

TEST_P(ForcedEnd, WhileTheStatusIsPrintedGivesEverythingBack) {
    // The status lines go out with the handler already in place.
    const ForcedEndCase& c = GetParam();
    std::vector<std::string> command = wavetick(c.keys, {"1", "R", "1200"});
    // Inserted right after "sim", since after WAVETICK it would be taken as the program's own
    // parameter.
    if (*c.fault) command.insert(command.begin() + 1, {"--fault", c.fault});
    LinelabRun run = run_linelab(command);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(run.out, c.out);
    nlohmann::json state = run.json("s.json");
    linelab_test::expect_timer_given_back(state);
    EXPECT_EQ(state["com1"]["mcr"], 0);
    // The timer goes back, in the normal stop's order, before the outputs are cleared.
    std::vector<PortAccess> trace = run.trace("t.txt");
    linelab_test::expect_timer_given_back_in_order(trace);
    ASSERT_GE(trace.size(), 2u);
    // The last timer access opens the mask again: B8 has bit 0 clear, so the timer interrupt is
    // enabled. Only then does the MCR write put the line low.
    EXPECT_EQ(to_text(trace[trace.size() - 2]), "W 21 B8");
    EXPECT_EQ(to_text(trace.back()), "W 3FC 00");
}

// In the second case the console fails with error 29, which shows up both in the message and as
// the exit status; the ESC at 1 s only ends a run in which the fault did not strike.
INSTANTIATE_TEST_SUITE_P(Ways, ForcedEnd, testing::Values(
    // DOS finds the break at its first console write.
    ForcedEndCase{"0s:^BREAK", "", 130, "^C\r\nPrzerwano (Ctrl-C / Ctrl-Break)\r\n"},
    ForcedEndCase{"1s:ESC", "console=29", 29, "Blad wejscia-wyjscia nr 29\r\n"}));

// One short recording serves all the cases, so each refusal comes from the measure command's
// arguments and not from a bad run.
TEST(Measure, RefusesWhatItCannotMeasure) {
    LinelabRun run = run_linelab(wavetick("0.1s:ESC", {"1", "R", "1200"}));
    ASSERT_EQ(run.exit_status, 0);
    std::string vcd = run.dir.file_path("w.vcd");
    struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"measure", vcd, "rts"}, "no single signal 'rts'"},
        {{"measure", vcd, "com1_rts", "--from", "soon"}, "--from takes a time"},
        {{"measure", vcd, "com1_rts", "--from", "2s", "--to", "1s"}, "--to lies before --from"},
        {{"measure", run.dir.file_path("none.vcd"), "com1_rts"}, "none.vcd"},
    };
    for (const auto& c : cases) {
        LinelabRun measured = run_linelab(c.args);
        // A refusal is status 2 with the reason on the error output and nothing on the normal one,
        // so a script never reads a figure from it.
        EXPECT_EQ(measured.exit_status, 2) << c.says;
        EXPECT_NE(measured.err.find(c.says), std::string::npos) << measured.err;
        EXPECT_TRUE(measured.out.empty());
    }
    // A line that never toggles has no period to measure.
    LinelabRun flat = run_linelab({"measure", vcd, "com2_dtr"});
    // A flat line is a valid answer and not an error, so the status is 0.
    EXPECT_EQ(flat.exit_status, 0);
    // rfind with position 0 matches only at the start, which leaves the rest of the line free.
    EXPECT_EQ(flat.out.rfind("linelab.com2_dtr: no whole period, high 0.00 % of the time", 0), 0u) << flat.out;
}

}  // namespace
