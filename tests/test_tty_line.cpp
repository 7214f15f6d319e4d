// The tty line side against a test double of the tty calls: the mappings,
// the lazy open, the edge counters behind MSR's delta bits, the waiter that
// posts news, LSR's transmitter bits, and what is left at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/bench/vcd_reader.h"
#include "platform/host/tty_double.h"
#include "platform/host/tty_line.h"
#include "platform/machine/machine.h"
#include "platform/record/vcd_recorder.h"
#include "tests/support/run_linelab.h"

namespace {

using namespace host;
using machine::kNever;
using machine::Time;

// Waits (a little) for a condition another thread brings about.
template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

TEST(TtyLineMapping, OutputPinsBecomeModemLines) {
    struct Case {
        uint8_t pins;
        bool loopback;
        int lines;
    } cases[] = {
        {0, false, 0},
        {machine::kPinDtr, false, kModemDtr},
        {machine::kPinRts | machine::kPinTxd, false, kModemRts},
        {machine::kPinOut1 | machine::kPinOut2, false, kModemOut1 | kModemOut2},
        {machine::kPinDtr | machine::kPinRts, true, kModemDtr | kModemRts | kModemLoop},
        {0, true, kModemLoop},
    };
    for (const Case& c : cases) EXPECT_EQ(TtyLine::modem_lines_for(c.pins, c.loopback), c.lines) << int(c.pins);
}

TEST(TtyLineMapping, ModemLinesBecomeMsrLevels) {
    EXPECT_EQ(TtyLine::inputs_for(kModemCts), machine::kInCts);
    EXPECT_EQ(TtyLine::inputs_for(kModemDsr), machine::kInDsr);
    EXPECT_EQ(TtyLine::inputs_for(kModemRi), machine::kInRi);
    EXPECT_EQ(TtyLine::inputs_for(kModemCd), machine::kInDcd);
    EXPECT_EQ(TtyLine::inputs_for(kModemDtr | kModemRts | kModemLoop), 0);
}

TEST(TtyLineMapping, DivisorAndLcrBecomeTermiosSettings) {
    struct Case {
        uint32_t divisor;
        uint8_t lcr;
        LineSettings want;
    } cases[] = {
        {12, 0x03, {9600, 8, 'N', false}},
        {96, 0x1F, {1200, 8, 'E', true}},     // even parity, 2 stop bits
        {1, 0x0A, {115200, 7, 'O', false}},  // odd parity
        {3, 0x2B, {38400, 8, 'M', false}},   // stick parity, odd select: always 1
        {3, 0x3B, {38400, 8, 'S', false}},   // stick parity, even select: always 0
        {384, 0x04, {300, 5, 'N', true}},    // 5 bits and the long stop bit
        {7, 0x03, {16457, 8, 'N', false}},   // not a standard speed: BOTHER takes it
        {65535, 0x03, {2, 8, 'N', false}},   // slower than termios can say: its slowest
        {65536, 0x83, {2, 8, 'N', false}},   // DLAB does not matter here
    };
    for (const Case& c : cases) EXPECT_EQ(TtyLine::settings_for(c.divisor, c.lcr), c.want) << c.divisor << " " << int(c.lcr);
}

class TtyLineTest : public ::testing::Test {
protected:
    FakeTty tty;
    TtyLine line{tty, "/dev/fake", false};
    Time t = machine::microseconds(1);

