/*
 * Brings a run to an end in stages. StopKeys watches typed keys for the Ctrl-C that asks for it,
 * by wall time; OutsideEnd keeps one request, and its step, called repeatedly, acts on it as
 * machine time passes.
 */
#include "platform/console/outside_end.h"

#include "platform/console/notes.h"
#include "platform/console/typist.h"

namespace console {

bool StopKeys::typed(const std::vector<PcKey>& keys, uint64_t wall_ms) {
    constexpr uint16_t kCtrlC = 0x2E03;
    for (const PcKey& key : keys) {
        if (key.ctrl_break || key.code != kCtrlC) continue;
        // With Ctrl-C at 0, 400 and 900 ms, the third finds earlier_[0] at 0, 900 ms back, and
        // returns true.
        if (count_ >= 2 && wall_ms - earlier_[0] <= 1000) return true;
        earlier_[0] = earlier_[1];
        earlier_[1] = wall_ms;
        ++count_;
    }
    // Only a later call, often one without keys, can find the second over.
    if (!noted_ && count_ > 0 && wall_ms - earlier_[1] > 1000) {
        noted_ = true;
        note(kNote);
    }
    return false;
}

void OutsideEnd::request(machine::Time now, int status, std::string note) {
    if (requested_) return;
    requested_ = true;
    asked_at_ = now;
    status_ = status;
    note_ = std::move(note);
}

void OutsideEnd::step(machine::WorldView& pc, machine::Time now) {
    if (!requested_) return;
    if (!key_typed_) {
        key_typed_ = true;
        // Into a full buffer it does not go; the break follows all the same.
        if (pc.keyboard_contents().size() < kBiosBufferKeys) pc.type_key(kEndingKey, false);
    }
    if (!break_posted_ && now >= asked_at_ + kBreakAfter) {
        break_posted_ = true;
        pc.request_forced_end();
    }
    if (!cut_ && now >= asked_at_ + kBreakAfter + kCutAfter) {
        // Set before the throw, so cut() still tells of it afterwards.
        cut_ = true;
        throw machine::RunStopped{status_, note_};
    }
}

}  // namespace console
