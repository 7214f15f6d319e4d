/*
 * Queues typed keys and hands them to the PC in order, as far as its buffer has room.
 */
#include "platform/console/typist.h"

namespace console {

void Typist::add(const std::vector<PcKey>& keys) {
    for (const PcKey& key : keys) {
        if (key.ctrl_break) waiting_.clear();
        waiting_.push_back(key);
    }
}

void Typist::feed(machine::WorldView& pc) {
    if (waiting_.empty()) return;
    // Read once, then counted here: with 13 keys held, two more go in and a third waits for
    // another feed.
    std::size_t held = pc.keyboard_contents().size();
    while (!waiting_.empty()) {
        const PcKey& key = waiting_.front();
        if (!key.ctrl_break) {
            if (held >= kBiosBufferKeys) return;
            ++held;
        } else {
            held = 1;  // the BIOS's own 0000h key after it empties the buffer
        }
        pc.type_key(key.code, key.ctrl_break);
        waiting_.pop_front();
    }
}

}  // namespace console
