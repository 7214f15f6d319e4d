// Failures injected into the simulated PC's DOS services (--fault).
//
//   SERVICE=ERROR      the first call of SERVICE fails with I/O error ERROR
//   SERVICE:N=ERROR    the N-th call of it fails (counted from 1); the others work
//   disk-full=BYTES    the disk takes BYTES bytes in all, then a write comes short
//
// SERVICE is console (a console write), create, open (for reading), read,
// write or close; ERROR is 1 to 255. A fault may be given several times for
// different calls of one service.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/machine/ground/fault_plan.h"

namespace options {

// A plan with no faults for an empty list; nullptr and a one-line *error
// when a fault does not parse.
std::unique_ptr<machine::FaultPlan> parse_faults(const std::vector<std::string>& faults, std::string* error);

}  // namespace options
