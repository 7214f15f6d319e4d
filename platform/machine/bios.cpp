// The BIOS: its timer tick (INT 08h) and the keyboard (buffer, Ctrl-Break,
// INT 16h).
#include "platform/machine/machine.h"

#include "platform/machine/idle_until.h"
#include "platform/machine/pc_layout.h"

namespace machine {

using namespace layout;

uint32_t Machine::bios_ticks() const {
    return uint32_t{memory_[kTickCount]} | uint32_t{memory_[kTickCount + 1]} << 8 |
           uint32_t{memory_[kTickCount + 2]} << 16 | uint32_t{memory_[kTickCount + 3]} << 24;
}

void Machine::bios_timer_interrupt() {
    step(profile_.bios_timer);
    uint32_t ticks = bios_ticks() + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        memory_[kMidnightFlag] = 1;
    }
    for (int i = 0; i < 4; ++i) memory_[kTickCount + i] = static_cast<uint8_t>(ticks >> (8 * i));
    call_vector(0x1C);
    pic_.write(0, 0x20);
    pic_changed();
}

void Machine::irq_default_handler() {
    pic_.write(0, 0x20);
    pic_changed();
}

void Machine::dos_break_default() { program_end(130); }

bool Machine::buffer_key(uint16_t code) {
    unsigned next = (key_tail_ + 1) % key_ring_.size();
    if (next == key_head_) return false;  // 15 keys waiting: the buffer is full
    key_ring_[key_tail_] = code;
    key_tail_ = next;
    return true;
}

void Machine::feed_waiting_keys() {
    while (script_next_ < script_.size() && script_[script_next_].at <= now_) {
        const ScheduledKey& key = script_[script_next_];
        if (key.ctrl_break) {
            ctrl_break();
        } else if (!buffer_key(key.code)) {
            // A patient typist: the key waits until the program makes room.
            slot_time_[kSlotKeys] = kNever;
            return;
        }
        ++script_next_;
    }
    slot_time_[kSlotKeys] = script_next_ < script_.size() ? script_[script_next_].at : kNever;
}

uint16_t Machine::take_key() {
    uint16_t code = key_ring_[key_head_];
    key_head_ = (key_head_ + 1) % key_ring_.size();
    feed_waiting_keys();
    reschedule();
    return code;
}

void Machine::type_key(uint16_t code, bool is_break) {
    if (is_break) ctrl_break();
    else buffer_key(code);
}

void Machine::ctrl_break() {
    // The BIOS keyboard routine: flush the buffer, leave a 0000h key, flag the
    // break and call INT 1Bh, on which DOS notes it for its next break check.
    key_head_ = key_tail_ = 0;
    buffer_key(0x0000);
    memory_[kBreakFlag] |= 0x80;
    dos_break_flag_ = true;
}

std::vector<uint16_t> Machine::keyboard_contents() const {
    std::vector<uint16_t> keys;
    for (unsigned i = key_head_; i != key_tail_; i = (i + 1) % key_ring_.size()) keys.push_back(key_ring_[i]);
    return keys;
}

uint16_t Machine::bios_read_key() {
    step(profile_.bios_call);
    idle_until([this] { return key_head_ != key_tail_; }, kNever, true);
    return take_key();
}

}  // namespace machine
