// The only way the kit and the programs reach a machine. Every call here is
// a point at which the machine's clock moves on and pending interrupts are
// delivered, exactly as interrupts arrive between instructions on a real PC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// ---- I/O ports -------------------------------------------------------------
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// ---- CPU ----------------------------------------------------------------------
void disable_interrupts();  // CLI
void enable_interrupts();   // STI
// One pass of a busy loop: costs the profile's loop time, never optimised away.
void cpu_pass();

// ---- Interrupt vectors (DOS get/set vector, INT 21h 35h/25h) -----------------
// A handler is a plain function; its return is the return from interrupt.
using InterruptHandler = void (*)();
InterruptHandler get_vector(uint8_t number);
void set_vector(uint8_t number, InterruptHandler handler);

// ---- Memory -----------------------------------------------------------------
uint16_t peek_word(uint16_t segment, uint16_t offset);

// ---- Keyboard -----------------------------------------------------------------
// BIOS INT 16h: key codes are scan code << 8 | character code.
bool bios_key_waiting(uint16_t* key = nullptr);  // function 01h, key left in the buffer
uint16_t bios_read_key();                        // function 00h, waits
// DOS INT 21h.
bool dos_input_status();  // function 0Bh, runs the break check
uint8_t dos_read_char();  // function 07h, no echo, no break check; extended keys as 0 then scan code

// ---- Console ------------------------------------------------------------------
// Writes bytes to standard output; the result is 0 or an I/O error number.
int console_write(const char* bytes, std::size_t count);
// One line of input, echoed, backspace edits, Enter ends (not stored).
// The result is 0 or an I/O error number.
int console_read_line(char* buffer, std::size_t capacity, std::size_t* length);
// Console library: a calibrated delay and a key test that leaves the key.
void delay_ms(uint16_t milliseconds);
bool key_pressed();

// ---- Files (DOS handles) --------------------------------------------------------
// Each returns 0 or the I/O error number.
using FileHandle = int;
int file_create(const char* name, FileHandle* handle);     // replaces a file of that name
int file_open_read(const char* name, FileHandle* handle);
int file_size(FileHandle handle, uint32_t* size);
int file_read(FileHandle handle, void* buffer, uint16_t count, uint16_t* done);
int file_write(FileHandle handle, const void* buffer, uint16_t count, uint16_t* done);
int file_close(FileHandle handle);

// ---- Graphics (640 x 480, 16 colours, automatic detection) ------------------------
int graphics_open();                       // result code, 0 = ok
const char* graphics_error_text(int code);
int graphics_max_x();
int graphics_max_y();
void graphics_set_colour(uint8_t colour);
void graphics_line(int x1, int y1, int x2, int y2);
void graphics_pixel(int x, int y, uint8_t colour);
void graphics_fill_style(uint8_t pattern, uint8_t colour);
void graphics_bar(int x1, int y1, int x2, int y2);
void graphics_text(int x, int y, const char* text);
void graphics_clear();
void graphics_close();

// ---- Command line and end ------------------------------------------------------
int arg_count();
const char* arg_text(int index);  // 1-based; "" beyond the count
// Ends the program with an exit code after the console output is flushed.
[[noreturn]] void program_end(int exit_code);

// A value the program has just shown after its caption on the port at
// `port_base`: what it measures, the characters shown (padding left out) and
// the unit; kept when the run keeps its readings. Takes no machine time.
void reading(uint16_t port_base, const char* quantity, const char* value, const char* unit);

// The program table: each instrument registers its main routine once, at start-up.
using ProgramEntry = void (*)();
void register_program(const char* name, const char* summary, ProgramEntry entry);

// Memory shared with an interrupt handler: every load or store is one
// indivisible access and a point at which time passes.
void shared_access();

}  // namespace platform

// A module-level variable shared between a handler and the main loop.
template <typename T>
class Shared {
public:
    constexpr Shared() = default;
    constexpr Shared(T initial) : value_(initial) {}
    T load() const { platform::shared_access(); return value_; }
    void store(T v) { platform::shared_access(); value_ = v; }
    operator T() const { return load(); }
    Shared& operator=(T v) { store(v); return *this; }
private:
    volatile T value_{};
};
