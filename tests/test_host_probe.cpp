// linelab probe's two halves without a real port: the report over the test
// double of the tty calls, and the device facts from a sysfs tree the test
// lays out the way the kernel does for an FTDI adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/host/probe.h"
#include "platform/host/tty_double.h"
#include "tests/support/run_linelab.h"

namespace {

using namespace host;
namespace fs = std::filesystem;

// Runs probe_port on the double with 50 samples and hands back the whole report as a string; the
// exit status goes out through `status`, so a test can check both. `send` false is the --no-send
// case.
std::string report(FakeTty& tty, const DeviceFacts& facts, int* status, bool send = true) {
    char* text = nullptr;
    std::size_t size = 0;
    // The stream allocates and grows the buffer itself, so `text` and `size` belong to it until it
    // is closed, and the buffer must then be freed here.
    std::FILE* out = open_memstream(&text, &size);
    std::string error;
    *status = probe_port(tty, "/dev/fake", facts, ProbeOptions{50, send}, out, &error);
    // An error message must come with a nonzero status and only then. EXPECT rather than ASSERT,
    // so the stream is still closed and the buffer freed after a mismatch.
    EXPECT_EQ(error.empty(), *status == 0) << error;
    // Closing flushes the stream and settles `text` and `size`; reading them earlier could give a
    // null pointer or a short report.
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(ProbeReport, SaysWhichCallsWorkAndTimesTheLineReads) {
    FakeTty tty;
    DeviceFacts facts{"ttyS1", "serial8250", false, -1};
    int status = -1;
    std::string out = report(tty, facts, &status);
    EXPECT_EQ(status, 0);
    for (const char* call : {"TCSETS2", "TIOCMGET", "TIOCMSET", "TIOCGICOUNT", "TIOCMIWAIT", "TIOCCBRK", "TIOCOUTQ",
                             "TIOCSERGETLSR", "TIOCGSERIAL"})
        EXPECT_NE(out.find(std::string("ok   ") + call), std::string::npos) << call << "\n" << out;
    EXPECT_NE(out.find("TIOCMGET round trip over 50 calls"), std::string::npos) << out;
    EXPECT_NE(out.find("times a second"), std::string::npos) << out;
    // The probe has to close the port it opened.
    EXPECT_FALSE(tty.is_open);
}

TEST(ProbeReport, TellsWhatAMissingCallCosts) {
    FakeTty tty;
    // A call the driver lacks is a finding, not a failure: the status stays 0 and the report names
    // the fallback.
    tty.has_wait = false;
    tty.has_lsr = false;
    int status = -1;
    std::string out = report(tty, DeviceFacts{}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("no   TIOCMIWAIT"), std::string::npos) << out;
    EXPECT_NE(out.find("polls the lines every 1 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("no   TIOCSERGETLSR"), std::string::npos) << out;
}

// Who keeps the line to the rate: with no UART driver (a pty) linelab alone;
// with one, a few bytes sent at the port's speed (9600 8N1: 48 of them, 50 ms)
// show whether its queue drains as fast as the line could carry them.
TEST(ProbeReport, SaysWhoPacesTheLineFromHowTheQueueDrains) {
    // At 10 bits a frame, 9600 bit/s carries 960 bytes a second, so 48 bytes take 50 ms. An
    // infinite rate empties the queue at once, 960 matches the line, and 0 never drains.
    const double kInstantly = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        bool has_serial;
        double drain_bytes_per_second;
        bool send;
        std::vector<std::string> says;
        std::size_t bytes_sent;
    } cases[] = {
        {"a pty", false, kInstantly, true, {"paced by linelab: no UART behind it (a pty)"}, 0},
        {"a device that ignores the rate", true, kInstantly, true,
         {"paced by linelab: 48 bytes of 0xFF left the queue in ", " ms, faster than the 50.0 ms they take at 9600 bit/s"},
         48},
        {"a UART at its rate", true, 960, true, {"paced by the port: 48 bytes of 0xFF left the queue in "}, 48},
        {"a line held back", true, 0, true, {"paced by the port: 48 bytes of 0xFF still queued after "}, 48},
        {"told not to send", true, kInstantly, false, {"(not timed: --no-send)"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTty tty;
        tty.has_serial = c.has_serial;
        tty.drain_bytes_per_second = c.drain_bytes_per_second;
        int status = -1;
        std::string out = report(tty, DeviceFacts{}, &status, c.send);
        EXPECT_EQ(status, 0);
        // The pieces are looked up separately because the measured time between them differs from
        // run to run.
        for (const std::string& said : c.says) EXPECT_NE(out.find(said), std::string::npos) << out;
        // Compares count and value together; a count of 0 demands that nothing at all was sent.
        EXPECT_EQ(tty.sent, std::string(c.bytes_sent, '\xFF'));
    }
}

TEST(ProbeReport, AnFtdiAdapterShowsAsUsbWithItsLatencyTimer) {
    linelab_test::TestDir dir;
    fs::path root = dir.path();
    fs::path usb_device = root / "sys/devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0";
    fs::path driver = root / "sys/bus/usb-serial/drivers/ftdi_sio";
    fs::create_directories(usb_device);
    fs::create_directories(driver);
    fs::create_directories(root / "sys/class/tty/ttyUSB0");
    // A symlink's parent directory must already exist, hence the directories first.
    fs::create_directory_symlink(usb_device, root / "sys/class/tty/ttyUSB0/device");
    // The driver's name is expected to be the last component of this link's target, ftdi_sio.
    fs::create_directory_symlink(driver, usb_device / "driver");
    // The temporary stream closes at the end of the statement, so the value is on disk before
    // device_facts looks for it.
    std::ofstream(usb_device / "latency_timer") << "16\n";
    std::ofstream(root / "ttyUSB0").put('\n');  // stands for the device node

    // The second argument takes the place of /sys, which keeps the machine's own devices out of
    // the result.
    DeviceFacts facts = device_facts((root / "ttyUSB0").string(), (root / "sys").string());
    EXPECT_EQ(facts.name, "ttyUSB0");
    EXPECT_TRUE(facts.usb);
    EXPECT_EQ(facts.driver, "ftdi_sio");
    EXPECT_EQ(facts.latency_timer_ms, 16);

    FakeTty tty;
    int status = -1;
    // The facts just read are fed to the report, so this covers the path from the tree to the
    // printed text.
    std::string out = report(tty, facts, &status);
    EXPECT_NE(out.find("USB adapter"), std::string::npos) << out;
    EXPECT_NE(out.find("latency timer: 16 ms"), std::string::npos) << out;
}

}  // namespace
