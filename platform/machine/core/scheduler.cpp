// The earliest of the slots, kept without a scan on the hot paths, and the
// real clock followed.
#include "platform/machine/core/scheduler.h"

#include <algorithm>

namespace machine {

Scheduler::Scheduler() { slot_time_.fill(kNever); }

void Scheduler::reset() {
    now_ = 0;
    slot_time_.fill(kNever);
    find_seldom_first();
    pick_next_event();
}

void Scheduler::set_slot_time(int slot, Time at) {
    slot_time_[slot] = at;
    if (slot >= kKeys) find_seldom_first();
    if (at < next_event_ || (at == next_event_ && slot < next_slot_)) {
        next_slot_ = slot;
        next_event_ = at;
        update_horizon();
    } else if (slot == next_slot_) {
        pick_next_event();  // the earliest moved later: another may be first now
    }
}

void Scheduler::find_seldom_first() {
    seldom_first_ = kKeys;
    for (int s = kKeys + 1; s < kSlotCount; ++s)
        if (slot_time_[s] < slot_time_[seldom_first_]) seldom_first_ = s;
}

void Scheduler::follow_clock() { now_ = std::max(now_, clock_->now()); }

void Scheduler::post(unsigned news) {
    posted_.fetch_or(news, std::memory_order_release);
    if (clock_) clock_->wake();
}

}  // namespace machine
