#include "platform/bench/analog_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#ifndef LINELAB_NO_SNDFILE
#include <sndfile.h>
#endif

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
// period; silence (mid-scale) after the end.
class SoundSource : public AnalogSource {
public:
    SoundSource(std::vector<float> samples, int rate, double full_scale)
        : samples_(std::move(samples)), rate_(rate), full_scale_(full_scale) {}
    double volts(Time t) const override {
        Wide index = static_cast<Wide>(t) * rate_ / kPicosPerSecond;
        double s = index < static_cast<Wide>(samples_.size()) ? samples_[static_cast<std::size_t>(index)] : 0.0;
        return (std::clamp(s, -1.0, 1.0) + 1.0) / 2.0 * full_scale_;
    }

private:
    std::vector<float> samples_;
    int rate_;
    double full_scale_;
};

std::unique_ptr<AnalogSource> parse_audio(std::string_view args, const std::string& text, std::string* error) {
    double full_scale = 2.48;
    std::string path(args);
    std::size_t colon = args.rfind(':');
    if (colon != std::string_view::npos && parse_real(args.substr(colon + 1), &full_scale)) path = args.substr(0, colon);
    if (path.empty()) return refuse("audio takes FILE[:VOLTS]", text, error);
    if (full_scale <= 0) return refuse("audio full scale must be a positive voltage", text, error);
#ifdef LINELAB_NO_SNDFILE
    return refuse("this build reads no sound files", text, error);
#else
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return refuse(std::string("cannot read ") + path + ": " + sf_strerror(nullptr), text, error);
    std::vector<float> first_channel;
    std::vector<float> frames(static_cast<std::size_t>(4096) * static_cast<std::size_t>(info.channels));
    sf_count_t got;
    while ((got = sf_readf_float(file, frames.data(), 4096)) > 0)
        for (sf_count_t i = 0; i < got; ++i) first_channel.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
    bool failed = sf_error(file) != SF_ERR_NO_ERROR;
    sf_close(file);
    if (failed || info.samplerate <= 0) return refuse("cannot read " + path, text, error);
    return std::make_unique<SoundSource>(std::move(first_channel), info.samplerate, full_scale);
#endif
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
