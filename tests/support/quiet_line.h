// Nothing plugged into a port: every input inactive, for ever.
#pragma once

#include "platform/machine/chips/line_side.h"

namespace linelab_test {

class QuietLine : public machine::LineSide {
public:
    void outputs_changed(machine::Time, uint8_t) override {}
    uint8_t inputs_at(machine::Time) override { return 0; }
    uint8_t changes_between(machine::Time, machine::Time) override { return 0; }
    machine::Time next_input_change(machine::Time) override { return machine::kNever; }
};

}  // namespace linelab_test
