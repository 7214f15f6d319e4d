// Machine time and the events in it: one slot per source of events, each
// holding its next moment, the earliest of them, and the quiet horizon below
// which a call may move time on without a look at anything else. Each slot
// has an owner that runs its event; on the real clock time follows the clock,
// and other threads post their news here.
#pragma once

#include <array>
#include <atomic>

#include "platform/machine/ground/time.h"
#include "platform/machine/ground/world.h"

namespace machine {

class Scheduler {
public:
    // The slots, in the order simultaneous events run. The board's three
    // busiest come first; the rest move seldom.
    enum Slot {
        kTimer,
        kCom1,
        kCom2,
        kKeys,
        kWorld,
        kUntil,
        kScreen,
        kPlugged,  // the first of the chips plugged into the board later
        kSlotCount = kPlugged + 2,
    };

    class Owner {
    public:
        // At the slot's moment, which is now; sets the slot's next one.
        virtual void event(int slot, Time at) = 0;

    protected:
        ~Owner() = default;
    };

    Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void own(int slot, Owner* owner) { owners_[slot] = owner; }
    // Power-on: time 0, every slot empty.
    void reset();

    Time now() const { return now_; }
    void set_now(Time t) { now_ = t; }
    // Below the horizon nothing falls due and no request waits, so time may
    // simply move on.
    bool quiet_at(Time t) const { return t < quiet_horizon_; }
    bool pass_quietly(Time cost) {
        const Time t = now_ + cost;
        if (!quiet_at(t)) return false;
        now_ = t;
        return true;
    }
    // How many passes of `pass_cost` (not 0) from now would each end below
    // the horizon: so many may be made in one, at exactly their time.
    uint64_t quiet_passes(Time pass_cost) const {
        return quiet_horizon_ <= now_ ? 0 : (quiet_horizon_ - 1 - now_) / pass_cost;
    }
    Time quiet_horizon() const { return quiet_horizon_; }

    Time next_event() const { return next_event_; }
    Time slot_time(int slot) const { return slot_time_[slot]; }
    // One slot's next moment changed: the earliest kept up to date without a
    // scan, unless the earliest itself moved later.
    void set_slot_time(int slot, Time at);
    // The same for the slot whose event is running, one of the busy three,
    // which moves later: the earliest is found again at once.
    [[gnu::always_inline]] void move_running_slot(int slot, Time at) {
        slot_time_[slot] = at;
        pick_next_event();
    }
    // Whether no slot but this one (the world's, for a wait) has an event to
    // come; the timer's, nearly always there, answers at once.
    bool nothing_to_come_but(int slot) const {
        for (int s = 0; s < kSlotCount; ++s)
            if (s != slot && slot_time_[s] != kNever) return false;
        return true;
    }
    // Runs the events due by now, in time order; those of the busy slots
    // through their owner's own type (`busy`), without a virtual call, the
    // timer's, by far the most frequent, first.
    template <typename Busy>
    void catch_up(Busy& busy) {
        while (next_event_ <= now_) {
            const int slot = next_slot_;
            if (slot == kTimer) busy.Busy::event(kTimer, slot_time_[kTimer]);
            else if (slot < kKeys) busy.Busy::event(slot, slot_time_[slot]);
            else owners_[slot]->event(slot, slot_time_[slot]);
        }
    }

    // A request waits at the CPU: no quick step until it is delivered.
    void set_request_waiting(bool waiting) {
        request_waiting_ = waiting;
        update_horizon();
    }
    bool request_waiting() const { return request_waiting_; }
    // Every call takes the full path: on the real clock, or with an observer of every access.
    void set_always_full(bool always) {
        always_full_ = always;
        update_horizon();
    }

    // ---- the real clock ----
    void set_real_clock(RealClock* clock) { clock_ = clock; }
    RealClock* real_clock() const { return clock_; }
    void follow_clock();  // time to what the clock says, if it is later
    // News from another thread or a signal handler, taken by the main flow.
    static constexpr unsigned kLineNews = 1, kForcedEnd = 2;
    void post(unsigned news);
    unsigned take_news() {
        if (posted_.load(std::memory_order_relaxed) == 0) return 0;
        return posted_.exchange(0, std::memory_order_acquire);
    }
    bool news_waiting() const { return posted_.load(std::memory_order_acquire) != 0; }

private:
    // Simultaneous events run in slot order: the earliest slot of the earliest time.
    [[gnu::always_inline]] void pick_next_event() {
        // The earliest so far kept in hand, not loaded again through its
        // index: each compare then waits for nothing but its own slot. The
        // seldom-moving slots all come after the busy ones, so their earliest
        // stands for them.
        // Written out, not a loop over a list, which -O2 keeps as a loop.
        int first = kTimer;
        Time earliest = slot_time_[kTimer];
        const auto consider = [&](int slot) {
            if (slot_time_[slot] < earliest) {
                earliest = slot_time_[slot];
                first = slot;
            }
        };
        consider(kCom1);
        consider(kCom2);
        consider(seldom_first_);
        next_slot_ = first;
        next_event_ = earliest;
        update_horizon();
    }
    void find_seldom_first();
    void update_horizon() { quiet_horizon_ = always_full_ || request_waiting_ ? 0 : next_event_; }

    Time now_ = 0;
    Time next_event_ = kNever;
    int next_slot_ = 0;  // whose moment next_event_ is
    // next_event_, or 0 where every call must take the full path.
    Time quiet_horizon_ = 0;
    bool always_full_ = false;
    bool request_waiting_ = false;
    std::array<Time, kSlotCount> slot_time_{};
    int seldom_first_ = kKeys;  // the earliest of kKeys and the slots after it
    std::array<Owner*, kSlotCount> owners_{};

    RealClock* clock_ = nullptr;
    std::atomic<unsigned> posted_{0};
};

}  // namespace machine
