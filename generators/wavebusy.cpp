// WAVEBUSY: a square wave of 50 % duty on DTR or RTS timed by the processor
// alone. One second of counting passes under the tick stopwatch calibrates
// the loop; each half period is then that many passes over twice the
// frequency, with no interrupt of the program's own.
#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace wavebusy {

using namespace linekit;
using namespace linekit::tick_stopwatch;

int32_t Frequency = 0;  // Hz
int32_t PassCount = 0;  // measuring passes in one second of the stopwatch
int32_t HalfCount = 0;  // delay passes per half period
// Counted in every delay pass, as PassCount is in every measuring pass, so
// the two passes cost alike; never read.
volatile uint32_t ScratchCounter = 0;
GiveBackSlot OutputsGiveBack = NO_GIVE_BACK;
constexpr Quantity MAXIMUM{"maximum frequency", "Hz"};

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram generuje na wybranym wyjsciu portu sygnal o zadanej czestotliwosci",
        "i wypelnieniu 50% wykorzystujac procesor.",
        "Uzycie: WAVEBUSY par1 par2 par3",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" genrowanie impulsow na linii DTR, \"R\" to samo ale na RTS",
        "par3 - czestotliwosc w Hz",
        "Przyklad: WAVEBUSY 1 R 1200",
    });
}

// ESC, in either loop.
[[noreturn]] void escape() {
    if (Running) stopwatch_stop();
    write_mcr(0x00);
    give_back_done(OutputsGiveBack);
    end_program(0);
}

void main_routine() {
    if (arg_count() != 3) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::output)) usage();
    ArgBuffer = arg_text(3);
    // No wave has a frequency of 0 Hz or below.
    if (parse_number(ArgBuffer, &Frequency) != 0 || Frequency < 1) usage();

    write_text("Pomiar szybkosci komputera...(1s)\r");

    // Before the timer, so that a forced end takes the stopwatch off first.
    OutputsGiveBack = give_back_port_write(PortBase + MCR, 0x00);
    stopwatch_start();
    while (Ticks < PaceRate) {
        if (poll_key() == KEY_ESC) escape();
        ++PassCount;
        platform::cpu_pass();
    }
    stopwatch_stop();

    // 2 * f in 32 bits as the machine has it: above 2^30 Hz it wraps, and a
    // negative or zero count is as much too fast as a zero one.
    int32_t twice = static_cast<int32_t>(static_cast<uint32_t>(Frequency) * 2u);
    HalfCount = PassCount / twice;
    if (HalfCount < 1) {
        give_back_done(OutputsGiveBack);
        write_line("Za wysoka czestosc (za wolny komputer)!");
        end_program(1);
    }

    write_text("Maks. czestosc, jaka mozna wygenerowac na tym komputerze to ");
    write_reading(MAXIMUM, PassCount / 2, 0);
    write_line("Hz");
    write_text("Trwa generowanie czestotliwosci ");
    write_number(Frequency, 0);
    write_text("Hz w porcie com");
    write_text(arg_text(1));
    write_text(" na linii ");
    write_line(arg_text(2));
    write_line("Nacisnij ESC aby zakonczyc");

    for (;;) {
        for (int32_t index = 1;; ++index) {
            if (poll_key() == KEY_ESC) escape();
            ScratchCounter = ScratchCounter + 1;
            platform::cpu_pass();
            if (index == HalfCount) break;
        }
        write_mcr(read_mcr() ^ LineMask);
    }
}

LINEKIT_PROGRAM(WAVEBUSY, "square wave of 50 % duty on DTR or RTS, timed by a calibrated busy loop", main_routine)

}  // namespace wavebusy
