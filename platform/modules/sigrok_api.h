// A sigrok session file, as the libsigrok module (linelab-sigrok.so) writes
// it: libsigrok's srzip output fed packet by packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules/module.h"

namespace modules {

inline constexpr ModuleName kSigrokModule{"linelab-sigrok.so", 1};

class SrzipWriter {
public:
    virtual ~SrzipWriter() = default;  // the zip is complete once the writer is gone
    // `bytes` of samples of `unit` bytes each, a bit per logic channel.
    virtual bool logic(const uint8_t* samples, std::size_t bytes, unsigned unit) = 0;
    // `count` volts of analogue channel `channel` (0 is the first analogue one).
    virtual bool analog(std::size_t channel, const float* volts, uint32_t count) = 0;
    virtual bool end() = 0;
};

struct SigrokApi {
    // A session written to `path`: the logic channels by their bit, then the
    // analogue ones; header and sample rate sent. nullptr and *error_number
    // (ENOSYS: this libsigrok has no srzip output; EIO).
    std::unique_ptr<SrzipWriter> (*open_srzip)(const std::string& path, const std::vector<std::string>& logic,
                                               const std::vector<std::string>& analog, uint64_t samplerate,
                                               int* error_number);
};

inline const SigrokApi* load_sigrok(std::string* error) {
    return static_cast<const SigrokApi*>(load(kSigrokModule, error));
}

}  // namespace modules
