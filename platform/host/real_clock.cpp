/*
 * Measures machine time in picoseconds from construction and waits for a given time by sleeping in
 * ppoll, then spinning. A wake sets a flag and writes to an eventfd: the flag is what waits test,
 * the eventfd ends a sleep. A wake sent before a wait is kept and ends that wait at once.
 */
#include "platform/host/real_clock.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace host {

using machine::Time;

int64_t MonotonicClock::monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

MonotonicClock::MonotonicClock() : start_ns_(monotonic_ns()) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The kernel may otherwise let a sleep run 50 us long.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

MonotonicClock::~MonotonicClock() {
    if (wake_fd_ >= 0) close(wake_fd_);
}

Time MonotonicClock::now() { return static_cast<Time>(monotonic_ns() - start_ns_) * 1000; }

bool MonotonicClock::take_wake() {
    if (!woken_.exchange(false)) return false;
    uint64_t count;
    // Reading resets the eventfd; the next read fails because it is non-blocking, ending the loop.
    while (read(wake_fd_, &count, sizeof count) > 0) {
    }
    return true;
}

void MonotonicClock::wait_until(Time t) {
    for (;;) {
        if (take_wake()) return;
        Time n = now();
        if (n >= t) return;
        if (t - n <= kSpin) break;
        pollfd p{wake_fd_, POLLIN, 0};
        if (t == machine::kNever) {
            ppoll(&p, 1, nullptr, nullptr);
        } else {
            // With 1.0005 s left, it sleeps 1.0004 s: tv_sec 1, tv_nsec 400000.
            Time sleep = t - n - kSpin;
            timespec ts{static_cast<time_t>(sleep / machine::kPicosPerSecond),
                        static_cast<long>(sleep % machine::kPicosPerSecond / 1000)};
            ppoll(&p, 1, &ts, nullptr);
        }
    }
    while (now() < t && !woken_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // Consumes a wake that ended the spin, lest it also end the next wait.
    take_wake();
}

// Both are async-signal-safe: an atomic store and write(2).
void MonotonicClock::wake() {
    // Set before the write, so a sleeper roused by the eventfd finds it.
    woken_.store(true);
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

}  // namespace host
