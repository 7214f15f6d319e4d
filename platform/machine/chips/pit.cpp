// The 8254's channel 0 in closed form: count, output and edges from the clock number.
#include "platform/machine/chips/pit.h"

#include <algorithm>

namespace machine {

namespace {

// A 16-bit count register cannot hold 65536, so a written 0 stands for it. The result is 1..65536,
// which lets the closed forms divide by it without a zero check.
uint32_t count_of(uint16_t written) { return written == 0 ? 65536u : written; }

}  // namespace

// Planning comes last because it reads the run and the counting flag set just before it; the mode
// and access come from the member defaults.
void Pit::reset(Time now) {
    *this = Pit{};
    counting_ = true;
    run_ = {clock_at(now), 65536};
    plan_next_edge(now);
}

// A waiting count rules from reload_at_ on even before take_reload() has moved it into run_, so
// the const queries are right for a moment past the takeover.
const Pit::Run& Pit::run_at(int64_t clock) const {
    return reload_pending_ && clock >= reload_at_ ? reload_ : run_;
}

uint16_t Pit::count_at(int64_t clock) const {
    if (!counting_) return held_count_;
    const Run& run = run_at(clock);
    const uint64_t n = run.count;
    const uint64_t k = static_cast<uint64_t>(std::max<int64_t>(0, clock - run.start));
    switch (mode_) {
    case 0:
    case 4:
        // Past zero the counter goes on down from 0xFFFF.
        return static_cast<uint16_t>(n - k);
    case 2:
        // N = 4 gives 4, 3, 2, 1, 4: the count never shows 0 here.
        return static_cast<uint16_t>(n - k % n);
    case 3: {
        // Down by two per clock, each half from N (N - 1 for odd N); an odd
        // count's high half is one clock longer and ends on 0.
        const uint64_t phase = k % n;
        const uint64_t high = (n + 1) / 2;
        const uint64_t into_half = phase < high ? phase : phase - high;
        const uint64_t top = n % 2 ? n - 1 : n;
        // N = 5 reads 4, 2, 0 in the high half of three clocks, then 4, 2 in the low one.
        return static_cast<uint16_t>(top - 2 * into_half);
    }
    default:  // 1 and 5 wait for a gate trigger, which channel 0 never gets
        return static_cast<uint16_t>(n);
    }
}

bool Pit::output_at(int64_t clock) const {
    // With a control word but no count yet, OUT waits low in mode 0 and high in the others.
    if (!counting_) return mode_ != 0;
    const Run& run = run_at(clock);
    const int64_t n = run.count;
    const int64_t k = std::max<int64_t>(0, clock - run.start);
    switch (mode_) {
    case 0: return k >= n;
    // Low only in the last clock of each period. A count of 1 has no other clock, so it is taken
    // as constantly high.
    case 2: return n == 1 || k % n != n - 1;
    case 3: return k % n < (n + 1) / 2;
    case 4: return k != n;
    default: return true;
    }
}

// The first rise strictly after `after`. Modes 0 and 4 rise once per load, mode 4 one clock later
// since its low strobe lasts clock N. Modes 2 and 3 rise at each multiple of N: from start 100
// with N = 10, after 109 gives 110 and after 110 gives 120.
int64_t Pit::next_edge(const Run& run, int64_t after) const {
    const int64_t n = run.count;
    switch (mode_) {
    case 0:
        return run.start + n > after ? run.start + n : -1;
    case 4:
        return run.start + n + 1 > after ? run.start + n + 1 : -1;
    case 2:
    case 3:
        if (after < run.start) return run.start + n;
        return run.start + ((after - run.start) / n + 1) * n;
    default:
        return -1;
    }
}

Time Pit::next_irq_edge(Time after) const {
    const int64_t edge = next_edge_clock(after);
    return edge < 0 ? kNever : time_of_tick(static_cast<uint64_t>(edge), kClockHz);
}

int64_t Pit::next_edge_clock(Time after) const {
    if (!counting_) return -1;
    const int64_t clock = clock_at(after);
    int64_t edge;
    if (reload_pending_ && clock >= reload_at_) {
        edge = next_edge(reload_, clock);
    } else {
        edge = next_edge(run_, clock);
        // A rise exactly at reload_at_ still ends the old period and stands; one beyond it would
        // belong to a count no longer running.
        if (reload_pending_ && (edge < 0 || edge > reload_at_)) edge = next_edge(reload_, clock);
    }
    return edge;
}

void Pit::plan_next_edge(Time after) {
    const int64_t edge = next_edge_clock(after);
    next_edge_ = edge < 0 ? kNever : time_of_tick(static_cast<uint64_t>(edge), kClockHz);
    // Stepping by additions holds only while run_ sets every coming edge, so with a reload waiting
    // advance() plans each edge in full.
    periodic_ = (mode_ == 2 || mode_ == 3) && !reload_pending_ && next_edge_ != kNever;
    if (!periodic_) return;
    // The edge fits in Time, so its floor does.
    const uint64_t k = static_cast<uint64_t>(edge), period = uint64_t{run_.count} * kPicosPerSecond;
    // Whole seconds and the rest are scaled apart, because edge x 10^12 would overflow 64 bits
    // after some 15 seconds of clocks.
    edge_floor_ = k / kClockHz * kPicosPerSecond + k % kClockHz * kPicosPerSecond / kClockHz;
    edge_rest_ = k % kClockHz * kPicosPerSecond % kClockHz;
    period_floor_ = period / kClockHz;
    period_rest_ = period % kClockHz;
}

bool Pit::output(Time now) const { return output_at(clock_at(now)); }

uint16_t Pit::current_count(Time now) const { return count_at(clock_at(now)); }

int Pit::mode() const { return mode_; }

// Follows the last complete write at once, even while that count still waits for the old period to
// end.
uint32_t Pit::divisor() const { return written_count_; }

uint8_t Pit::read(unsigned offset, Time now) {
    if (offset != 0) return 0xFF;
    const int64_t clock = clock_at(now);  // a read moves no edge
    take_reload(clock);
    // A latched status goes out ahead of any count and leaves the low/high byte order untouched.
    if (status_latched_) {
        status_latched_ = false;
        return latched_status_;
    }
    const uint16_t value = count_latched_ ? latched_count_ : count_at(clock);
    bool high = access_ == kHighOnly;
    bool last = true;
    if (access_ == kLowHigh) {
        high = read_high_next_;
        last = read_high_next_;
        read_high_next_ = !read_high_next_;
    }
    // In two-byte access the latch holds until the high byte is out: a latched 0x1234 reads 0x34,
    // then 0x12.
    if (last) count_latched_ = false;
    return static_cast<uint8_t>(high ? value >> 8 : value & 0xFF);
}

void Pit::write(unsigned offset, uint8_t value, Time now) {
    const int64_t clock = clock_at(now);
    // A reload already due must become run_ first, or load() would measure the phase against the
    // old count.
    take_reload(clock);
    if (offset == 3) control(value, clock);
    else if (offset == 0) write_count(value, clock);
    plan_next_edge(now);
}

void Pit::write_count(uint8_t value, int64_t clock) {
    switch (access_) {
    case kLowOnly:
        load(value, clock);
        break;
    case kHighOnly:
        load(static_cast<uint16_t>(value << 8), clock);
        break;
    case kLowHigh:
        if (!write_high_next_) {
            // Nothing is loaded until the high byte comes, so in modes 2 and 3 the old count runs
            // on meanwhile.
            low_byte_ = value;
            write_high_next_ = true;
            // Mode 0 stops at the first byte of a two-byte count.
            if (mode_ == 0) stop(clock);
        } else {
            write_high_next_ = false;
            load(static_cast<uint16_t>(low_byte_ | value << 8), clock);
        }
        break;
    case kLatch:
        break;
    }
}

void Pit::control(uint8_t value, int64_t clock) {
    const unsigned channel = value >> 6;
    if (channel == 3) {
        read_back(value, clock);
        return;
    }
    if (channel != 0) return;
    const auto access = static_cast<Access>((value >> 4) & 3);
    if (access == kLatch) {
        latch_count(clock);
        return;
    }
    // Must precede the change of mode_, since the count to hold is worked out under the old mode.
    stop(clock);
    access_ = access;
    const int mode = (value >> 1) & 7;
    mode_ = mode > 5 ? mode - 4 : mode;  // 6 and 7 are 2 and 3
    control_bits_ = value & 0x3F;
    write_high_next_ = read_high_next_ = false;
    count_latched_ = status_latched_ = false;
}

void Pit::read_back(uint8_t value, int64_t clock) {
    if (!(value & 0x02)) return;  // channel 0 not selected
    // The two select bits are active low: 0xC2 latches both, and the status is then read first.
    if (!(value & 0x20)) latch_count(clock);
    if (!(value & 0x10) && !status_latched_) {
        const bool null_count = !counting_ || (reload_pending_ && clock < reload_at_);
        latched_status_ = static_cast<uint8_t>((output_at(clock) ? 0x80 : 0) | (null_count ? 0x40 : 0) | control_bits_);
        status_latched_ = true;
    }
}

void Pit::latch_count(int64_t clock) {
    // A second latch before the first has been read is ignored.
    if (count_latched_) return;
    latched_count_ = count_at(clock);
    count_latched_ = true;
}

void Pit::stop(int64_t clock) {
    // Taken before counting_ falls, as count_at() afterwards only returns this held value.
    held_count_ = count_at(clock);
    counting_ = false;
    reload_pending_ = false;
}

void Pit::load(uint16_t written, int64_t clock) {
    const uint32_t n = count_of(written);
    written_count_ = n;
    // A stopped channel, or any mode but 2 and 3, starts the new count at once.
    if (!counting_ || (mode_ != 2 && mode_ != 3)) {
        run_ = {clock, n};
        counting_ = true;
        reload_pending_ = false;
        return;
    }
    // Running in mode 2 or 3: the counting sequence goes on, and the new count
    // is loaded when the period (mode 2) or the half-cycle (mode 3) ends.
    const int64_t old_n = run_.count;
    const int64_t phase = (clock - run_.start) % old_n;
    const int64_t period_start = clock - phase;
    const int64_t old_high = (old_n + 1) / 2;
    if (mode_ == 3 && phase < old_high) {
        reload_at_ = period_start + old_high;
        // Old N = 10 from clock 100, N = 6 written at 102: takeover at 105 with start 102, so
        // phase 3 opens the low half and OUT rises at 108.
        reload_ = {reload_at_ - (static_cast<int64_t>(n) + 1) / 2, n};  // enters at its low half
    } else {
        reload_at_ = period_start + old_n;
        reload_ = {reload_at_, n};
    }
    reload_pending_ = true;
}

void Pit::take_reload(int64_t clock) {
    if (reload_pending_ && clock >= reload_at_) {
        run_ = reload_;
        reload_pending_ = false;
        }
}

}  // namespace machine
