// DOS: its break check, keyboard input, console output and line input,
// the command line and the program's end.
#include "platform/machine/machine.h"

#include "platform/machine/idle_until.h"
#include "platform/machine/pc_layout.h"

namespace machine {

using namespace layout;

bool Machine::break_check() {
    bool ctrl_c = key_head_ != key_tail_ && (key_ring_[key_head_] & 0xFF) == 0x03;
    if (!dos_break_flag_ && !ctrl_c) return false;
    if (dos_break_flag_) {
        dos_break_flag_ = false;
        if (key_head_ != key_tail_ && key_ring_[key_head_] == 0x0000) take_key();
    } else {
        take_key();
    }
    console_emit("^C\r\n", 4);
    bool flag = interrupt_flag_;
    interrupt_flag_ = false;
    call_vector(0x23);
    interrupt_flag_ = flag;  // a handler that returns lets the call go on
    return true;
}

bool Machine::dos_input_status() {
    step(profile_.dos_call);
    break_check();
    // The scan code of an extended key that 07h has half delivered still waits.
    return key_head_ != key_tail_ || dos_pending_scan_ >= 0;
}

uint8_t Machine::dos_read_char() {
    step(profile_.dos_call);
    if (dos_pending_scan_ >= 0) {
        uint8_t scan = static_cast<uint8_t>(dos_pending_scan_);
        dos_pending_scan_ = -1;
        return scan;
    }
    idle_until([this] { return key_head_ != key_tail_; }, kNever, true);
    uint16_t code = take_key();
    if ((code & 0xFF) == 0 && code != 0) {
        dos_pending_scan_ = code >> 8;
        return 0;
    }
    return static_cast<uint8_t>(code & 0xFF);
}

int Machine::console_emit(const char* bytes, std::size_t count) {
    if (console_out_) {
        std::fwrite(bytes, 1, count, console_out_);
        std::fflush(console_out_);
    }
    if (observer_) observer_->console_output(bytes, count);
    step(profile_.console_char * count);
    return 0;
}

int Machine::console_write(const char* bytes, std::size_t count) {
    step(profile_.dos_call);
    break_check();
    if (int error = faults_->console_write(count)) return error;
    return console_emit(bytes, count);
}

int Machine::console_read_line(char* buffer, std::size_t capacity, std::size_t* length) {
    step(profile_.dos_call);
    std::size_t used = 0;
    for (;;) {
        break_check();
        idle_until([this] { return key_head_ != key_tail_; }, kNever, true);
        if (break_check()) continue;
        uint16_t code = take_key();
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
        if (used + 1 >= capacity) continue;   // DOS refuses the key once the line is full
        buffer[used++] = static_cast<char>(c);
        char echo = static_cast<char>(c);
        console_emit(&echo, 1);
    }
    if (capacity > 0) buffer[used] = '\0';
    *length = used;
    return 0;
}

const char* Machine::arg_text(int index) const {
    if (index < 1 || index > arg_count()) return "";
    return args_[index - 1].c_str();
}

void Machine::program_end(int exit_code) {
    if (console_out_) std::fflush(console_out_);
    restore_dos_vectors();
    throw ProgramEnded{exit_code};
}

}  // namespace machine
