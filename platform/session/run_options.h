// What a run is given on the command line, in either backend, every form
// already parsed by the launcher: the part both take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/ground/world.h"

namespace session {

struct RunOptions {
    std::vector<machine::ScheduledKey> keys;  // the key script
    std::optional<machine::Time> until;
    uint32_t time_of_day = 12 * 3600;
    std::string drive = ".";
    std::string trace, record_vcd, state_json;
    std::string readings;  // every value the program shows, F.csv or F.jsonl
};

}  // namespace session
