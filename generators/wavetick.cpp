// WAVETICK: a square wave of 50 % duty on DTR or RTS, paced by the system
// timer: the PIT interrupts at twice the frequency and every interrupt
// inverts the line, so the processor's speed does not enter into it.
#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace wavetick {

using namespace linekit;

constexpr uint16_t LOWEST_FREQUENCY = 10;      // 2 x 9 Hz needs a divisor above 16 bits
constexpr uint16_t HIGHEST_FREQUENCY = 32767;  // twice it must still fit PaceRate

uint16_t Frequency = 0;  // Hz: the low 16 bits of par3
GiveBackSlot OutputsGiveBack = NO_GIVE_BACK;

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram generuje na wybranym wyjsciu portu sygnal o zadanej czestotliwosci",
        "i wypelnieniu 50% wyzwalany timerem systemowym.",
        "Uzycie: WAVETICK par1 par2 par3",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" genrowanie impulsow na linii DTR, \"R\" to samo ale na RTS",
        "par3 - czestotliwosc z przedzialu 10-20000Hz",
        "Przyklad: WAVETICK 1 R 1200",
    });
}

void toggle_handler() {
    write_mcr(read_mcr() ^ LineMask);
    end_of_interrupt();
}

void main_routine() {
    if (arg_count() != 3) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::output)) usage();
    ArgBuffer = arg_text(3);
    int32_t value;
    if (parse_number(ArgBuffer, &value) != 0) usage();
    Frequency = static_cast<uint16_t>(value);
    // Above 32767 Hz the doubled rate would wrap in 16 bits into some other,
    // lower rate (or 0); refused like the low end.
    if (Frequency < LOWEST_FREQUENCY || Frequency > HIGHEST_FREQUENCY) usage();

    // Registered first, so that a forced end takes the handler off before it
    // clears the outputs.
    OutputsGiveBack = give_back_port_write(PortBase + MCR, 0x00);
    PaceRate = static_cast<uint16_t>(2 * Frequency);
    pace_set_rate();
    pace_start(toggle_handler);

    write_text("Trwa generowanie czestotliwosci ");
    write_number(Frequency, 0);
    write_text("Hz w porcie com");
    write_text(arg_text(1));
    write_text("na linii ");
    write_line(arg_text(2));
    write_line("Nacisnij ESC aby zakonczyc");

    while (poll_key() != KEY_ESC) {
    }

    pace_stop();
    write_mcr(0x00);
    give_back_done(OutputsGiveBack);
    end_program(0);
}

LINEKIT_PROGRAM(WAVETICK, "square wave of 50 % duty on DTR or RTS, paced by the timer interrupt", main_routine)

}  // namespace wavetick
