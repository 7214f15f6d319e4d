// The PC model put together: the BIOS's and DOS's own routines on their
// vectors, power-on, and the run itself.
#include "platform/machine/machine.h"

#include "platform/machine/core/pc_layout.h"

namespace machine {

using namespace layout;

namespace {

// Null until run() or set_current() names a machine; current() dereferences it unchecked, so no
// platform call may come earlier.
Machine* g_current = nullptr;

void bios_timer_entry() { current().bios().timer_interrupt(); }
void bios_iret_entry() {}
void bios_irq_entry() { current().bios().irq_default(); }
void dos_break_entry() { current().dos().break_default(); }

}  // namespace

Machine& current() { return *g_current; }
void set_current(Machine* machine) { g_current = machine; }

Machine::Machine() : keyboard_(board_.scheduler(), cpu_.memory()[kBreakFlag]) {
    cpu_.memory().register_handler(kBiosTimerAddress, bios_timer_entry);
    cpu_.memory().register_handler(kBiosIretAddress, bios_iret_entry);
    cpu_.memory().register_handler(kBiosIrqAddress, bios_irq_entry);
    cpu_.memory().register_handler(kDosBreakAddress, dos_break_entry);
}

Machine::~Machine() {
    if (g_current == this) g_current = nullptr;
}

void Machine::set_observer(Observer* observer, bool port_accesses) {
    cpu_.set_observer(observer, port_accesses);
    board_.set_observer(observer);
    outside_.set_observer(observer);
}

void Machine::set_world(WorldLink* world) {
    cpu_.set_world(world);
    outside_.set_world(world);
}

void Machine::power_on() {
    board_.scheduler().reset();
    cpu_.power_on();
    board_.reset(board_.scheduler().now());
    keyboard_.power_on();
    outside_.power_on();
    bios_.power_on();
    graphics_.power_on();
}

int Machine::run(platform::ProgramEntry entry) {
    set_current(this);
    // Every way out, a run stopped from outside included, leaves nothing
    // the program printed in the console's buffer.
    struct Flushed {
        ConsoleOutput& console;
        ~Flushed() { console.flush(); }
    } flushed{console_output_};
    try {
        cpu_.run_events_due();
        entry();
        dos_.program_end(0);
    } catch (const ProgramEnded& end) {
        return end.exit_code;
    }
}

}  // namespace machine
