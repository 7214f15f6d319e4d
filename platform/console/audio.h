// The PC speaker through the host's audio device (SDL2), for runs paced to
// the wall clock. Without a device, or without the SDL2 module, the speaker
// is simply silent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/machine/ground/time.h"

namespace modules {
class AudioOut;
}

namespace console {

class SpeakerAudio {
public:
    SpeakerAudio();
    ~SpeakerAudio();
    SpeakerAudio(const SpeakerAudio&) = delete;
    SpeakerAudio& operator=(const SpeakerAudio&) = delete;

    bool active() const { return device_ != nullptr; }
    // The speaker data bit changed at machine time t (close to the wall clock).
    void level(machine::Time t, bool high);
    // Hands what is due up to t to the device, so a steady level plays too.
    void flush(machine::Time t);

private:
    std::unique_ptr<modules::AudioOut> device_;
    bool high_ = false;
    uint64_t next_sample_ = 0;
    std::vector<int16_t> chunk_;
};

}  // namespace console
