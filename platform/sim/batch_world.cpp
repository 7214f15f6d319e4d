#include "platform/sim/batch_world.h"

#include <cstdio>

#include "platform/sim/end_signals.h"

namespace sim {

namespace {

constexpr machine::Time kLookEvery = machine::milliseconds(10);
constexpr auto kShowEvery = std::chrono::milliseconds(250);

}  // namespace

BatchWorld::BatchWorld(bool show_progress)
    : show_progress_(show_progress), start_(std::chrono::steady_clock::now()), next_show_(start_ + kShowEvery) {}

BatchWorld::~BatchWorld() {
    if (shown_) std::fputs("\r\033[K", stderr);
}

bool BatchWorld::end_requested() const { return EndSignals::received() != 0; }

machine::Time BatchWorld::sync(machine::Machine&, machine::Time now) {
    if (show_progress_) {
        auto wall = std::chrono::steady_clock::now();
        if (wall >= next_show_) {
            double host = std::chrono::duration<double>(wall - start_).count();
            double machine_seconds = static_cast<double>(now) / static_cast<double>(machine::kPicosPerSecond);
            std::fprintf(stderr, "\r\033[Klinelab: machine time %.3f s, %.0f simulated s per host s", machine_seconds,
                         host > 0 ? machine_seconds / host : 0.0);
            std::fflush(stderr);
            shown_ = true;
            next_show_ = wall + kShowEvery;
        }
    }
    return now + kLookEvery;
}

}  // namespace sim
