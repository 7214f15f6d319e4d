// The clock core: time moving on by each call's cost, the events in time
// order, interrupts delivered between calls, the real clock followed, the
// end of a run forced from outside.
#include "platform/machine/core/core.h"

#include <algorithm>
#include <cstdio>

namespace machine {

Time Core::next_but_world() const {
    Time next = kNever;
    for (int slot = 0; slot < kSlotCount; ++slot)
        if (slot != kSlotWorld) next = std::min(next, slot_time_[slot]);
    return next;
}

// Simultaneous events run in slot order: the earliest slot of the earliest time.
void Core::reschedule() {
    rare_slot_ = kSlotKeys;
    for (int slot = kSlotKeys + 1; slot < kSlotCount; ++slot)
        if (slot_time_[slot] < slot_time_[rare_slot_]) rare_slot_ = slot;
    pick_next_event();
}

void Core::pick_next_event() {
    // The earliest so far kept in hand, not loaded again through its index:
    // each compare then waits for nothing but its own slot. The seldom-moving
    // slots all come after the busy ones, so their earliest stands for them.
    int first = kSlotPit;
    Time earliest = slot_time_[kSlotPit];
    if (slot_time_[kSlotUart0] < earliest) {
        earliest = slot_time_[kSlotUart0];
        first = kSlotUart0;
    }
    if (slot_time_[kSlotUart1] < earliest) {
        earliest = slot_time_[kSlotUart1];
        first = kSlotUart1;
    }
    if (slot_time_[rare_slot_] < earliest) {
        earliest = slot_time_[rare_slot_];
        first = rare_slot_;
    }
    next_slot_ = first;
    next_event_ = earliest;
    update_horizon();
}

void Core::set_slot_time(int slot, Time at) {
    slot_time_[slot] = at;
    if (slot >= kSlotKeys) {
        rare_slot_ = kSlotKeys;
        for (int s = kSlotKeys + 1; s < kSlotCount; ++s)
            if (slot_time_[s] < slot_time_[rare_slot_]) rare_slot_ = s;
    }
    if (at < next_event_ || (at == next_event_ && slot < next_slot_)) {
        next_slot_ = slot;
        next_event_ = at;
        update_horizon();
    } else if (slot == next_slot_) {
        pick_next_event();  // the earliest moved later: another may be first now
    }
}

inline void Core::timer_event(Time at) {
    // OUT0 dips and comes back at every period's end: the rise is the
    // request, and the line stays high until the next one.
    pic_.pulse(0);
    irq_pending_ = pic_.pending() >= 0;
    if (watching_.active) ++watching_.raised[0];
    // The earliest event moves later: pick_next_event() finds the next
    // one and sets the horizon for the request as well.
    slot_time_[kSlotPit] = pit_.next_irq_edge(at);
    pick_next_event();
}

// catch_up() as this file's hot paths take it: in line, and the timer's
// event, by far the most frequent, in line as well.
[[gnu::always_inline]] inline void Core::catch_up_in_line() {
    while (next_event_ <= now_) {
        const int slot = next_slot_;  // each event sets its slot's next moment
        if (slot == kSlotPit) timer_event(slot_time_[kSlotPit]);
        else run_event(slot, slot_time_[slot]);
    }
}

void Core::catch_up() { catch_up_in_line(); }

void Core::step_through(Time cost) {
    if (clock_) {
        now_ += cost;
        follow_clock();
        if (now_ >= next_event_) catch_up();
    } else if (now_ + cost >= next_event_) {
        spend_through_events(cost);
    } else {
        now_ += cost;
    }
    if (interrupt_flag_ && irq_pending_) deliver_interrupts();
}

void Core::spend_through_events(Time cost) {
    Time left = cost;
    while (now_ + left >= next_event_) {
        Time slice = next_event_ > now_ ? next_event_ - now_ : 0;
        now_ += slice;
        left -= slice;
        catch_up_in_line();
        if (interrupt_flag_ && irq_pending_) deliver_interrupts();
    }
    now_ += left;
}

void Core::run_event(int slot, Time at) {
    switch (slot) {
    case kSlotPit:
        timer_event(at);
        break;
    case kSlotUart0:
    case kSlotUart1: {
        int index = slot - kSlotUart0;
        uarts_[index].advance(at);
        uart_changed(index);
        break;
    }
    case kSlotKeys:
        feed_waiting_keys();
        break;
    case kSlotWorld:
        set_slot_time(kSlotWorld, std::max(world_->sync(*whole_, at), at + 1));
        if (world_->end_requested() && !world_end_taken_) {
            world_end_taken_ = true;
            end_requested_ = true;
        }
        // Not inside a handler: the break path runs in the main flow, as DOS's would.
        if (end_requested_ && handler_depth_ == 0) forced_end();
        break;
    case kSlotUntil:
        set_slot_time(kSlotUntil, kNever);
        // A simulated PC is simply cut. A real port must not be left as the
        // program had it: the limit ends the run as the break key does, and
        // only a program that does not end that way within a second is cut.
        if (clock_ && !stopped_at_limit_) {
            stopped_at_limit_ = true;
            end_requested_ = true;  // taken at the main flow's next platform call
            set_slot_time(kSlotUntil, at + milliseconds(1000));
            break;
        }
        throw RunStopped{124, "linelab: the run reached its time limit"};
    case kSlotScreen:
        while (!screen_times_.empty() && screen_times_.back() <= at) {
            screen_times_.pop_back();
            if (observer_) observer_->screen_at(at, screen_);
        }
        set_slot_time(kSlotScreen, screen_times_.empty() ? kNever : screen_times_.back());
        break;
    }
}

// The real clock: time is what the clock says, news from other threads is
// taken here, in the main flow, like everything else the machine does.
void Core::follow_clock() {
    now_ = std::max(now_, clock_->now());
    if (posted_.load(std::memory_order_relaxed) != 0) {
        unsigned posts = posted_.exchange(0, std::memory_order_acquire);
        if (posts & kPostLines)
            for (int i = 0; i < 2; ++i) uart_changed(i);
        if (posts & kPostEnd) end_requested_ = true;
    }
    if (end_requested_ && handler_depth_ == 0) forced_end();
}

void Core::forced_end() {
    end_requested_ = false;
    call_vector_masked(0x23);
}

void Core::post_line_news() {
    posted_.fetch_or(kPostLines, std::memory_order_release);
    if (clock_) clock_->wake();
}

void Core::post_forced_end() {
    posted_.fetch_or(kPostEnd, std::memory_order_release);
    if (clock_) clock_->wake();
}

void Core::deliver_interrupts() {
    const Time entered = now_;
    while (interrupt_flag_ && irq_pending_) {
        uint8_t vector = pic_.acknowledge();
        pic_changed();
        now_ += profile_.interrupt_entry;
        interrupt_flag_ = false;
        ++handler_depth_;
        call_vector(vector);
        --handler_depth_;
        now_ += profile_.interrupt_return;
        interrupt_flag_ = true;
        if (now_ >= next_event_) catch_up();
        if (now_ - entered >= kHandlersOnlyWatch) [[unlikely]] watch_handlers_only(vector);
    }
    if (watching_.active) [[unlikely]] watching_.active = false;  // the main flow has its turn again
}

// The interrupted flow has had no turn for a while: handler after handler.
// A second of it is watched, then said once; a run that nothing can end any
// more (no key to come, no limit, nobody at a keyboard) ends as a wait that
// can never end does.
void Core::watch_handlers_only(uint8_t vector) {
    if (!watching_.active) {
        watching_ = {};
        watching_.active = true;
        watching_.from = watching_.last = now_;
        return;
    }
    if (vector >= 0x08 && vector <= 0x0F) {  // back to back: each handler's time runs from the last one's end
        watching_.count[vector - 0x08] += 1;
        watching_.busy[vector - 0x08] += now_ - watching_.last;
    }
    watching_.last = now_;
    if (now_ - watching_.from < kHandlersOnlyWatch) return;
    if (handlers_only_note_.empty()) {
        int irq = 0;
        for (int i = 1; i < 8; ++i)
            if (watching_.busy[i] > watching_.busy[irq]) irq = i;
        double span = static_cast<double>(now_ - watching_.from) / static_cast<double>(seconds(1));
        double each_us = watching_.count[irq] ? static_cast<double>(watching_.busy[irq]) / watching_.count[irq] / 1e6 : 0;
        char note[160];
        std::snprintf(note, sizeof note,
                      "linelab: IRQ%d %.0f a second at %.0f \u00b5s each takes all of the processor's time; "
                      "the program cannot go on",
                      irq, watching_.raised[irq] / span, each_us);
        handlers_only_note_ = note;
        if (!nothing_can_end_the_run()) std::fprintf(stderr, "%s\n", note);
    }
    if (nothing_can_end_the_run()) throw RunStopped{124, handlers_only_note_};
}

bool Core::nothing_can_end_the_run() const {
    return !clock_ && until_ == kNever && script_next_ >= script_.size() && !(world_ && world_->keys_can_come());
}

void Core::call_vector(uint8_t number) {
    platform::InterruptHandler handler = handler_at(read_far(number * 4u));
    if (handler) handler();
}

void Core::call_vector_masked(uint8_t number) {
    bool flag = interrupt_flag_;
    interrupt_flag_ = false;
    call_vector(number);
    interrupt_flag_ = flag;  // a handler that returns lets the caller go on
}

void Core::end_of_interrupt() {
    pic_.write(0, 0x20);
    pic_changed();
}

}  // namespace machine
