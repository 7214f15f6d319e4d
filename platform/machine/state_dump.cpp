// The machine's state as JSON, for --state and the tests.
#include "platform/machine/state_dump.h"

#include <cstdio>

namespace machine {

// Reads the machine through const accessors alone, so taking a dump changes nothing in the run.
// The ordered JSON type keeps the keys in the order written here, which makes two dumps easy to
// compare.
nlohmann::ordered_json state_of(const Machine& pc) {
    const Board& board = pc.board();
    auto uart = [](const Uart& u) {
        return nlohmann::ordered_json{{"ier", u.ier()}, {"lcr", u.lcr()}, {"mcr", u.mcr()},
                                      {"lsr", u.lsr()}, {"msr", u.msr()}, {"divisor", u.divisor()}};
    };
    // Made an object from the start, so that no changed vectors show as {} and not as null.
    nlohmann::ordered_json vectors = nlohmann::ordered_json::object();
    for (const auto& [number, far] : pc.memory().changed_vectors()) {
        char key[8];
        // Two hex digits: vector 8 gets the key "08".
        std::snprintf(key, sizeof key, "%02X", number);
        vectors[key] = far;
    }
    // Machine time is in picoseconds, so the division by 1000 gives whole nanoseconds, rounded
    // down.
    return {
        {"com1", uart(board.uart(0))},
        {"com2", uart(board.uart(1))},
        {"pic", {{"imr", board.pic().imr()}, {"isr", board.pic().isr()}}},
        {"pit", {{"mode", board.pit().mode()}, {"divisor", board.pit().divisor()}}},
        {"vectors", vectors},
        {"port61", board.port61()},
        {"bios_ticks", pc.bios().ticks()},
        {"keyboard", pc.keyboard().contents()},
        {"interrupts_enabled", pc.cpu().interrupts_enabled()},
        {"time_ns", pc.now() / 1000},
    };
}

std::string Machine::state_json() const { return state_of(*this).dump(2) + "\n"; }

}  // namespace machine
