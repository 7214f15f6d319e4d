// ADCTRACE: a sampling oscilloscope on the TLC549. Bursts of 1300 read-outs
// clocked by hand as fast as the port and a slow-down factor allow, timed by
// the PitStopwatch at every screen set-up, drawn 640 samples a sweep with a
// trigger on a level crossing.
#include <cmath>
#include <cstdint>

#include "linekit/pit_stopwatch.h"
#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"
#include "tlc549/adc_link.h"

namespace adctrace {

using namespace linekit;
using namespace linekit::pit_stopwatch;
using namespace tlc549;

constexpr int BURST_SAMPLES = 1300;
constexpr int POINTS_PER_SAMPLE = 8;
constexpr int RECORD_START = 9;  // the first samples of a burst are not shown
constexpr int RECORD_LENGTH = BURST_SAMPLES - RECORD_START;
constexpr int COLUMNS = 640;
constexpr uint8_t MAX_ZOOM = 32;

constexpr uint8_t BLACK = 0, GREEN = 2, RED = 4, WHITE = 15;
constexpr uint8_t EMPTY_FILL = 0;
constexpr int PLOT_TOP = 144, PLOT_BOTTOM = 400;
constexpr uint8_t KEY_ENTER = 13, KEY_SPACE = 32;

const char* const TRIGGER_NAMES[3] = {"NARAST", "OPAD", "BRAK"};
constexpr Quantity SAMPLING_RATE{"sampling rate", "kHz"};
constexpr Quantity TIME_BASE{"time base", "ms"};

uint16_t SlowDown = 1;
uint8_t Zoom = 2;
uint8_t TriggerMode = 1;
uint8_t TriggerLevel = 5;

uint8_t SnapshotBuffer[BURST_SAMPLES * POINTS_PER_SAMPLE];
uint8_t SampleBuffer[BURST_SAMPLES];
uint8_t* const Record = SampleBuffer + RECORD_START;

double BurstTime = 0;  // t, seconds
int32_t RateKhz = 0;
double TimeBase = 0;  // B, ms per 640 pixels at the current zoom
int WindowStart = 0;
int PrevX = 0, PrevY = 0;
ShortText Line;

// N passes of a one-instruction count-down loop; nothing calibrates it.
void slow_delay() {
    cpu_passes(SlowDown);
}

// Port accesses, stores and delays only; the bits are put together afterwards.
void adc_burst() {
    uint8_t* snapshot = SnapshotBuffer;
    for (int i = 0; i < BURST_SAMPLES; ++i) {
        platform::port_out(AdcLcr, ADC_CLOCK_HIGH);
        platform::port_out(AdcMcr, ADC_DESELECT);
        slow_delay();
        platform::port_out(AdcMcr, ADC_SELECT);
        *snapshot++ = platform::port_in(AdcMsr);
        for (int k = 1; k < POINTS_PER_SAMPLE; ++k) {
            platform::port_out(AdcLcr, ADC_CLOCK_HIGH);
            slow_delay();
            platform::port_out(AdcLcr, ADC_CLOCK_LOW);
            slow_delay();
            *snapshot++ = platform::port_in(AdcMsr);
        }
        platform::port_out(AdcLcr, ADC_CLOCK_HIGH);
        slow_delay();
        platform::port_out(AdcLcr, ADC_CLOCK_LOW);
        slow_delay();
    }
}

// Point 0 weighs 128, point 7 weighs 1.
void adc_unpack() {
    for (int i = 0; i < BURST_SAMPLES; ++i) {
        SampleBuffer[i] = 0;
        for (int k = 0; k < POINTS_PER_SAMPLE; ++k)
            if (SnapshotBuffer[i * POINTS_PER_SAMPLE + k] & MSR_CTS)
                SampleBuffer[i] = static_cast<uint8_t>(SampleBuffer[i] + (0x80 >> k));
    }
}

// Halves upward, as the screen shows its numbers.
int32_t round_half_up(double value) { return static_cast<int32_t>(std::floor(value + 0.5)); }

void time_burst() {
    stopwatch_start();
    adc_burst();
    stopwatch_stop();
    BurstTime = Elapsed;
    double period = BurstTime / BURST_SAMPLES;
    RateKhz = round_half_up(0.001 / period);
    TimeBase = ((BurstTime / BURST_SAMPLES) * COLUMNS) * 1000.0 / Zoom;
}

// Texts take the current colour: white, as the library starts and as every
// trace segment leaves it.
void draw_number_text(int x, int y, const char* head, int32_t value, const char* tail) {
    Line = head;
    Line.append(format_number(value, 0));
    Line.append(tail);
    platform::graphics_text(x, y, Line);
}

// A measured value: told as a reading too.
void draw_reading(int x, int y, const Quantity& quantity, const char* head, int32_t value, const char* tail) {
    draw_number_text(x, y, head, value, tail);
    tell_reading(quantity, format_number(value, 0));
}

void setup_screen() {
    platform::graphics_clear();
    time_burst();
    platform::graphics_text(300, 1, "TLC549 Oscyloskop - LineLab");
    draw_reading(1, 1, SAMPLING_RATE, "Czestotliwosc probkowania=", RateKhz, " kHz");
    draw_reading(1, 20, TIME_BASE, "Podstawa czasu=", round_half_up(TimeBase), " ms");
    draw_number_text(1, 40, "Powiekszenie = ", Zoom, "");
    Line = "Wyzwalanie:";
    Line.append(TRIGGER_NAMES[TriggerMode - 1]);
    platform::graphics_text(1, 50, Line);
    draw_number_text(1, 60, "Poziom wyzwalania:", TriggerLevel, "");
    platform::graphics_text(300, 20, "+ lub - powiekszanie");
    platform::graphics_text(300, 30, "SPACJA-pauza");
    platform::graphics_text(300, 40, "ENTER-wyzwalanie");
    platform::graphics_text(300, 50, "P-poziom wyzwalania");
    platform::graphics_text(300, 60, "ESC-koniec");
}

int find_trigger() {
    for (int p = 0; p < COLUMNS - 1; ++p) {
        if (TriggerMode == 1 && Record[p] <= TriggerLevel && Record[p + 1] > TriggerLevel) return p;
        if (TriggerMode == 2 && Record[p] >= TriggerLevel && Record[p + 1] < TriggerLevel) return p;
    }
    return 0;
}

void capture() {
    platform::graphics_text(1, 272, "Rejestruje...");
    adc_burst();
    adc_unpack();
    WindowStart = find_trigger();
}

void draw_column(int j) {
    int x = Zoom * j;
    int x2 = x + Zoom;
    platform::graphics_bar(x, PLOT_TOP, x2, PLOT_BOTTOM);
    platform::graphics_set_colour(RED);
    platform::graphics_line(x2, PLOT_TOP, x2, PLOT_BOTTOM);
    platform::graphics_set_colour(GREEN);
    for (int k = 0; k <= 8; ++k) platform::graphics_line(x, PLOT_BOTTOM - 32 * k, x2, PLOT_BOTTOM - 32 * k);
    if (x % 40 == 0) {
        platform::graphics_set_colour(GREEN);
        platform::graphics_line(x, PLOT_BOTTOM, x, PLOT_TOP);
        double label = (j * TimeBase / COLUMNS) * Zoom;
        platform::graphics_text(x, 405, format_real(label, 2, Zoom / 8));
    }
    int y = PLOT_BOTTOM - Record[WindowStart + j];
    platform::graphics_set_colour(WHITE);
    if (j == 0) {
        PrevX = 0;
        PrevY = y;
    }
    platform::graphics_line(PrevX, PrevY, x, y);
    PrevX = x;
    PrevY = y;
}

// Leaves at once, the column not drawn, when a key waits.
void sweep() {
    for (int j = 0; j < COLUMNS; ++j) {
        if (key_waiting()) return;
        draw_column(j);
    }
}

// Digits only, four at most, Enter ends. The blanks paint no background, so
// they do not wipe what was typed before; the new entry is drawn over it. An
// entry above 255 keeps the old level.
void enter_level() {
    platform::graphics_text(1, 100, "Wprowadz poziom wyzwalania(0-255)=");
    ShortText entry;
    uint8_t c;
    while ((c = wait_key()) != KEY_ENTER) {
        if (c < '0' || c > '9' || entry.length() >= 4) continue;
        entry.append(static_cast<char>(c));
        platform::graphics_text(300, 100, "          ");
        platform::graphics_text(300, 100, entry);
    }
    int32_t level = 0;
    if (entry.length() > 0) parse_number(entry, &level);
    if (level <= 255) TriggerLevel = static_cast<uint8_t>(level);
}

void main_routine() {
    write_line("\n\rADCTRACE - Oscyloskopik dla TLC549 podlaczonego do RS232C w PC");
    if (arg_count() == 0) {
        write_line("ADCTRACE par1 [par2]\n\rpar1 - numer portu: 1 lub 2\n\rpar2 - wsp. spowolnienia 1-65535 dla "
                   "wolnych kompow 1, dla szybszych wiecej, ale max 65535");
        end_program(0);
    }
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) {
        write_line("Niepoprawny numer portu, moze byc tylko 1 lub 2");
        end_program(0);
    }
    if (arg_count() == 2) {
        ArgBuffer = arg_text(2);
        int32_t value;
        if (parse_number(ArgBuffer, &value) != 0 || value < 1 || value > 65535) {
            write_line("Niepoprawnie podany wspolczynik spowolnienia");
            end_program(0);
        }
        SlowDown = static_cast<uint16_t>(value);
    }
    adc_prepare();
    int result = platform::graphics_open();
    if (result != 0) {
        write_line("Blad inicjacji grafiki!");
        end_program(0);
    }
    // A cut-short run ends as ESC does: the clock low as a burst leaves it,
    // text mode back, outputs off.
    GiveBackSlot mcr_give_back = give_back_port_write(AdcMcr, 0x00);
    GiveBackSlot graphics_give_back = give_back_graphics_mode();
    GiveBackSlot lcr_give_back = give_back_port_write(AdcLcr, ADC_CLOCK_LOW);
    platform::graphics_fill_style(EMPTY_FILL, BLACK);

    setup_screen();
    for (;;) {
        capture();
        sweep();
        if (!key_waiting()) continue;
        uint8_t key = wait_key();
        if (key == '+' && Zoom < MAX_ZOOM) {
            Zoom = static_cast<uint8_t>(Zoom * 2);
            setup_screen();
        } else if (key == '-' && Zoom > 1) {
            Zoom = static_cast<uint8_t>(Zoom / 2);
            setup_screen();
        } else if (key == KEY_ENTER) {
            TriggerMode = static_cast<uint8_t>(TriggerMode % 3 + 1);
            setup_screen();
        } else if (key == KEY_SPACE) {
            platform::graphics_text(1, 272, "Pauza. Nacisnij cos.");
            wait_key();
        } else if (key == 'p') {
            enter_level();
            setup_screen();
        } else if (key == KEY_ESC) {
            break;
        }
    }
    platform::graphics_close();
    platform::port_out(AdcMcr, 0x00);
    give_back_done(lcr_give_back);
    give_back_done(graphics_give_back);
    give_back_done(mcr_give_back);
    end_program(0);
}

LINEKIT_PROGRAM(ADCTRACE, "sampling oscilloscope on the TLC549, drawn on the graphics screen", main_routine)

}  // namespace adctrace
