#include "platform/record/wav_recorder.h"

#include <cerrno>

#include "platform/modules/sndfile_api.h"

namespace record {

namespace {

// The RIFF size fields are 32 bits; samples past that are not written.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFULL - 36;
constexpr std::size_t kChunk = 4096;

}  // namespace

WavRecorder::WavRecorder() = default;
WavRecorder::~WavRecorder() = default;

bool WavRecorder::open(const std::string& path, std::string* error) {
    // Without the module no WAV is written, and no file is made.
    std::string why;
    const modules::SndfileApi* sndfile = modules::load_sndfile(&why);
    if (!sndfile) {
        *error = cannot_write(path, ENOTSUP) + " (" + why + ")";
        return false;
    }
    if (!out_.open(path, error)) return false;
    errno = 0;
    sound_ = sndfile->open_wav(out_.descriptor(), kSampleRate);
    if (!sound_) {
        // The header is written at once; a FIFO is refused, as the header's
        // sizes are filled in at the end.
        out_.note_error(errno ? errno : ESPIPE);
        out_.commit(error);
        return false;
    }
    high_ = false;
    position_ = window_start_ = 0;
    sample_ = 0;
    window_end_ = machine::time_of_tick(1, kSampleRate);
    high_time_ = 0;
    data_bytes_ = 0;
    return true;
}

bool WavRecorder::finish(Time end, std::string* error) {
    if (!out_.is_open()) return out_.commit(error);
    advance(end);
    write_pending();
    // Closing writes the sizes into the header.
    errno = 0;
    if (!sound_->close()) out_.note_error(errno);
    sound_.reset();
    return out_.commit(error);
}

void WavRecorder::write_pending() {
    if (pending_.empty()) return;
    errno = 0;
    if (!sound_->write(pending_.data(), pending_.size())) out_.note_error(errno);
    pending_.clear();
}

void WavRecorder::level(Time t, bool high) {
    if (!out_.is_open()) return;
    advance(t);
    high_ = high;
}

void WavRecorder::advance(Time t) {
    if (t <= position_) return;
    while (t >= window_end_) {
        if (high_) high_time_ += window_end_ - position_;
        emit_sample();
        position_ = window_start_ = window_end_;
        window_end_ = machine::time_of_tick(++sample_ + 1, kSampleRate);
        high_time_ = 0;
    }
    if (high_) high_time_ += t - position_;
    position_ = t;
}

void WavRecorder::emit_sample() {
    if (data_bytes_ + 2 > kMaxDataBytes) return;
    // kLow + (kHigh - kLow) * fraction high, rounded to nearest.
    uint64_t window = window_end_ - window_start_;
    uint64_t span = kHigh - kLow;
    int value = kLow + static_cast<int>((2 * span * high_time_ + window) / (2 * window));
    pending_.push_back(static_cast<int16_t>(value));
    if (pending_.size() == kChunk) write_pending();
    data_bytes_ += 2;
}

}  // namespace record
