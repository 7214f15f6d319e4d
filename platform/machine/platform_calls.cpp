// platform.h on the current machine.
#include "platform/machine/machine.h"
#include "platform/platform.h"

namespace platform {

using machine::current;

// The calls a polling loop makes millions of times a simulated second are
// inlined into the programs by the link-time optimiser, so that a quick path
// is a few instructions in the loop itself; elsewhere they are plain calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // "might not be inlinable": only at link time
[[gnu::always_inline]] uint8_t port_in(uint16_t port) { return current().port_in(port); }
[[gnu::always_inline]] void port_out(uint16_t port, uint8_t value) { current().port_out(port, value); }
// Charges a BIOS call whether or not a key waits. The key stays in the buffer, and *key is written
// only on true; a null pointer asks for the test alone.
[[gnu::always_inline]] bool bios_key_waiting(uint16_t* key) { return current().bios_key_waiting(key); }
[[gnu::always_inline]] void cpu_pass() { current().cpu_pass(); }
// The length of one pass comes from the profile's cpu_pass, so the loop being skipped should do
// nothing else per pass. The core's result is handed back to the caller.
[[gnu::always_inline]] uint32_t skip_quiet_cpu_passes(uint32_t most) {
    return current().skip_quiet_passes_up_to(current().profile().cpu_pass, most);
}
[[gnu::always_inline]] void shared_access() { current().shared_access(); }
// One pass is priced as its shared loads alone: with 3 loads it lasts three times the profile's
// memory_access.
[[gnu::always_inline]] void skip_unchanging_passes(unsigned loads) { current().skip_quiet_passes(current().profile().memory_access * loads); }
[[gnu::always_inline]] void skip_unchanging_port_passes(uint16_t port, uint8_t mask, uint8_t level, unsigned key_checks,
                                                        unsigned shared_loads) {
    current().skip_quiet_reads(port, mask, level, key_checks, shared_loads);
}
#pragma GCC diagnostic pop
void disable_interrupts() { current().disable_interrupts(); }
void enable_interrupts() { current().enable_interrupts(); }
InterruptHandler get_vector(uint8_t number) { return current().dos().get_vector(number); }
// A null handler is accepted and leaves the vector on the BIOS's bare return routine.
void set_vector(uint8_t number, InterruptHandler handler) { current().dos().set_vector(number, handler); }
uint16_t peek_word(uint16_t segment, uint16_t offset) { return current().peek_word(segment, offset); }
// Waits until a key arrives and removes it, unlike bios_key_waiting. No break check runs here, so
// Ctrl-C comes back as an ordinary key.
uint16_t bios_read_key() { return current().bios().read_key(); }
// More than a query: it runs the break check first, so an INT 23h handler may run, or the program
// may end, inside this call.
bool dos_input_status() { return current().dos().input_status(); }
// An extended key takes two calls: 0x4800 gives 0 first and 0x48 next. Ctrl-C is returned as 3,
// without a break check.
uint8_t dos_read_char() { return current().dos().read_char(); }
int console_write(const char* bytes, std::size_t count) { return current().dos().console_write(bytes, count); }
// The capacity counts the closing NUL and *length does not: a capacity of 5 holds at most four
// characters.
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
// Arguments are numbered from 1, and an index outside the list gives an empty string. The pointer
// belongs to the DOS object's list and lasts until the arguments are replaced.
const char* arg_text(int index) { return current().dos().arg_text(index); }
// Does not return: it throws ProgramEnded, which Machine::run catches. A catch-all in a program
// would have to rethrow it, or the program would carry on.
void program_end(int exit_code) { current().dos().program_end(exit_code); }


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
