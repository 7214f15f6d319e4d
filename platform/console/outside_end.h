// An end asked for from outside the program - a time limit, a signal - on a
// run paced to the wall clock. First the key its screen names is typed, as
// a user would type it (ESC: the programs that end on any key take it too);
// a program still running a little later gets the break key without its say
// (INT 23h at its next platform call, whatever it is doing); one still
// running a second after that is cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/terminal.h"
#include "platform/machine/world_view.h"

namespace console {

// Ctrl-C three times within a second ends a run paced to the wall clock from
// outside, whatever the program does with the keyboard (or does not do). A
// lone Ctrl-C that a second later has not ended the run is told so, once.
class StopKeys {
public:
    static constexpr const char* kNote = "linelab: Ctrl-C three times within a second ends the run";
    static constexpr const char* kEnded = "linelab: three Ctrl-C ended the run";
    static constexpr const char* kCut =
        "linelab: three Ctrl-C: the program was still running a second after the break key and was cut";
    // The keys typed at `wall_ms`: true when the third Ctrl-C within a second is among them.
    bool typed(const std::vector<PcKey>& keys, uint64_t wall_ms);

private:
    uint64_t earlier_[2] = {};  // the two latest Ctrl-C, oldest first
    int count_ = 0;
    bool noted_ = false;
};

class OutsideEnd {
public:
    static constexpr machine::Time kBreakAfter = machine::milliseconds(250);
    static constexpr machine::Time kCutAfter = machine::seconds(1);
    static constexpr uint16_t kEndingKey = 0x011B;  // ESC

    // The first request counts; the status and note are the cut's.
    void request(machine::Time now, int status, std::string note);
    bool requested() const { return requested_; }
    // From the world's sync, in the main flow: the key, the break, the cut
    // (RunStopped), each when its moment has come.
    void step(machine::WorldView& pc, machine::Time now);
    bool cut() const { return cut_; }

private:
    bool requested_ = false;
    bool key_typed_ = false;
    bool break_posted_ = false;
    bool cut_ = false;
    machine::Time asked_at_ = 0;
    int status_ = 0;
    std::string note_;
};

}  // namespace console
