// The PC model put together: the BIOS's and DOS's own routines on their
// vectors, power-on, the world's turns, the time limit, and the run itself.
#include "platform/machine/machine.h"

#include <algorithm>
#include <functional>

#include "platform/machine/core/pc_layout.h"

namespace machine {

using namespace layout;

namespace {

Machine* g_current = nullptr;

void bios_timer_entry() { current().bios().timer_interrupt(); }
void bios_iret_entry() {}
void bios_irq_entry() { current().bios().irq_default(); }
void dos_break_entry() { current().dos().break_default(); }

}  // namespace

Machine& current() { return *g_current; }
void set_current(Machine* machine) { g_current = machine; }

Machine::Machine() : keyboard_(scheduler_, memory_[kBreakFlag]) {
    memory_.register_handler(kBiosTimerAddress, bios_timer_entry);
    memory_.register_handler(kBiosIretAddress, bios_iret_entry);
    memory_.register_handler(kBiosIrqAddress, bios_irq_entry);
    memory_.register_handler(kDosBreakAddress, dos_break_entry);
    for (int slot : {Scheduler::kWorld, Scheduler::kUntil, Scheduler::kScreen}) scheduler_.own(slot, this);
}

Machine::~Machine() {
    if (g_current == this) g_current = nullptr;
}

void Machine::set_observer(Observer* observer, bool port_accesses) {
    observer_ = observer;
    cpu_.set_observer(observer, port_accesses);
    board_.set_observer(observer);
}

void Machine::set_world(WorldLink* world) {
    world_ = world;
    cpu_.set_world(world);
}

void Machine::set_screen_times(std::vector<Time> times) {
    std::sort(times.begin(), times.end(), std::greater<Time>());
    screen_times_ = std::move(times);
}

void Machine::power_on() {
    scheduler_.reset();
    cpu_.power_on();
    board_.reset(scheduler_.now());
    keyboard_.power_on();
    scheduler_.set_slot_time(Scheduler::kWorld, world_ ? 0 : kNever);
    scheduler_.set_slot_time(Scheduler::kUntil, until_);
    scheduler_.set_slot_time(Scheduler::kScreen, screen_times_.empty() ? kNever : screen_times_.back());
    bios_.power_on();
    graphics_.power_on();
}

int Machine::run(platform::ProgramEntry entry) {
    set_current(this);
    try {
        scheduler_.catch_up();
        entry();
        dos_.program_end(0);
    } catch (const ProgramEnded& end) {
        return end.exit_code;
    }
}

void Machine::event(int slot, Time at) {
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
            if (observer_) observer_->screen_at(at, board_.framebuffer());
        }
        scheduler_.set_slot_time(slot, screen_times_.empty() ? kNever : screen_times_.back());
        break;
    }
}

}  // namespace machine
