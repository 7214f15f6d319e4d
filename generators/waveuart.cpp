// WAVEUART: a square wave of exactly 50 % duty on TxD, timed by the UART
// itself. At a line speed of twice the frequency the 8N1 frame of 0x55 is an
// unbroken 0101... run, and back-to-back frames keep it unbroken.
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace waveuart {

using namespace linekit;

// Divisor 1 gives 115200 bit/s, so every allowed frequency divides this.
constexpr uint32_t HIGHEST_FREQUENCY = UART_CLOCK / 2;  // 57600
constexpr uint8_t FILL_CHARACTER = 0x55;

uint16_t Frequency = 0;  // Hz: the low 16 bits of par2
uint16_t Divisor = 0;

// The allowed frequencies are worked out here rather than listed, so that the
// screen cannot disagree with the test in main_routine.
[[noreturn]] void usage() {
    write_line("\n\rWAVEUART par1 par2");
    write_line("generowanie sygnalu prostokatnego o wypelnieniu 50% na linii TxD");
    write_line("par1- numer portu");
    write_line("par2- czestotliwosc");
    write_line("Dopuszczalne czestotliwosci:");
    for (uint32_t f = 1; f <= HIGHEST_FREQUENCY; ++f) {
        if (HIGHEST_FREQUENCY % f != 0) continue;
        write_number(static_cast<int32_t>(f), 0);
        write_text(",");
    }
    // Back onto the last comma, which the blank overwrites.
    write_text("\b");
    write_line(" [Hz]");
    end_program(0);
}

void main_routine() {
    if (arg_count() != 2) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    int32_t value;
    if (parse_number(ArgBuffer, &value) != 0) usage();
    // A 16-bit variable: 65537 is 1.
    Frequency = static_cast<uint16_t>(value);
    if (Frequency == 0 || HIGHEST_FREQUENCY % Frequency != 0) usage();

    Divisor = static_cast<uint16_t>(UART_CLOCK / Frequency / 2);
    transmitter_setup(Divisor);

    write_text("\n\rTrwa generacja czestotliwosci ");
    write_number(Frequency, 0);
    write_line("Hz");
    write_line("Nacisnij dowolny klawisz aby zakonczyc");

    // The key is only looked at, so it is still there for whoever reads the
    // keyboard next. The transmitter runs out its last two frames alone.
    do {
        transmit_byte(FILL_CHARACTER);
    } while (!key_waiting());

    end_program(0);
}

LINEKIT_PROGRAM(WAVEUART, "square wave of 50 % duty on TxD, timed by the UART transmitter", main_routine)

}  // namespace waveuart
