// Inside the QEMU guest only (tests/guest/run_guest.sh): the host backend
// against the real Linux 8250 driver on the guest's second serial port,
// QEMU's emulated 16550, through the device node the harness makes for it,
// in loop-back (DTR->DSR, RTS->CTS, OUT1->RI, OUT2->DCD,
// data written comes back). QEMU sets no delta bits in loop-back and sends
// at once, so edge counting, TIOCMIWAIT wake-ups and timing are the test
// double's (tests/test_tty_line.cpp); here it is the calls themselves.
#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/bench/vcd_reader.h"
#include "platform/host/system_tty.h"
#include "platform/host/tty_line.h"
#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using namespace host;
using linelab_test::TestDir;
using machine::Time;

// Made by the guest's init (char 4:65); nothing else is ever opened.
const char* const kPort = "/dev/linelab-port";

bool inside_the_guest() {
    std::ifstream in("/proc/cmdline");
    std::string line;
    std::getline(in, line);
    return line.find("linelab_guest") != std::string::npos;
}

// ---- The tty line side on the 8250 ----------------------------------------

class GuestTty : public ::testing::Test {
protected:
    SystemTty tty;
    std::string received;
    TtyLine line{tty, kPort, true};
    Time t = 0;

    void SetUp() override {
        line.keep_received(&received);
        line.allow_open();
    }
    Time tick() { return t += machine::microseconds(100); }
};

TEST_F(GuestTty, EachOutputShowsOnItsInputInLoopBack) {
    using namespace machine;
    struct Wire {
        uint8_t pins;
        uint8_t inputs;
    } wires[] = {
        {kPinDtr, kInDsr},
        {kPinRts, kInCts},
        {kPinOut1, kInRi},
        {kPinOut2, kInDcd},
        {0, 0},
        {kPinDtr | kPinRts | kPinOut1 | kPinOut2, kInDsr | kInCts | kInRi | kInDcd},
    };
    for (const Wire& w : wires) {
        line.outputs_changed(tick(), w.pins | kPinTxd);
        EXPECT_EQ(line.inputs_at(tick()), w.inputs) << "pins " << int(w.pins);
        int lines = 0;
        ASSERT_EQ(tty.get_modem(&lines), 0);
        EXPECT_EQ(lines & (kModemDtr | kModemRts | kModemOut1 | kModemOut2 | kModemLoop),
                  TtyLine::modem_lines_for(w.pins, true));
    }
}

TEST_F(GuestTty, DataWrittenComesBack) {
    line.line_settings(tick(), 1, 0x03);
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>(i * 7 + 3);
    for (char c : sent) line.transmit(tick(), static_cast<uint8_t>(c));
    for (int i = 0; i < 100 && received.size() < sent.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        line.transmit(tick(), 0);  // each transmit also takes in what arrived
        sent += '\0';
    }
    line.finish();
    ASSERT_GE(received.size(), 300u);
    EXPECT_EQ(received.substr(0, 300), sent.substr(0, 300));
    EXPECT_EQ(line.final_state().counters.tx, static_cast<int>(sent.size()));
}

TEST_F(GuestTty, DivisorAndLcrReachTheDriver) {
    struct Case {
        uint32_t divisor;
        uint8_t lcr;
    } cases[] = {{12, 0x03}, {96, 0x1F}, {1, 0x0A}, {3, 0x2B}, {384, 0x04}, {7, 0x03}, {1047, 0x03}};
    for (const Case& c : cases) {
        line.line_settings(tick(), c.divisor, c.lcr);
        LineSettings back;
        ASSERT_EQ(tty.get_line(&back), 0);
        EXPECT_EQ(back, TtyLine::settings_for(c.divisor, c.lcr)) << c.divisor << " " << int(c.lcr);
    }
}

TEST_F(GuestTty, TheTransmitterBitsFollowTheQueue) {
    line.line_settings(tick(), 12, 0x03);
    ASSERT_EQ(ioctl(tty.fd(), TCXONC, TCOOFF), 0);  // output held: bytes stay queued
    for (int i = 0; i < 10; ++i) line.transmit(tick(), 'x');
    EXPECT_EQ(line.transmitter_status(tick()), 0);
    ASSERT_EQ(ioctl(tty.fd(), TCXONC, TCOON), 0);
    uint8_t lsr = 0;
    for (int i = 0; i < 200 && lsr != 0x60; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lsr = line.transmitter_status(tick());
    }
    EXPECT_EQ(lsr, 0x60);
}

