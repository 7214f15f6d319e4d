// Interactive runs: the virtual clock paced to the wall clock behind the
// world every paced run has (session::KeyWorld); the first end signal ends
// the run as the break key would.
#pragma once

#include "platform/session/key_world.h"

namespace sim {

class Realtime : public session::KeyWorld {
public:
    Realtime();
    bool keys_can_come() const override { return keys_from_outside(); }
    bool end_requested() const override;
    // The run was ended by the three Ctrl-C.
    bool stopped() const { return end_requested_from_outside(); }

protected:
    uint64_t pace(machine::Time now) override;
    void look_outside(machine::Time now, bool stopped) override;
};

}  // namespace sim
