// The console library THERMO and VOLTPOLL use beside DOS: a calibrated
// millisecond delay and a key test that leaves the key.
#pragma once

#include <cstdint>

#include "platform/machine/core/core.h"

namespace machine {

class ConsoleLibrary {
public:
    explicit ConsoleLibrary(Core& core) : core_(core) {}

    void delay_ms(uint16_t milliseconds);
    bool key_pressed();

private:
    Core& core_;
};

}  // namespace machine
