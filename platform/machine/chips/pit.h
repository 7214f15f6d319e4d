// 8254 programmable interval timer, channel 0 (ports 0x40..0x43), fed with
// 1 193 182 Hz. Nothing counts per clock: the count and the output are closed
// forms of the PIT clocks elapsed since the count was loaded.
#pragma once

#include <cstdint>

#include "platform/machine/chips/chip.h"
#include "platform/machine/ground/time.h"

namespace machine {

class Pit final : public Chip {
public:
    static constexpr uint64_t kClockHz = 1'193'182;

    // As the BIOS leaves it: channel 0 in mode 3, count 65536, counting from `now`.
    void reset(Time now);

    // The first rising edge of OUT0 (the IRQ0 request) strictly after `after`
    // (a moment, never kNever); kNever while the channel waits for its count.
    Time next_irq_edge(Time after) const;

    // offset 0..3 = ports 0x40..0x43. Channels 1 and 2 accept writes and read 0xFF.
    // As a chip on the board the next edge is its event, and advance() at
    // that edge moves on to the one after; the board pulses IRQ0 at each.
    uint8_t read(unsigned offset, Time now) override;
    void write(unsigned offset, uint8_t value, Time now) override;
    void advance(Time t) override {
        if (t < next_edge_) return;
        if (periodic_ && t == next_edge_) next_period();
        else plan_next_edge(t);
    }
    Time next_event() const override { return next_edge_; }

    bool output(Time now) const;
    uint16_t current_count(Time now) const;  // 65536 reads as 0
    int mode() const;                        // 0..5
    uint32_t divisor() const;                // the count in force, 1..65536

private:
    enum Access : uint8_t { kLatch = 0, kLowOnly = 1, kHighOnly = 2, kLowHigh = 3 };

    // A count and the PIT clock at which it was loaded (elapsed clocks = 0).
    // A count that takes over in the middle of a square wave gets a start in
    // the past, so one closed form serves it.
    struct Run {
        int64_t start = 0;
        uint32_t count = 65536;
    };

    static int64_t clock_at(Time t) { return static_cast<int64_t>(ticks_at(t, kClockHz)); }
    const Run& run_at(int64_t clock) const;
    uint16_t count_at(int64_t clock) const;
    bool output_at(int64_t clock) const;
    int64_t next_edge(const Run& run, int64_t after) const;  // -1: none
    int64_t next_edge_clock(Time after) const;               // of OUT0's next rise; -1: none

    void write_count(uint8_t value, int64_t clock);
    void control(uint8_t value, int64_t clock);
    void read_back(uint8_t value, int64_t clock);
    void load(uint16_t written, int64_t clock);
    void stop(int64_t clock);
    void take_reload(int64_t clock);
    void latch_count(int64_t clock);

    int mode_ = 3;
    Access access_ = kLowHigh;
    uint8_t control_bits_ = 0x36;  // RW, M and BCD as written, for the status byte

    bool counting_ = false;
    uint16_t held_count_ = 0;      // shown while nothing counts
    Run run_;
    bool reload_pending_ = false;  // a count written while running, not yet loaded
    int64_t reload_at_ = 0;
    Run reload_;
    uint32_t written_count_ = 65536;

    bool write_high_next_ = false;
    uint8_t low_byte_ = 0;
    bool read_high_next_ = false;
    bool count_latched_ = false;
    uint16_t latched_count_ = 0;
    bool status_latched_ = false;
    uint8_t latched_status_ = 0;
    // The next edge, and on a periodic run with no count waiting the same as
    // floor(edge x 10^12 / kClockHz) and the remainder, the period the same
    // way: time_of_tick() of each next edge by additions, as the UART's bit
    // slots are.
    void plan_next_edge(Time after);
    void next_period() {
        edge_rest_ += period_rest_;
        const bool carry = edge_rest_ >= kClockHz;
        if (carry) edge_rest_ -= kClockHz;
        if (__builtin_add_overflow(edge_floor_, period_floor_ + carry, &edge_floor_) ||
            __builtin_add_overflow(edge_floor_, uint64_t{edge_rest_ != 0}, &next_edge_))
            next_edge_ = kNever;  // beyond the end of Time
    }
    Time next_edge_ = kNever;
    bool periodic_ = false;
    uint64_t edge_floor_ = 0, edge_rest_ = 0;
    uint64_t period_floor_ = 0, period_rest_ = 0;
};

}  // namespace machine
