// The instruments linked into this binary, in the order of their names.
#pragma once

#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace machine {

struct ProgramInfo {
    const char* name;
    const char* summary;
    platform::ProgramEntry entry;
};

const std::vector<ProgramInfo>& programs();
// Any letter case; nullptr when there is none of that name.
const ProgramInfo* find_program(std::string_view name);

}  // namespace machine
