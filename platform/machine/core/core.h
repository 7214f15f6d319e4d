// The PC's core, shared by both backends: the clock and its events, the I/O
// bus with its chips, real memory with the vector table, the keyboard buffer,
// and the cooperative delivery of interrupts at every platform call. The
// BIOS, DOS and the libraries (services/) stand on it; Machine puts them
// together.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/chips/framebuffer.h"
#include "platform/machine/chips/line_side.h"
#include "platform/machine/chips/pic.h"
#include "platform/machine/chips/pit.h"
#include "platform/machine/chips/profile.h"
#include "platform/machine/chips/time.h"
#include "platform/machine/chips/uart.h"
#include "platform/platform.h"

namespace machine {

// Thrown by program_end: unwinds the program back to whoever started it.
struct ProgramEnded {
    int exit_code;
};

// Thrown when the run is cut off from outside the program (a time limit, a
// wait that can never end).
struct RunStopped {
    int status;
    std::string note;
};

// Sees what the machine does, for the recorders.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void port_access(Time, bool /*write*/, uint16_t /*port*/, uint8_t /*value*/) {}
    virtual void speaker_changed(Time, bool /*level*/) {}
    virtual void console_output(const char*, std::size_t) {}
    // The screen at one of the moments set_screen_times() asked for.
    virtual void screen_at(Time, const Framebuffer&) {}
};

// Where machine time meets the world. The plain simulation has none; a run
// paced to the wall clock, or the host backend, sleeps here and brings keys in.
// It is handed the whole machine (it shows the screen, types keys).
class Machine;

class WorldLink {
public:
    virtual ~WorldLink() = default;
    // Called when machine time reaches the moment it returned last time (the
    // first call at power-on): waits for the wall clock if it must, brings in
    // keys with Machine::type_key, and says when to be called next.
    virtual Time sync(Machine& machine, Time now) = 0;
    // True when keys can still arrive from outside.
    virtual bool keys_can_come() const = 0;
    // True once the user asked from outside to end the run as the break key
    // would (closed the graphics window).
    virtual bool end_requested() const { return false; }
    // True for a world that brings nothing into the machine but an end
    // request: a wait with nothing else to come still never ends.
    virtual bool passive() const { return false; }
};

// The host backend's clock: machine time follows it, and waits sleep on it.
class RealClock {
public:
    virtual ~RealClock() = default;
    // Monotonic time since the clock started.
    virtual Time now() = 0;
    // Returns once now() >= t, or earlier after wake().
    virtual void wait_until(Time t) = 0;
    // Ends the current or the next wait at once; safe from any thread and
    // from a signal handler.
    virtual void wake() = 0;
};

struct ScheduledKey {
    Time at;
    uint16_t code;    // scan << 8 | character
    bool ctrl_break;  // Ctrl-Break, handled by the BIOS, not stored as a key
};

class Core {
public:
    Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // ---- set-up (before run) ----
    void set_profile(const TimingProfile& profile) { profile_ = profile; }
    const TimingProfile& profile() const { return profile_; }
    void attach_line(int port_index, LineSide* line);
    // `port_accesses`: whether it wants every port access (a trace); off, the
    // hot path skips the call.
    void set_observer(Observer* observer, bool port_accesses);
    void set_world(WorldLink* world);
    void set_until(Time limit) { until_ = limit; reschedule(); }
    void add_keys(const std::vector<ScheduledKey>& keys);
    // Moments at which the observer is shown the screen (any order).
    void set_screen_times(std::vector<Time> times);
    // Real clock: every call takes machine time to max(time + cost, clock),
    // and a wait sleeps until its next event.
    void set_real_clock(RealClock* clock) {
        clock_ = clock;
        always_full_ = clock_ || trace_ports_;
        reschedule();
    }

    // ---- from another thread or a signal handler (real clock only) ----
    // A line side has news: its next_input_change() is worth asking again.
    void post_line_news();
    // End the run as the break key would, but without the program's say: at
    // the next platform call of the main flow INT 23h runs (the kit's handler
    // gives everything back and ends); a handler that returns leaves the end
    // to the program.
    void post_forced_end();
    // The same from the main flow (the world's sync), with or without a real
    // clock: INT 23h at the main flow's next turn outside a handler.
    void request_forced_end() { end_requested_ = true; }

    // Brings the devices up to the current time without a program access,
    // so that a state dump shows the inputs as they are now.
    void settle();
    // After the program: lets the transmitters send what they still hold,
    // with nothing else running, so a recording ends with TxD at rest.
    void finish_transmission();

