#include "platform/bench/analog_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/machine/ground/regular_file.h"
#include "platform/machine/ground/world.h"
#include "platform/modules/sndfile_api.h"
#include "platform/options/duration.h"

namespace bench {

using options::Decimal;
using options::parse_decimal;
using options::parse_duration;
using options::split;


namespace {

using Wide = __int128;
using machine::kPicosPerSecond;

std::unique_ptr<AnalogSource> refuse(const std::string& what, const std::string& text, std::string* error) {
    *error = "--adc: " + what + ": '" + text + "'";
    return nullptr;
}

// A plain signed decimal, optionally with an exponent ("1.24", "-0.5", "2e-3").
bool parse_real(std::string_view text, double* value) {
    if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string_view::npos) return false;
    std::string copy(text);
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

// A frequency as p / q Hz, exact, so that the phase of a long run does not drift.
struct Frequency {
    uint64_t p = 0, q = 1;
    // Where t lies in its period, in [0, 1).
    double phase(Time t) const {
        Wide period = static_cast<Wide>(kPicosPerSecond) * q;
        Wide place = static_cast<Wide>(t) * p % period;
        return static_cast<double>(place) / static_cast<double>(period);
    }
};

bool parse_frequency(std::string_view text, Frequency* f) {
    Decimal hz;
    if (!parse_decimal(text, &hz) || hz.digits == 0 || hz.scale > 9 || hz.digits > 1'000'000'000'000ULL) return false;
    f->p = hz.digits;
    f->q = 1;
    for (unsigned i = 0; i < hz.scale; ++i) f->q *= 10;
    return true;
}

class SteadySource : public AnalogSource {
public:
    explicit SteadySource(double v) : volts_(v) {}
    double volts(Time) const override { return volts_; }

private:
    double volts_;
};

class SineSource : public AnalogSource {
public:
    SineSource(Frequency f, double offset, double amplitude) : f_(f), offset_(offset), amplitude_(amplitude) {}
    double volts(Time t) const override { return offset_ + amplitude_ * std::sin(2 * M_PI * f_.phase(t)); }

private:
    Frequency f_;
    double offset_, amplitude_;
};

// HIGH for the first half of each period, from time 0.
class SquareWaveSource : public AnalogSource {
public:
    SquareWaveSource(Frequency f, double low, double high) : f_(f), low_(low), high_(high) {}
    double volts(Time t) const override { return f_.phase(t) < 0.5 ? high_ : low_; }

private:
    Frequency f_;
    double low_, high_;
};

// 0 V before the first step.
class VoltStepsSource : public AnalogSource {
public:
    explicit VoltStepsSource(std::vector<std::pair<Time, double>> steps) : steps_(std::move(steps)) {}
    double volts(Time t) const override {
        auto after = std::upper_bound(steps_.begin(), steps_.end(), t,
                                      [](Time at, const std::pair<Time, double>& s) { return at < s.first; });
        return after == steps_.begin() ? 0.0 : std::prev(after)->second;
    }

private:
    std::vector<std::pair<Time, double>> steps_;
};

// The first channel of a sound file from time 0, each sample held for its
// period; silence (mid-scale) after the end. Read as the converter asks, a
// block at a time, so that a file of any length takes the same memory and
// starts at once; the converter asks forward in time, so a block is mostly
// the next one. A sample that is no finite number ends the run when the
// converter reaches it.
class SoundSource : public AnalogSource {
public:
    using Frame = int64_t;
    SoundSource(std::FILE* file, std::unique_ptr<modules::SoundReader> sound, double full_scale, std::string text,
                std::string path)
        : text_(std::move(text)), path_(std::move(path)), file_(file), sound_(std::move(sound)),
          frames_(sound_->frames), rate_(sound_->rate),
          channels_(sound_->channels), block_frames_(std::max<Frame>(16, kBlockSamples / channels_)),
          full_scale_(full_scale), frames_read_(static_cast<std::size_t>(block_frames_ * channels_)),
          block_(static_cast<std::size_t>(block_frames_)) {}
    ~SoundSource() override {
        sound_.reset();
        std::fclose(file_);
    }
    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;

    double volts(Time t) const override {
        Wide index = static_cast<Wide>(t) * rate_ / kPicosPerSecond;
        double s = index < static_cast<Wide>(frames_) ? sample(static_cast<Frame>(index)) : 0.0;
        if (!std::isfinite(s))
            throw machine::RunStopped{2, "linelab: --adc: " + not_finite(static_cast<Frame>(index)) + ": '" + text_ + "'"};
        return (std::clamp(s, -1.0, 1.0) + 1.0) / 2.0 * full_scale_;
    }

    // What can be told before the run without reading the file through: the
    // first block decodes, and its samples are numbers. *why says what is not.
    bool first_block_plays(std::string* why) const {
        if (!load(0)) {
            *why = "cannot decode " + path_;
            return false;
        }
        for (Frame i = 0; i < loaded_; ++i)
            if (!std::isfinite(block_[static_cast<std::size_t>(i)])) {
                *why = not_finite(i);
                return false;
            }
        return true;
    }

private:
    static constexpr Frame kBlockSamples = 65536;

    std::string not_finite(Frame frame) const {
        return path_ + ": the sample of frame " + std::to_string(frame) + " is not a finite number";
    }

