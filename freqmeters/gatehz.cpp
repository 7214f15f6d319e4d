// GATEHZ: the frequency on CTS or DSR as the rising edges counted in a gate of
// 10000 TickStopwatch ticks (about 1 s) that opens and closes on an edge.
#include <cstdint>

#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace gatehz {

using namespace linekit;
using namespace linekit::tick_stopwatch;

constexpr Quantity FREQUENCY{"frequency", "Hz"};

int32_t EdgeCount = 0;

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram dokonuje pomiaru czestosci na wybranym wejsciu portu (CTS lub DSR)",
        "Uzycie: GATEHZ par1 par2",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" pomiar czestosci na linii DSR, \"C\" to samo ale na CTS",
        "Przyklad: GATEHZ 1 D",
    });
}

[[noreturn]] void finish() {
    if (Running) stopwatch_stop();
    end_program(0);
}

void wait_for_level(uint8_t level) {
    if (wait_for_msr_level(LineMask, level)) finish();
}

void wait_for_rising_edge() {
    wait_for_level(0);
    wait_for_level(LineMask);
}

void main_routine() {
    if (arg_count() != 2) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::input)) usage();

    write_text("Trwa pomiar czestosci w porcie com");
    write_text(arg_text(1));
    write_text("na linii ");
    write_line(arg_text(2));
    write_line("na podstawie ilosci impulsow zliczonych w ciagu 1s");
    write_line("Nacisnij ESC aby zakonczyc");
    write_text("Mierzona czestosc [Hz]:");

    for (;;) {
        EdgeCount = 0;
        wait_for_rising_edge();
        stopwatch_start();
        // Tested after each edge only, so the gate closes on an edge.
        while (static_cast<uint16_t>(Ticks) < PaceRate) {
            wait_for_rising_edge();
            ++EdgeCount;
        }
        stopwatch_stop();
        write_reading(FREQUENCY, EdgeCount, 6);
        write_backspaces(6);
    }
}

LINEKIT_PROGRAM(GATEHZ, "frequency meter: rising edges on CTS or DSR counted in a 1 s gate", main_routine)

}  // namespace gatehz
