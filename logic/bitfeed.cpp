// BITFEED: a bit-stream file played onto DTR or RTS, one bit per timer tick,
// in the order it was recorded; all modem-control outputs off at the end.
#include <cmath>

#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "logic/bitstream.h"
#include "platform/platform.h"

namespace bitfeed {

using namespace linekit;
using namespace bitstream;

uint16_t LoadedBytes = 0;
// Read by the main loop while play_handler advances it.
Shared<uint16_t> PlayedBytes{0};
uint8_t BitPosition = 0;  // the next bit of CurrentByte, 0 for bit 7
uint8_t CurrentByte = 0;
constexpr Quantity LOADED{"loaded", "bytes"};
constexpr Quantity PLAYED{"played", "%"};

GiveBackSlot OutputsGiveBack = NO_GIVE_BACK;

[[noreturn]] void usage() {
    show_usage({
        "\n\rProgram odtwarza bity z pliku(max 64KB) do linii DTR lub RTS z zadana czestoscia probkowania.",
        "Uzycie: BITFEED par1 par2 par3 [par4]",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - \"D\" play na linii DTR, \"R\" to samo ale na RTS",
        "par3 - nazwa pliku",
        "par4 - czestosc probkowania w Hz domyslnie 10000",
        "Przyklad: BITFEED 1 D test",
    });
}

// The whole MCR is written: every other output is held off while playing.
void play_handler() {
    uint16_t played = PlayedBytes;
    if (played < LoadedBytes) {
        write_mcr((CurrentByte & sample_bit(BitPosition)) != 0 ? LineMask : 0x00);
        if (++BitPosition == 8) {
            BitPosition = 0;
            ++played;
            PlayedBytes = played;
            if (played < LoadedBytes) CurrentByte = SampleBuffer[played];
        }
    }
    end_of_interrupt();
}

// An empty stream is played at once.
int32_t percent_played() {
    if (LoadedBytes == 0) return 100;
    return static_cast<int32_t>(std::lround(PlayedBytes / static_cast<double>(LoadedBytes) * 100.0));
}

void main_routine() {
    if (arg_count() < 3 || arg_count() > 4) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    ArgBuffer = arg_text(2);
    if (!select_line(ArgBuffer, LineKind::output)) usage();
    if (arg_count() == 4) {
        ArgBuffer = arg_text(4);
        int32_t rate;
        if (parse_number(ArgBuffer, &rate) != 0) usage();
        // Modulo 65536, unchecked; a rate the timer cannot take runs at its
        // slowest, 18.2 a second (pace_divisor).
        PaceRate = static_cast<uint16_t>(rate);
    }

    write_text("Trwa odtwarzanie na port com");
    write_text(arg_text(1));
    write_text("na linii ");
    write_line(arg_text(2));
    write_line("Nacisnij ESC aby zakonczyc odtwarzanie");
    write_text("Ladowanie...\r");

    if (!open_stream(arg_text(3))) {
        write_line("Klopoty z odczytem pliku!");
        end_program(1);
    }
    LoadedBytes = load_stream();

    write_text("Odtwarzanie:");
    if (arg_count() == 4) write_text(arg_text(4));
    write_reading(LOADED, LoadedBytes, 0);
    write_line("bajt(ow)");

    CurrentByte = SampleBuffer[0];
    PlayedBytes = 0;
    BitPosition = 0;
    // Before the timer, so that a forced end takes the handler off first.
    OutputsGiveBack = give_back_port_write(PortBase + MCR, 0x00);
    pace_start(play_handler);
    uint8_t key;
    do {
        write_reading(PLAYED, percent_played(), 3);
        write_text("%\r");
        key = poll_key();
    } while (key != KEY_ESC && PlayedBytes < LoadedBytes);
    pace_stop();

    write_line("Zakonczone.");
    write_mcr(0x00);
    give_back_done(OutputsGiveBack);
    end_program(0);
}

LINEKIT_PROGRAM(BITFEED, "line player: a bit-stream file onto DTR or RTS", main_routine)

}  // namespace bitfeed
