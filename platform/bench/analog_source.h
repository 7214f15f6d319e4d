// What the converter's analogue input sees: a voltage at any moment of
// machine time. Read only when the converter samples it, so a source costs
// nothing between conversions.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/ground/time.h"

namespace bench {

using machine::Time;

class AnalogSource {
public:
    virtual ~AnalogSource() = default;
    virtual double volts(Time t) const = 0;
};

// "volts:V", "celsius:T" (a sensor of 10 mV per degree), "sine:HZ:OFFSET:AMPLITUDE",
// "square:HZ:LOW:HIGH", "steps:T=V,...", "audio:FILE[:VOLTS]" (VOLTS after
// the last ':'; a regular file, read a block at a time as it is asked). nullptr
// and a one-line *error when the text does not parse or the file is no sound:
// not there, not regular, of no frames, its first block not decoded or with a
// sample that is no finite number. Such a sample further on ends the run when
// the converter reaches it (RunStopped, status 2, the same line).
std::unique_ptr<AnalogSource> parse_analog_source(const std::string& text, std::string* error);

}  // namespace bench
