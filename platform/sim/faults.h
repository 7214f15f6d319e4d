// Failures injected into the simulated PC's DOS services (--fault).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace sim {

// A plan with no faults for an empty list; nullptr and a one-line *error
// when a fault does not parse.
std::unique_ptr<machine::FaultPlan> parse_faults(const std::vector<std::string>& faults, std::string* error);

}  // namespace sim
