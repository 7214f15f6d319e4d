/*
 * Charges each call's cost before its work, so the end of a delay is reckoned from the clock after
 * that cost.
 */
#include "platform/machine/services/console_library.h"


namespace machine {

void ConsoleLibrary::delay_ms(uint16_t milliseconds) {
    cpu_.step(cpu_.profile().bios_call);
    Time end = clock_.now() + machine::milliseconds(milliseconds);
    cpu_.idle_until([&] { return clock_.now() >= end; }, end, false);
}

bool ConsoleLibrary::key_pressed() {
    cpu_.step(cpu_.profile().bios_call);
    return keyboard_.key_waiting();
}

}  // namespace machine
