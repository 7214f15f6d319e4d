// The machine's state as JSON, for --state and the tests.
#include "platform/machine/machine.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace machine {

std::vector<std::pair<uint8_t, uint32_t>> Machine::changed_vectors() const {
    std::vector<std::pair<uint8_t, uint32_t>> changed;
    for (int n = 0; n < 256; ++n) {
        uint32_t now = read_far(n * 4u);
        if (now != initial_vectors_[n]) changed.push_back({static_cast<uint8_t>(n), now});
    }
    return changed;
}

std::string Machine::state_json() const {
    auto uart = [](const Uart& u) {
        return nlohmann::ordered_json{{"ier", u.ier()}, {"lcr", u.lcr()}, {"mcr", u.mcr()},
                                      {"lsr", u.lsr()}, {"msr", u.msr()}, {"divisor", u.divisor()}};
    };
    nlohmann::ordered_json vectors = nlohmann::ordered_json::object();
    for (const auto& [number, far] : changed_vectors()) {
        char key[8];
        std::snprintf(key, sizeof key, "%02X", number);
        vectors[key] = far;
    }
    nlohmann::ordered_json state{
        {"com1", uart(uarts_[0])},
        {"com2", uart(uarts_[1])},
        {"pic", {{"imr", pic_.imr()}, {"isr", pic_.isr()}}},
        {"pit", {{"mode", pit_.mode()}, {"divisor", pit_.divisor()}}},
        {"vectors", vectors},
        {"port61", port61_},
        {"bios_ticks", bios_ticks()},
        {"keyboard", keyboard_contents()},
        {"interrupts_enabled", interrupt_flag_},
        {"time_ns", now_ / 1000},
    };
    return state.dump(2) + "\n";
}

}  // namespace machine
