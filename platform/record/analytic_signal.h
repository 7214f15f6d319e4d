// A 1-bit signal known in closed form, which a recorder expands edge by edge
// (a bench's line source).
#pragma once

#include <cstdint>

#include "platform/machine/ground/time.h"

namespace record {

using machine::Time;

// Where a reader stands in a signal's changes: the next one, the level it
// brings, and room for the signal's own bookkeeping, so that a signal with a
// regular pattern steps from edge to edge without working out each one anew.
struct ChangeCursor {
    Time at = machine::kNever;  // the next change, or kNever
    bool level = false;         // the level from `at` on
    uint64_t state[2] = {};     // the signal's own
};

class AnalyticSignal {
public:
    virtual ~AnalyticSignal() = default;
    virtual bool level(Time t) const = 0;
    // The first moment strictly after t at which the level changes, or kNever.
    virtual Time next_change(Time t) const = 0;

    // The cursor set on the first change strictly after t.
    virtual void seek_change(Time t, ChangeCursor* cursor) const {
        cursor->at = next_change(t);
        cursor->level = cursor->at == machine::kNever ? level(t) : level(cursor->at);
    }
    // The cursor moved from its change to the one after it; a cursor at
    // kNever stays there.
    virtual void advance_change(ChangeCursor* cursor) const {
        if (cursor->at != machine::kNever) seek_change(cursor->at, cursor);
    }
};

}  // namespace record
