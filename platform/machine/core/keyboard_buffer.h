// The BIOS keyboard buffer (15 keys), where every service that reads or
// waits for a key finds it, and the keys of the script still to come, each
// fed in at its moment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/core/scheduler.h"
#include "platform/machine/ground/world.h"

namespace machine {

class KeyboardBuffer final : public Scheduler::Owner {
public:
    // `break_flag`: the BIOS data area's byte whose top bit Ctrl-Break sets.
    KeyboardBuffer(Scheduler& scheduler, uint8_t& break_flag);

    void add_keys(const std::vector<ScheduledKey>& keys);
    // The script's first key posted (the buffer itself survives power-on).
    void power_on();
    bool script_left() const { return script_next_ < script_.size(); }

    bool key_waiting() const { return head_ != tail_; }
    uint16_t first_key() const { return ring_[head_]; }
    uint16_t take_key();
    // A key from outside (the terminal), now.
    void type_key(uint16_t code, bool ctrl_break);
    // Ctrl-Break as the BIOS keyboard routine handles it, noted for DOS's
    // next break check (INT 1Bh); true once, when DOS asks.
    bool take_ctrl_break() {
        const bool seen = ctrl_break_seen_;
        ctrl_break_seen_ = false;
        return seen;
    }
    std::vector<uint16_t> contents() const;

    void event(int slot, Time at) override;

private:
    bool buffer_key(uint16_t code);
    void feed_waiting_keys();
    void ctrl_break();

    Scheduler& scheduler_;
    uint8_t& break_flag_;
    std::array<uint16_t, 16> ring_{};
    unsigned head_ = 0, tail_ = 0;
    std::vector<ScheduledKey> script_;
    std::size_t script_next_ = 0;
    bool ctrl_break_seen_ = false;
};

}  // namespace machine
