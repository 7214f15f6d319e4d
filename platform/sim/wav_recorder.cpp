/*
 * Turns a two-level signal, given as timed changes, into a mono 16-bit PCM WAV file. Each change
 * first runs the clock forward under the old level, adding up high time per sample window; every
 * window passed becomes one sample set by its high fraction. Sizes stay zero in the header until
 * finishing patches them.
 */
#include "platform/sim/wav_recorder.h"

#include <cstring>

namespace sim {

namespace {

constexpr size_t kHeaderSize = 44;
// The RIFF size fields are 32 bits; samples past that are not written.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFULL - (kHeaderSize - 8);

void put_u16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

void put_u32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

bool WavRecorder::open(const std::string& path, std::string* error) {
    if (!out_.open(path, error)) return false;
    char header[kHeaderSize];
    std::memcpy(header, "RIFF\0\0\0\0WAVEfmt ", 16);
    put_u32(header + 16, 16);                  // fmt chunk size
    put_u16(header + 20, 1);                   // PCM
    put_u16(header + 22, 1);                   // mono
    put_u32(header + 24, kSampleRate);
    put_u32(header + 28, kSampleRate * 2);     // bytes per second
    put_u16(header + 32, 2);                   // bytes per frame
    put_u16(header + 34, 16);                  // bits per sample
    std::memcpy(header + 36, "data\0\0\0\0", 8);  // sizes patched in finish()
    out_.write(header, kHeaderSize);
    high_ = false;
    position_ = window_start_ = 0;
    sample_ = 0;
    window_end_ = machine::time_of_tick(1, kSampleRate);
    high_time_ = 0;
    data_bytes_ = 0;
    return true;
}

void WavRecorder::level(Time t, bool high) {
    if (!out_.is_open()) return;
    // Must come before the new level is stored: the time up to t belongs to the old one.
    advance(t);
    high_ = high;
}

bool WavRecorder::finish(Time end, std::string* error) {
    if (!out_.is_open()) return out_.commit(error);
    advance(end);
    char sizes[4];
    // Counts all bytes after the first 8: two samples give 36 + 4 = 40.
    put_u32(sizes, static_cast<uint32_t>(kHeaderSize - 8 + data_bytes_));
    out_.patch(4, sizes, 4);
    put_u32(sizes, static_cast<uint32_t>(data_bytes_));
    out_.patch(40, sizes, 4);
    return out_.commit(error);
}

void WavRecorder::advance(Time t) {
    // A repeated or earlier time adds nothing, so of several changes at one instant the last wins.
    if (t <= position_) return;
    // A time exactly on the boundary closes the window; one still partial at the end yields no
    // sample.
    while (t >= window_end_) {
        if (high_) high_time_ += window_end_ - position_;
        emit_sample();
        position_ = window_start_ = window_end_;
        // Taken from the sample index, not by adding a width, so rounding cannot accumulate.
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
    // Adding window, half the divisor, rounds: span 10, window 4, high 1 gives 24 / 8 = 3 above
    // kLow.
    int value = kLow + static_cast<int>((2 * span * high_time_ + window) / (2 * window));
    char bytes[2];
    put_u16(bytes, static_cast<uint16_t>(static_cast<int16_t>(value)));
    out_.write(bytes, 2);
    data_bytes_ += 2;
}

}  // namespace sim
