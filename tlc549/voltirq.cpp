// VOLTIRQ: a voltmeter whose TLC549 is clocked by the UART transmitter. "U"
// sent back to back makes TxD a square wave at half the bit rate; the clock
// also reaches DCD, and the modem-status handler steps the read-out once at
// every rising edge of DCD: nine steps a reading.
#include <cstdint>

#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"
#include "tlc549/adc_link.h"

namespace voltirq {

using namespace linekit;
using namespace tlc549;

constexpr uint32_t RATE_BASE = 6400;  // the rates are its divisors
constexpr uint16_t DEFAULT_CLOCK = 110;
constexpr uint8_t CLOCK_CHARACTER = 0x55;
constexpr uint8_t MCR_DESELECT = 0x0B;  // DTR, RTS, OUT2
constexpr uint8_t MCR_SELECT = 0x0A;    // RTS, OUT2
constexpr uint8_t MSR_DELTA_DCD = 0x08;

uint8_t StepCounter = 8;  // 8: the next step deselects; 7..0: it reads that bit
uint8_t Value = 0;
uint16_t ClockParameter = DEFAULT_CLOCK;  // 9 x the rate
uint16_t Rate = 0;
uint16_t Divisor = 0;
char Spinner = '/';

// Finished readings, from the handler to the main loop, which shows them in
// order. The transmitter's clock stops while the main loop writes, so the
// handler can never be more than a reading or two ahead.
constexpr uint8_t READING_QUEUE_SIZE = 16;
uint8_t ReadingQueue[READING_QUEUE_SIZE];
Shared<uint8_t> ReadingsDone{0};  // written by the handler only
uint8_t ReadingsShown = 0;        // the main loop's own
constexpr Quantity VOLTAGE{"voltage", "V"};

[[noreturn]] void usage() {
    write_line("");
    write_line("VOLTIRQ par1 [par2]");
    write_line("Odczyt napiecia z przetwornika TLC549, impulsy zegarowe sa generowane");
    write_line("przez nadajnik UART - wysylanie znaku \"U\"");
    write_line("par1 - numer portu");
    write_line("par2 - czestotliwosc probkowania");
    write_line("Dopuszczalne wartosci czestotliwosci probkowania:");
    for (uint32_t i = 1; i <= RATE_BASE; ++i) {
        if (RATE_BASE % i != 0) continue;
        write_number(static_cast<int32_t>(i), 0);
        write_text(",");
    }
    // Back over the last comma, which the full stop replaces.
    write_line("\b.");
    end_program(0);
}

// A step only where DCD changed and is set: the deselect drops CTS while DCD
// is still high, and that interrupt is no clock edge.
void adc_isr() {
    if ((read_msr() & (MSR_DCD | MSR_DELTA_DCD)) == (MSR_DCD | MSR_DELTA_DCD)) {
        if (StepCounter == 8) {
            write_mcr(MCR_DESELECT);
        } else {
            write_mcr(MCR_SELECT);
            if (read_msr() & MSR_CTS) Value = static_cast<uint8_t>(Value + (1u << StepCounter));
        }
        if (StepCounter > 0) {
            --StepCounter;
        } else {
            uint8_t done = ReadingsDone;
            if (static_cast<uint8_t>(done - ReadingsShown) < READING_QUEUE_SIZE) {
                ReadingQueue[done % READING_QUEUE_SIZE] = Value;
                ReadingsDone = static_cast<uint8_t>(done + 1);
            }
            StepCounter = 8;
            Value = 0;
        }
    }
    end_of_interrupt();
}

// The voltage, the spinner and five backspaces in one write.
void show_reading(uint8_t value) {
    const char tail[] = {Spinner, '\b', '\b', '\b', '\b', '\b', '\0'};
    write_reading(VOLTAGE, format_real(static_cast<double>(value) * ADC_FULL_SCALE_VOLTS / 256.0, 4, 2), tail);
    Spinner = Spinner == '/' ? '|' : Spinner == '|' ? '\\' : '/';
}

void main_routine() {
    ArgBuffer = arg_text(1);
    if (!select_port(ArgBuffer)) usage();
    if (arg_count() == 2) {
        ArgBuffer = arg_text(2);
        int32_t value;
        if (parse_number(ArgBuffer, &value) != 0) usage();
        Rate = static_cast<uint16_t>(value);  // the low 16 bits
        if (Rate == 0 || Rate > RATE_BASE || RATE_BASE % Rate != 0) usage();
        ClockParameter = static_cast<uint16_t>(9 * Rate);
    }
    Divisor = static_cast<uint16_t>(UART_CLOCK / ClockParameter / 2);
    transmitter_setup(Divisor);

    platform::enable_interrupts();
    modem_status_interrupt_on(adc_isr);
    platform::enable_interrupts();
    write_line("\n\rPomiar napiecia");
    write_line("Nacisnij dowolny klawisz aby zakonczyc");
    write_text("Mierzone napiecie [V]=");

    auto news = [] { return ReadingsShown != ReadingsDone; };  // one load of ReadingsDone
    auto show_next = [] {
        show_reading(ReadingQueue[ReadingsShown % READING_QUEUE_SIZE]);
        ++ReadingsShown;
    };
    for (;;) {
        if (wait_for_thre_or(news, 1)) {
            write_thr(CLOCK_CHARACTER);
            if (key_waiting()) break;
            while (news()) show_next();
        } else {
            do show_next();
            while (news());
        }
    }

    modem_status_interrupt_off();
    end_program(0);
}

LINEKIT_PROGRAM(VOLTIRQ, "voltmeter: the TLC549 clocked by the UART transmitter, read in the port interrupt",
                main_routine)

}  // namespace voltirq