TEST(GuestTtyCalls, BreakCountersAndTheWaitAllWork) {
    SystemTty tty;
    ASSERT_EQ(tty.open(kPort), 0);
    EXPECT_EQ(tty.set_break(true), 0);
    EXPECT_EQ(tty.set_break(false), 0);
    ModemCounters c;
    EXPECT_EQ(tty.counters(&c), 0);
    // TIOCMIWAIT blocks (QEMU's loop-back never wakes it) until interrupted.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = tty.wait_modem_change(kModemInputs); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1);
    while (result.load() == -1) {
        tty.interrupt_waits();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(result.load(), EINTR);
    tty.close();
}

TEST(GuestProbe, EveryCallWorksOnThe8250) {
    linelab_test::LinelabRun probe = linelab_test::run_linelab({"probe", kPort, "--samples", "200"});
    EXPECT_EQ(probe.exit_status, 0) << probe.err;
    for (const char* call : {"TCSETS2", "TIOCMGET", "TIOCMSET", "TIOCGICOUNT", "TIOCMIWAIT", "TIOCCBRK", "TIOCOUTQ",
                             "TIOCSERGETLSR", "TIOCGSERIAL"})
        EXPECT_NE(probe.out.find(std::string("ok   ") + call), std::string::npos) << call << "\n" << probe.out;
    EXPECT_NE(probe.out.find("not a USB adapter"), std::string::npos) << probe.out;
    std::printf("%s", probe.out.c_str());
}

// ---- The instruments through linelab run ---------------------------------------

// `linelab run --loopback` on the guest's port as COM1; COM2 names nothing
// that exists, and no instrument here touches it.
std::vector<std::string> run_args(std::initializer_list<std::string> rest) {
    std::vector<std::string> args{"run", "--loopback", "--com1", kPort, "--com2", "/nonexistent", "--silent",
                                  "--state", "state.json"};
    args.insert(args.end(), rest);
    return args;
}

bool has_program(const std::string& name) {
    return linelab_test::run_linelab({"list"}).out.find(name + " ") != std::string::npos;
}

// The recorded lines of a run; a signal that is missing fails the test.
struct Lines {
    bench::VcdReader vcd;
    explicit Lines(const std::string& text) {
        std::string error;
        EXPECT_TRUE(vcd.parse(text, "lines.vcd", &error)) << error;
    }
    const bench::VcdSignal& operator[](const char* name) const {
        static const bench::VcdSignal none;
        const bench::VcdSignal* signal = vcd.find(name);
        EXPECT_NE(signal, nullptr) << name;
        return signal ? *signal : none;
    }
};

// The input follows the output: the same number of changes, each at or
// after its output's, and before the output's next one.
void expect_follows(const bench::VcdSignal& input, const bench::VcdSignal& output) {
    ASSERT_EQ(input.changes.size(), output.changes.size()) << input.name << " / " << output.name;
    for (std::size_t i = 0; i < output.changes.size(); ++i) {
        EXPECT_GE(input.changes[i], output.changes[i]) << i;
        if (i + 1 < output.changes.size()) {
            EXPECT_LE(input.changes[i], output.changes[i + 1]) << i;
        }
    }
}


void expect_outputs_off(const nlohmann::json& tty) {
    EXPECT_EQ(tty["opened"], true);
    EXPECT_EQ(tty["dtr"], false);
    EXPECT_EQ(tty["rts"], false);
}

TEST(GuestRun, BeeplineHearsDsrAsLoopBackGivesItFromDtr) {
    linelab_test::LinelabRun run = linelab_test::run_linelab(
        run_args({"--keys", "300ms:ESC", "--trace", "trace.txt", "BEEPLINE", "1", "D"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    auto trace = run.trace("trace.txt");
    auto msr = linelab_test::accesses_to(trace, 0x3FE, linelab_test::Access::read);
    auto speaker = linelab_test::accesses_to(trace, 0x61, linelab_test::Access::write);
    ASSERT_FALSE(msr.empty());
    ASSERT_FALSE(speaker.empty());
    // DTR is off, so in loop-back DSR is off, and the speaker bit is its inverse.
    for (const auto& a : msr) EXPECT_EQ(a.value & 0xF0, 0) << linelab_test::to_text(a);
    for (const auto& a : speaker) EXPECT_EQ(a.value & 0x02, 0x02) << linelab_test::to_text(a);
    nlohmann::json tty = run.json("state.json")["tty"]["com1"];
    EXPECT_EQ(tty["loop"], true);  // read just before the launcher took loop-back off
    expect_outputs_off(tty);      // BEEPLINE never writes MCR
}

TEST(GuestRun, BitfeedPlaysOntoDtrAndDsrFollows) {
    if (!has_program("BITFEED")) GTEST_SKIP() << "BITFEED is not built in";
    TestDir dir;
    dir.write_file("bits.bin", std::string("\x81\x7f\x55", 3));
    linelab_test::LinelabRun run =
        linelab_test::run_linelab(std::move(dir), run_args({"--record", "lines.vcd", "BITFEED", "1", "D", "bits.bin", "500"}));
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    Lines lines(run.file("lines.vcd"));
    // 0x81 0x7F 0x55 from bit 7 down, DTR 10000001 01111111 01010101, then MCR 0: 14 changes.
    const bench::VcdSignal& dtr = lines["com1_dtr"];
    EXPECT_EQ(dtr.changes.size(), 14u);
    expect_follows(lines["com1_dsr"], dtr);
    expect_outputs_off(run.json("state.json")["tty"]["com1"]);
    EXPECT_EQ(run.json("state.json")["com1"]["mcr"], 0);
}

TEST(GuestRun, WavetickSquaresRtsAndCtsFollows) {
    if (!has_program("WAVETICK")) GTEST_SKIP() << "WAVETICK is not built in";
    linelab_test::LinelabRun run =
        linelab_test::run_linelab(run_args({"--keys", "600ms:ESC", "--record", "lines.vcd", "WAVETICK", "1", "R", "100"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    Lines lines(run.file("lines.vcd"));
    const bench::VcdSignal& rts = lines["com1_rts"];
    expect_follows(lines["com1_cts"], rts);
    bench::SquareMeasurement m = bench::measure_square(rts, machine::milliseconds(100), machine::milliseconds(500));
    EXPECT_NEAR(m.frequency_hz, 100.0, 5.0);
    EXPECT_NEAR(m.duty, 0.5, 0.1);
    expect_outputs_off(run.json("state.json")["tty"]["com1"]);
}

TEST(GuestRun, TextloopSendsItsTextAtItsSpeedAndItComesBack) {
    linelab_test::LinelabRun run = linelab_test::run_linelab(
        run_args({"--keys", "300ms:ESC", "--received", "back.bin", "TEXTLOOP", "1", "9600", "ala ma kota"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string back = run.file("back.bin");
    ASSERT_GE(back.size(), 22u);
    std::string text = "ala ma kota";
    // The start exactly; further on, a receiver overrun in the emulated UART
    // (the guest's interrupt late on a loaded host) may drop or mark a byte,
    // so there whole repetitions are counted instead.
    EXPECT_EQ(back.substr(0, 2 * text.size()), text + text);
    std::size_t whole = 0;
    for (std::size_t at = back.find(text); at != std::string::npos; at = back.find(text, at + text.size())) ++whole;
    EXPECT_GE(whole, back.size() / text.size() * 9 / 10) << back.size() << " bytes back";
    nlohmann::json tty = run.json("state.json")["tty"]["com1"];
    EXPECT_EQ(tty["speed"], 9600);
    EXPECT_EQ(tty["data_bits"], 8);
    EXPECT_EQ(tty["parity"], "N");
    EXPECT_EQ(tty["stop_bits"], 1);
    expect_outputs_off(tty);
}

// THERMO in loop-back: DSR follows the DTR it toggles for every
// conversion, CTS is the RTS it holds, so every bit reads 1 and the reading
// is full scale; it leaves the converter selected: RTS on, DTR off.
TEST(GuestRun, ThermoTogglesDtrHoldsRtsAndReadsCtsFromIt) {
    if (!has_program("THERMO")) GTEST_SKIP() << "THERMO is not built in";
    linelab_test::LinelabRun run =
        linelab_test::run_linelab(run_args({"--keys", "600ms:x", "--record", "lines.vcd", "THERMO", "1"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("Temperatura [\"C]= 247\b\b\b\b"), std::string::npos) << run.out;
    Lines lines(run.file("lines.vcd"));
    const bench::VcdSignal& dtr = lines["com1_dtr"];
    EXPECT_GE(dtr.changes.size(), 6u);
    expect_follows(lines["com1_dsr"], dtr);
    nlohmann::json tty = run.json("state.json")["tty"]["com1"];
    EXPECT_EQ(tty["dtr"], false);
    EXPECT_EQ(tty["rts"], true);
    EXPECT_EQ(run.json("state.json")["com1"]["mcr"], 2);
}

// VOLTIRQ's clock is the transmitter: "U" after "U" at 18 x the rate comes
// back in loop-back; DCD is OUT2 there, steady, so no reading is made; the
// port is given back.
TEST(GuestRun, VoltirqClocksWithTheTransmitterAndGivesThePortBack) {
    if (!has_program("VOLTIRQ")) GTEST_SKIP() << "VOLTIRQ is not built in";
    linelab_test::LinelabRun run = linelab_test::run_linelab(
        run_args({"--keys", "1s:x", "--received", "back.bin", "VOLTIRQ", "1", "400"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string back = run.file("back.bin");
    // 7200 bit/s: 720 characters a second, once the guest's emulation (slow
    // to start, and slower still on a loaded host) has the transmitter going.
    EXPECT_GE(back.size(), 100u);
    EXPECT_EQ(back.find_first_not_of('U'), std::string::npos);
    nlohmann::json state = run.json("state.json");
    EXPECT_EQ(state["tty"]["com1"]["speed"], 7200);
    expect_outputs_off(state["tty"]["com1"]);
    EXPECT_EQ(state["com1"]["ier"], 0);
    EXPECT_EQ(state["com1"]["mcr"], 0);
}

// SIGTERM in the middle of WAVETICK: the break path gives the timer and MCR
// back, so DTR and RTS are off on the tty when it is closed.
TEST(GuestRun, SigtermInTheMiddleOfWavetickLeavesDtrAndRtsOff) {
    if (!has_program("WAVETICK")) GTEST_SKIP() << "WAVETICK is not built in";
    TestDir dir;
    linelab_test::Child::Setup setup;
    setup.folder = dir.path();
    linelab_test::Child run(linelab_test::Child::linelab(run_args({"WAVETICK", "1", "D", "500"})), setup);
    ASSERT_TRUE(run.wait_for_output("Nacisnij ESC")) << run.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM) << run.err;
    nlohmann::json state = nlohmann::json::parse(dir.read_file("state.json"));
    EXPECT_EQ(state["com1"]["mcr"], 0);
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    expect_outputs_off(state["tty"]["com1"]);
}

// A time limit in the middle of WAVEMAX (DTR toggled as fast as it goes)
// and of TEXTLOOP (DTR and RTS held on while it sends), on the port as it is,
// without loop-back: the ESC that linelab types ends each as it ends itself,
// and the driver has DTR and RTS off when the port is closed.
TEST(GuestRun, ATimeLimitLeavesDtrAndRtsOffOnThePort) {
    struct Case {
        std::vector<std::string> program;
        const char* held;  // an output that was on during the run
    };
    const Case cases[] = {{{"WAVEMAX", "1", "D"}, "com1_dtr"}, {{"TEXTLOOP", "1", "9600", "abc"}, "com1_rts"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program[0]);
        if (!has_program(c.program[0])) GTEST_SKIP() << c.program[0] << " is not built in";
        std::vector<std::string> args{"run", "--com1", kPort, "--com2", "/nonexistent", "--silent", "--state",
                                      "state.json", "--record", "lines.vcd", "--until", "500ms"};
        args.insert(args.end(), c.program.begin(), c.program.end());
        linelab_test::LinelabRun run = linelab_test::run_linelab(args);
        EXPECT_EQ(run.exit_status, 124) << run.err;
        EXPECT_NE(run.err.find("the run reached its time limit"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("was cut"), std::string::npos) << run.err;
        nlohmann::json state = run.json("state.json");
        EXPECT_EQ(state["com1"]["mcr"], 0);
        nlohmann::json tty = state["tty"]["com1"];
        expect_outputs_off(tty);
        EXPECT_EQ(tty["loop"], false);
        Lines lines(run.file("lines.vcd"));
        const bench::VcdSignal& held = lines[c.held];
        EXPECT_FALSE(held.changes.empty());
        EXPECT_FALSE(held.level(machine::kNever - 1));
        EXPECT_FALSE(lines["com1_rts"].level(machine::kNever - 1));
        EXPECT_FALSE(lines["com1_dtr"].level(machine::kNever - 1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!inside_the_guest()) {
        std::fprintf(stderr, "guest_checks: runs only inside the QEMU guest of tests/guest/run_guest.sh\n");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
