// Where a run meets what is outside the machine: the world's turns, the time
// limit, and the moments at which the observer is shown the screen - each a
// slot of the scheduler.
#pragma once

#include <vector>

#include "platform/machine/chips/framebuffer.h"
#include "platform/machine/core/cpu.h"
#include "platform/machine/core/scheduler.h"
#include "platform/machine/ground/world.h"
#include "platform/machine/world_view.h"

namespace machine {

class Outside final : public Scheduler::Owner {
public:
    Outside(Scheduler& scheduler, Cpu& cpu, WorldView& view, const Framebuffer& screen);

    void set_world(WorldLink* world) { world_ = world; }
    void set_observer(Observer* observer) { observer_ = observer; }
    void set_until(Time limit) { until_ = limit; }
    // Any order.
    void set_screen_times(std::vector<Time> times);
    // The first world turn at once, the limit and the first screen moment posted.
    void power_on();

    void event(int slot, Time at) override;

private:
    Scheduler& scheduler_;
    Cpu& cpu_;
    WorldView& view_;
    const Framebuffer& screen_;
    WorldLink* world_ = nullptr;
    bool world_end_taken_ = false;
    Time until_ = kNever;
    bool stopped_at_limit_ = false;  // on the real clock, through the break path
    Observer* observer_ = nullptr;
    std::vector<Time> screen_times_;  // still to come, latest first
};

}  // namespace machine
