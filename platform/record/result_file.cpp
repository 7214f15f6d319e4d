/*
 * Compares outputs by file identity rather than by spelling, so a path and a symlink to it
 * normally count as one file. Accepted paths are registered with their options, which
 * cannot_write() then quotes; refusals come back through *error.
 */
#include "platform/record/result_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace record {

bool check_distinct_outputs(const std::vector<NamedOutput>& outputs, std::string* error) {
    std::vector<std::pair<const NamedOutput*, std::string>> seen;
    forget_output_names();
    for (const NamedOutput& out : outputs) {
        if (out.path.empty()) continue;
        std::string same = file_identity(out.path);
        for (const auto& [earlier, earlier_same] : seen)
            if (earlier_same == same) {
                *error = std::string("linelab: ") + earlier->option + " and " + out.option + " name the same file '" +
                         out.path + "'";
                return false;
            }
        seen.push_back({&out, same});
        // Only the pointer to the option text is kept, so it must outlive the registered names.
        name_output(out.option, out.path);
    }
    return true;
}

int refused_for(const char* option, std::string* error) {
    const std::string head = "linelab: ";
    std::string rest = error->rfind(head, 0) == 0 ? error->substr(head.size()) : *error;
    // A prefix already there is removed before it is added again: for --trace, "linelab: --trace:
    // x" comes out unchanged.
    if (rest.rfind(std::string(option) + ": ", 0) == 0) rest.erase(0, std::strlen(option) + 2);
    *error = head + option + ": " + rest;
    return 2;
}

bool check_drive(const std::string& folder, std::string* error) {
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    *error = "linelab: --drive '" + folder + "' is not a folder";
    return false;
}

}  // namespace record
