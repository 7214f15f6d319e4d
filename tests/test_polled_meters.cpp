// THERMO and VOLTPOLL as a user sees them: the banner, the value refreshed in
// place, the port writes of the hand-clocked read-out and its timing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bench/vcd_reader.h"
#include "platform/machine/ground/time.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::Access;
using linelab_test::accesses_to;
using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using machine::kNever;
using machine::milliseconds;
using machine::Time;

const std::string kThermoBanner =
    "\n\r\n\rTHERMO - Pomiar temp. przy pomocy THERMO podlaczonego do przetwornika TLC549\r\n";
const std::string kVoltpollBanner = "\n\r\n\rVOLTPOLL - Pomiar napiecia.\r\n";

struct Meter {
    const char* name;
    std::string banner;
    std::string label;
};
const Meter kThermo{"THERMO", kThermoBanner, "Temperatura [\"C]="};
const Meter kVoltpoll{"VOLTPOLL", kVoltpollBanner, "Napiecie [V]="};

LinelabRun run_meter(const Meter& meter, std::vector<std::string> options, std::vector<std::string> args) {
    std::vector<std::string> command{"sim", "--trace", "trace.txt", "--state", "state.json"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(meter.name);
    command.insert(command.end(), args.begin(), args.end());
    return run_linelab(command);
}

// The middle of a reading's code step, so that the converter gives `code`.
std::string volts_for(int code) { return "volts:" + std::to_string((code + 0.5) * 2.48 / 256); }

// Output after the banner and label must be whole copies of field + "\b\b\b\b".
int count_fields(const std::string& out, const std::string& head, const std::string& field) {
    if (out.compare(0, head.size(), head) != 0) {
        ADD_FAILURE() << "no banner and label: " << testing::PrintToString(out);
        return 0;
    }
    std::string rest = out.substr(head.size());
    std::string shown = field + "\b\b\b\b";
    int count = 0;
    for (std::size_t at = 0; at < rest.size(); at += shown.size(), ++count)
        if (rest.compare(at, shown.size(), shown) != 0) {
            ADD_FAILURE() << "not " << testing::PrintToString(shown) << ": " << testing::PrintToString(rest.substr(at));
            break;
        }
    return count;
}

TEST(PolledMeters, ShowTheReadingInPlace) {
    struct Case {
        const Meter& meter;
        std::string adc;
        std::string field;
    };
    const Case cases[] = {
        {kThermo, volts_for(0), "   0"},   {kVoltpoll, volts_for(0), "0.00"},
        {kThermo, volts_for(1), "   1"},   {kVoltpoll, volts_for(1), "0.01"},
        {kThermo, volts_for(128), " 124"}, {kVoltpoll, volts_for(128), "1.24"},
        {kThermo, volts_for(255), " 247"}, {kVoltpoll, volts_for(255), "2.47"},
        // 0.235 V is code 24 (0.2325 to 0.2422 V), shown as 23.25 degrees.
        {kThermo, "celsius:23.5", "  23"},
        // The default bench: a sensor at 23.5 degrees, 1.5 V (code 154).
        {kThermo, "", "  23"},             {kVoltpoll, "", "1.49"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.meter.name) + " " + c.adc);
        std::vector<std::string> options{"--keys", "1s:x"};
        if (!c.adc.empty()) options.insert(options.end(), {"--adc", c.adc});
        LinelabRun run = run_meter(c.meter, options, {"1"});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // A conversion every 170 ms and a bit: six of them before the key at 1 s.
        EXPECT_EQ(count_fields(run.out, c.meter.banner + c.meter.label, c.field), 6);
    }
}

TEST(PolledMeters, WriteOnlyTheTwoMcrAndTwoLcrValuesAndLeaveMcrSelected) {
    for (const Meter* meter : {&kThermo, &kVoltpoll}) {
        SCOPED_TRACE(meter->name);
        LinelabRun run = run_meter(*meter, {"--keys", "0.5s:x"}, {"1x"});  // "1x" is COM1
        ASSERT_EQ(run.exit_status, 0) << run.err;
        std::vector<linelab_test::PortAccess> trace = run.trace("trace.txt");
        ASSERT_FALSE(trace.empty());
        for (const linelab_test::PortAccess& a : trace) {
            if (!a.write) continue;
            bool mcr = a.port == 0x3FC && (a.value == 0x02 || a.value == 0x03);
            bool lcr = a.port == 0x3FB && (a.value == 0x40 || a.value == 0x00);
            EXPECT_TRUE(mcr || lcr) << linelab_test::to_text(a);
        }
        EXPECT_EQ(linelab_test::to_text(accesses_to(trace, 0x3FC, Access::write).front()), "W 3FC 02");
        nlohmann::json state = run.json("state.json");
        EXPECT_EQ(state["com1"]["mcr"], 2);
        EXPECT_EQ(state["com1"]["lcr"], 0);
        EXPECT_EQ(state["keyboard"], nlohmann::json::array({0x2D78}));  // the key stays
    }
}