    // ---- a key from outside (terminal), at the current time ----
    void type_key(uint16_t code, bool ctrl_break);

    // ---- state, for the state dump and tests ----
    Time now() const { return now_; }
    const Uart& uart(int index) const { return uarts_[index]; }
    const Pic& pic() const { return pic_; }
    const Pit& pit() const { return pit_; }
    uint8_t port61() const { return port61_; }
    std::vector<uint16_t> keyboard_contents() const;
    // Vectors whose far address differs from the one at power-on: (number, segment:offset).
    std::vector<std::pair<uint8_t, uint32_t>> changed_vectors() const;
    bool interrupts_enabled() const { return interrupt_flag_; }
    // On the real clock a time limit ends the run through the break path;
    // true once it has.
    bool stopped_at_limit() const { return stopped_at_limit_; }
    // The adapter's framebuffer: as last drawn, kept when the mode is closed.
    const Framebuffer& screen() const { return screen_; }

    // ---- the CPU's and the bus's platform calls (platform.h forwards here) ----
    // The hottest calls of all: inline, and with platform.h's forwarders
    // inlined into the programs at link time. Below the quiet horizon an
    // access that changes nothing but time - a settled status read, the
    // speaker port - is answered without a step.
    uint8_t port_in(uint16_t port) {
        const Time t = now_ + profile_.io_access;
        uint8_t value;
        if (t < quiet_horizon_ && read_quietly(port, t, &value)) {
            now_ = t;
            return value;
        }
        return port_in_stepped(port);
    }
    void port_out(uint16_t port, uint8_t value) {
        const Time t = now_ + profile_.io_access;
        if (port == 0x61 && t < quiet_horizon_) {
            now_ = t;
            speaker_write(value);
            return;
        }
        port_out_stepped(port, value);
    }
    void disable_interrupts();
    void enable_interrupts();
    void cpu_pass() { step(profile_.cpu_pass); }
    void shared_access() { step(profile_.memory_access); }
    // As many passes of `pass_cost` as would all stay below the quiet horizon
    // (each one a quick step, nothing falling due), in one: exactly the time
    // they would take.
    void skip_quiet_passes(Time pass_cost) {
        if (pass_cost == 0 || quiet_horizon_ == kNever || now_ + pass_cost >= quiet_horizon_) return;
        now_ += (quiet_horizon_ - 1 - now_) / pass_cost * pass_cost;
    }
    // Up to `most` passes of `pass_cost`, as many as would each be a quick
    // step, in one; how many. None where every call takes the full path.
    uint32_t skip_quiet_passes_up_to(Time pass_cost, uint32_t most) {
        if (quiet_horizon_ <= now_) return 0;
        if (pass_cost == 0) return most;
        const Time fit = (quiet_horizon_ - 1 - now_) / pass_cost;  // each ends below the horizon
        const uint32_t made = fit < most ? static_cast<uint32_t>(fit) : most;
        now_ += made * pass_cost;
        return made;
    }
    // For a loop of `key_checks` INT 16h 01h polls, one read of `port` and
    // `shared_loads` loads of shared variables a pass, which goes on while no
    // key waits (if it polls), (value & mask) != level and the loads find what
    // they found: as many passes as would all be quick steps and quiet reads
    // of such a value, in one - their time, and the reads' effect on the UART.
    // Below the horizon no handler runs, so no shared variable moves. Only MSR
    // and LSR reads are taken so; anything else is left to single passes.
    void skip_quiet_reads(uint16_t port, uint8_t mask, uint8_t level, unsigned key_checks, unsigned shared_loads) {
        // Each pass ends `after` its read, so the reads fall at `origin` plus
        // whole passes, and a pass ends below the horizon when its read falls
        // before the horizon less `after`.
        const Time after = shared_loads * profile_.memory_access;
        const Time pass_cost = key_checks * profile_.bios_call + profile_.io_access + after;
        if (quiet_horizon_ == kNever || now_ + pass_cost >= quiet_horizon_ || now_ < after ||
            (key_checks && key_waiting()))
            return;
        Uart* uart = (port & 0xFFF8) == 0x3F8 ? &uarts_[0] : (port & 0xFFF8) == 0x2F8 ? &uarts_[1] : nullptr;
        if (!uart) return;
        const Time origin = now_ - after, limit = quiet_horizon_ - after;
        if ((port & 7) == 6)
            now_ += uart->skip_quiet_msr_reads(origin, pass_cost, limit, mask, level) * pass_cost;
        else if ((port & 7) == 5)
            now_ += uart->skip_quiet_lsr_reads(origin, pass_cost, limit, mask, level) * pass_cost;
    }
    uint16_t peek_word(uint16_t segment, uint16_t offset);

