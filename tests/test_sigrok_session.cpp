// --record F.sr: a sigrok session written through libsigrok, read back by
// sigrok-cli as PulseView would read it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/bench/vcd_reader.h"
#include "support/run_linelab.h"

namespace {

using linelab_test::LinelabRun;
using linelab_test::run_linelab;
using linelab_test::TestDir;

// The shell's "command -v" gives 0 only when the tool is on the PATH; the tests that read a
// session back skip otherwise.
bool have_sigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// Returns stdout and stderr together, so a reader's complaints can be searched for. The exit
// status is dropped, and a failed popen() gives an empty string. The appended redirection covers
// only the last command of a list, so a caller passing several must redirect the earlier ones
// itself.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

// readdir() promises no order, so compare the result with at most one name. A folder that cannot
// be opened looks the same as an empty one.
std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(SigrokSession, TextloopDecodesFromTheLogicChannels) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli not installed";
    LinelabRun r = run_linelab({"sim", "--keys", "2s:ESC", "--record", "t.sr", "TEXTLOOP", "1", "9600", "abc"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(files_in(r.dir.path()), std::vector<std::string>{"t.sr"});  // no scratch left

    const std::string file = r.dir.file_path("t.sr");
    std::string shown = run("sigrok-cli -i " + file + " --show");
    EXPECT_NE(shown.find("Samplerate: 1000000\n"), std::string::npos) << shown;
    for (const char* channel : {"com1_txd", "com1_dtr", "com1_rts", "com1_cts", "com2_ri", "speaker"})
        EXPECT_NE(shown.find(std::string("- ") + channel + ": logic\n"), std::string::npos) << channel << "\n" << shown;
    EXPECT_EQ(shown.find("analog"), std::string::npos) << "no converter on this run\n" << shown;
    // The newline put in front lets a complaint on the very first line match too.
    EXPECT_EQ(("\n" + shown).find("\nsr: "), std::string::npos) << "a complaint of the reader\n" << shown;
    // Two seconds and the transmitter's tail, one sample a microsecond.
    unsigned long long samples = 0;
    size_t count = shown.find("Logic sample count: ");
    ASSERT_NE(count, std::string::npos) << shown;
    // 20 is the length of "Logic sample count: ", so parsing starts at the first digit.
    samples = std::strtoull(shown.c_str() + count + 20, nullptr, 10);
    // Two seconds at one sample a microsecond is 2,000,000 steps, plus the sample at time 0. The
    // upper bound leaves just under 10 ms for the tail.
    EXPECT_GE(samples, 2'000'001u);
    EXPECT_LT(samples, 2'010'000u);

    std::string decoded = run("sigrok-cli -i " + file + " -P uart:rx=com1_txd:baudrate=9600 -A uart=rx-data");
    std::string text;
    // "uart-1: " is 8 characters and the byte follows as two hex digits, so a step of 10 passes
    // both.
    for (size_t at = 0; (at = decoded.find("uart-1: ", at)) != std::string::npos; at += 10)
        text.push_back(static_cast<char>(std::strtol(decoded.substr(at + 8, 2).c_str(), nullptr, 16)));
    // At ten bits a character, 9600 baud carries 960 a second, about 1920 in two seconds; 1500
    // leaves room for a late start.
    ASSERT_GE(text.size(), 1500u) << decoded.substr(0, 400);
    std::string repeated;
    while (repeated.size() < text.size()) repeated += "abc";
    // The text must begin with 'a' and run on without a gap, so one lost or misread character
    // fails the comparison.
    EXPECT_EQ(text, repeated.substr(0, text.size()));
}

TEST(SigrokSession, TheConvertersInputIsAnAnalogueChannel) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli not installed";
    // The key comes at 1 s, half a second after the input steps to 3.25 V, so both levels are in
    // the recording.
    LinelabRun r = run_linelab({"sim", "--adc", "steps:0=1.5,0.5s=3.25", "--keys", "1s:x", "--record", "v.sr", "VOLTPOLL", "1"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string file = r.dir.file_path("v.sr");
    std::string shown = run("sigrok-cli -i " + file + " --show");
    EXPECT_NE(shown.find("- com1_adc_in: analog\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("- com1_txd: logic\n"), std::string::npos) << shown;
    // The input the chip held, before and after its step.
    std::string values = run("sigrok-cli -i " + file + " -C com1_adc_in -O analog");
    EXPECT_NE(values.find("com1_adc_in: 1.50 V"), std::string::npos) << values.substr(0, 200);
    EXPECT_NE(values.find("com1_adc_in: 3.25 V"), std::string::npos) << values.substr(values.size() > 200 ? values.size() - 200 : 0);
}

// Needs no sigrok-cli, as nothing is read back. The target lies in a folder of its own, so an
// empty listing shows that neither "absent" nor a temporary was made there.
TEST(SigrokSession, AFolderThatCannotBeWrittenIsOneLineAndLeavesNothing) {
    TestDir dir;
    const std::string target = dir.file_path("absent/t.sr");
    LinelabRun r = run_linelab({"sim", "--until", "10ms", "--record", target, "TEXTLOOP", "1", "9600", "abc"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "linelab: --record: cannot write " + target + ": No such file or directory\n");
    EXPECT_TRUE(files_in(dir.path()).empty());
}

// Each channel's changes as (channel, microsecond), in order.
using Edges = std::vector<std::pair<std::string, uint64_t>>;

// Sample k takes unit bytes, lowest channel in the lowest bit: channel 10 is bit 2 of byte 1. The
// list runs channel by channel, not in overall time order, and a list compared with it must be
// built the same way. At 1 MHz the sample index is the microsecond.
Edges edges_of_samples(const std::string& samples, const std::vector<std::string>& names, size_t unit) {
    Edges edges;
    for (size_t bit = 0; bit < names.size(); ++bit) {
        auto level = [&](size_t k) { return (samples[k * unit + bit / 8] >> (bit % 8) & 1) != 0; };
        // Starts at 1 because an edge needs a sample before it; the level at time 0 is not an
        // edge.
        for (size_t k = 1; k < samples.size() / unit; ++k)
            if (level(k) != level(k - 1)) edges.push_back({names[bit], k});
    }
    return edges;
}

TEST(SigrokSession, ALongRecordingHoldsTheVcdsEdges) {
    if (!have_sigrok()) GTEST_SKIP() << "sigrok-cli not installed";
    // Seventeen chunks, the last one part full.
    const std::vector<std::string> args{"--until", "4.3s", "TEXTLOOP", "1", "9600", "hello"};
    // Only the record target differs between the two runs, so both simulate the same signals.
    auto with = [&](const std::string& record) {
        std::vector<std::string> all{"sim", "--record", record};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    LinelabRun sr = run_linelab(with("t.sr"));
    LinelabRun vcd = run_linelab(with("t.vcd"));
    // 124 is the status of a run cut off by --until.
    ASSERT_EQ(sr.exit_status, 124) << sr.err;
    ASSERT_EQ(vcd.exit_status, 124) << vcd.err;

    const std::string file = sr.dir.file_path("t.sr");
    std::vector<std::string> names;
    std::string shown = run("sigrok-cli -i " + file + " --show");
    for (size_t at = 0; (at = shown.find("\n- ", at)) != std::string::npos; ++at) {
        size_t colon = shown.find(": logic\n", at);
        // The search for ": logic" may land on a later line. The name counts only if the next
        // newline is 7 characters past the colon, the length of ": logic", which puts both on one
        // line.
        if (colon != std::string::npos && shown.find('\n', at + 1) == colon + 7)
            names.push_back(shown.substr(at + 3, colon - at - 3));
    }
    // Nineteen channels would fit in 3 bytes, but the samples are read 4 bytes wide, and the size
    // bounds below count on that too.
    ASSERT_EQ(names.size(), 19u) << shown;
    const std::string raw = sr.dir.file_path("t.bin");
    run("sigrok-cli -i " + file + " -O binary -o " + raw);
    std::string samples = sr.dir.read_file("t.bin");
    EXPECT_GE(samples.size(), 4 * 4'300'001u) << "4.3 s, the transmitter's tail and the last sample";
    EXPECT_LT(samples.size(), 4 * 4'310'000u);
    Edges from_sr = edges_of_samples(samples, names, 4);

    bench::VcdReader reader;
    std::string why;
    ASSERT_TRUE(reader.read(vcd.dir.file_path("t.vcd"), &why)) << why;
    Edges from_vcd;
    for (const std::string& name : names) {
        const bench::VcdSignal* signal = reader.find(name);
        ASSERT_NE(signal, nullptr) << name;
        // Picoseconds are cut down to whole microseconds: 1,234,999,999 becomes 1234. Two changes
        // within one microsecond would be two entries here but no edge in the samples, and the
        // comparison would fail.
        for (machine::Time t : signal->changes) from_vcd.push_back({name, t / 1'000'000});
    }
    // Keeps two empty lists from passing as equal.
    EXPECT_GT(from_vcd.size(), 40'000u);
    EXPECT_EQ(from_sr, from_vcd);
}

// The reason a write failed is told, and nothing is left in the target's place.
TEST(SigrokSession, AFullDeviceOrAFileSizeLimitIsToldByItsReason) {
    TestDir dir;
    const std::string limited = dir.file_path("big.sr");
    // An unlimited run makes big.sr first, so the limited one has an earlier file to spare.
    LinelabRun r = run_linelab({"sim", "--until", "60s", "--record", limited, "TEXTLOOP", "1", "9600", "abc"});
    ASSERT_EQ(r.exit_status, 124) << r.err;
    // bash counts this limit in 1024-byte blocks, so files stop at 102,400 bytes. It is set in a
    // child shell to keep it off the test itself. Passing the limit raises SIGXFSZ, which kills by
    // default; status=2 shows that linelab lived to report the error.
    std::string out = run("bash -c 'ulimit -f 100; exec " + std::string(LINELAB_BINARY) + " sim --until 60s --record " +
                          limited + " TEXTLOOP 1 9600 abc >/dev/null' 2>&1; echo status=$?");
    EXPECT_NE(out.find("linelab: --record: cannot write " + limited + ": File too large\n"), std::string::npos) << out;
    EXPECT_NE(out.find("status=2"), std::string::npos) << out;
    std::vector<std::string> left = files_in(dir.path());
    EXPECT_EQ(left, std::vector<std::string>{"big.sr"}) << "the earlier file stays, no temporary beside it";

    // The file size checks above have already run by now; only the device part is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "a /dev/full-like node needs root to make";
    const std::string full = dir.file_path("full.sr");
    // Device 1,7 is Linux's "full" device, where every write fails with ENOSPC. A node in the
    // scratch folder keeps the system's own out of reach.
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    LinelabRun on_full = run_linelab({"sim", "--until", "2s", "--record", full, "TEXTLOOP", "1", "9600", "abc"});
    EXPECT_EQ(on_full.exit_status, 2);
    EXPECT_EQ(on_full.err, "linelab: --record: cannot write " + full + ": No space left on device\n");
}

}  // namespace
