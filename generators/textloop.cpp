// TEXTLOOP: the text of the command line sent out of the UART over and over,
// 8N1, with no separator between repetitions and DTR and RTS on meanwhile.
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace textloop {

using namespace linekit;

constexpr int32_t LOWEST_SPEED = 1;
constexpr int32_t HIGHEST_SPEED = 115200;
// 115200 / 1 does not fit the 16-bit latch; cut to the latch's largest, the
// slowest line the UART makes (1.76 bit/s), rather than let it wrap to 49664
// (2.32 bit/s, faster than a speed of 2).
constexpr uint32_t LARGEST_DIVISOR = 0xFFFF;

int32_t Speed = 0;
uint32_t Divisor = 0;
ShortText Text;
GiveBackSlot McrGiveBack = NO_GIVE_BACK;

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram transmituje cyklicznie ciag znakow",
        "Uzycie: TEXTLOOP par1 par2 par3",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - predkosc transmisji 1-115200 [bps]",
        "par3 - ciag znakow",
        "Przyklad: TEXTLOOP 1 1200 ala_ma_kota",
    });
}

void main_routine() {
    if (arg_count() != 3) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (parse_number(ArgBuffer, &Speed) != 0) usage();
    if (Speed < LOWEST_SPEED || Speed > HIGHEST_SPEED) usage();
    Text = arg_text(3);

    // The arguments as typed, not as converted.
    ShortText status("Trwa transmisja do portu com");
    status.append(arg_text(1));
    status.append('[');
    status.append(arg_text(2));
    status.append("bps]");
    write_line(status);
    write_line("Nacisnij ESC aby zakonczyc");

    Divisor = UART_CLOCK / static_cast<uint32_t>(Speed);
    if (Divisor > LARGEST_DIVISOR) Divisor = LARGEST_DIVISOR;
    transmitter_setup(static_cast<uint16_t>(Divisor));

    McrGiveBack = give_back_port_write(PortBase + MCR, 0x00);
    write_mcr(MCR_DTR | MCR_RTS);

    // One keyboard poll per character: ESC is seen once the next character
    // is in THR. An empty text sends nothing but still ends on ESC.
    std::size_t index = 0;
    do {
        if (Text.length() > 0) {
            transmit_byte(static_cast<uint8_t>(Text.c_str()[index]));
            index = (index + 1) % Text.length();
        }
    } while (poll_key() != KEY_ESC);

    // LCR and the divisor stay; the transmitter sends out what it still holds.
    write_mcr(0x00);
    give_back_done(McrGiveBack);
    end_program(0);
}

LINEKIT_PROGRAM(TEXTLOOP, "a text sent out of the UART over and over, 8N1, until ESC", main_routine)

}  // namespace textloop
