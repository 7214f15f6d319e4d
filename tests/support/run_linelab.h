// Runs the linelab launcher as a child process in a scratch folder, for the
// scenario tests: every run starts from fresh program state.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "platform/sim/session.h"

namespace linelab_test {

// A fresh folder under /tmp, removed with its contents when this goes away,
// unless LINELAB_KEEP_TEST_DIRS is set.
class TestDir {
public:
    TestDir();
    ~TestDir();
    TestDir(TestDir&& other) noexcept;
    TestDir& operator=(TestDir&&) = delete;
    TestDir(const TestDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file_path(const std::string& name) const { return path_ + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes) const;
    // The whole file; fails the test when it cannot be read.
    std::string read_file(const std::string& name) const;
    bool has_file(const std::string& name) const;

private:
    std::string path_;
};

// One port access of a --trace file: "2000 R 3FE 30".
struct PortAccess {
    uint64_t time_ns = 0;
    bool write = false;
    uint16_t port = 0;
    uint8_t value = 0;
};

struct LinelabRun {
    int exit_status = -1;  // the exit code; 128 + signal when killed
    std::string out;       // standard output, byte for byte
    std::string err;
    TestDir dir;

    std::string file(const std::string& name) const { return dir.read_file(name); }
    nlohmann::json json(const std::string& name) const;
    std::vector<PortAccess> trace(const std::string& name) const;
};

// `args` as they follow "linelab" on a command line, e.g. {"sim", "BEEPLINE", "1"}.
LinelabRun run_linelab(const std::vector<std::string>& args,
                       std::chrono::seconds timeout = std::chrono::seconds(60));
// The same in a folder prepared beforehand (input files in place).
LinelabRun run_linelab(TestDir dir, const std::vector<std::string>& args,
                       std::chrono::seconds timeout = std::chrono::seconds(60));

// One entry run in a fresh simulated PC inside this process, for tests of kit
// code that has no program of its own: the console captured, the port trace
// and the final state always recorded.
struct MachineRun {
    int exit_status = -1;
    std::string console;
    std::string error;  // a launcher error (status 2)
    std::string note;   // why the run was cut off (status 124)
    TestDir dir;
    nlohmann::json state;
    std::vector<PortAccess> trace;
};
// A key script as --keys takes it; fails the test when it does not parse.
std::vector<machine::ScheduledKey> key_script(const std::string& text);

MachineRun run_in_machine(platform::ProgramEntry entry, sim::RunOptions options = {},
                          const std::vector<std::string>& args = {});

// The timer as a stop leaves it, from a state JSON: every vector (INT 08h
// among them) as at power-on, channel 0 in mode 2 at divisor 65536, IRQ0 let
// through at the interrupt controller.
void expect_timer_given_back(const nlohmann::json& state);
// The last time the timer went back, in the one order every way out uses:
// IRQ0 masked (mask read, bit set), mode 2 at divisor 65536, IRQ0 let
// through (mask read, bit cleared).
void expect_timer_given_back_in_order(const std::vector<PortAccess>& trace);

std::vector<PortAccess> parse_trace(const std::string& text);
// The accesses to one port, optionally only reads or only writes.
enum class Access { any, read, write };
std::vector<PortAccess> accesses_to(const std::vector<PortAccess>& trace, uint16_t port,
                                    Access kind = Access::any);
// "R 3FE 30", "W 061 02": an access as text, for comparing sequences.
std::string to_text(const PortAccess& access);
// The lines of `text` that contain `needle`.
std::vector<std::string> lines_containing(const std::string& text, const std::string& needle);

}  // namespace linelab_test