// On the recorded lines: DTR rises (deselect) at the start of every
// conversion, the clock (TxD at spacing) falls eight times after the select,
// and the waits add up to 170 ms.
TEST(PolledMeters, OneConversionSpends170MsInWaits) {
    LinelabRun run = run_meter(kVoltpoll, {"--keys", "1s:x", "--record", "lines.vcd"}, {"2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    bench::VcdReader vcd;
    std::string error;
    ASSERT_TRUE(vcd.read(run.dir.file_path("lines.vcd"), &error)) << error;
    const bench::VcdSignal* dtr = vcd.find("com2_dtr");
    const bench::VcdSignal* txd = vcd.find("com2_txd");
    ASSERT_TRUE(dtr && txd);
    std::vector<Time> deselects, selects;
    for (Time t = dtr->next_change(0); t != kNever; t = dtr->next_change(t))
        (dtr->level(t) ? deselects : selects).push_back(t);
    ASSERT_GE(deselects.size(), 5u);
    for (std::size_t i = 0; i + 1 < deselects.size(); ++i) {
        Time start = deselects[i];
        std::vector<Time> clock_falls;  // TxD back to mark
        for (Time t = txd->next_change(start); t < deselects[i + 1]; t = txd->next_change(t))
            if (txd->level(t)) clock_falls.push_back(t);
        ASSERT_EQ(clock_falls.size(), 8u) << "conversion " << i;
        // From the deselect to the eighth fall: 16 waits of 10 ms and the
        // port accesses and calls between them (about 75 us on the 486); the
        // 17th wait follows the last fall.
        Time to_last_fall = clock_falls.back() - start;
        EXPECT_GE(to_last_fall, milliseconds(160));
        EXPECT_LT(to_last_fall, milliseconds(160) + machine::microseconds(100));
        Time cycle = deselects[i + 1] - start;
        EXPECT_GE(cycle, milliseconds(170));
        EXPECT_LT(cycle, milliseconds(171));
    }
}

TEST(PolledMeters, KeyPressedBeforeTheFirstValueStillLetsItBeShown) {
    for (const Meter* meter : {&kThermo, &kVoltpoll}) {
        LinelabRun run = run_meter(*meter, {"--keys", "0.01s:x", "--adc", volts_for(128)}, {"1"});
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(count_fields(run.out, meter->banner + meter->label, meter == &kThermo ? " 124" : "1.24"), 1);
        EXPECT_EQ(run.json("state.json")["keyboard"], nlohmann::json::array({0x2D78}));
    }
}

TEST(PolledMeters, RefusedPortShowsTheUsageAndTouchesNothing) {
    for (const Meter* meter : {&kThermo, &kVoltpoll}) {
        for (std::vector<std::string> args : {std::vector<std::string>{}, {"3"}, {"x"}, {""}}) {
            SCOPED_TRACE(std::string(meter->name) + " " + testing::PrintToString(args));
            LinelabRun run = run_meter(*meter, {"--keys", "0.1s:x"}, args);
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(run.out, meter->banner + meter->name + " par1\r\npar1 - numer portu\r\n");
            EXPECT_TRUE(run.trace("trace.txt").empty());
        }
    }
}

TEST(PolledMeters, AConverterInputThatCannotBeHadIsALauncherError) {
    for (const char* adc : {"volts:x", "sine:1:2", "audio:missing.wav", "wobble:3"}) {
        LinelabRun run = run_linelab({"sim", "--adc", adc, "THERMO", "1"});
        EXPECT_EQ(run.exit_status, 2) << adc;
        EXPECT_EQ(run.out, "") << adc;
        EXPECT_EQ(run.err.find("linelab: --adc: "), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

}  // namespace
