// The world's turns, the time limit and the screen's moments as events.
#include "platform/machine/outside.h"

#include <algorithm>
#include <functional>

namespace machine {

Outside::Outside(Scheduler& scheduler, Cpu& cpu, WorldView& view, const Framebuffer& screen)
    : scheduler_(scheduler), cpu_(cpu), view_(view), screen_(screen) {
    for (int slot : {Scheduler::kWorld, Scheduler::kUntil, Scheduler::kScreen}) scheduler_.own(slot, this);
}

void Outside::set_screen_times(std::vector<Time> times) {
    std::sort(times.begin(), times.end(), std::greater<Time>());
    screen_times_ = std::move(times);
}

void Outside::power_on() {
    scheduler_.set_slot_time(Scheduler::kWorld, world_ ? 0 : kNever);
    scheduler_.set_slot_time(Scheduler::kUntil, until_);
    scheduler_.set_slot_time(Scheduler::kScreen, screen_times_.empty() ? kNever : screen_times_.back());
}

void Outside::event(int slot, Time at) {
    switch (slot) {
    case Scheduler::kWorld:
        scheduler_.set_slot_time(slot, std::max(world_->sync(view_, at), at + 1));
        if (world_->end_requested() && !world_end_taken_) {
            world_end_taken_ = true;
            cpu_.request_forced_end();
        }
        // Not inside a handler: the break path runs in the main flow, as DOS's would.
        cpu_.take_forced_end();
        break;
    case Scheduler::kUntil:
        scheduler_.set_slot_time(slot, kNever);
        // A simulated PC is simply cut. A real port must not be left as the
        // program had it: the limit ends the run as the break key does, and
        // only a program that does not end that way within a second is cut.
        if (scheduler_.real_clock() && !stopped_at_limit_) {
            stopped_at_limit_ = true;
            cpu_.request_forced_end();  // taken at the main flow's next platform call
            scheduler_.set_slot_time(slot, at + milliseconds(1000));
            break;
        }
        throw RunStopped{124, "linelab: the run reached its time limit"};
    case Scheduler::kScreen:
        while (!screen_times_.empty() && screen_times_.back() <= at) {
            screen_times_.pop_back();
            if (observer_) observer_->screen_at(at, screen_);
        }
        scheduler_.set_slot_time(slot, screen_times_.empty() ? kNever : screen_times_.back());
        break;
    }
}

}  // namespace machine