    // ---- what the services stand on ----
    // Every platform call: time passes, devices catch up, interrupts come.
    // On the virtual clock a call is the instructions that lead up to its
    // effect, so an interrupt that falls due within its cost is taken at its
    // own moment and the rest of the cost follows the handler.
    void step(Time cost) {
        const Time t = now_ + cost;
        if (t < quiet_horizon_) {
            now_ = t;  // below the horizon nothing falls due and no request waits
            return;
        }
        step_through(cost);
    }
    // Waits, with interrupts coming, until `done` holds or time reaches `limit`.
    template <typename Done>
    void idle_until(Done done, Time limit, bool waits_for_key);
    // A software interrupt from the main flow, with the interrupt flag clear
    // while its handler runs (INT 1Ch, INT 23h).
    void call_vector(uint8_t number);
    void call_vector_masked(uint8_t number);
    // The end-of-interrupt a BIOS handler sends.
    void end_of_interrupt();

    // Real memory (1 MiB), and the vector table in it as far pointers;
    // handlers are registered at made-up code addresses so that the vector
    // table reads like a PC's.
    uint8_t& memory(uint32_t linear) { return memory_[linear]; }
    uint8_t memory(uint32_t linear) const { return memory_[linear]; }
    uint32_t read_far(uint32_t linear) const;
    void write_far(uint32_t linear, uint32_t far);
    uint32_t address_of(platform::InterruptHandler handler);
    platform::InterruptHandler handler_at(uint32_t far_address) const;
    void register_handler(uint32_t address, platform::InterruptHandler handler) {
        handlers_.push_back({address, handler});
    }
    // Puts vectors first..last back as they were at power-on.
    void restore_vectors(int first, int last);

    // The BIOS keyboard buffer (15 keys) and the keys still to come.
    bool key_waiting() const { return key_head_ != key_tail_; }
    uint16_t first_key() const { return key_ring_[key_head_]; }
    uint16_t take_key();
    // Ctrl-Break as the BIOS keyboard routine handles it, noted for DOS's
    // next break check (INT 1Bh); true once, when DOS asks.
    bool take_ctrl_break() {
        bool seen = ctrl_break_seen_;
        ctrl_break_seen_ = false;
        return seen;
    }

    Observer* observer() const { return observer_; }
    // The graphics adapter's framebuffer, drawn on by the graphics library.
    Framebuffer& framebuffer() { return screen_; }

protected:
    // Resets memory, vectors and chips to power-on; the services add their own.
    void power_on_core();
    void run_events_due() { catch_up(); }
    Machine* whole_ = nullptr;  // the machine this core is part of, for the world

private:
    enum Slot { kSlotPit, kSlotUart0, kSlotUart1, kSlotKeys, kSlotWorld, kSlotUntil, kSlotScreen, kSlotCount };

    [[gnu::noinline]] void step_through(Time cost);
    void spend_through_events(Time cost);
    void catch_up();
    void catch_up_in_line();
    void follow_clock();
    void forced_end();
    void run_event(int slot, Time at);  // the earliest event: next_slot_ at next_event_
    void timer_event(Time at);
    void reschedule();
    void pick_next_event();  // reschedule() with the seldom-moving slots' earliest as it stands
    // One slot's next moment changed: the earliest event kept up to date
    // without a scan, unless the earliest itself moved later.
    void set_slot_time(int slot, Time at);
    Time next_but_world() const;
    void deliver_interrupts();
    // Handlers back to back for this long, with no turn for the main flow:
    // watched as long again, then said (a second of machine time in all).
    static constexpr Time kHandlersOnlyWatch = milliseconds(500);
    [[gnu::noinline]] void watch_handlers_only(uint8_t vector);
    bool nothing_can_end_the_run() const;

