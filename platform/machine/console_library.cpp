// The console library THERMO and VOLTPOLL use beside DOS: a calibrated
// millisecond delay and a key test that leaves the key.
#include "platform/machine/machine.h"

#include "platform/machine/idle_until.h"

namespace machine {

void Machine::delay_ms(uint16_t milliseconds) {
    step(profile_.bios_call);
    Time end = now_ + machine::milliseconds(milliseconds);
    idle_until([&] { return now_ >= end; }, end, false);
}

bool Machine::key_pressed() {
    step(profile_.bios_call);
    return key_head_ != key_tail_;
}

}  // namespace machine
