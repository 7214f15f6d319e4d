// The machine's state as JSON, for --state and the tests: the registers a
// way out must leave right, the changed vectors, the BIOS's count and keys.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/machine/machine.h"

namespace machine {

nlohmann::ordered_json state_of(const Machine& pc);

}  // namespace machine
