#include "platform/console/audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/modules/sdl_api.h"

namespace console {

namespace {
constexpr int kRate = 44100;
constexpr int16_t kHigh = 12000, kLow = -12000;
// A little lead so that the device never runs dry between two flushes.
constexpr uint64_t kLeadSamples = kRate / 20;
}  // namespace

// The sound libraries under SDL complain on standard error when a machine
// has no sound card; the launcher says so itself in one line.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDERR_FILENO);
            close(null);
        }
    }
    ~QuietStderr() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }

private:
    int saved_;
};

// Without the SDL2 module the speaker is silent, as without a device.
SpeakerAudio::SpeakerAudio() {
    std::string why;
    const modules::SdlApi* sdl = modules::load_sdl(&why);
    if (!sdl) return;
    {
        QuietStderr quiet;
        device_ = sdl->open_audio(kRate);
    }
    if (!device_) return;
    std::vector<int16_t> lead(kLeadSamples, kLow);
    device_->queue(lead.data(), lead.size());
    device_->play();
}

SpeakerAudio::~SpeakerAudio() = default;

void SpeakerAudio::flush(machine::Time t) {
    if (!device_) return;
    uint64_t due = machine::ticks_at(t, kRate);
    if (due <= next_sample_) return;
    chunk_.assign(due - next_sample_, high_ ? kHigh : kLow);
    next_sample_ = due;
    device_->queue(chunk_.data(), chunk_.size());
}

void SpeakerAudio::level(machine::Time t, bool high) {
    flush(t);
    high_ = high;
}

}  // namespace console
