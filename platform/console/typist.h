// Keys as a person types them, from the terminal and the window: while the
// PC's keyboard buffer is full they wait here, and go in as the program makes
// room, in the order typed, so a pasted name arrives whole at the pace the
// program takes it. Ctrl-Break does not wait: the BIOS takes it at once and
// empties its buffer, and the keys waiting here go with it.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "platform/console/terminal.h"
#include "platform/machine/world_view.h"

namespace console {

// The BIOS's buffer holds 15 keys.
constexpr std::size_t kBiosBufferKeys = 15;

class Typist {
public:
    void add(const std::vector<PcKey>& keys);
    // As many waiting keys into the PC as its buffer has room for.
    void feed(machine::WorldView& pc);
    void clear() { waiting_.clear(); }
    std::size_t waiting() const { return waiting_.size(); }

private:
    std::deque<PcKey> waiting_;
};

}  // namespace console
