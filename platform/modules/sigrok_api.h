// A sigrok session file, as the libsigrok module (linelab-sigrok.so) writes
// it: the srzip layout (version, metadata, then the samples in chunk files
// logic-1-N and analog-1-C-N), streamed into an open descriptor so that
// each chunk is written once and the run's time stays linear in its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules/module.h"

namespace modules {

inline constexpr ModuleName kSigrokModule{"linelab-sigrok.so", 2};

class SrzipWriter {
public:
    virtual ~SrzipWriter() = default;
    // One chunk: `bytes` of samples of the unit given at the start, a bit per
    // logic channel.
    virtual bool logic(const uint8_t* samples, std::size_t bytes) = 0;
    // The same chunk's `count` volts of analogue channel `channel` (0 is the
    // first analogue one); after its logic chunk.
    virtual bool analog(std::size_t channel, const float* volts, uint32_t count) = 0;
    // Writes the zip's directory; the file is whole once this is true.
    virtual bool end() = 0;
    // Why the last call failed: the errno of the write (ENOSPC, EFBIG...), or EIO.
    virtual int error_number() const = 0;
};

struct SigrokApi {
    // A session written to `fd` (not closed by the writer): the logic
    // channels by their bit, in samples of `unit` bytes, then the analogue
    // ones. nullptr and *error_number when even the header cannot be written.
    std::unique_ptr<SrzipWriter> (*open_srzip)(int fd, const std::vector<std::string>& logic,
                                               const std::vector<std::string>& analog, unsigned unit,
                                               uint64_t samplerate, int* error_number);
};

inline const SigrokApi* load_sigrok(std::string* error) {
    return static_cast<const SigrokApi*>(load(kSigrokModule, error));
}

}  // namespace modules
