// Opening a file that must be a regular one: a FIFO, a device or a folder
// under the name is refused, and the open never waits for a FIFO's other end.
#pragma once

#include <cstdio>
#include <string>

namespace machine {

// nullptr and an errno value in *error when it cannot be had; ENODEV when the
// name is no regular file. Writing creates or truncates it (never a special file).
std::FILE* open_regular_file(const std::string& path, bool writing, int* error);

// The same for `relative` (no ".." in it) beneath the open folder `folder`,
// never by the folder's name: links are followed only while they stay inside
// it (EXDEV for one that leads out, ELOOP for a chain too long), a file read
// must be under 4 GiB (EFBIG), since DOS tells sizes in 32 bits, and a file
// with another name (a hard link) is not written (EMLINK), since that name
// may lie outside.
std::FILE* open_regular_beneath(int folder, const std::string& relative, bool writing, int* error);

// The walk used where the kernel has no openat2: one component at a time,
// each link resolved by hand. Here for the tests.
int open_beneath_by_walk(int folder, const std::string& relative, int flags);

}  // namespace machine
