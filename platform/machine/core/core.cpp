// The core's set-up before a run, its power-on, and what follows the
// program's end.
#include "platform/machine/core/core.h"

#include "platform/machine/core/pc_layout.h"

#include <algorithm>
#include <functional>

namespace machine {

using namespace layout;

Core::Core() : profile_(default_profile()), memory_(0x100000, 0) {
    slot_time_.fill(kNever);
    next_event_ = kNever;
}

void Core::attach_line(int port_index, LineSide* line) {
    uarts_[port_index].attach(line);
}

void Core::set_observer(Observer* observer, bool port_accesses) {
    observer_ = observer;
    trace_ports_ = observer != nullptr && port_accesses;
    always_full_ = clock_ || trace_ports_;
    reschedule();
}

void Core::set_world(WorldLink* world) { world_ = world; }

void Core::set_screen_times(std::vector<Time> times) {
    // Latest first, so the next time due is at the back, where run_event() takes it off with
    // pop_back(): times 30, 10, 20 are kept as 30, 20, 10.
    std::sort(times.begin(), times.end(), std::greater<Time>());
    screen_times_ = std::move(times);
}

void Core::add_keys(const std::vector<ScheduledKey>& keys) {
    script_.insert(script_.end(), keys.begin(), keys.end());
    // Only the keys from script_next_ on are sorted, so that index stays valid; keys with equal
    // times keep the order they were added in.
    std::stable_sort(script_.begin() + static_cast<long>(script_next_), script_.end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.at < b.at; });
}

void Core::power_on_core() {
    std::fill(memory_.begin(), memory_.end(), 0);
    // A vector takes four bytes, so number 0x23 lies at 0x8C. The general fill comes first because
    // the timer, IRQ and break entries then overwrite parts of it.
    for (int n = 0; n < 256; ++n) write_far(n * 4u, kBiosIretAddress);
    write_far(0x08 * 4u, kBiosTimerAddress);
    for (int n = 0x09; n <= 0x0F; ++n) write_far(n * 4u, kBiosIrqAddress);
    write_far(0x23 * 4u, kDosBreakAddress);
    for (int n = 0; n < 256; ++n) initial_vectors_[n] = read_far(n * 4u);

    now_ = 0;
    interrupt_flag_ = true;
    pit_.reset(now_);
    pic_.reset();
    for (int i = 0; i < 2; ++i) uarts_[i].reset(now_);
    uart_irq_ = {false, false};
    port61_ = 0;
    speaker_level_ = false;

    slot_time_.fill(kNever);
    slot_time_[kSlotPit] = pit_.next_irq_edge(now_);
    for (int i = 0; i < 2; ++i) uart_changed(i);
    slot_time_[kSlotKeys] = script_next_ < script_.size() ? script_[script_next_].at : kNever;
    // Time 0 makes the world's first sync due at once; run_event() then sets each later one.
    slot_time_[kSlotWorld] = world_ ? 0 : kNever;
    slot_time_[kSlotUntil] = until_;
    slot_time_[kSlotScreen] = screen_times_.empty() ? kNever : screen_times_.back();
    screen_.clear();
    pic_changed();
    // The slots above were partly written directly, past set_slot_time(), so the earliest one has
    // to be found afresh.
    reschedule();
}

void Core::finish_transmission() {
    while (uarts_[0].transmitting() || uarts_[1].transmitting()) {
        Time next = kNever;
        for (const Uart& u : uarts_)
            if (u.transmitting()) next = std::min(next, u.next_event());
        // Without this, now_ would jump to kNever.
        if (next == kNever) break;
        // An event may already lie behind now_, and time must not run backwards.
        now_ = std::max(now_, next);
        for (Uart& u : uarts_) u.advance(now_);
    }
    // The inputs as they end up, so that a recording of them is complete.
    for (Uart& u : uarts_) u.settle(now_);
}

void Core::settle() {
    for (int i = 0; i < 2; ++i) {
        uarts_[i].settle(now_);
        uart_changed(i);
    }
}

}  // namespace machine
