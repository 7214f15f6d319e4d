// Sound files, as the libsndfile module (linelab-sndfile.so) gives them: the
// speaker's WAV written, an analogue input's file read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/modules/module.h"

namespace modules {

inline constexpr ModuleName kSndfileModule{"linelab-sndfile.so", 1};

// Calls that fail leave errno as the library left it.
class SoundWriter {
public:
    virtual ~SoundWriter() = default;  // closes it, if close() was not called
    virtual bool write(const int16_t* samples, std::size_t count) = 0;
    // Writes the sizes into the header.
    virtual bool close() = 0;
};

class SoundReader {
public:
    virtual ~SoundReader() = default;
    int64_t frames = 0;
    int rate = 0;
    int channels = 0;
    bool floating = false;  // samples stored as floating point
    virtual bool seek(int64_t frame) = 0;
    // Up to `count` frames of every channel; the frames read, or <= 0.
    virtual int64_t read(float* frames, int64_t count) = 0;
};

struct SndfileApi {
    // A 16-bit mono WAV on `fd` (not taken over); nullptr, errno set.
    std::unique_ptr<SoundWriter> (*open_wav)(int fd, int rate);
    // A sound file of any format the library reads, on `fd` (not taken
    // over); nullptr and *why.
    std::unique_ptr<SoundReader> (*open_reader)(int fd, std::string* why);
};

inline const SndfileApi* load_sndfile(std::string* error) {
    return static_cast<const SndfileApi*>(load(kSndfileModule, error));
}

}  // namespace modules
