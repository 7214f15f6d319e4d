// BITGRAB: CTS or DSR sampled once per timer tick from the first "1" on,
// packed eight samples to a byte, and written to a bit-stream file when ESC
// or a full buffer ends the recording.
#include <cmath>

#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "logic/bitstream.h"
#include "platform/platform.h"

namespace bitgrab {

using namespace linekit;
using namespace bitstream;

// Read by the main loop while sample_handler fills it.
Shared<uint16_t> StoredBytes{0};
uint8_t BitPosition = 0;  // samples already in PendingByte
uint8_t PendingByte = 0;
constexpr Quantity RECORDED{"recorded", "%"};
constexpr Quantity SAVED{"saved", "bytes"};

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram rejestruje do pliku(max 64KB) stan linii CTS lub DSR z zadana czestoscia "
        "probkowania\n\ri czasem",
        "Uzycie: BITGRAB par1 par2 [par3]",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" rejestrowanie linii DSR, \"C\" to samo ale na CTS",
        "par3 - czestosc probkowania w Hz domyslnie 10000",
        "rejestracje wyzwala pojawienie sie \"jedynki\"",
        "Przyklad: BITGRAB 1 D",
    });
}

void sample_handler() {
    uint8_t line = read_msr() & LineMask;
    uint16_t stored = StoredBytes;
    // A full buffer drops the samples that still come before the main loop
    // sees it.
    if (stored < SAMPLE_BUFFER_SIZE) {
        if (line != 0) PendingByte = static_cast<uint8_t>(PendingByte | sample_bit(BitPosition));
        if (++BitPosition == 8) {
            SampleBuffer[stored] = PendingByte;
            BitPosition = 0;
            PendingByte = 0;
            StoredBytes = static_cast<uint16_t>(stored + 1);
        }
    }
    end_of_interrupt();
}

void main_routine() {
    if (arg_count() < 2 || arg_count() > 3) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::input)) usage();
    if (arg_count() == 3) {
        ArgBuffer = arg_text(3);
        int32_t rate;
        if (parse_number(ArgBuffer, &rate) != 0) usage();
        // Modulo 65536, unchecked; a rate the timer cannot take runs at its
        // slowest, 18.2 a second (pace_divisor).
        PaceRate = static_cast<uint16_t>(rate);
    }

    write_text("Trwa rejestracja w porcie com");
    write_text(arg_text(1));
    write_text("na linii ");
    write_line(arg_text(2));
    write_line("Nacisnij ESC aby zakonczyc rejestrowanie");
    write_text("Czekam na \"1\"...\r");

    for (;;) {
        if (poll_key() == KEY_ESC) end_program(0);
        if ((read_msr() & LineMask) == LineMask) break;
    }

    write_line("Wykonywanie:  ");
    StoredBytes = 0;
    BitPosition = 0;
    PendingByte = 0;
    pace_start(sample_handler);
    uint8_t key;
    do {
        write_reading(RECORDED,
                      static_cast<int32_t>(std::lround(StoredBytes / static_cast<double>(SAMPLE_BUFFER_SIZE) * 100.0)), 3);
        write_text("%\r");
        key = poll_key();
    } while (key != KEY_ESC && StoredBytes < SAMPLE_BUFFER_SIZE);
    pace_stop();

    write_line("Zakonczone        ");
    write_text("Nazwa pliku (enter=rezygnacja)");
    read_line(ArgBuffer);
    if (ArgBuffer.length() == 0) end_program(0);
    if (!create_stream(ArgBuffer)) {
        write_line("Klopoty z zapisem!");
        end_program(1);
    }
    uint16_t stored = StoredBytes;
    write_stream(stored);
    write_text("Zapis do pliku ");
    write_reading(SAVED, stored, 0);
    write_line("bajt(ow)");
    close_stream();
    end_program(0);
}

LINEKIT_PROGRAM(BITGRAB, "line recorder: CTS or DSR sampled into a bit-stream file", main_routine)

}  // namespace bitgrab
