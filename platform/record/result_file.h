// The checks of a run's output paths and drive folder before it starts.
#pragma once

#include <string>
#include <vector>

namespace record {

// The run's output files, each named with its option: two of them on one
// path would share one .part file and leave a mix, so that is refused.
struct NamedOutput {
    const char* option;
    std::string path;
};
bool check_distinct_outputs(const std::vector<NamedOutput>& outputs, std::string* error);

// A refusal that says which option it is about: "linelab: cannot write ..."
// becomes "linelab: --trace: cannot write ...". Returns the launcher's 2.
int refused_for(const char* option, std::string* error);

// The folder that stands for the drive must be one.
bool check_drive(const std::string& folder, std::string* error);

// True when `path` can be created (checked before a run; nothing is left behind).
bool check_writable(const std::string& path, std::string* error);

}  // namespace record
