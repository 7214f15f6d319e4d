// The earliest of the slots, kept without a scan on the hot paths, and the
// real clock followed.
#include "platform/machine/core/scheduler.h"

#include <algorithm>

namespace machine {

Scheduler::Scheduler() { slot_time_.fill(kNever); }

void Scheduler::reset() {
    now_ = 0;
    slot_time_.fill(kNever);
    seldom_first_ = kKeys;
    pick_next_event();
}

Time Scheduler::next_event_but(int slot) const {
    Time next = kNever;
    for (int s = 0; s < kSlotCount; ++s)
        if (s != slot) next = std::min(next, slot_time_[s]);
    return next;
}

// Simultaneous events run in slot order: the earliest slot of the earliest time.
void Scheduler::pick_next_event() {
    // The earliest so far kept in hand, not loaded again through its index:
    // each compare then waits for nothing but its own slot. The seldom-moving
    // slots all come after the busy ones, so their earliest stands for them.
    int first = kTimer;
    Time earliest = slot_time_[kTimer];
    if (slot_time_[kCom1] < earliest) {
        earliest = slot_time_[kCom1];
        first = kCom1;
    }
    if (slot_time_[kCom2] < earliest) {
        earliest = slot_time_[kCom2];
        first = kCom2;
    }
    if (slot_time_[seldom_first_] < earliest) {
        earliest = slot_time_[seldom_first_];
        first = seldom_first_;
    }
    next_slot_ = first;
    next_event_ = earliest;
    update_horizon();
}

void Scheduler::set_slot_time(int slot, Time at) {
    slot_time_[slot] = at;
    if (slot >= kKeys) {
        seldom_first_ = kKeys;
        for (int s = kKeys + 1; s < kSlotCount; ++s)
            if (slot_time_[s] < slot_time_[seldom_first_]) seldom_first_ = s;
    }
    if (at < next_event_ || (at == next_event_ && slot < next_slot_)) {
        next_slot_ = slot;
        next_event_ = at;
        update_horizon();
    } else if (slot == next_slot_) {
        pick_next_event();  // the earliest moved later: another may be first now
    }
}

void Scheduler::follow_clock() { now_ = std::max(now_, clock_->now()); }

void Scheduler::post(unsigned news) {
    posted_.fetch_or(news, std::memory_order_release);
    if (clock_) clock_->wake();
}

}  // namespace machine
