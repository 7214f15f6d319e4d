#include "platform/record/sent_bytes.h"

namespace record {

namespace {
// Half a bit at divisor 1 (115 200 bit/s) is 1e12 / 230 400 ps = 39 062 500 / 9 ps.
constexpr Time kHalfBitNumerator = 39'062'500;
constexpr Time kHalfBitDenominator = 9;
constexpr uint8_t kLcrDlab = 0x80;
constexpr uint8_t kLcrParity = 0x08;
}  // namespace

bool SentBytes::open(const std::string& path, std::string* error) { return out_.open(path, error); }

void SentBytes::register_written(int offset, uint8_t value) {
    bool dlab = (lcr_ & kLcrDlab) != 0;
    if (offset == 3) lcr_ = value;
    else if (offset == 0 && dlab) dll_ = value;
    else if (offset == 1 && dlab) dlm_ = value;
}

Time SentBytes::sample_time(int bit) const {
    return frame_start_ + static_cast<Time>(2 * bit + 1) * divisor_ * kHalfBitNumerator / kHalfBitDenominator;
}

void SentBytes::txd(Time t, bool mark) {
    if (!out_.is_open()) return;
    if (t < last_) t = last_;
    sample_until(t);
    last_ = t;
    if (mark == mark_) return;
    mark_ = mark;
    if (mark) {
        waiting_for_mark_ = false;
        return;
    }
    if (in_frame_ || waiting_for_mark_) return;
    // A start bit: the frame is read at the settings now in force.
    in_frame_ = true;
    frame_start_ = t;
    uint32_t divisor = static_cast<uint32_t>(dlm_) << 8 | dll_;
    divisor_ = divisor == 0 ? 65536 : divisor;
    data_bits_ = 5 + (lcr_ & 3);
    parity_ = (lcr_ & kLcrParity) != 0;
    next_bit_ = 1;
    byte_ = 0;
}

// Reads the bits of the frame that lie before t at the level held until t.
void SentBytes::sample_until(Time t) {
    int stop_bit = data_bits_ + (parity_ ? 1 : 0) + 1;
    while (in_frame_ && sample_time(next_bit_) < t) {
        if (next_bit_ <= data_bits_) {
            if (mark_) byte_ |= static_cast<uint8_t>(1u << (next_bit_ - 1));
        } else if (next_bit_ == stop_bit) {
            in_frame_ = false;
            out_.put(static_cast<char>(mark_ ? byte_ : 0));
            waiting_for_mark_ = !mark_;
            return;
        }
        ++next_bit_;
    }
}

bool SentBytes::finish(Time end, std::string* error) {
    if (out_.is_open()) sample_until(end + 1);
    return out_.commit(error);
}

}  // namespace record
