#include "platform/console/audio.h"

#ifdef LINELAB_NO_SDL

// A build without SDL2 (the static guest build): the speaker is silent.
namespace console {
SpeakerAudio::SpeakerAudio() {}
SpeakerAudio::~SpeakerAudio() {}
void SpeakerAudio::flush(machine::Time) {}
void SpeakerAudio::level(machine::Time, bool high) { high_ = high; }
}  // namespace console

#else

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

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

SpeakerAudio::SpeakerAudio() {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want{}, have{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    std::vector<int16_t> lead(kLeadSamples, kLow);
    SDL_QueueAudio(device_, lead.data(), static_cast<Uint32>(lead.size() * sizeof(int16_t)));
    SDL_PauseAudioDevice(device_, 0);
}

SpeakerAudio::~SpeakerAudio() {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SpeakerAudio::flush(machine::Time t) {
    if (device_ == 0) return;
    uint64_t due = machine::ticks_at(t, kRate);
    if (due <= next_sample_) return;
    chunk_.assign(due - next_sample_, high_ ? kHigh : kLow);
    next_sample_ = due;
    SDL_QueueAudio(device_, chunk_.data(), static_cast<Uint32>(chunk_.size() * sizeof(int16_t)));
}

void SpeakerAudio::level(machine::Time t, bool high) {
    flush(t);
    high_ = high;
}

}  // namespace console

#endif
