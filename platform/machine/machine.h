// The PC model shared by both backends, put together: the board and its
// chips, the scheduler, the CPU, real memory and the keyboard buffer, with
// the BIOS, DOS and the two libraries standing on them, each handed the
// parts it uses; the world sees the machine through a view of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine/core/board.h"
#include "platform/machine/core/cpu.h"
#include "platform/machine/core/keyboard_buffer.h"
#include "platform/machine/ground/world.h"
#include "platform/machine/services/bios.h"
#include "platform/machine/services/console_library.h"
#include "platform/machine/services/dos.h"
#include "platform/machine/services/graphics.h"
#include "platform/machine/outside.h"
#include "platform/machine/world_view.h"

namespace machine {

class Machine {
public:
    Machine();
    ~Machine();

    // ---- set-up (before power-on) ----
    // What one part alone takes (the profile, the lines, the keys, the
    // console, the drive...) is set on that part; these reach several, or
    // the machine's own turns.
    void set_observer(Observer* observer, bool port_accesses);
    void set_world(WorldLink* world);
    void set_until(Time limit) { outside_.set_until(limit); }
    // Moments at which the observer is shown the screen (any order).
    void set_screen_times(std::vector<Time> times) { outside_.set_screen_times(std::move(times)); }

    // ---- from another thread or a signal handler (real clock only) ----
    // A line side has news: its next_input_change() is worth asking again.
    void post_line_news() { board_.scheduler().post(Scheduler::kLineNews); }
    // End the run as the break key would, at the main flow's next platform call.
    void post_forced_end() { board_.scheduler().post(Scheduler::kForcedEnd); }

    // Powers on: devices reset, BIOS data and vectors in place. Then runs one
    // program entry; returns its exit code (or throws RunStopped).
    void power_on();
    int run(platform::ProgramEntry entry);
    // Brings the devices up to the current time without a program access,
    // so that a state dump shows the inputs as they are now.
    void settle() { board_.settle(now()); }
    // After the program: the transmitters send what they still hold.
    void finish_transmission() { board_.scheduler().set_now(board_.finish_transmission(now())); }

    // ---- the parts, for the platform calls, the state dump and tests ----
    Scheduler& scheduler() { return board_.scheduler(); }
    Board& board() { return board_; }
    const Board& board() const { return board_; }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    const RealMemory& memory() const { return cpu_.memory(); }
    KeyboardBuffer& keyboard() { return keyboard_; }
    const KeyboardBuffer& keyboard() const { return keyboard_; }
    Bios& bios() { return bios_; }
    const Bios& bios() const { return bios_; }
    Dos& dos() { return dos_; }
    ConsoleLibrary& console_library() { return console_library_; }
    GraphicsLibrary& graphics() { return graphics_; }

    Time now() const { return board_.scheduler().now(); }
    const Framebuffer& screen() const { return board_.framebuffer(); }
    std::string state_json() const;

private:
    // The board first: the scheduler, which every call looks at, is then
    // at the machine's own address.
    Board board_;
    Cpu cpu_{board_, keyboard_};
    KeyboardBuffer keyboard_;
    ConsoleOutput console_output_;
    Bios bios_{cpu_, cpu_.memory(), keyboard_, board_, console_output_};
    Dos dos_{cpu_, cpu_.memory(), keyboard_, console_output_};
    ConsoleLibrary console_library_{cpu_, board_.scheduler(), keyboard_};
    GraphicsLibrary graphics_{cpu_, board_.framebuffer()};
    WorldView view_{keyboard_, board_.framebuffer(), graphics_, cpu_, console_output_};
    Outside outside_{board_.scheduler(), cpu_, view_, board_.framebuffer()};
};

// The machine the platform calls go to (one per process at a time).
Machine& current();
void set_current(Machine* machine);

}  // namespace machine
