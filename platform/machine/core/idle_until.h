// The machine's blocking wait, for the services that wait for a key or a
// delay: time jumps to the next event on the virtual clock and sleeps on the
// real one, interrupts come meanwhile.
#pragma once

#include "platform/machine/core/core.h"

namespace machine {

template <typename Done>
void Core::idle_until(Done done, Time limit, bool waits_for_key) {
    while (!done()) {
        if (now_ >= limit) return;
        if (waits_for_key && script_next_ >= script_.size() && !(world_ && world_->keys_can_come()) &&
            key_head_ == key_tail_)
            throw RunStopped{124, "linelab: the program waits for a key and the key script has none left"};
        Time target = std::min(next_event_, limit);
        if (clock_) {
            if (posted_.load(std::memory_order_acquire) == 0) clock_->wait_until(target);
            follow_clock();
        } else {
            if (target == kNever || (limit == kNever && world_ && world_->passive() && next_but_world() == kNever))
                throw RunStopped{124, "linelab: the program waits for something that never comes"};
            now_ = std::max(now_, target);
        }
        catch_up();
        if (interrupt_flag_ && irq_pending_) deliver_interrupts();
    }
}

}  // namespace machine
