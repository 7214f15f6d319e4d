// DOS: vectors (25h/35h), the break check, keyboard input, console output
// and line input, files on the one drive a folder stands for, the command
// line and the program's end.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/core/cpu.h"
#include "platform/machine/core/keyboard_buffer.h"
#include "platform/machine/core/real_memory.h"
#include "platform/machine/ground/fault_plan.h"
#include "platform/machine/services/console_output.h"
#include "platform/platform.h"

namespace machine {

class Dos {
public:
    Dos(Cpu& cpu, RealMemory& memory, KeyboardBuffer& keyboard, ConsoleOutput& console);
    ~Dos();
    Dos(const Dos&) = delete;  // it owns the drive's descriptor and the open files
    Dos& operator=(const Dos&) = delete;

    void set_console(std::FILE* out) { console_.set_stream(out); }  // nullptr: only the observer sees it
    void set_faults(FaultPlan* faults) { faults_ = faults ? faults : &no_faults_; }
    // The folder is opened here, once: a folder renamed or swapped for a link
    // later in the run changes nothing.
    void set_drive(const std::string& folder);
    // The host's arguments in UTF-8, handed to the program in its code page.
    void set_arguments(std::vector<std::string> args);

    platform::InterruptHandler get_vector(uint8_t number);
    void set_vector(uint8_t number, platform::InterruptHandler handler);
    bool input_status();
    uint8_t read_char();
    int console_write(const char* bytes, std::size_t count);
    int console_read_line(char* buffer, std::size_t capacity, std::size_t* length);
    int file_create(const char* name, platform::FileHandle* handle);
    int file_open_read(const char* name, platform::FileHandle* handle);
    int file_size(platform::FileHandle handle, uint32_t* size);
    int file_read(platform::FileHandle handle, void* buffer, uint16_t count, uint16_t* done);
    int file_write(platform::FileHandle handle, const void* buffer, uint16_t count, uint16_t* done);
    int file_close(platform::FileHandle handle);
    int arg_count() const { return static_cast<int>(args_.size()); }
    const char* arg_text(int index) const;
    [[noreturn]] void program_end(int exit_code);
    // Its own INT 23h: the program ends with 130.
    void break_default();

private:
    bool break_check();
    // Before a wait for a key: the program's words are on the screen.
    void flush_before_wait() {
        if (!keyboard_.key_waiting()) console_.flush();
    }
    int console_emit(const char* bytes, std::size_t count);
    std::FILE* open_on_drive(const std::string& path, bool writing, int* error);

    Cpu& cpu_;
    RealMemory& memory_;
    KeyboardBuffer& keyboard_;
    ConsoleOutput& console_;
    int pending_scan_ = -1;  // second half of an extended key for 21h/07h
    std::vector<std::string> args_;
    FaultPlan no_faults_;
    FaultPlan* faults_ = &no_faults_;  // never null: a plan of no faults by default
    int drive_ = -1;  // the folder's descriptor; -1 when it could not be opened
    int drive_error_ = 0;
    struct OpenFile {
        std::FILE* file = nullptr;
        bool writing = false;
    };
    std::array<OpenFile, 16> files_{};
};

}  // namespace machine
