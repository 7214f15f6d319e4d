// The PC model put together: construction, the set-up before a run,
// power-on, the run itself and what follows the program's end.
#include "platform/machine/machine.h"

#include "platform/machine/pc_layout.h"

#include <algorithm>
#include <functional>

namespace machine {

using namespace layout;

namespace {

Machine* g_current = nullptr;

void bios_timer_entry() { current().bios_timer_interrupt(); }
void bios_iret_entry() {}
void bios_irq_entry() { current().irq_default_handler(); }
void dos_break_entry() { current().dos_break_default(); }

}  // namespace

Machine& current() { return *g_current; }
void set_current(Machine* machine) { g_current = machine; }

Machine::Machine() : profile_(default_profile()), memory_(0x100000, 0) {
    slot_time_.fill(kNever);
    next_event_ = kNever;
    handlers_.push_back({kBiosTimerAddress, bios_timer_entry});
    handlers_.push_back({kBiosIretAddress, bios_iret_entry});
    handlers_.push_back({kBiosIrqAddress, bios_irq_entry});
    handlers_.push_back({kDosBreakAddress, dos_break_entry});
}

Machine::~Machine() {
    for (OpenFile& f : files_)
        if (f.file) std::fclose(f.file);
    if (g_current == this) g_current = nullptr;
}

void Machine::attach_line(int port_index, LineSide* line) {
    uarts_[port_index].attach(line);
}

void Machine::set_observer(Observer* observer, bool port_accesses) {
    observer_ = observer;
    trace_ports_ = observer != nullptr && port_accesses;
    reschedule();
}

void Machine::set_world(WorldLink* world) { world_ = world; }

void Machine::set_time_of_day(uint32_t seconds) {
    start_ticks_ = static_cast<uint32_t>(uint64_t{seconds} * Pit::kClockHz / 65536) % kTicksPerDay;
}

void Machine::set_screen_times(std::vector<Time> times) {
    std::sort(times.begin(), times.end(), std::greater<Time>());
    screen_times_ = std::move(times);
}

void Machine::add_keys(const std::vector<ScheduledKey>& keys) {
    script_.insert(script_.end(), keys.begin(), keys.end());
    std::stable_sort(script_.begin() + static_cast<long>(script_next_), script_.end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.at < b.at; });
}

void Machine::power_on() {
    std::fill(memory_.begin(), memory_.end(), 0);
    for (int n = 0; n < 256; ++n) write_far(n * 4u, kBiosIretAddress);
    write_far(0x08 * 4u, kBiosTimerAddress);
    for (int n = 0x09; n <= 0x0F; ++n) write_far(n * 4u, kBiosIrqAddress);
    write_far(0x23 * 4u, kDosBreakAddress);
    for (int n = 0; n < 256; ++n) initial_vectors_[n] = read_far(n * 4u);

    // BIOS data area: the serial ports found at POST, and the time of day.
    memory_[kBiosData + 0] = 0xF8; memory_[kBiosData + 1] = 0x03;
    memory_[kBiosData + 2] = 0xF8; memory_[kBiosData + 3] = 0x02;
    for (int i = 0; i < 4; ++i) memory_[kTickCount + i] = static_cast<uint8_t>(start_ticks_ >> (8 * i));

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
    slot_time_[kSlotWorld] = world_ ? 0 : kNever;
    slot_time_[kSlotUntil] = until_;
    slot_time_[kSlotScreen] = screen_times_.empty() ? kNever : screen_times_.back();
    graphics_mode_ = false;
    screen_.clear();
    pic_changed();
    reschedule();
}

int Machine::run(platform::ProgramEntry entry) {
    set_current(this);
    try {
        catch_up();
        entry();
        program_end(0);
    } catch (const ProgramEnded& end) {
        return end.exit_code;
    }
}

void Machine::finish_transmission() {
    while (uarts_[0].transmitting() || uarts_[1].transmitting()) {
        Time next = kNever;
        for (const Uart& u : uarts_)
            if (u.transmitting()) next = std::min(next, u.next_event());
        if (next == kNever) break;
        now_ = std::max(now_, next);
        for (Uart& u : uarts_) u.advance(now_);
    }
    // The inputs as they end up, so that a recording of them is complete.
    for (Uart& u : uarts_) u.settle(now_);
}

void Machine::settle() {
    for (int i = 0; i < 2; ++i) {
        uarts_[i].settle(now_);
        uart_changed(i);
    }
}

}  // namespace machine
