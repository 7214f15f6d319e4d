#include "platform/console/outside_end.h"

#include "platform/console/typist.h"

namespace console {

void OutsideEnd::request(machine::Time now, int status, std::string note) {
    if (requested_) return;
    requested_ = true;
    asked_at_ = now;
    status_ = status;
    note_ = std::move(note);
}

void OutsideEnd::step(machine::Core& pc, machine::Time now) {
    if (!requested_) return;
    if (!key_typed_) {
        key_typed_ = true;
        // Into a full buffer it does not go; the break follows all the same.
        if (pc.keyboard_contents().size() < kBiosBufferKeys) pc.type_key(kEndingKey, false);
    }
    if (!break_posted_ && now >= asked_at_ + kBreakAfter) {
        break_posted_ = true;
        pc.post_forced_end();
    }
    if (!cut_ && now >= asked_at_ + kBreakAfter + kCutAfter) {
        cut_ = true;
        throw machine::RunStopped{status_, note_};
    }
}

}  // namespace console
