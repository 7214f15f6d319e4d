/*
 * Accepts an empty fault list with a new plan and refuses any other, naming its first entry.
 */
#include "platform/sim/faults.h"

namespace sim {

std::unique_ptr<machine::FaultPlan> parse_faults(const std::vector<std::string>& faults, std::string* error) {
    if (!faults.empty()) {
        *error = "linelab: unknown fault '" + faults.front() + "'";
        return nullptr;
    }
    return std::make_unique<machine::FaultPlan>();
}

}  // namespace sim
