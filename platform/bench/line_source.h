// An analytic signal on a bench input: its level at any moment and its next
// change, so a fast signal costs nothing between the moments anyone looks.
#pragma once

#include <memory>
#include <string>

#include "platform/record/analytic_signal.h"

namespace bench {

using machine::Time;

// level(t) and next_change(t): the first moment strictly after t at which
// the level changes, or kNever.
class LineSource : public record::AnalyticSignal {};

// "low", "high", "square:HZ[:DUTY[:PHASE]]", "steps:T=V,...". nullptr and a
// one-line *error when the text does not parse.
std::unique_ptr<LineSource> parse_line_source(const std::string& text, std::string* error);

}  // namespace bench
