// THERMO: the temperature of a 10 mV per degree sensor on the TLC549's input,
// one polled conversion after another, shown in place until a key waits.
#include <cstdint>

#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"
#include "tlc549/adc_link.h"

namespace thermo {

using namespace linekit;
using namespace tlc549;

const char* const BANNER = "\n\r\n\rTHERMO - Pomiar temp. przy pomocy THERMO podlaczonego do przetwornika TLC549";
const char* const USAGE_LINE = "THERMO par1";
const char* const LABEL = "Temperatura [\"C]=";
constexpr Quantity QUANTITY{"temperature", "°C"};
constexpr int DECIMALS = 0;

// Degrees: the reading times 100 in whole numbers first (at most 25500).
double shown_value(uint8_t reading) {
    int32_t hundredfold = reading * 100;
    return static_cast<double>(hundredfold) * ADC_FULL_SCALE_VOLTS / 256.0;
}

#include "tlc549/polled_meter.inc"

LINEKIT_PROGRAM(THERMO, "thermometer: a 10 mV per degree sensor on the TLC549, polled", main_routine)

}  // namespace thermo
