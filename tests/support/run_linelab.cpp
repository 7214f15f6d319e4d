/*
 * Runs linelab as a child process, or a program entry inside this process, and turns what the run
 * leaves behind into values a test can compare. Either result owns its TestDir, so the files can
 * be read for as long as the result lives. Port traces pass from text through parse_trace() into
 * PortAccess records, which the filters and the timer checks work on. Problems are recorded as
 * test failures, and most helpers still return a value, so a test goes on after one.
 */
#include "tests/support/run_linelab.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/options/key_script.h"
#include "tests/support/child.h"

namespace linelab_test {

TestDir::TestDir() {
    char pattern[] = "/tmp/linelab-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so the pattern has to be a writable array. On
    // failure `path_` stays empty, which tells the destructor there is nothing to remove.
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TestDir::~TestDir() {
    // Also the case of a moved-from object, whose folder now belongs to another TestDir.
    if (path_.empty()) return;
    if (std::getenv("LINELAB_KEEP_TEST_DIRS") != nullptr) {
        std::fprintf(stderr, "kept %s\n", path_.c_str());
        return;
    }
    // The overload with an error code reports failures without throwing, as a destructor must not
    // throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A moved-from string has an unspecified value, so it is cleared explicitly; a path left in it
// would let the old object delete the folder.
TestDir::TestDir(TestDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

void TestDir::write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream file(file_path(name), std::ios::binary);
    file << bytes;
    if (!file) ADD_FAILURE() << "cannot write " << file_path(name);
}

std::string TestDir::read_file(const std::string& name) const {
    std::ifstream file(file_path(name), std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "cannot read " << file_path(name);
        return {};
    }
    std::ostringstream bytes;
    // For an empty file this sets failbit on `bytes`, but str() still gives the empty string.
    bytes << file.rdbuf();
    return bytes.str();
}

bool TestDir::has_file(const std::string& name) const {
    return std::filesystem::exists(file_path(name));
}

nlohmann::json LinelabRun::json(const std::string& name) const {
    // With exceptions turned off, bad input gives a discarded value, which is also what the caller
    // gets after the failure is recorded.
    nlohmann::json parsed = nlohmann::json::parse(file(name), nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << name << " is not JSON";
    return parsed;
}

std::vector<PortAccess> LinelabRun::trace(const std::string& name) const {
    return parse_trace(file(name));
}

LinelabRun run_linelab(const std::vector<std::string>& args, std::chrono::seconds timeout) {
    return run_linelab(TestDir(), args, timeout);
}

LinelabRun run_linelab(TestDir dir, const std::vector<std::string>& args,
                       std::chrono::seconds timeout) {
    // The folder moves into the result before the child starts, so the path used below is the one
    // `run` owns.
    LinelabRun run{-1, {}, {}, std::move(dir)};
    LinelabChild child(args, run.dir.path());
    run.exit_status = child.wait(timeout);
    // A negative status means only that the time ran out, and wait() has then killed the child.
    // The result gets 137, the same as for any child ended by SIGKILL.
    if (run.exit_status < 0) {
        ADD_FAILURE() << "linelab did not end within " << timeout.count() << " s";
        run.exit_status = 128 + SIGKILL;
    }
    run.out = std::move(child.out);
    run.err = std::move(child.err);
    return run;
}

std::vector<machine::ScheduledKey> key_script(const std::string& text) {
    std::vector<machine::ScheduledKey> keys;
    std::string error;
    if (!options::parse_key_script(text, &keys, &error)) ADD_FAILURE() << error;
    return keys;
}

MachineRun run_in_machine(platform::ProgramEntry entry, sim::RunOptions options,
                          const std::vector<std::string>& args) {
    MachineRun run;
    // `options` is this function's own copy; whatever the caller set for these three is replaced.
    options.console_capture = &run.console;
    options.trace = run.dir.file_path("trace.txt");
    options.state_json = run.dir.file_path("state.json");
    run.exit_status = sim::run_entry(options, entry, args, &run.error, &run.note);
    // A program may itself exit with 2, so only 2 together with an error text counts as a launcher
    // error. The files are then not read, and `trace` and `state` keep their defaults.
    if (run.exit_status == 2 && !run.error.empty()) {
        ADD_FAILURE() << run.error;
        return run;
    }
    run.trace = parse_trace(run.dir.read_file("trace.txt"));
    run.state = nlohmann::json::parse(run.dir.read_file("state.json"), nullptr, false);
    if (run.state.is_discarded()) ADD_FAILURE() << "state.json is not JSON";
    return run;
}

std::string to_text(const PortAccess& access) {
    char text[16];
    // The port has no leading zeros, so a write of 2 to port 0x61 gives "W 61 02". The longest
    // text, such as "W 3F8 FF" with a four-digit port, is 9 characters and fits.
    std::snprintf(text, sizeof text, "%c %X %02X", access.write ? 'W' : 'R', access.port, access.value);
    return text;
}

std::vector<PortAccess> parse_trace(const std::string& text) {
    std::vector<PortAccess> accesses;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long time = 0;
        char direction = 0;
        unsigned port = 0, value = 0;
        // "2000 R 3FE 30" gives time 2000 in decimal, a read, port 0x3FE and value 0x30. A line
        // without all four fields, a blank one included, fails the test and is skipped, and the
        // rest is still parsed.
        if (std::sscanf(line.c_str(), "%llu %c %x %x", &time, &direction, &port, &value) != 4) {
            ADD_FAILURE() << "not a trace line: '" << line << "'";
            continue;
        }
        accesses.push_back({time, direction == 'W', static_cast<uint16_t>(port),
                            static_cast<uint8_t>(value)});
    }
    return accesses;
}

std::vector<PortAccess> accesses_to(const std::vector<PortAccess>& trace, uint16_t port,
                                    Access kind) {
    std::vector<PortAccess> found;
    for (const PortAccess& access : trace) {
        if (access.port != port) continue;
        if (kind == Access::read && access.write) continue;
        if (kind == Access::write && !access.write) continue;
        found.push_back(access);
    }
    return found;
}

std::vector<std::string> lines_containing(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
}

void expect_timer_given_back(const nlohmann::json& state) {
    EXPECT_TRUE(state["vectors"].empty()) << state["vectors"];
    EXPECT_EQ(state["pit"]["mode"], 2);
    EXPECT_EQ(state["pit"]["divisor"], 65536);
    // Bit 0 masks IRQ0; the other bits may be anything, so 0xB8 passes and 0xB9 does not.
    EXPECT_EQ(state["pic"]["imr"].get<int>() & 0x01, 0) << "IRQ0 still masked";
}

void expect_timer_given_back_in_order(const std::vector<PortAccess>& trace) {
    // The trace's size stands for "not found". The loop runs on after a match so that the last one
    // wins, and `i + 2 <` keeps short traces from wrapping below zero.
    std::size_t at = trace.size();
    for (std::size_t i = 0; i + 2 < trace.size(); ++i)
        if (trace[i].write && trace[i].port == 0x43 && trace[i].value == 0x34 && trace[i + 1].value == 0 &&
            trace[i + 2].value == 0)
            at = i;
    ASSERT_LT(at, trace.size()) << "the timer never went back to its standard rate";
    // The records around the match are read by position: mask read and write at -2 and -1, the
    // three timer writes at 0 to 2, mask read and write at 3 and 4. These bounds must hold before
    // the indexing below.
    ASSERT_GE(at, 2u);
    ASSERT_LT(at + 4, trace.size());
    const PortAccess &read_before = trace[at - 2], &masked = trace[at - 1];
    const PortAccess &read_after = trace[at + 3], &unmasked = trace[at + 4];
    EXPECT_EQ(to_text(read_before).substr(0, 4), "R 21");
    EXPECT_EQ(to_text(masked).substr(0, 4), "W 21");
    // A mask read as 0xB8 must be written back as 0xB9 here, and 0xB9 as 0xB8 at the end, with the
    // other seven bits unchanged.
    EXPECT_EQ(masked.value, read_before.value | 0x01);
    EXPECT_EQ(to_text(read_after).substr(0, 4), "R 21");
    EXPECT_EQ(to_text(unmasked).substr(0, 4), "W 21");
    EXPECT_EQ(unmasked.value, read_after.value & 0xFE);
}

}  // namespace linelab_test
