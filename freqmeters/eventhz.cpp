// EVENTHZ: the frequency on CTS or DSR as the modem-status interrupts after
// which the line reads inactive, counted in a gate of 100 timer ticks at 100
// a second. Ends on any key, at the end of a gate, and leaves the key waiting.
#include <cstdint>

#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace eventhz {

using namespace linekit;

constexpr uint16_t GATE_RATE = 100;  // ticks a second, and ticks per gate
constexpr Quantity FREQUENCY{"frequency", "Hz"};

Shared<uint32_t> EventCount{0};
uint32_t Reading = 0;

[[noreturn]] void usage() {
    show_usage({
        "",
        "EVENTHZ par1 par2",
        "Pomiar czestotliwosci metoda zliczania zdarzen w jednostce czasu",
        "par1 - numer portu",
        "par2 - D dla DSR, C dla CTS",
    });
}

// Changes that come faster than this reads MSR raise one interrupt between
// them and are counted once at most.
void event_handler() {
    if ((read_msr() & LineMask) == 0) EventCount = EventCount + 1;
    end_of_interrupt();
}

void main_routine() {
    if (arg_count() != 2) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::input)) usage();

    platform::enable_interrupts();
    modem_status_interrupt_on(event_handler);
    platform::enable_interrupts();
    write_line("\n\rPomiar czestotliwosci przez zliczanie zdarzen.");
    write_line("Nacisnij dowolny klawisz aby zakonczyc");
    write_text("Mierzona czestotliwosc [Hz]=");
    PaceRate = GATE_RATE;

    do {
        pace_start(TickHandlerAddress);
        platform::disable_interrupts();
        Ticks = 0;
        EventCount = 0;
        platform::enable_interrupts();
        wait_until(Ticks, [](uint16_t ticks) { return ticks >= PaceRate; });
        pace_stop();
        // event_handler still counts: the count is taken as one value with
        // interrupts off, never half before and half after an event.
        platform::disable_interrupts();
        Reading = EventCount;
        platform::enable_interrupts();
        write_reading(FREQUENCY, static_cast<int32_t>(Reading), 6);
        write_backspaces(6);
    } while (!key_waiting());

    write_line("");
    modem_status_interrupt_off();
    end_program(0);
}

LINEKIT_PROGRAM(EVENTHZ, "frequency meter: modem-status interrupts on CTS or DSR counted in a 1 s gate",
                main_routine)

}  // namespace eventhz
