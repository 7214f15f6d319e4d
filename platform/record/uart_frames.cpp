#include "platform/record/uart_frames.h"

namespace record {

namespace {
// Half a bit at divisor 1 (115 200 bit/s) is 1e12 / 230 400 ps = 39 062 500 / 9 ps.
constexpr Time kHalfBitNumerator = 39'062'500;
constexpr Time kHalfBitDenominator = 9;
constexpr uint8_t kLcrParity = 0x08;
}  // namespace

UartFormat UartFormat::from_registers(uint32_t divisor, uint8_t lcr) {
    UartFormat format;
    format.half_bit_numerator = (divisor == 0 ? 65536 : divisor) * kHalfBitNumerator;
    format.half_bit_denominator = kHalfBitDenominator;
    format.data_bits = 5 + (lcr & 3);
    format.parity = (lcr & kLcrParity) != 0;
    return format;
}

UartFormat UartFormat::eight_n_one(uint32_t baud) {
    UartFormat format;
    format.half_bit_numerator = machine::kPicosPerSecond;
    format.half_bit_denominator = 2 * Time{baud};
    return format;
}

Time UartFrameReader::sample_time(int bit) const {
    return frame_start_ +
           static_cast<Time>(2 * bit + 1) * frame_format_.half_bit_numerator / frame_format_.half_bit_denominator;
}

void UartFrameReader::txd(Time t, bool mark) {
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
    // A start bit: the frame is read at the format now in force.
    in_frame_ = true;
    frame_start_ = t;
    frame_format_ = format_;
    next_bit_ = 1;
    byte_ = 0;
}

// Reads the bits of the frame that lie before t at the level held until t.
void UartFrameReader::sample_until(Time t) {
    int stop_bit = frame_format_.data_bits + (frame_format_.parity ? 1 : 0) + 1;
    while (in_frame_ && sample_time(next_bit_) < t) {
        if (next_bit_ <= frame_format_.data_bits) {
            if (mark_) byte_ |= static_cast<uint8_t>(1u << (next_bit_ - 1));
        } else if (next_bit_ == stop_bit) {
            in_frame_ = false;
            sink_(frame_start_, mark_ ? byte_ : 0);
            waiting_for_mark_ = !mark_;
            return;
        }
        ++next_bit_;
    }
}

}  // namespace record
