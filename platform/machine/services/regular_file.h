// Opening a file that must be a regular one: a FIFO, a device or a folder
// under the name is refused, and the open never waits for a FIFO's other end.
#pragma once

#include <cstdio>
#include <string>

namespace machine {

// nullptr and an errno value in *error when it cannot be had; ENODEV when the
// name is no regular file. Writing creates or truncates it (never a special file).
std::FILE* open_regular_file(const std::string& path, bool writing, int* error);

}  // namespace machine