    // Kept out of line, so that the quick paths above stay a few instructions.
    [[gnu::noinline]] uint8_t port_in_stepped(uint16_t port);
    [[gnu::noinline]] void port_out_stepped(uint16_t port, uint8_t value);
    bool read_quietly(uint16_t port, Time t, uint8_t* value) {
        if ((port & 0xFFF8) == 0x3F8) return uarts_[0].read_quietly(port & 7, t, value);
        if ((port & 0xFFF8) == 0x2F8) return uarts_[1].read_quietly(port & 7, t, value);
        if (port == 0x61) {
            *value = port61_at(t);
            return true;
        }
        return false;
    }
    uint8_t port61_at(Time t) const {
        // Bit 4 is the DRAM refresh request, toggling every 15 us or so; a
        // shift (16.8 us) is as good and keeps a division off this hot path.
        uint8_t refresh = ((t >> 24) & 1) ? 0x10 : 0x00;
        uint8_t timer2 = (port61_ & 0x01) ? 0x20 : 0x00;
        return static_cast<uint8_t>((port61_ & 0x0F) | refresh | timer2);
    }
    uint8_t bus_read(uint16_t port);
    void bus_write(uint16_t port, uint8_t value);
    // After every UART access: most change nothing the PIC or the event
    // queue sees, and this runs millions of times a second, so only real
    // changes go on.
    [[gnu::always_inline]] void uart_changed(int index) {
        const Uart& uart = uarts_[index];
        const bool line = uart.irq_line();
        if (line != uart_irq_[index]) [[unlikely]]
            irq_line_moved(index, line);
        const Time next = uart.next_event();
        if (next != slot_time_[kSlotUart0 + index]) set_slot_time(kSlotUart0 + index, next);
    }
    void irq_line_moved(int index, bool line);
    void pic_changed() {
        irq_pending_ = pic_.pending() >= 0;
        update_horizon();
    }
    // No quick step while a request waits: the full step delivers it.
    void update_horizon() { quiet_horizon_ = always_full_ || irq_pending_ ? 0 : next_event_; }
    void speaker_write(uint8_t value);

    bool buffer_key(uint16_t code);
    void feed_waiting_keys();
    void ctrl_break();

    TimingProfile profile_;  // a copy: every call's cost one load away
    Time now_ = 0;
    Time next_event_ = 0;
    int next_slot_ = 0;  // whose moment next_event_ is
    // next_event_, or 0 where every call must take the full path: on the
    // real clock, with an observer of every access, while a request waits.
    Time quiet_horizon_ = 0;
    bool always_full_ = false;  // on the real clock or with an observer of every access
    std::array<Time, kSlotCount> slot_time_{};
    int rare_slot_ = kSlotKeys;  // the earliest of kSlotKeys and the slots after it
    Time until_ = kNever;
    bool interrupt_flag_ = true;
    bool irq_pending_ = false;
    int handler_depth_ = 0;

    RealClock* clock_ = nullptr;
    static constexpr unsigned kPostLines = 1, kPostEnd = 2;
    std::atomic<unsigned> posted_{0};
    bool end_requested_ = false;
    bool world_end_taken_ = false;
    bool stopped_at_limit_ = false;

    Pit pit_;
    Pic pic_;
    std::array<Uart, 2> uarts_;
    std::array<bool, 2> uart_irq_{};  // the IRQ lines as the PIC last saw them
    uint8_t port61_ = 0;
    bool speaker_level_ = false;
    Framebuffer screen_;

    std::vector<uint8_t> memory_;  // 1 MiB of real-mode memory
    std::vector<std::pair<uint32_t, platform::InterruptHandler>> handlers_;
    mutable uint32_t found_address_ = 0;  // handler_at()'s last answer
    mutable platform::InterruptHandler found_handler_ = nullptr;
    std::array<uint32_t, 256> initial_vectors_{};

    std::array<uint16_t, 16> key_ring_{};
    unsigned key_head_ = 0, key_tail_ = 0;
    std::vector<ScheduledKey> script_;
    std::size_t script_next_ = 0;
    bool ctrl_break_seen_ = false;

    Observer* observer_ = nullptr;
    bool trace_ports_ = false;
    WorldLink* world_ = nullptr;
    std::vector<Time> screen_times_;  // still to come, latest first

    struct HandlersOnly {
        bool active = false;
        Time from = 0, last = 0;
        std::array<uint32_t, 8> raised{};  // per IRQ, while watched: requests,
        std::array<uint32_t, 8> count{};   // handlers run,
        std::array<Time, 8> busy{};        // and their time
    };
    HandlersOnly watching_;
    std::string handlers_only_note_;  // once said
};

}  // namespace machine