    Time tick() { return t += machine::microseconds(10); }
    // One MSR update as the UART makes it: levels, then the deltas since the last.
    uint8_t sample_deltas() {
        Time from = t;
        line.inputs_at(tick());
        return line.changes_between(from, t);
    }
    void open_now() {
        line.allow_open();
        line.inputs_at(tick());
        ASSERT_TRUE(eventually([&] { return tty.armed(); }));
    }
};

TEST_F(TtyLineTest, PowerOnCallsDoNotOpenTheDevice) {
    line.outputs_changed(0, machine::kPinTxd);
    line.line_settings(0, 65536, 0x00);
    EXPECT_EQ(line.inputs_at(0), 0);
    EXPECT_EQ(tty.opens, 0);
    line.finish();
    EXPECT_EQ(tty.opens, 0);
    EXPECT_FALSE(line.final_state().opened);
}

TEST_F(TtyLineTest, OpensAtTheFirstAccessWithWhatTheProgramSet) {
    line.outputs_changed(0, machine::kPinTxd);  // power-on: all off
    line.allow_open();
    line.line_settings(tick(), 96, 0x43);  // 1200 8N1, break on
    EXPECT_EQ(tty.opens, 1);
    EXPECT_EQ(tty.line, (LineSettings{1200, 8, 'N', false}));
    EXPECT_TRUE(tty.break_on);
    // Linux raised DTR and RTS on open; the program had them off.
    EXPECT_EQ(tty.modem_out(), 0);
    line.outputs_changed(tick(), machine::kPinDtr | machine::kPinOut2);
    EXPECT_EQ(tty.modem_out(), kModemDtr | kModemOut2);
}

TEST_F(TtyLineTest, APortWhoseLineTheProgramNeverSetsKeepsItsSpeed) {
    tty.line = {4800, 7, 'E', false};
    line.line_settings(0, 65536, 0x00);  // the UART's power-on
    line.allow_open();
    line.outputs_changed(tick(), machine::kPinDtr);
    EXPECT_EQ(tty.opens, 1);
    EXPECT_EQ(tty.line, (LineSettings{4800, 7, 'E', false}));
    EXPECT_EQ(tty.set_line_calls, 1);  // made raw all the same
}

TEST_F(TtyLineTest, SpeedWaitsForTheWholeDivisor) {
    line.allow_open();
    line.line_settings(tick(), 65536, 0x80);  // DLAB on
    line.line_settings(tick(), 0x0C00, 0x80);  // DLM written: a speed nobody asked for
    int calls = tty.set_line_calls;
    line.line_settings(tick(), 0x000C, 0x80);  // DLL written
    EXPECT_EQ(tty.set_line_calls, calls);
    line.line_settings(tick(), 0x000C, 0x03);  // DLAB off
    EXPECT_EQ(tty.set_line_calls, calls + 1);
    EXPECT_EQ(tty.line.speed, 9600u);
    line.line_settings(tick(), 0x000C, 0x03);  // the same again: no call
    EXPECT_EQ(tty.set_line_calls, calls + 1);
}

TEST_F(TtyLineTest, AFailedOpenStopsTheRun) {
    tty.open_error = 2;  // ENOENT
    line.allow_open();
    try {
        line.inputs_at(tick());
        FAIL() << "no stop";
    } catch (const machine::RunStopped& stop) {
        EXPECT_EQ(stop.status, 2);
        EXPECT_NE(stop.note.find("/dev/fake"), std::string::npos) << stop.note;
    }
}

TEST_F(TtyLineTest, LevelsComeFromTheModemLines) {
    open_now();
    tty.drive(kModemDsr | kModemCd, true);
    EXPECT_EQ(line.inputs_at(tick()), machine::kInDsr | machine::kInDcd);
}

TEST_F(TtyLineTest, APulseBetweenTwoSamplesSetsItsDeltaBit) {
    open_now();
    sample_deltas();
    tty.pulse(kModemCts);
    tty.pulse(kModemCd);
    EXPECT_EQ(sample_deltas(), machine::kDeltaCts | machine::kDeltaDcd);
    EXPECT_EQ(sample_deltas(), 0);
}

TEST_F(TtyLineTest, AnEdgeTheLevelShowsIsLeftToTheUart) {
    open_now();
    sample_deltas();
    tty.drive(kModemDsr, true);
    EXPECT_EQ(sample_deltas(), 0);  // the UART sets DDSR from the level change
    EXPECT_EQ(sample_deltas(), 0);
}

TEST_F(TtyLineTest, AnEdgeBetweenTheCounterAndTheLevelReadCountsOnce) {
    open_now();
    sample_deltas();
    tty.before_get_modem = [&] { tty.drive(kModemDsr, true); };
    EXPECT_EQ(sample_deltas(), 0);  // level shows it, counter not yet read with it
    EXPECT_EQ(sample_deltas(), 0);  // the counter's +1 is the same edge
    tty.pulse(kModemDsr);
    EXPECT_EQ(sample_deltas(), machine::kDeltaDsr);  // a real pulse afterwards still shows
}

TEST_F(TtyLineTest, RingIndicatorOnlyOnItsTrailingEdge) {
    open_now();
    sample_deltas();
    tty.drive(kModemRi, true);
    EXPECT_EQ(sample_deltas(), 0);
    tty.pulse(kModemRi);  // 1 -> 0 -> 1: a trailing edge happened
    EXPECT_EQ(sample_deltas(), machine::kTrailingRi);
    tty.drive(kModemRi, false);
    EXPECT_EQ(sample_deltas(), 0);  // shown by the level
}

TEST_F(TtyLineTest, NothingIsCountedBeforeTheWaiterArmsTheDriver) {
    tty.has_wait = false;  // no TIOCMIWAIT: an 8250 never counts
    line.allow_open();
    sample_deltas();
    tty.pulse(kModemCts);
    EXPECT_EQ(sample_deltas(), 0);
}

TEST_F(TtyLineTest, TheWaiterPostsNewsAndTheNextChangeIsNow) {
    std::atomic<int> news{0};
    line.set_news_handler([&] { ++news; });
    open_now();
    line.inputs_at(tick());
    EXPECT_EQ(line.next_input_change(t), kNever);
    tty.drive(kModemCts, true);
    ASSERT_TRUE(eventually([&] { return news.load() > 0; }));
    EXPECT_EQ(line.next_input_change(t), t + 1);
    EXPECT_EQ(line.inputs_at(tick()), machine::kInCts);
    EXPECT_EQ(line.next_input_change(t), kNever);
}

TEST_F(TtyLineTest, WithoutTiocmiwaitAnArmedInterruptPolls) {
    tty.has_wait = false;
    line.allow_open();
    line.inputs_at(tick());
    ASSERT_TRUE(eventually([&] { return line.next_input_change(t) != kNever; }));
    EXPECT_EQ(line.next_input_change(t), t + machine::milliseconds(1));
}

TEST_F(TtyLineTest, NewSettingsArmTheDriverAgain) {
    open_now();
    int entered = tty.waits_entered();
    line.line_settings(tick(), 96, 0x03);  // termios disarms an 8250's modem-status interrupt
    ASSERT_TRUE(eventually([&] { return tty.waits_entered() > entered && tty.armed(); }));
    sample_deltas();
    tty.pulse(kModemDsr);
    EXPECT_EQ(sample_deltas(), machine::kDeltaDsr);
}

TEST_F(TtyLineTest, TransmitterBitsFollowTheQueueAndTheShifter) {
    line.allow_open();
    line.line_settings(tick(), 1, 0x03);  // 115200 8N1
    Time sent = tick();
    line.transmit(sent, 'A');
    EXPECT_EQ(tty.sent, "A");
    t = sent + machine::milliseconds(1);  // the frame's time is over
    EXPECT_EQ(line.transmitter_status(tick()), 0);  // queued: neither THRE nor TEMT
    tty.line_sends(false);
    EXPECT_EQ(line.transmitter_status(tick()), 0x20);  // in the UART still
    tty.line_sends(true);
    EXPECT_EQ(line.transmitter_status(tick()), 0x60);
}

TEST_F(TtyLineTest, WithoutTheLsrCallTemtFollowsThre) {
    tty.has_lsr = false;
    line.allow_open();
    line.line_settings(tick(), 1, 0x03);
    line.transmit(tick(), 'A');
    tty.line_sends(false);
    t += machine::milliseconds(1);
    EXPECT_EQ(line.transmitter_status(tick()), 0x60);
}

// THR is empty again only once the frame's time at the set rate is over and
// the device's queue is empty, whichever comes later: a device that takes
// bytes at once (a pty, an adapter that ignores the rate) carries no more than
// the rate, and one whose line is slower holds THR for as long as it holds bytes.
TEST_F(TtyLineTest, ThreWaitsForTheFramesTimeAndForTheQueue) {
    line.allow_open();
    line.line_settings(tick(), 12, 0x03);  // 9600 8N1: 960 frames a second
    tty.drain_bytes_per_second = std::numeric_limits<double>::infinity();
    // A program that writes THR whenever THRE shows, for 100 ms.
    const Time start = t, end = start + machine::milliseconds(100);
    for (; t < end; t += machine::microseconds(10))
        if (line.transmitter_status(t) & 0x20) line.transmit(t, 'x');
    EXPECT_EQ(tty.queued(), 0);
    EXPECT_GE(tty.sent.size(), 96u);
    EXPECT_LE(tty.sent.size(), 96u + 4);  // the few frames a late program may catch up

    tty.drain_bytes_per_second = 0;
    t += machine::seconds(1);
    line.transmit(t, 'y');
    EXPECT_EQ(line.transmitter_status(t + machine::seconds(1)), 0);
    tty.line_sends(true);
    EXPECT_EQ(line.transmitter_status(t + machine::seconds(1)), 0x60);
}

TEST_F(TtyLineTest, AWriteIntoAFullBufferWaitsForRoom) {
    tty.buffer_capacity = 2;
    line.allow_open();
    for (char c : std::string("abcd")) line.transmit(tick(), static_cast<uint8_t>(c));
    EXPECT_EQ(tty.sent, "abcd");
}

// A port whose reads never run dry still lets every call return, the end too.
TEST_F(TtyLineTest, InputThatNeverRunsDryIsReadInBoundedTurns) {
    std::string received;
    line.keep_received(&received);
    tty.input_never_runs_dry = true;
    line.allow_open();
    line.transmit(tick(), 'x');
    EXPECT_GT(received.size(), 0u);
    EXPECT_LE(received.size(), 64u * 1024);
    line.finish();
    EXPECT_LE(received.size(), 2u * 64 * 1024);
    EXPECT_FALSE(tty.is_open);
}

TEST_F(TtyLineTest, UnsupportedModemCallsLeaveTheInputsInactive) {
    tty.has_modem = false;
    tty.has_counters = false;
    line.allow_open();
    tty.drive(kModemCts, true);
    EXPECT_EQ(line.inputs_at(tick()), 0);
    line.outputs_changed(tick(), machine::kPinDtr);
    EXPECT_EQ(line.next_input_change(t), kNever);
    line.transmit(tick(), 'x');
    EXPECT_EQ(tty.sent, "x");
}

// What the line tap is told: each output change when the program makes it,
// and each input change when the port reads it back (a pulse between two
// reads sets a delta bit but is not a level anyone saw).
TEST_F(TtyLineTest, TheTapHearsTheOutputsAsSetAndTheInputsAsReadBack) {
    linelab_test::TestDir dir;
    record::VcdRecorder vcd;
    std::string error;
    ASSERT_TRUE(vcd.open(dir.file_path("lines.vcd"), &error)) << error;
    record::LineTap tap;
    tap.record_to(&vcd, {record::PortLines{}, line.lines_at_start()});
    line.report_to(&tap, 1);
    line.outputs_changed(0, machine::kPinTxd);  // power-on
    line.allow_open();
    const Time on = machine::microseconds(100), read = machine::microseconds(200), off = machine::microseconds(300),
               broken = machine::microseconds(400);
    line.outputs_changed(on, machine::kPinDtr | machine::kPinTxd);
    tty.drive(kModemDsr, true);
    tty.pulse(kModemCts);
    line.inputs_at(read);
    line.outputs_changed(off, machine::kPinTxd);
    line.line_settings(broken, 12, 0x43);  // break on: TxD spacing
    line.outputs_changed(broken, 0);
    ASSERT_TRUE(vcd.finish(machine::milliseconds(1), &error)) << error;

    bench::VcdReader reader;
    ASSERT_TRUE(reader.parse(dir.read_file("lines.vcd"), "lines.vcd", &error)) << error;
    const struct {
        const char* name;
        std::vector<Time> changes;
    } expected[] = {{"com2_dtr", {on, off}}, {"com2_dsr", {read}}, {"com2_txd", {broken}}, {"com2_cts", {}},
                    {"com2_rts", {}},        {"com1_dtr", {}}};
    for (const auto& e : expected) {
        const bench::VcdSignal* signal = reader.find(e.name);
        ASSERT_NE(signal, nullptr) << e.name;
        EXPECT_EQ(signal->changes, e.changes) << e.name;
    }
    EXPECT_TRUE(reader.find("com2_txd")->initial_level);
}

TEST(TtyLineLoopback, OutputsComeBackAndLoopBackIsLeftOffAtTheEnd) {
    FakeTty tty;
    std::string received;
    TtyLine line(tty, "/dev/fake", true);
    line.keep_received(&received);
    line.allow_open();
    line.outputs_changed(1000, machine::kPinDtr | machine::kPinOut1);
    EXPECT_EQ(tty.modem_out(), kModemDtr | kModemOut1 | kModemLoop);
    EXPECT_EQ(line.inputs_at(2000), machine::kInDsr | machine::kInRi);
    line.line_settings(3000, 12, 0x03);
    line.transmit(4000, 'h');
    line.transmit(5000, 'i');
    line.finish();
    EXPECT_EQ(received, "hi");
    EXPECT_FALSE(tty.is_open);
    EXPECT_EQ(tty.modem_out(), kModemDtr | kModemOut1);  // as the program left them, out of loop-back
    const TtyFinalState& end = line.final_state();
    EXPECT_TRUE(end.opened && end.modem_known && end.settings_known);
    EXPECT_EQ(end.modem & (kModemLoop | kModemDsr), kModemLoop | kModemDsr);
    EXPECT_EQ(end.settings.speed, 9600u);
    EXPECT_EQ(end.counters.tx, 2);
}

}  // namespace
