// A 1-bit signal known in closed form, which a recorder expands edge by edge
// (a bench's line source).
#pragma once

#include "platform/machine/ground/time.h"

namespace record {

using machine::Time;

class AnalyticSignal {
public:
    virtual ~AnalyticSignal() = default;
    virtual bool level(Time t) const = 0;
    // The first moment strictly after t at which the level changes, or kNever.
    virtual Time next_change(Time t) const = 0;
};

}  // namespace record
