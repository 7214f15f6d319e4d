// The checks of a run's output paths and drive folder before it starts.
#pragma once

#include <string>
#include <vector>

#include "platform/record/output_file.h"

namespace record {

// The run's output files, each named with its option: two of them on one
// file would leave a mix, so that is refused. The names are kept for the
// writer's messages (see output_file.h).
struct NamedOutput {
    const char* option;
    std::string path;
};
bool check_distinct_outputs(const std::vector<NamedOutput>& outputs, std::string* error);

// A refusal that says which option it is about: "linelab: cannot write ..."
// becomes "linelab: --trace: cannot write ..." (unless it says so already).
// Returns the launcher's 2.
int refused_for(const char* option, std::string* error);

// The folder that stands for the drive must be one.
bool check_drive(const std::string& folder, std::string* error);

}  // namespace record
