// DUOTRACE: DSR and CTS as two logic traces, drawn in real time. The timer
// handler reads MSR once a tick and draws one column of both traces, moving
// right and wrapping at the border; the foreground only waits for keys.
#include <cmath>
#include <cstdint>

#include "linekit/pace_timer.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"

namespace duotrace {

using namespace linekit;

constexpr uint8_t KEY_SPACE = 0x20;
constexpr uint8_t BLACK = 0;
constexpr uint8_t WHITE = 15;
constexpr int DSR_HIGH_Y = 50, DSR_LOW_Y = 150;
constexpr int CTS_HIGH_Y = 200, CTS_LOW_Y = 300;
// The slowest rate whose timer divisor fits 16 bits (1193180 / 18 does not).
constexpr uint16_t SLOWEST_RATE = 19;
constexpr Quantity SWEEP_TIME{"sweep time", "ms"};

int MaxX = 0, MaxY = 0;
int TraceX = 1;
int DsrY = DSR_LOW_Y, CtsY = CTS_LOW_Y;
int PrevDsrY = DSR_LOW_Y, PrevCtsY = CTS_LOW_Y;
int32_t SweepTime = 0;
uint8_t LastKey = 0;
GiveBackSlot GraphicsGiveBack = NO_GIVE_BACK;
ShortText Line;

[[noreturn]] void usage() {
    show_usage({
        "\n\rCyfrowy Oscyloskop 2-kanalowy (CTS i DSR)",
        "Uzycie: DUOTRACE par1 [par2]",
        "par1 - cyfra oznaczajaca numer portu np. 1",
        "par2 - czestosc probkowania w Hz domyslnie 1000",
        "Przyklad: DUOTRACE 1",
    });
}

// Every drawing call while sampling runs is made here, in the interrupt.
void trace_handler() {
    uint8_t msr = read_msr();
    DsrY = (msr & MSR_DSR) == MSR_DSR ? DSR_HIGH_Y : DSR_LOW_Y;
    CtsY = (msr & MSR_CTS) == MSR_CTS ? CTS_HIGH_Y : CTS_LOW_Y;
    platform::graphics_set_colour(BLACK);
    platform::graphics_line(TraceX, DSR_HIGH_Y, TraceX, DSR_LOW_Y);
    platform::graphics_line(TraceX, CTS_HIGH_Y, TraceX, CTS_LOW_Y);
    platform::graphics_set_colour(WHITE);
    platform::graphics_pixel(TraceX, CtsY, WHITE);
    platform::graphics_pixel(TraceX, DsrY, WHITE);
    if (CtsY != PrevCtsY) platform::graphics_line(TraceX, CtsY, TraceX, PrevCtsY);
    if (DsrY != PrevDsrY) platform::graphics_line(TraceX, DsrY, TraceX, PrevDsrY);
    PrevCtsY = CtsY;
    PrevDsrY = DsrY;
    ++TraceX;
    if (TraceX > MaxX) TraceX = 1;
    end_of_interrupt();
}

void draw_layout() {
    Line = "Cyfrowy Oscyloskop 2-kanalowy port com";
    Line.append(arg_text(1));
    Line.append(" linie CTS i DSR");
    platform::graphics_text(100, 1, Line);
    platform::graphics_text(250, MaxY - 20, "LineLab - dwa kanaly logiczne z portu RS-232");
    platform::graphics_text(1, 30, "Linia DSR");
    platform::graphics_text(1, 180, "Linia CTS");
    Line = "Port com";
    Line.append(arg_text(1));
    Line.append(" Czestosc probkowania=");
    Line.append(format_number(PaceRate, 0));
    Line.append("Hz");
    platform::graphics_text(1, 310, Line);
    Line = "czas H=";
    Line.append(format_number(SweepTime, 0));
    Line.append("ms");
    platform::graphics_text(1, 320, Line);
    tell_reading(SWEEP_TIME, format_number(SweepTime, 0));
    platform::graphics_text(1, 330, "Nacisnij ESC aby zakonczyc, \"SPACJE\" aby zatrzymac");
    platform::graphics_line(1, 175, MaxX, 175);
    for (int i = 1; i <= 10; ++i) {
        int x = MaxX * i / 10;
        platform::graphics_line(x, 173, x, 177);
        platform::graphics_text(x - 2, 165, format_number(i, 0));
    }
}

// Frozen: no ticks, so nothing draws but the foreground. A run cut short
// meanwhile lets the timer through again.
void pause() {
    GiveBackSlot unmask = give_back_pic_unmask_bit(IRQ0_BIT);
    mask_irq0();
    platform::graphics_text(1, 350, "Zatrzymany, \"SPACJA\"- wznowienie");
    while (wait_key() != KEY_SPACE) {
    }
    platform::graphics_set_colour(BLACK);
    for (int y = 350; y <= 370; ++y) platform::graphics_line(1, y, 300, y);
    platform::graphics_set_colour(WHITE);
    unmask_irq0();
    give_back_done(unmask);
}

void main_routine() {
    if (arg_count() < 1 || arg_count() > 2) usage();
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    PaceRate = 1000;
    if (arg_count() == 2) {
        ArgBuffer = arg_text(2);
        int32_t rate;
        if (parse_number(ArgBuffer, &rate) != 0) usage();
        // Modulo 65536. A rate the timer cannot give (0 to 18) is refused, so
        // the screen never states a rate the timer does not run at.
        PaceRate = static_cast<uint16_t>(rate);
        if (PaceRate < SLOWEST_RATE) usage();
    }

    int result = platform::graphics_open();
    if (result != 0) {
        write_text("Blad inicjacji grafiki:");
        write_line(platform::graphics_error_text(result));
        end_program(0);
    }
    GraphicsGiveBack = give_back_graphics_mode();
    MaxX = platform::graphics_max_x();
    MaxY = platform::graphics_max_y();
    SweepTime = static_cast<int32_t>(std::lround(1.0 / PaceRate * MaxX * 1000.0));
    draw_layout();

    TraceX = 1;
    PrevCtsY = CTS_LOW_Y;
    PrevDsrY = DSR_LOW_Y;
    pace_start(trace_handler);
    do {
        LastKey = wait_key();
        if (LastKey == KEY_SPACE) pause();
    } while (LastKey != KEY_ESC);
    pace_stop();
    platform::graphics_close();
    give_back_done(GraphicsGiveBack);
    end_program(0);
}

LINEKIT_PROGRAM(DUOTRACE, "two-channel logic oscilloscope: DSR and CTS drawn in real time", main_routine)

}  // namespace duotrace
