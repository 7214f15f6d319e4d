// The TLC549 on the port's adapter: CS on DTR (set = deselected), I/O CLOCK
// on TxD through the break bit, DATA OUT on CTS, RTS held set while the
// converter is driven. A result leaves the chip MSB first.
#pragma once

#include <cstdint>

#include "linekit/port.h"
#include "platform/platform.h"

namespace tlc549 {

// Two MCR states only, so RTS never drops while a program runs.
constexpr uint8_t ADC_SELECT = 0x02;    // RTS set, DTR clear: CS low
constexpr uint8_t ADC_DESELECT = 0x03;  // RTS and DTR set: CS high
// LCR as a whole byte, never read back.
constexpr uint8_t ADC_CLOCK_HIGH = 0x40;  // break on
constexpr uint8_t ADC_CLOCK_LOW = 0x00;   // break off

constexpr double ADC_FULL_SCALE_VOLTS = 2.48;
constexpr uint16_t ADC_WAIT_MS = 10;

inline uint16_t AdcMcr = 0;
inline uint16_t AdcMsr = 0;
inline uint16_t AdcLcr = 0;

// After select_port: the three registers, and the converter selected.
inline void adc_prepare() {
    AdcMcr = linekit::PortBase + linekit::MCR;
    AdcMsr = linekit::PortBase + linekit::MSR;
    AdcLcr = linekit::PortBase + linekit::LCR;
    platform::port_out(AdcMcr, ADC_SELECT);
}

// One reading clocked by hand: every bit sampled with the clock high, 10 ms
// after it was set; 17 waits of 10 ms in all. Leaves MCR 0x02 and LCR 0x00.
inline uint8_t adc_read_polled() {
    platform::port_out(AdcMcr, ADC_DESELECT);
    platform::port_out(AdcLcr, ADC_CLOCK_HIGH);
    platform::delay_ms(ADC_WAIT_MS);
    platform::port_out(AdcMcr, ADC_SELECT);
    uint8_t value = 0;
    for (int n = 7; n >= 0; --n) {
        platform::port_out(AdcLcr, ADC_CLOCK_HIGH);  // already high in the first pass: no edge
        platform::delay_ms(ADC_WAIT_MS);
        if (platform::port_in(AdcMsr) & linekit::MSR_CTS) value = static_cast<uint8_t>(value + (1u << n));
        platform::port_out(AdcLcr, ADC_CLOCK_LOW);  // the falling edge shifts the next bit out
        platform::delay_ms(ADC_WAIT_MS);
    }
    return value;
}

}  // namespace tlc549
