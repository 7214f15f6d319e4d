/*
 * Turns level and value changes into runs of equal samples, gathered in blocks and handed to the
 * srzip writer. open() comes first, then start() once, then fill_to() and the setters as time
 * moves on, and finish() last. After start(), the first error is kept in errno_, stops further
 * output and is told only by finish(), which then discards the file.
 */
#include "platform/record/sigrok_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/modules/sigrok_api.h"

namespace record {

namespace {

constexpr size_t kBlock = 1 << 18;  // samples per chunk

// `count` copies of `sample` from `at`: one written, then doubled.
void repeat_sample(uint8_t* at, size_t count, const std::vector<uint8_t>& sample) {
    const size_t unit = sample.size(), total = count * unit;
    if (total == 0) return;
    if (unit == 1) {
        std::memset(at, sample[0], count);
        return;
    }
    std::memcpy(at, sample.data(), unit);
    // The last copy is cut to fit: 5 samples of 2 bytes grow as 2, 4, 8, 10 bytes.
    for (size_t done = unit; done < total; done *= 2) std::memcpy(at + done, at, std::min(done, total - done));
}

}  // namespace

SigrokSession::SigrokSession() = default;

// Members go in reverse order, so writer_ is destroyed before out_ closes the descriptor and drops
// the temporary.
SigrokSession::~SigrokSession() = default;

bool SigrokSession::open(const std::string& path, std::string* error) {
    // Without the module no session is written, and no file is made.
    std::string why;
    sigrok_ = modules::load_sigrok(&why);
    if (!sigrok_) {
        *error = cannot_write(path, ENOTSUP) + " (" + why + ")";
        return false;
    }
    return out_.open(path, error);
}

void SigrokSession::start(const std::vector<std::string>& names, const std::vector<bool>& analogue, uint64_t samplerate) {
    int logic = 0, analog = 0;
    for (bool a : analogue) {
        logic_index_.push_back(a ? -1 : logic);
        analog_index_.push_back(a ? analog : -1);
        (a ? analog : logic)++;
    }
    // A power of two: sigrok's reader takes the file in 64 KiB pieces, whole samples each.
    size_t unit = 1;
    while (unit * 8 < static_cast<size_t>(logic)) unit *= 2;
    // 9 logic channels give 2 bytes a sample, 17 give 4. With none the vector stays empty, which
    // send_block() takes as no logic to send.
    levels_.assign(logic ? unit : 0, 0);
    values_.assign(static_cast<size_t>(analog), 0.0f);
    logic_block_.resize(kBlock * levels_.size());
    analog_block_.assign(static_cast<size_t>(analog), std::vector<float>(kBlock));

    // Logic channels first, by the bit they have in a sample; then the analogue ones.
    std::vector<std::string> logic_names, analog_names;
    for (size_t id = 0; id < names.size(); ++id) (analogue[id] ? analog_names : logic_names).push_back(names[id]);
    int e = 0;
    writer_ = sigrok_->open_srzip(out_.descriptor(), logic_names, analog_names, static_cast<unsigned>(unit),
                                  samplerate, &e);
    if (!writer_) fail(e);
}

void SigrokSession::fail(int error_number) {
    if (errno_ == 0) errno_ = error_number;
}

void SigrokSession::set_level(int id, bool level) {
    int bit = logic_index_[id];
    if (bit < 0) return;
    // Bit 10 is mask 0x04 in byte 1.
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (level) levels_[bit / 8] |= mask;
    else levels_[bit / 8] &= static_cast<uint8_t>(~mask);
}

void SigrokSession::set_value(int id, double volts) {
    if (analog_index_[id] >= 0) values_[analog_index_[id]] = static_cast<float>(volts);
}

// Must run before the levels change, or the new ones would also fill the time since filled_; a
// `sample` at or below filled_ adds nothing.
void SigrokSession::fill_to(uint64_t sample) {
    if (errno_ != 0) return;
    const size_t unit = levels_.size();
    while (filled_ < sample) {
        // Cut at the block's end: with 262000 samples in the block and 500 to go, 144 are added,
        // the block is sent, and the next pass adds 356.
        size_t n = static_cast<size_t>(std::min<uint64_t>(sample - filled_, kBlock - in_block_));
        repeat_sample(logic_block_.data() + in_block_ * unit, n, levels_);
        for (size_t a = 0; a < values_.size(); ++a)
            std::fill_n(analog_block_[a].begin() + static_cast<std::ptrdiff_t>(in_block_), n, values_[a]);
        in_block_ += n;
        filled_ += n;
        if (in_block_ == kBlock) send_block();
    }
}

void SigrokSession::send_block() {
    if (in_block_ == 0 || errno_ != 0) return;
    if (!levels_.empty() && !writer_->logic(logic_block_.data(), in_block_ * levels_.size()))
        fail(writer_->error_number());
    for (size_t a = 0; a < analog_block_.size() && errno_ == 0; ++a)
        if (!writer_->analog(a, analog_block_[a].data(), static_cast<uint32_t>(in_block_)))
            fail(writer_->error_number());
    in_block_ = 0;
}

bool SigrokSession::finish(uint64_t end, std::string* error) {
    fill_to(end);
    send_block();
    if (errno_ == 0 && !writer_->end()) fail(writer_->error_number());
    // Released while the descriptor it was given is still open; discard() and commit() both close
    // it.
    writer_.reset();
    if (errno_ != 0) {
        out_.discard();
        *error = cannot_write(out_.path(), errno_);
        return false;
    }
    return out_.commit(error);
}

}  // namespace record
