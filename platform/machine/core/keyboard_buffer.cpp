// The BIOS keyboard buffer (15 keys) in the core, where every service that
// reads or waits for a key finds it, and the keys of the script still to come.
#include "platform/machine/core/core.h"

#include "platform/machine/core/pc_layout.h"

namespace machine {

using namespace layout;

bool Core::buffer_key(uint16_t code) {
    unsigned next = (key_tail_ + 1) % key_ring_.size();
    if (next == key_head_) return false;  // 15 keys waiting: the buffer is full
    key_ring_[key_tail_] = code;
    key_tail_ = next;
    return true;
}

void Core::feed_waiting_keys() {
    while (script_next_ < script_.size() && script_[script_next_].at <= now_) {
        const ScheduledKey& key = script_[script_next_];
        if (key.ctrl_break) {
            ctrl_break();
        } else if (!buffer_key(key.code)) {
            // A patient typist: the key waits until the program makes room.
            set_slot_time(kSlotKeys, kNever);
            return;
        }
        ++script_next_;
    }
    set_slot_time(kSlotKeys, script_next_ < script_.size() ? script_[script_next_].at : kNever);
}

uint16_t Core::take_key() {
    uint16_t code = key_ring_[key_head_];
    key_head_ = (key_head_ + 1) % key_ring_.size();
    feed_waiting_keys();
    return code;
}

void Core::type_key(uint16_t code, bool is_break) {
    if (is_break) ctrl_break();
    else buffer_key(code);
}

void Core::ctrl_break() {
    // The BIOS keyboard routine: flush the buffer, leave a 0000h key, flag the
    // break and call INT 1Bh, on which DOS notes it for its next break check.
    key_head_ = key_tail_ = 0;
    buffer_key(0x0000);
    memory_[kBreakFlag] |= 0x80;
    ctrl_break_seen_ = true;
}

std::vector<uint16_t> Core::keyboard_contents() const {
    std::vector<uint16_t> keys;
    for (unsigned i = key_head_; i != key_tail_; i = (i + 1) % key_ring_.size()) keys.push_back(key_ring_[i]);
    return keys;
}

}  // namespace machine
