#include "platform/sim/realtime.h"

#include <chrono>
#include <thread>

#include "platform/host/terminal.h"

namespace sim {

namespace {

using machine::Time;

// Keeps virtual time from running ahead of the wall clock; polling the
// terminal once a virtual millisecond is fast enough for a typist and cheap.
class RealtimeLink : public machine::WorldLink {
public:
    RealtimeLink() : start_(std::chrono::steady_clock::now()) {}

    Time sync(machine::Machine& machine, Time now) override {
        auto wall = std::chrono::steady_clock::now() - start_;
        auto virtual_time = std::chrono::nanoseconds(now / 1000);
        if (virtual_time > wall) std::this_thread::sleep_for(virtual_time - wall);
        uint64_t ms = static_cast<uint64_t>(now / machine::milliseconds(1));
        for (const host::PcKey& key : keyboard_.poll(ms)) machine.type_key(key.code, key.ctrl_break);
        return now + machine::milliseconds(1);
    }

    bool keys_can_come() const override { return keyboard_.open(); }

private:
    std::chrono::steady_clock::time_point start_;
    host::TerminalKeyboard keyboard_;
};

}  // namespace

std::unique_ptr<machine::WorldLink> make_realtime_link() { return std::make_unique<RealtimeLink>(); }

}  // namespace sim
