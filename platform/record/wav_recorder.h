// The PC speaker's data bit as a 44 100 Hz, mono, 16-bit WAV (written by
// libsndfile, through its module). Each sample is the level averaged over its own 1/44100 s, so
// tones well below the sample rate stay clean squares and faster toggling
// comes out as a middle value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/ground/time.h"
#include "platform/record/output_file.h"

namespace modules {
class SoundWriter;
}

namespace record {

using machine::Time;

class WavRecorder {
public:
    static constexpr uint32_t kSampleRate = 44100;
    static constexpr int16_t kHigh = 20000;
    static constexpr int16_t kLow = -20000;

    WavRecorder();
    bool open(const std::string& path, std::string* error);
    void level(Time t, bool high);  // t never decreases; low before the first call
    bool finish(Time end, std::string* error);  // a last, partial sample is dropped
    ~WavRecorder();

private:
    void advance(Time t);
    void emit_sample();

    void write_pending();

    OutputFile out_;
    std::unique_ptr<modules::SoundWriter> sound_;
    std::vector<int16_t> pending_;  // samples not yet handed to the library
    bool high_ = false;
    Time position_ = 0;      // the level is integrated up to here
    uint64_t sample_ = 0;    // the sample whose window holds position_
    Time window_start_ = 0;
    Time window_end_ = 0;
    Time high_time_ = 0;     // within the current window so far
    uint64_t data_bytes_ = 0;
};

}  // namespace record
