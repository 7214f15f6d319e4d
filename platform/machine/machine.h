// The PC model shared by both backends: the I/O bus with its chips, the
// BIOS and DOS services the suite calls, and the cooperative delivery of
// interrupts at every platform call.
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

// Failures injected into DOS services; each returns 0 or the I/O error number.
class FaultPlan {
public:
    virtual ~FaultPlan() = default;
    virtual int console_write(std::size_t /*count*/) { return 0; }
    virtual int file_create() { return 0; }
    virtual int file_open() { return 0; }
    virtual int file_read() { return 0; }
    // Bytes the disk still takes of `count` (the rest is lost: a full disk).
    virtual int file_write(std::size_t count, std::size_t* accepted) { *accepted = count; return 0; }
    virtual int file_close() { return 0; }
};

struct ScheduledKey {
    Time at;
    uint16_t code;    // scan << 8 | character
    bool ctrl_break;  // Ctrl-Break, handled by the BIOS, not stored as a key
};

class Machine {
public:
    Machine();
    ~Machine();

    // ---- set-up (before run) ----
    void set_profile(const TimingProfile& profile) { profile_ = profile; }
    const TimingProfile& profile() const { return profile_; }
    void attach_line(int port_index, LineSide* line);
    // `port_accesses`: whether it wants every port access (a trace); off, the
    // hot path skips the call.
    void set_observer(Observer* observer, bool port_accesses);
    void set_world(WorldLink* world);
    void set_faults(FaultPlan* faults) { faults_ = faults ? faults : &no_faults_; }
    void set_console(std::FILE* out) { console_out_ = out; }  // nullptr: only the observer sees it
    void set_drive(std::string folder) { drive_ = std::move(folder); }
    void set_time_of_day(uint32_t seconds_since_midnight);
    void set_until(Time limit) { until_ = limit; reschedule(); }
    void add_keys(const std::vector<ScheduledKey>& keys);
    void set_arguments(std::vector<std::string> args) { args_ = std::move(args); }
    void set_graphics_present(bool present) { graphics_present_ = present; }
    // Moments at which the observer is shown the screen (any order).
    void set_screen_times(std::vector<Time> times);
    // Real clock: every call takes machine time to max(time + cost, clock),
    // and a wait sleeps until its next event.
    void set_real_clock(RealClock* clock) {
        clock_ = clock;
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

    // Powers on: devices reset, BIOS data and vectors in place. Then runs one
    // program entry; returns its exit code (or throws RunStopped).
    void power_on();
    int run(platform::ProgramEntry entry);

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
    uint32_t bios_ticks() const;
    std::vector<uint16_t> keyboard_contents() const;
    // Vectors whose far address differs from the one at power-on: (number, segment:offset).
    std::vector<std::pair<uint8_t, uint32_t>> changed_vectors() const;
    bool interrupts_enabled() const { return interrupt_flag_; }
    // On the real clock a time limit ends the run through the break path;
    // true once it has.
    bool stopped_at_limit() const { return stopped_at_limit_; }
    // The graphics screen: as last drawn, kept when the mode is closed.
    const Framebuffer& screen() const { return screen_; }
    bool graphics_mode() const { return graphics_mode_; }
    std::string state_json() const;

    // ---- the platform calls (platform.h forwards here) ----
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
    platform::InterruptHandler get_vector(uint8_t number);
    void set_vector(uint8_t number, platform::InterruptHandler handler);
    uint16_t peek_word(uint16_t segment, uint16_t offset);
    bool bios_key_waiting(uint16_t* key) {  // polled in the instruments' loops: inline
        step(profile_.bios_call);
        if (key_head_ == key_tail_) return false;
        if (key) *key = key_ring_[key_head_];
        return true;
    }
    uint16_t bios_read_key();
    bool dos_input_status();
    uint8_t dos_read_char();
    int console_write(const char* bytes, std::size_t count);
    int console_read_line(char* buffer, std::size_t capacity, std::size_t* length);
    void delay_ms(uint16_t milliseconds);
    bool key_pressed();
    int file_create(const char* name, platform::FileHandle* handle);
    int file_open_read(const char* name, platform::FileHandle* handle);
    int file_size(platform::FileHandle handle, uint32_t* size);
    int file_read(platform::FileHandle handle, void* buffer, uint16_t count, uint16_t* done);
    int file_write(platform::FileHandle handle, const void* buffer, uint16_t count, uint16_t* done);
    int file_close(platform::FileHandle handle);
    int graphics_open();
    void graphics_set_colour(uint8_t colour);
    void graphics_line(int x1, int y1, int x2, int y2);
    void graphics_pixel(int x, int y, uint8_t colour);
    void graphics_fill_style(uint8_t pattern, uint8_t colour);
    void graphics_bar(int x1, int y1, int x2, int y2);
    void graphics_text(int x, int y, const char* text);
    void graphics_clear();
    void graphics_close();
    int arg_count() const { return static_cast<int>(args_.size()); }
    const char* arg_text(int index) const;
    [[noreturn]] void program_end(int exit_code);

    // The BIOS's and DOS's own routines, installed on their vectors.
    void bios_timer_interrupt();
    void irq_default_handler();
    void dos_break_default();

private:
    enum Slot { kSlotPit, kSlotUart0, kSlotUart1, kSlotKeys, kSlotWorld, kSlotUntil, kSlotScreen, kSlotCount };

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
    [[gnu::noinline]] void step_through(Time cost);
    void spend_through_events(Time cost);
    void catch_up();
    void follow_clock();
    void forced_end();
    void run_event(int slot, Time at);
    void reschedule();
    Time next_but_world() const;
    void deliver_interrupts();
    void call_vector(uint8_t number);
    // Waits, with interrupts coming, until `done` holds or time reaches `limit`.
    template <typename Done>
    void idle_until(Done done, Time limit, bool waits_for_key);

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
    void uart_changed(int index);
    void pic_changed() {
        irq_pending_ = pic_.pending() >= 0;
        update_horizon();
    }
    // No quick step while a request waits: the full step delivers it.
    void update_horizon() { quiet_horizon_ = clock_ || trace_ports_ || irq_pending_ ? 0 : next_event_; }
    void speaker_write(uint8_t value);

    // Keyboard buffer (BIOS, 15 keys) and the keys still to come.
    bool buffer_key(uint16_t code);
    void feed_waiting_keys();
    uint16_t take_key();
    bool break_check();
    void ctrl_break();

    // Vectors live in real memory as far pointers; handlers are registered at
    // made-up code addresses so that the vector table reads like a PC's.
    uint32_t address_of(platform::InterruptHandler handler);
    platform::InterruptHandler handler_at(uint32_t far_address) const;
    uint32_t read_far(uint32_t linear) const;
    void write_far(uint32_t linear, uint32_t far);

    int console_emit(const char* bytes, std::size_t count);
    void restore_dos_vectors();

    TimingProfile profile_;  // a copy: every call's cost one load away
    Time now_ = 0;
    Time next_event_ = 0;
    // next_event_, or 0 where every call must take the full path: on the
    // real clock, with an observer of every access, while a request waits.
    Time quiet_horizon_ = 0;
    std::array<Time, kSlotCount> slot_time_{};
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

    std::vector<uint8_t> memory_;  // 1 MiB of real-mode memory
    std::vector<std::pair<uint32_t, platform::InterruptHandler>> handlers_;
    std::array<uint32_t, 256> initial_vectors_{};

    std::array<uint16_t, 16> key_ring_{};
    unsigned key_head_ = 0, key_tail_ = 0;
    std::vector<ScheduledKey> script_;
    std::size_t script_next_ = 0;
    bool dos_break_flag_ = false;
    int dos_pending_scan_ = -1;  // second half of an extended key for 21h/07h

    std::vector<std::string> args_;
    std::FILE* console_out_ = stdout;
    Observer* observer_ = nullptr;
    bool trace_ports_ = false;
    WorldLink* world_ = nullptr;
    FaultPlan no_faults_;
    FaultPlan* faults_ = &no_faults_;  // never null: a plan of no faults by default
    std::string drive_ = ".";
    struct OpenFile {
        std::FILE* file = nullptr;
        bool writing = false;
    };
    std::array<OpenFile, 16> files_{};
    bool graphics_present_ = true;
    // The graphics library's state; drawing outside the graphics mode is lost.
    void graphics_drawn(int pixels);
    Framebuffer screen_;
    bool graphics_mode_ = false;
    uint8_t colour_ = 15;
    uint8_t fill_pattern_ = 1, fill_colour_ = 15;
    std::vector<Time> screen_times_;  // still to come, latest first
    uint32_t start_ticks_ = 0;
};

// The machine the platform calls go to (one per process at a time).
Machine& current();
void set_current(Machine* machine);

}  // namespace machine
