// The console library THERMO and VOLTPOLL use beside DOS: a calibrated
// millisecond delay and a key test that leaves the key.
#pragma once

#include <cstdint>

#include "platform/machine/core/cpu.h"
#include "platform/machine/core/keyboard_buffer.h"
#include "platform/machine/core/scheduler.h"

namespace machine {

class ConsoleLibrary {
public:
    ConsoleLibrary(Cpu& cpu, const Scheduler& clock, const KeyboardBuffer& keyboard)
        : cpu_(cpu), clock_(clock), keyboard_(keyboard) {}

    void delay_ms(uint16_t milliseconds);
    bool key_pressed();

private:
    Cpu& cpu_;
    const Scheduler& clock_;
    const KeyboardBuffer& keyboard_;
};

}  // namespace machine
