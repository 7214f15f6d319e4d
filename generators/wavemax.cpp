// WAVEMAX: DTR or RTS inverted as fast as the processor goes. Each half
// period is one MCR read-modify-write, an optional count of empty passes and
// one look at the keyboard; nothing is measured and no timer is touched.
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace wavemax {

using namespace linekit;

uint16_t DelayCount = 0;  // empty passes per half period: the low 16 bits of par3

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram generuje na wybranym wyjsciu portu sygnal o czestotliwosci zaleznej",
        "od szybkosci procesora i wypelnieniu 50%.",
        "Uzycie: WAVEMAX par1 par2 [par3]",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" genrowanie impulsow na linii DTR, \"R\" to samo ale na RTS",
        "par3 - opoznienie domyslnie 0",
        "Przyklad: WAVEMAX 1 R",
    });
}

void main_routine() {
    if (arg_count() < 2 || arg_count() > 3) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::output)) usage();
    if (arg_count() == 3) {
        ArgBuffer = arg_text(3);
        int32_t value;
        if (parse_number(ArgBuffer, &value) != 0) usage();
        DelayCount = static_cast<uint16_t>(value);
    }

    write_text("Trwa generowanie max czestosci w porcie com");
    write_text(arg_text(1));
    write_text("na linii ");
    write_line(arg_text(2));
    write_line("Nacisnij dowolny klawisz aby zakonczyc");

    // The key is only looked at, never read: it stays for whoever reads the
    // keyboard next.
    const uint16_t mcr_port = PortBase + MCR;
    GiveBackSlot outputs = give_back_port_write(mcr_port, 0x00);
    do {
        platform::port_out(mcr_port, platform::port_in(mcr_port) ^ LineMask);
        cpu_passes(DelayCount);
    } while (!platform::bios_key_waiting());

    write_mcr(0x00);
    give_back_done(outputs);
    end_program(0);
}

LINEKIT_PROGRAM(WAVEMAX, "square wave of 50 % duty on DTR or RTS, as fast as the processor toggles", main_routine)

}  // namespace wavemax
