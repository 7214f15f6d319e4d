// The machine's state as JSON, for --state and the tests.
#include "platform/machine/machine.h"

#include <cstdio>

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
    std::string out = "{\n";
    auto uart = [&](const char* name, const Uart& u) {
        out += std::string("  \"") + name + "\": {\"ier\": " + std::to_string(u.ier()) +
               ", \"lcr\": " + std::to_string(u.lcr()) + ", \"mcr\": " + std::to_string(u.mcr()) +
               ", \"lsr\": " + std::to_string(u.lsr()) + ", \"msr\": " + std::to_string(u.msr()) +
               ", \"divisor\": " + std::to_string(u.divisor()) + "},\n";
    };
    uart("com1", uarts_[0]);
    uart("com2", uarts_[1]);
    out += "  \"pic\": {\"imr\": " + std::to_string(pic_.imr()) + ", \"isr\": " + std::to_string(pic_.isr()) +
           "},\n";
    out += "  \"pit\": {\"mode\": " + std::to_string(pit_.mode()) + ", \"divisor\": " +
           std::to_string(pit_.divisor()) + "},\n";
    out += "  \"vectors\": {";
    bool first = true;
    for (const auto& [number, far] : changed_vectors()) {
        char key[8];
        std::snprintf(key, sizeof key, "%02X", number);
        out += std::string(first ? "" : ", ") + "\"" + key + "\": " + std::to_string(far);
        first = false;
    }
    out += "},\n";
    out += "  \"port61\": " + std::to_string(port61_) + ",\n";
    out += "  \"bios_ticks\": " + std::to_string(bios_ticks()) + ",\n";
    out += "  \"keyboard\": [";
    first = true;
    for (uint16_t key : keyboard_contents()) {
        out += std::string(first ? "" : ", ") + std::to_string(key);
        first = false;
    }
    out += "],\n";
    out += "  \"interrupts_enabled\": " + std::string(interrupt_flag_ ? "true" : "false") + ",\n";
    out += "  \"time_ns\": " + std::to_string(now_ / 1000) + "\n}\n";
    return out;
}

}  // namespace machine