    float sample(Frame index) const {
        if (index < block_start_ || index >= block_start_ + loaded_) load(index - index % block_frames_);
        if (index >= block_start_ + loaded_) return 0.0f;  // a part that does not decode: mid-scale
        return block_[static_cast<std::size_t>(index - block_start_)];
    }

    bool load(Frame start) const {
        block_start_ = start;
        loaded_ = 0;
        if (start != position_ && !sound_->seek(start)) return false;
        Frame got = sound_->read(frames_read_.data(), block_frames_);
        position_ = start + std::max<Frame>(got, 0);
        if (got <= 0) return false;
        for (Frame i = 0; i < got; ++i)
            block_[static_cast<std::size_t>(i)] = frames_read_[static_cast<std::size_t>(i * channels_)];
        loaded_ = got;
        return true;
    }

    std::string text_;  // the option's text and the file's name, for the messages
    std::string path_;
    std::FILE* file_;
    std::unique_ptr<modules::SoundReader> sound_;
    Frame frames_;
    int rate_;
    int channels_;
    Frame block_frames_;
    double full_scale_;
    mutable std::vector<float> frames_read_;  // one block, every channel
    mutable std::vector<float> block_;        // its first channel
    mutable Frame block_start_ = 0, loaded_ = 0;
    mutable Frame position_ = 0;  // where the next read begins
};

// FILE[:VOLTS]: after the last ':' comes VOLTS, so a FILE with ':' in its
// name is given with VOLTS after it.
std::unique_ptr<AnalogSource> parse_audio(std::string_view args, const std::string& text, std::string* error) {
    double full_scale = 2.48;
    std::string path(args);
    std::size_t colon = args.rfind(':');
    if (colon != std::string_view::npos) {
        path = args.substr(0, colon);
        if (!parse_real(args.substr(colon + 1), &full_scale) || full_scale <= 0)
            return refuse("audio takes FILE[:VOLTS], VOLTS a positive voltage (a FILE with ':' in its name needs "
                          "VOLTS after it)",
                          text, error);
    }
    if (path.empty()) return refuse("audio takes FILE[:VOLTS]", text, error);
    std::string missing;
    const modules::SndfileApi* sndfile = modules::load_sndfile(&missing);
    if (!sndfile) return refuse("sound files cannot be read here (" + missing + ")", text, error);
    int why = 0;
    std::FILE* file = machine::open_regular_file(path, false, &why);
    if (!file)
        return refuse(why == ENODEV ? path + " is not a regular file" : "cannot open " + path + ": " + std::strerror(why),
                      text, error);
    std::string reason;
    std::unique_ptr<modules::SoundReader> sound = sndfile->open_reader(fileno(file), &reason);
    if (!sound) {
        std::fclose(file);
        return refuse("cannot read " + path + ": " + reason, text, error);
    }
    if (sound->frames <= 0 || sound->rate <= 0 || sound->channels <= 0) {
        sound.reset();
        std::fclose(file);
        return refuse(path + " holds no sound (0 frames)", text, error);
    }
    auto source = std::make_unique<SoundSource>(file, std::move(sound), full_scale, text, path);
    if (std::string unplayable; !source->first_block_plays(&unplayable)) return refuse(unplayable, text, error);
    return source;
}

}  // namespace

std::unique_ptr<AnalogSource> parse_analog_source(const std::string& text, std::string* error) {
    std::string_view all = text;
    std::size_t colon = all.find(':');
    std::string_view kind = all.substr(0, colon);
    std::string_view args = colon == std::string_view::npos ? std::string_view() : all.substr(colon + 1);
    std::vector<std::string_view> fields = split(args, ':');

    if (kind == "volts" || kind == "celsius") {
        double value;
        if (colon == std::string_view::npos || fields.size() != 1 || !parse_real(fields[0], &value))
            return refuse(std::string(kind) + " takes one number", text, error);
        return std::make_unique<SteadySource>(kind == "volts" ? value : value * 0.010);
    }
    if (kind == "sine" || kind == "square") {
        Frequency f;
        double a, b;
        if (fields.size() != 3 || !parse_frequency(fields[0], &f) || !parse_real(fields[1], &a) ||
            !parse_real(fields[2], &b))
            return refuse(kind == "sine" ? "sine takes HZ:OFFSET:AMPLITUDE" : "square takes HZ:LOW:HIGH", text, error);
        if (kind == "sine") return std::make_unique<SineSource>(f, a, b);
        return std::make_unique<SquareWaveSource>(f, a, b);
    }
    if (kind == "steps") {
        std::vector<std::pair<Time, double>> steps;
        for (std::string_view item : split(args, ',')) {
            std::size_t equals = item.find('=');
            Time at;
            double v;
            if (equals == std::string_view::npos || !parse_duration(item.substr(0, equals), &at) ||
                !parse_real(item.substr(equals + 1), &v))
                return refuse("steps are TIME=VOLTS items, e.g. steps:0=0.5,2s=1.2", text, error);
            if (!steps.empty() && at <= steps.back().first) return refuse("step times must increase", text, error);
            steps.push_back({at, v});
        }
        return std::make_unique<VoltStepsSource>(std::move(steps));
    }
    if (kind == "audio" && colon != std::string_view::npos) return parse_audio(args, text, error);
    return refuse("unknown source (volts:V, celsius:T, sine:HZ:OFFSET:AMPLITUDE, square:HZ:LOW:HIGH, "
                  "steps:T=V,..., audio:FILE[:VOLTS])",
                  text, error);
}

}  // namespace bench
