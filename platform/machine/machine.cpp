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

Machine::Machine() {
    whole_ = this;
    // The handlers are plain functions with no object argument, so each finds its machine through
    // current().
    register_handler(kBiosTimerAddress, bios_timer_entry);
    register_handler(kBiosIretAddress, bios_iret_entry);
    register_handler(kBiosIrqAddress, bios_irq_entry);
    register_handler(kDosBreakAddress, dos_break_entry);
}

Machine::~Machine() {
    if (g_current == this) g_current = nullptr;
}

void Machine::power_on() {
    power_on_core();
    bios_.power_on();
    graphics_.power_on();
}

int Machine::run(platform::ProgramEntry entry) {
    set_current(this);
    try {
        run_events_due();
        entry();
        // An entry that simply returns ends like an explicit exit with code 0, so the flush and
        // the vector restore happen either way. program_end throws, and the catch below supplies
        // the return value.
        dos_.program_end(0);
    } catch (const ProgramEnded& end) {
        return end.exit_code;
    }
}

}  // namespace machine
