// The CPU's steps through time, its full port accesses, interrupt delivery,
// the real clock followed, and the end of a run forced from outside.
#include "platform/machine/core/cpu.h"

#include <algorithm>
#include <cstdio>

namespace machine {

namespace {

// A value put back as it was on every way out of a scope: a break handler
// the run is stopped in leaves the main flow's interrupt flag, not its own.
template <typename T>
class PutBack {
public:
    explicit PutBack(T& value) : value_(value), was_(value) {}
    ~PutBack() { value_ = was_; }
    PutBack(const PutBack&) = delete;
    PutBack& operator=(const PutBack&) = delete;

private:
    T& value_;
    T was_;
};

}  // namespace

Cpu::Cpu(Board& board, const KeyboardBuffer& keyboard)
    : board_(board), keyboard_(keyboard), profile_(default_profile()) {}

void Cpu::set_observer(Observer* observer, bool port_accesses) {
    observer_ = observer;
    trace_ports_ = observer != nullptr && port_accesses;
    board_.scheduler().set_always_full(board_.scheduler().real_clock() || trace_ports_);
}

void Cpu::set_real_clock(RealClock* clock) {
    board_.scheduler().set_real_clock(clock);
    board_.scheduler().set_always_full(clock || trace_ports_);
}

void Cpu::power_on() {
    memory_.power_on();
    interrupt_flag_ = true;
}

// The board held in a local, so that it is not loaded again after each call.
uint8_t Cpu::port_in(uint16_t port) {
    Board& board = board_;
    step(profile_.io_access);
    // The events the step ran (a TxD edge, most often) may leave an LSR read
    // that changes nothing but time again.
    const Time now = board.scheduler().now();
    const int quiet = board.read_lsr_quietly(port, now);
    if (quiet >= 0) return static_cast<uint8_t>(quiet);
    const uint8_t value = board.read(port, now);
    if (trace_ports_) [[unlikely]]
        trace(false, port, value);
    return value;
}

void Cpu::port_out(uint16_t port, uint8_t value) {
    Board& board = board_;
    step(profile_.io_access);
    board.write(port, value, board.scheduler().now());
    if (trace_ports_) [[unlikely]]
        trace(true, port, value);
    // An unmask or an EOI lets a waiting request in right after the OUT.
    take_interrupts();
}

void Cpu::trace(bool write, uint16_t port, uint8_t value) {
    observer_->port_access(board_.scheduler().now(), write, port, value);
}

void Cpu::disable_interrupts() {
    step(profile_.flag_change);
    interrupt_flag_ = false;
}

void Cpu::enable_interrupts() {
    interrupt_flag_ = true;
    step(profile_.flag_change);
}

void Cpu::step_through(Time cost) {
    Scheduler& clock = board_.scheduler();
    if (clock.real_clock()) {
        clock.set_now(clock.now() + cost);
        follow_clock();
        catch_up();
    } else if (clock.now() + cost >= clock.next_event()) {
        spend_through_events(cost);
    } else {
        clock.set_now(clock.now() + cost);
    }
    take_interrupts();
}

void Cpu::spend_through_events(Time cost) {
    Scheduler& clock = board_.scheduler();
    Time left = cost;
    while (clock.now() + left >= clock.next_event()) {
        const Time now = clock.now(), next = clock.next_event();
        const Time slice = next > now ? next - now : 0;
        clock.set_now(now + slice);
        left -= slice;
        clock.catch_up(board_);
        if (interrupt_flag_ && clock.request_waiting()) deliver_interrupts();
    }
    clock.set_now(clock.now() + left);
}

// The real clock: time is what the clock says, news from other threads is
// taken here, in the main flow, like everything else the machine does.
void Cpu::follow_clock() {
    board_.scheduler().follow_clock();
    const unsigned news = board_.scheduler().take_news();
    if (news & Scheduler::kLineNews) board_.take_line_news();
    if (news & Scheduler::kForcedEnd) end_requested_ = true;
    take_forced_end();
}

void Cpu::catch_up_out_of_line() { catch_up(); }

void Cpu::forced_end() {
    end_requested_ = false;
    call_vector_masked(0x23);
}

void Cpu::deliver_interrupts() {
    Scheduler& clock = board_.scheduler();
    Board& board = board_;
    const Time entered = clock.now();
    while (interrupt_flag_ && clock.request_waiting()) {
        const uint8_t vector = board.acknowledge();
        clock.set_now(clock.now() + profile_.interrupt_entry);
        interrupt_flag_ = false;
        ++handler_depth_;
        call_vector(vector);
        --handler_depth_;
        clock.set_now(clock.now() + profile_.interrupt_return);
        interrupt_flag_ = true;
        if (clock.next_event() <= clock.now()) catch_up_out_of_line();
        if (clock.now() - entered >= kHandlersOnlyWatch) [[unlikely]] watch_handlers_only(vector);
    }
    if (watching_.active) [[unlikely]] watching_.active = false;  // the main flow has its turn again
}

// The interrupted flow has had no turn for a while: handler after handler.
// A second of it is watched, then said once; a run that nothing can end any
// more (no key to come, no limit, nobody at a keyboard) ends as a wait that
// can never end does.
void Cpu::watch_handlers_only(uint8_t vector) {
    const Time now = board_.scheduler().now();
    if (!watching_.active) {
        watching_ = {};
        watching_.active = true;
        watching_.from = watching_.last = now;
        for (int irq = 0; irq < 8; ++irq) watching_.requests_before[irq] = board_.requests(irq);
        return;
    }
    if (vector >= 0x08 && vector <= 0x0F) {  // back to back: each handler's time runs from the last one's end
        watching_.count[vector - 0x08] += 1;
        watching_.busy[vector - 0x08] += now - watching_.last;
    }
    watching_.last = now;
    if (now - watching_.from < kHandlersOnlyWatch) return;
    if (handlers_only_note_.empty()) {
        int irq = 0;
        for (int i = 1; i < 8; ++i)
            if (watching_.busy[i] > watching_.busy[irq]) irq = i;
        const double span = static_cast<double>(now - watching_.from) / static_cast<double>(seconds(1));
        const double each_us =
            watching_.count[irq] ? static_cast<double>(watching_.busy[irq]) / watching_.count[irq] / 1e6 : 0;
        const uint32_t raised = board_.requests(irq) - watching_.requests_before[irq];
        char note[160];
        std::snprintf(note, sizeof note,
                      "linelab: IRQ%d %.0f a second at %.0f \u00b5s each takes all of the processor's time; "
                      "the program cannot go on",
                      irq, raised / span, each_us);
        handlers_only_note_ = note;
        if (!nothing_can_end_the_run()) std::fprintf(stderr, "%s\n", note);
    }
    if (nothing_can_end_the_run()) throw RunStopped{124, handlers_only_note_};
}

bool Cpu::keys_can_come() const { return keyboard_.script_left() || (world_ && world_->keys_can_come()); }

bool Cpu::nothing_can_end_the_run() const {
    return !board_.scheduler().real_clock() && board_.scheduler().slot_time(Scheduler::kUntil) == kNever && !keys_can_come();
}

void Cpu::call_vector(uint8_t number) {
    if (platform::InterruptHandler handler = memory_.vector(number)) handler();
}

void Cpu::call_vector_masked(uint8_t number) {
    PutBack flag(interrupt_flag_);  // a handler that returns lets the caller go on
    interrupt_flag_ = false;
    call_vector(number);
}

}  // namespace machine
