// PERIODHZ: the frequency on CTS or DSR from the time of PeriodCount periods,
// timed by the PitStopwatch to a PIT clock.
#include <cmath>
#include <cstdint>

#include "linekit/pit_stopwatch.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace periodhz {

using namespace linekit;
using namespace linekit::pit_stopwatch;

constexpr double SHORTEST_TIME_SECONDS = PIT_CLOCK_SECONDS;

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram dokonuje pomiaru czestosci na wybranym wejsciu portu (CTS lub DSR)",
        "Uzycie: PERIODHZ par1 par2 [par3]",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" pomiar czestosci na linii DSR, \"C\" to samo ale na CTS",
        "par3 - dla ilu okresow ma byc usredniany pomiar domyslnie 10",
        "(im wiecej tym szerszy zakres, ale mniejsza dokladnosc)",
        "Przyklad: PERIODHZ 1 D",
    });
}

#include "freqmeters/period_meter.inc"

LINEKIT_PROGRAM(PERIODHZ, "frequency meter: the time of N periods on CTS or DSR by the PIT", main_routine)

}  // namespace periodhz
