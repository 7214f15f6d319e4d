// platform.h on the current machine.
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "platform/quick_paths.h"
#include "platform/readings/sink.h"

namespace platform {

using machine::current;
using machine::Machine;
using machine::Time;

namespace {

// A step of `cost` on the parts as the machine holds them, so that the quick
// case is a few instructions with every field at a fixed place.
[[gnu::always_inline]] inline void step(Machine& pc, Time cost) {
    if (!pc.scheduler().pass_quietly(cost)) pc.cpu().step_through(cost);
}

}  // namespace

// The calls a polling loop makes millions of times a simulated second are
// inlined into the programs by the link-time optimiser, so that a quick path
// is a few instructions in the loop itself; elsewhere they are plain calls.
// Below the quiet horizon an access that changes nothing but time - a
// settled status read, the speaker port - is answered without a step.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // "might not be inlinable": only at link time
[[gnu::always_inline]] uint8_t port_in(uint16_t port) {
    Machine& pc = current();
    const Time t = pc.now() + pc.cpu().profile().io_access;
    if (pc.scheduler().quiet_at(t)) {
        const int quiet = pc.board().read_quietly(port, t);
        if (quiet >= 0) {
            pc.scheduler().set_now(t);
            return static_cast<uint8_t>(quiet);
        }
    }
    return pc.cpu().port_in(port);
}
[[gnu::always_inline]] void port_out(uint16_t port, uint8_t value) {
    Machine& pc = current();
    if (pc.board().writes_quietly(port)) {
        const Time t = pc.now() + pc.cpu().profile().io_access;
        if (pc.scheduler().quiet_at(t)) {
            pc.board().write_quietly(port, value, t);
            pc.scheduler().set_now(t);
            return;
        }
    }
    pc.cpu().port_out(port, value);
}
[[gnu::always_inline]] bool bios_key_waiting(uint16_t* key) {
    Machine& pc = current();
    step(pc, pc.cpu().profile().bios_call);
    if (!pc.keyboard().key_waiting()) return false;
    if (key) *key = pc.keyboard().first_key();
    return true;
}
[[gnu::always_inline]] void cpu_pass() { step(current(), current().cpu().profile().cpu_pass); }
[[gnu::always_inline]] uint32_t skip_quiet_cpu_passes(uint32_t most) {
    Machine& pc = current();
    const Time pass_cost = pc.cpu().profile().cpu_pass;
    if (pc.scheduler().quiet_horizon() <= pc.now()) return 0;
    if (pass_cost == 0) return most;
    const uint64_t fit = pc.scheduler().quiet_passes(pass_cost);
    const uint32_t made = fit < most ? static_cast<uint32_t>(fit) : most;
    pc.scheduler().set_now(pc.now() + made * pass_cost);
    return made;
}
[[gnu::always_inline]] void shared_access() { step(current(), current().cpu().profile().memory_access); }
[[gnu::always_inline]] void skip_unchanging_passes(unsigned loads) {
    Machine& pc = current();
    const Time pass_cost = pc.cpu().profile().memory_access * loads;
    if (pass_cost == 0 || pc.scheduler().quiet_horizon() == machine::kNever) return;
    pc.scheduler().set_now(pc.now() + pc.scheduler().quiet_passes(pass_cost) * pass_cost);
}
[[gnu::always_inline]] void skip_unchanging_port_passes(uint16_t port, uint8_t mask, uint8_t level, unsigned key_checks,
                                                        unsigned shared_loads) {
    // Each pass ends `after` its read, so the reads fall at `origin` plus
    // whole passes, and a pass ends below the horizon when its read falls
    // before the horizon less `after`. Below the horizon no handler runs, so
    // no shared variable moves. Only MSR and LSR reads are taken so;
    // anything else is left to single passes.
    Machine& pc = current();
    const machine::TimingProfile& costs = pc.cpu().profile();
    const Time now = pc.now(), horizon = pc.scheduler().quiet_horizon();
    const Time after = shared_loads * costs.memory_access;
    const Time pass_cost = key_checks * costs.bios_call + costs.io_access + after;
    if (horizon == machine::kNever || now + pass_cost >= horizon || now < after ||
        (key_checks && pc.keyboard().key_waiting()))
        return;
    unsigned offset;
    machine::Uart* uart = pc.board().uart_at(port, &offset);
    if (!uart) return;
    const Time origin = now - after, limit = horizon - after;
    if (offset == 6)
        pc.scheduler().set_now(now + uart->skip_quiet_msr_reads(origin, pass_cost, limit, mask, level) * pass_cost);
    else if (offset == 5)
        pc.scheduler().set_now(now + uart->skip_quiet_lsr_reads(origin, pass_cost, limit, mask, level) * pass_cost);
}
#pragma GCC diagnostic pop
void disable_interrupts() { current().cpu().disable_interrupts(); }
void enable_interrupts() { current().cpu().enable_interrupts(); }
InterruptHandler get_vector(uint8_t number) { return current().dos().get_vector(number); }
void set_vector(uint8_t number, InterruptHandler handler) { current().dos().set_vector(number, handler); }
uint16_t peek_word(uint16_t segment, uint16_t offset) {
    step(current(), current().cpu().profile().memory_access);
    return current().memory().word(segment, offset);
}
uint16_t bios_read_key() { return current().bios().read_key(); }
bool dos_input_status() { return current().dos().input_status(); }
uint8_t dos_read_char() { return current().dos().read_char(); }
int console_write(const char* bytes, std::size_t count) { return current().dos().console_write(bytes, count); }
int console_read_line(char* buffer, std::size_t capacity, std::size_t* length) {
    return current().dos().console_read_line(buffer, capacity, length);
}
void delay_ms(uint16_t milliseconds) { current().console_library().delay_ms(milliseconds); }
bool key_pressed() { return current().console_library().key_pressed(); }
int file_create(const char* name, FileHandle* handle) { return current().dos().file_create(name, handle); }
int file_open_read(const char* name, FileHandle* handle) { return current().dos().file_open_read(name, handle); }
int file_size(FileHandle handle, uint32_t* size) { return current().dos().file_size(handle, size); }
int file_read(FileHandle handle, void* buffer, uint16_t count, uint16_t* done) {
    return current().dos().file_read(handle, buffer, count, done);
}
int file_write(FileHandle handle, const void* buffer, uint16_t count, uint16_t* done) {
    return current().dos().file_write(handle, buffer, count, done);
}
int file_close(FileHandle handle) { return current().dos().file_close(handle); }
int arg_count() { return current().dos().arg_count(); }
const char* arg_text(int index) { return current().dos().arg_text(index); }
void program_end(int exit_code) { current().dos().program_end(exit_code); }
void reading(uint16_t port_base, const char* quantity, const char* value, const char* unit) {
    readings::Sink* sink = readings::current_sink();
    if (!sink) return;
    unsigned offset;
    const machine::Uart* uart = current().board().uart_at(port_base, &offset);
    const int port = uart == &current().board().uart(0) ? 1 : uart == &current().board().uart(1) ? 2 : 0;
    sink->reading(current().now(), port, quantity, value, unit);
}


// The graphics library.
int graphics_open() { return current().graphics().open(); }

// Codes without a case of their own share the general text. The strings are literals, so the
// caller never frees them.
const char* graphics_error_text(int code) {
    switch (code) {
    case 0: return "No error";
    case -2: return "Graphics hardware not detected";
    case -3: return "Device driver file not found";
    default: return "Graphics error";
    }
}

// The highest valid coordinate, not the size: a width of 640 would give 639.
int graphics_max_x() { return machine::Framebuffer::kWidth - 1; }
int graphics_max_y() { return machine::Framebuffer::kHeight - 1; }
void graphics_set_colour(uint8_t colour) { current().graphics().set_colour(colour); }
void graphics_line(int x1, int y1, int x2, int y2) { current().graphics().line(x1, y1, x2, y2); }
void graphics_pixel(int x, int y, uint8_t colour) { current().graphics().pixel(x, y, colour); }
void graphics_fill_style(uint8_t pattern, uint8_t colour) { current().graphics().fill_style(pattern, colour); }
void graphics_bar(int x1, int y1, int x2, int y2) { current().graphics().bar(x1, y1, x2, y2); }
void graphics_text(int x, int y, const char* text) { current().graphics().text(x, y, text); }
void graphics_clear() { current().graphics().clear(); }
void graphics_close() { current().graphics().close(); }

}  // namespace platform
