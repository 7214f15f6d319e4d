// The processor: the interrupt flag, interrupts taken between calls, the
// profile's costs, real memory with the vector table, and its full port
// accesses. Every platform call is a
// step of the CPU: time passes, the events that fall due run in time order,
// and a waiting request is delivered by calling the handler on its vector.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/machine/chips/profile.h"
#include "platform/machine/core/board.h"
#include "platform/machine/core/keyboard_buffer.h"
#include "platform/machine/core/real_memory.h"
#include "platform/machine/core/scheduler.h"
#include "platform/machine/ground/world.h"

namespace machine {

class Cpu {
public:
    Cpu(Board& board, const KeyboardBuffer& keyboard);
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    void set_profile(const TimingProfile& profile) { profile_ = profile; }
    const TimingProfile& profile() const { return profile_; }
    // `port_accesses`: whether it wants every port access (a trace); off, the
    // hot paths skip the call.
    void set_observer(Observer* observer, bool port_accesses);
    Observer* observer() const { return observer_; }
    // Real clock: every call takes machine time to max(time + cost, clock),
    // and a wait sleeps until its next event.
    void set_real_clock(RealClock* clock);
    // Asked whether keys can still come, and whether a wait can end.
    void set_world(const WorldLink* world) { world_ = world; }
    void power_on();

    // On the virtual clock a call is the instructions that lead up to its
    // effect, so an interrupt that falls due within its cost is taken at its
    // own moment and the rest of the cost follows the handler.
    void step(Time cost) {
        if (!board_.scheduler().pass_quietly(cost)) step_through(cost);
    }
    // The step where the quick one could not be taken.
    [[gnu::noinline]] void step_through(Time cost);
    // The full IN and OUT: a step, the board's access, the trace.
    [[gnu::noinline]] uint8_t port_in(uint16_t port);
    [[gnu::noinline]] void port_out(uint16_t port, uint8_t value);
    void disable_interrupts();
    void enable_interrupts();
    bool interrupts_enabled() const { return interrupt_flag_; }
    // Real memory and the vector table in it.
    RealMemory& memory() { return memory_; }
    const RealMemory& memory() const { return memory_; }

    // Waits, with interrupts coming, until `done` holds or time reaches `limit`.
    template <typename Done>
    void idle_until(Done done, Time limit, bool waits_for_key);
    // A software interrupt from the main flow, with the interrupt flag clear
    // while its handler runs (INT 1Ch, INT 23h).
    void call_vector(uint8_t number);
    void call_vector_masked(uint8_t number);

    // End the run as the break key would, without the program's say: INT 23h
    // at the main flow's next turn outside a handler (the kit's handler gives
    // everything back and ends); a handler that returns leaves the end to the
    // program. take_forced_end() is that turn.
    void request_forced_end() { end_requested_ = true; }
    // The events due at power-on, before the program's first call.
    void run_events_due() { catch_up(); }
    void take_forced_end() {
        if (end_requested_ && handler_depth_ == 0) forced_end();
    }

private:
    // Out of line, off the path of an access nobody traces.
    [[gnu::noinline]] void trace(bool write, uint16_t port, uint8_t value);
    void spend_through_events(Time cost);
    // The events due by now; the board owns the busy slots.
    void catch_up() { board_.scheduler().catch_up(board_); }
    [[gnu::noinline]] void catch_up_out_of_line();
    void take_interrupts() {
        if (interrupt_flag_ && board_.scheduler().request_waiting()) deliver_interrupts();
    }
    void deliver_interrupts();
    void follow_clock();
    void forced_end();
    bool keys_can_come() const;
    bool nothing_can_end_the_run() const;
    // Handlers back to back for this long, with no turn for the main flow:
    // watched as long again, then said (a second of machine time in all).
    static constexpr Time kHandlersOnlyWatch = milliseconds(500);
    [[gnu::noinline]] void watch_handlers_only(uint8_t vector);

    Board& board_;
    RealMemory memory_;
    const KeyboardBuffer& keyboard_;
    const WorldLink* world_ = nullptr;
    TimingProfile profile_;  // a copy: every call's cost one load away
    bool interrupt_flag_ = true;
    int handler_depth_ = 0;
    bool end_requested_ = false;
    Observer* observer_ = nullptr;
    bool trace_ports_ = false;

    struct HandlersOnly {
        bool active = false;
        Time from = 0, last = 0;
        std::array<uint32_t, 8> requests_before{};  // per IRQ, the board's count when the watch began,
        std::array<uint32_t, 8> count{};            // handlers run,
        std::array<Time, 8> busy{};                 // and their time
    };
    HandlersOnly watching_;
    std::string handlers_only_note_;  // once said
};

template <typename Done>
void Cpu::idle_until(Done done, Time limit, bool waits_for_key) {
    Scheduler& scheduler = board_.scheduler();
    while (!done()) {
        if (scheduler.now() >= limit) return;
        if (waits_for_key && !keys_can_come() && !keyboard_.key_waiting())
            throw RunStopped{124, "linelab: the program waits for a key and the key script has none left"};
        const Time target = std::min(scheduler.next_event(), limit);
        if (RealClock* clock = scheduler.real_clock()) {
            if (!scheduler.news_waiting()) clock->wait_until(target);
            follow_clock();
        } else {
            if (target == kNever || (limit == kNever && scheduler.nothing_to_come_but(Scheduler::kWorld) && world_ &&
                                     world_->passive()))
                throw RunStopped{124, "linelab: the program waits for something that never comes"};
            scheduler.set_now(std::max(scheduler.now(), target));
        }
        catch_up();
        take_interrupts();
    }
}

}  // namespace machine
