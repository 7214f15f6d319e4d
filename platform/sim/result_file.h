// Small files written whole at the end of a run (state JSON, text screen).
#pragma once

#include <string>

namespace sim {

// True when `path` can be created (checked before a run; nothing is left behind).
bool check_writable(const std::string& path, std::string* error);
// Writes PATH.part, then renames it to PATH, so no half-written file carries the name.
bool write_whole_file(const std::string& path, const std::string& contents, std::string* error);

}  // namespace sim
