/*
 * Serves the program's DOS calls for vectors, console and arguments, each timed one charging its
 * cost to the CPU first. Keys come from the shared keyboard buffer and output goes through
 * console_emit, to the host and the observer alike. Console writes, line input and the status call
 * look for a break, which runs the program's INT 23h. program_end leaves by an exception.
 */
#include "platform/machine/services/dos.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/machine/core/pc_layout.h"
#include "platform/machine/services/code_page.h"

namespace machine {

using namespace layout;

Dos::Dos(Cpu& cpu, RealMemory& memory, KeyboardBuffer& keyboard, ConsoleOutput& console)
    : cpu_(cpu), memory_(memory), keyboard_(keyboard), console_(console) {
    set_console(stdout);
    set_drive(".");
}

void Dos::set_drive(const std::string& folder) {
    if (drive_ >= 0) close(drive_);
    drive_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Kept because a folder that fails to open is reported only later, when a file on the drive is
    // asked for.
    drive_error_ = drive_ < 0 ? errno : 0;
}

void Dos::set_arguments(std::vector<std::string> args) {
    for (std::string& arg : args) {
        std::string converted;
        if (utf8_to_cp852(arg, &converted)) arg = std::move(converted);  // else as typed
    }
    args_ = std::move(args);
}

platform::InterruptHandler Dos::get_vector(uint8_t number) {
    cpu_.step(cpu_.profile().dos_call);
    return memory_.vector(number);
}

void Dos::set_vector(uint8_t number, platform::InterruptHandler handler) {
    cpu_.step(cpu_.profile().dos_call);
    // A vector takes four bytes, so INT 23h lies at 8Ch. A null handler becomes the BIOS's bare
    // IRET, which leaves the vector callable.
    memory_.write_far(number * 4u, handler ? memory_.address_of(handler) : kBiosIretAddress);
}

// Ctrl-Break goes first; a Ctrl-C waiting at the same time stays in the buffer for the next check.
bool Dos::break_check() {
    bool ctrl_break = keyboard_.take_ctrl_break();
    bool ctrl_c = keyboard_.key_waiting() && (keyboard_.first_key() & 0xFF) == 0x03;
    if (!ctrl_break && !ctrl_c) return false;
    if (ctrl_break) {
        // The 0000h word at the head goes with the break, or the next read would return it as a
        // key.
        if (keyboard_.key_waiting() && keyboard_.first_key() == 0x0000) keyboard_.take_key();
    } else {
        keyboard_.take_key();
    }
    console_emit("^C\r\n", 4);
    cpu_.call_vector_masked(0x23);  // a handler that returns lets the call go on
    return true;
}

bool Dos::input_status() {
    cpu_.step(cpu_.profile().dos_call);
    break_check();
    // The scan code of an extended key that 07h has half delivered still waits.
    return keyboard_.key_waiting() || pending_scan_ >= 0;
}

// No break check here: Ctrl-C comes back as the plain byte 03h.
uint8_t Dos::read_char() {
    cpu_.step(cpu_.profile().dos_call);
    if (pending_scan_ >= 0) {
        uint8_t scan = static_cast<uint8_t>(pending_scan_);
        pending_scan_ = -1;
        return scan;
    }
    flush_before_wait();
    cpu_.idle_until([this] { return keyboard_.key_waiting(); }, kNever, true);
    uint16_t code = keyboard_.take_key();
    // An extended key takes two calls: 3B00h gives 0 now and 3Bh on the next. The word 0000h has
    // no second half and is a single 0.
    if ((code & 0xFF) == 0 && code != 0) {
        pending_scan_ = code >> 8;
        return 0;
    }
    return static_cast<uint8_t>(code & 0xFF);
}

// Neither checks for a break nor charges a DOS call, so break_check can print its ^C through it
// without calling itself.
int Dos::console_emit(const char* bytes, std::size_t count) {
    console_.write(bytes, count);
    if (Observer* observer = cpu_.observer()) observer->console_output(bytes, count);
    cpu_.step(cpu_.profile().console_char * count);
    return 0;
}

int Dos::console_write(const char* bytes, std::size_t count) {
    cpu_.step(cpu_.profile().dos_call);
    break_check();
    if (int error = faults_->console_write(count)) return error;
    return console_emit(bytes, count);
}

int Dos::console_read_line(char* buffer, std::size_t capacity, std::size_t* length) {
    cpu_.step(cpu_.profile().dos_call);
    std::size_t used = 0;
    for (;;) {
        break_check();
        flush_before_wait();
        cpu_.idle_until([this] { return keyboard_.key_waiting(); }, kNever, true);
        // The key that ended the wait may itself be a break. If the handler returns, the line goes
        // on with what was typed so far.
        if (break_check()) continue;
        uint16_t code = keyboard_.take_key();
        uint8_t c = static_cast<uint8_t>(code & 0xFF);
        if (c == 0x0D) {
            console_emit("\r\n", 2);
            break;
        }
        if (c == 0x08) {
            if (used > 0) {
                --used;
                console_emit("\b \b", 3);
            }
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue;  // extended and control keys take no place in a line
        // One place is kept for the closing zero: a capacity of 4 takes three characters.
        if (used + 1 >= capacity) continue;   // DOS refuses the key once the line is full
        buffer[used++] = static_cast<char>(c);
        char echo = static_cast<char>(c);
        console_emit(&echo, 1);
    }
    if (capacity > 0) buffer[used] = '\0';
    *length = used;
    return 0;
}

void Dos::break_default() { program_end(130); }

const char* Dos::arg_text(int index) const {
    if (index < 1 || index > arg_count()) return "";
    return args_[index - 1].c_str();
}

void Dos::program_end(int exit_code) {
    // Flushed before the throw, which unwinds out of the program and never returns to the caller.
    console_.flush();
    memory_.restore_vectors(0x22, 0x24);  // DOS takes INT 22h-24h back from the PSP
    throw ProgramEnded{exit_code};
}

}  // namespace machine
