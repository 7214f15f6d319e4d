// Interactive runs: the virtual clock paced to the wall clock, keys from the
// terminal in raw mode (restored on every way out).
#pragma once

#include <memory>

#include "platform/machine/machine.h"

namespace sim {

std::unique_ptr<machine::WorldLink> make_realtime_link();

}  // namespace sim
