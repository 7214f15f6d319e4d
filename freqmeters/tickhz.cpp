// TICKHZ: the frequency on CTS or DSR from the time of PeriodCount periods,
// timed by the TickStopwatch at 10000 ticks a second.
#include <cmath>
#include <cstdint>

#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace tickhz {

using namespace linekit;
using namespace linekit::tick_stopwatch;

// One tick at the stopwatch's nominal rate.
const double SHORTEST_TIME_SECONDS = 1.0 / PaceRate;

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram dokonuje pomiaru czestosci na wybranym wejsciu portu (CTS lub DSR)",
        "Uzycie: TICKHZ par1 par2 [par3]",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" pomiar czestosci na linii DSR, \"C\" to samo ale na CTS",
        "par3 - dla ilu okresow ma byc usredniany pomiar domyslnie 10",
        "(im wiecej tym szerszy zakres, ale mniejsza dokladnosc)",
        "Przyklad: TICKHZ 1 D",
    });
}

#include "freqmeters/period_meter.inc"

LINEKIT_PROGRAM(TICKHZ, "frequency meter: the time of N periods on CTS or DSR in timer ticks", main_routine)

}  // namespace tickhz
