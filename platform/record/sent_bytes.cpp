/*
 * Keeps the frame reader's format in step with the UART's register writes and feeds it the line's
 * levels while the output is open.
 */
#include "platform/record/sent_bytes.h"

namespace record {

namespace {
constexpr uint8_t kLcrDlab = 0x80;
}  // namespace

bool SentBytes::open(const std::string& path, std::string* error) { return out_.open(path, error); }

void SentBytes::register_written(int offset, uint8_t value) {
    // Taken before the write lands: offsets 0 and 1 reach the divisor only while this bit is set.
    bool dlab = (lcr_ & kLcrDlab) != 0;
    if (offset == 3) lcr_ = value;
    else if (offset == 0 && dlab) dll_ = value;
    else if (offset == 1 && dlab) dlm_ = value;
    frames_.set_format(UartFormat::from_registers(static_cast<uint32_t>(dlm_) << 8 | dll_, lcr_));
}

void SentBytes::txd(Time t, bool mark) {
    if (out_.is_open()) frames_.txd(t, mark);
}

bool SentBytes::finish(Time end, std::string* error) {
    if (out_.is_open()) frames_.finish(end);
    return out_.commit(error);
}

}  // namespace record
