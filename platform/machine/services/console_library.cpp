/*
 * Offers a delay and a key test, each charging a BIOS call first; the delay's deadline is
 * therefore counted from after that charge.
 */
#include "platform/machine/services/console_library.h"

#include "platform/machine/core/idle_until.h"

namespace machine {

void ConsoleLibrary::delay_ms(uint16_t milliseconds) {
    core_.step(core_.profile().bios_call);
    Time end = core_.now() + machine::milliseconds(milliseconds);
    core_.idle_until([&] { return core_.now() >= end; }, end, false);
}

bool ConsoleLibrary::key_pressed() {
    core_.step(core_.profile().bios_call);
    return core_.key_waiting();
}

}  // namespace machine
