// VOLTPOLL: the TLC549's input voltage, one polled conversion after another,
// shown in place until a key waits.
#include <cstdint>

#include "linekit/port.h"
#include "linekit/shell.h"
#include "platform/platform.h"
#include "tlc549/adc_link.h"

namespace voltpoll {

using namespace linekit;
using namespace tlc549;

const char* const BANNER = "\n\r\n\rVOLTPOLL - Pomiar napiecia.";
const char* const USAGE_LINE = "VOLTPOLL par1";
const char* const LABEL = "Napiecie [V]=";
constexpr Quantity QUANTITY{"voltage", "V"};
constexpr int DECIMALS = 2;

double shown_value(uint8_t reading) { return static_cast<double>(reading) * ADC_FULL_SCALE_VOLTS / 256.0; }

#include "tlc549/polled_meter.inc"

LINEKIT_PROGRAM(VOLTPOLL, "voltmeter: the TLC549 clocked by hand through the break bit", main_routine)

}  // namespace voltpoll
