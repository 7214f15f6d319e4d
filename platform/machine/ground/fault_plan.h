// Failures injected into the DOS services, for the fault options of both
// backends and the tests; here, below everything, so that those who make a
// plan need nothing of the machine's inside.
#pragma once

#include <cstddef>

namespace machine {

// Each returns 0 or the I/O error number.
class FaultPlan {
public:
    virtual ~FaultPlan() = default;
    virtual int console_write(std::size_t /*count*/) { return 0; }
    virtual int file_create() { return 0; }
    virtual int file_open() { return 0; }
    virtual int file_read() { return 0; }
    // Bytes the disk still takes of `count` (the rest is lost: a full disk).
    virtual int file_write(std::size_t count, std::size_t* accepted) { *accepted = count; return 0; }
    virtual int file_close() { return 0; }
};

}  // namespace machine
