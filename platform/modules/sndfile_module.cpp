// linelab-sndfile.so: sound files through libsndfile.
#include <sndfile.h>

#include "platform/modules/sndfile_api.h"

namespace modules {

namespace {

// Owns the libsndfile handle from construction until close() or the destructor ends it.
class Writer : public SoundWriter {
public:
    explicit Writer(SNDFILE* sound) : sound_(sound) {}
    ~Writer() override {
        if (sound_) sf_close(sound_);
    }
    bool write(const int16_t* samples, std::size_t count) override {
        sf_count_t n = static_cast<sf_count_t>(count);
        // A short count, as on a full disk, is a failure, though some of the samples may already
        // be written.
        return sf_write_short(sound_, samples, n) == n;
    }
    bool close() override {
        int status = sf_close(sound_);
        // The handle is gone after sf_close whatever the status, so the destructor must find
        // nullptr here and not close it twice.
        sound_ = nullptr;
        return status == 0;
    }

private:
    SNDFILE* sound_;
};

std::unique_ptr<SoundWriter> open_wav(int fd, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // SF_FALSE keeps sf_close from closing fd, which stays the caller's to close.
    SNDFILE* sound = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!sound) return nullptr;
    return std::make_unique<Writer>(sound);
}

class Reader : public SoundReader {
public:
    Reader(SNDFILE* sound, const SF_INFO& info) : sound_(sound) {
        frames = info.frames;
        rate = info.samplerate;
        channels = info.channels;
        int subformat = info.format & SF_FORMAT_SUBMASK;
        floating = subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE;
    }
    ~Reader() override { sf_close(sound_); }
    bool seek(int64_t frame) override { return sf_seek(sound_, frame, SEEK_SET) == frame; }
    // Counts frames, not samples: out needs room for count * channels floats, so 100 stereo frames
    // fill 200.
    int64_t read(float* out, int64_t count) override { return sf_readf_float(sound_, out, count); }

private:
    SNDFILE* sound_;
};

std::unique_ptr<SoundReader> open_reader(int fd, std::string* why) {
    // Zeroed because libsndfile wants format 0 when it opens a file for reading; the open then
    // fills info in.
    SF_INFO info{};
    SNDFILE* sound = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    // With no handle to ask, sf_strerror(nullptr) tells why the open failed.
    if (!sound) {
        *why = sf_strerror(nullptr);
        return nullptr;
    }
    return std::make_unique<Reader>(sound, info);
}

const SndfileApi kApi{open_wav, open_reader};

}  // namespace

}  // namespace modules

LINELAB_MODULE_ENTRY(modules::kSndfileModule, modules::kApi);
