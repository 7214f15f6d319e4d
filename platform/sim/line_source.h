// An analytic signal on a bench input: its level at any moment and its next
// change, so a fast signal costs nothing between the moments anyone looks.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/time.h"

namespace sim {

using machine::Time;

class LineSource {
public:
    virtual ~LineSource() = default;
    virtual bool level(Time t) const = 0;
    // The first moment strictly after t at which the level changes, or kNever.
    virtual Time next_change(Time t) const = 0;
};

// "low", "high", "square:HZ[:DUTY[:PHASE]]", "steps:T=V,...". nullptr and a
// one-line *error when the text does not parse.
std::unique_ptr<LineSource> parse_line_source(const std::string& text, std::string* error);

}  // namespace sim
