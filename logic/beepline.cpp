// BEEPLINE: CTS or DSR copied onto the speaker data bit, as fast as the loop
// runs, so a pulse train on the line is heard as a tone.
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace beepline {

using namespace linekit;

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram odtwarza stan linii CTS lub DSR na glosniczek",
        "Uzycie: BEEPLINE par1 par2",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" rejestrowanie linii DSR, \"C\" to samo ale na CTS",
        "Przyklad: BEEPLINE 1 D",
    });
}

void main_routine() {
    if (arg_count() != 2) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::input)) usage();

    write_line("Nacisnij ESC aby zakonczyc");

    // The speaker bit is the inverse of the line; the other bits of port 0x61,
    // the timer gate among them, keep what was read.
    do {
        if ((read_msr() & LineMask) == LineMask)
            platform::port_out(SPEAKER_PORT, platform::port_in(SPEAKER_PORT) & ~SPEAKER_DATA);
        else
            platform::port_out(SPEAKER_PORT, platform::port_in(SPEAKER_PORT) | SPEAKER_DATA);
    } while (poll_key() != KEY_ESC);

    end_program(0);
}

LINEKIT_PROGRAM(BEEPLINE, "line-to-speaker monitor: CTS or DSR on the PC speaker", main_routine)

}  // namespace beepline
