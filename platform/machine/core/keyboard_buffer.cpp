// The buffer's ring, the script's keys fed in as the program makes room,
// and Ctrl-Break as the BIOS takes it.
#include "platform/machine/core/keyboard_buffer.h"

#include <algorithm>

namespace machine {

KeyboardBuffer::KeyboardBuffer(Scheduler& scheduler, uint8_t& break_flag)
    : scheduler_(scheduler), break_flag_(break_flag) {
    scheduler_.own(Scheduler::kKeys, this);
}

void KeyboardBuffer::add_keys(const std::vector<ScheduledKey>& keys) {
    script_.insert(script_.end(), keys.begin(), keys.end());
    std::stable_sort(script_.begin() + static_cast<long>(script_next_), script_.end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.at < b.at; });
}

void KeyboardBuffer::power_on() {
    scheduler_.set_slot_time(Scheduler::kKeys, script_left() ? script_[script_next_].at : kNever);
}

bool KeyboardBuffer::buffer_key(uint16_t code) {
    const unsigned next = (tail_ + 1) % ring_.size();
    if (next == head_) return false;  // 15 keys waiting: the buffer is full
    ring_[tail_] = code;
    tail_ = next;
    return true;
}

void KeyboardBuffer::event(int, Time) { feed_waiting_keys(); }

void KeyboardBuffer::feed_waiting_keys() {
    while (script_left() && script_[script_next_].at <= scheduler_.now()) {
        const ScheduledKey& key = script_[script_next_];
        if (key.ctrl_break) {
            ctrl_break();
        } else if (!buffer_key(key.code)) {
            // A patient typist: the key waits until the program makes room.
            scheduler_.set_slot_time(Scheduler::kKeys, kNever);
            return;
        }
        ++script_next_;
    }
    scheduler_.set_slot_time(Scheduler::kKeys, script_left() ? script_[script_next_].at : kNever);
}

uint16_t KeyboardBuffer::take_key() {
    const uint16_t code = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    feed_waiting_keys();
    return code;
}

void KeyboardBuffer::type_key(uint16_t code, bool is_break) {
    if (is_break) ctrl_break();
    else buffer_key(code);
}

void KeyboardBuffer::ctrl_break() {
    // The BIOS keyboard routine: flush the buffer, leave a 0000h key, flag the
    // break and call INT 1Bh, on which DOS notes it for its next break check.
    head_ = tail_ = 0;
    buffer_key(0x0000);
    break_flag_ |= 0x80;
    ctrl_break_seen_ = true;
}

std::vector<uint16_t> KeyboardBuffer::contents() const {
    std::vector<uint16_t> keys;
    for (unsigned i = head_; i != tail_; i = (i + 1) % ring_.size()) keys.push_back(ring_[i]);
    return keys;
}

}  // namespace machine
