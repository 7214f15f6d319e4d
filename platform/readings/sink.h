// Where the platform hands the readings a program shows: the run's readings
// file, when one was asked for. It stands on the machine's ground alone, so
// that the platform call below every room can reach it.
#pragma once

#include "platform/machine/ground/time.h"

namespace readings {

class Sink {
public:
    virtual ~Sink() = default;
    // `port` 1 or 2, 0 for neither; the texts as the program gave them.
    virtual void reading(machine::Time t, int port, const char* quantity, const char* value, const char* unit) = 0;
};

// The run's sink; nullptr when nobody keeps the readings.
Sink* current_sink();

// Attached for a run, taken off again however it ends.
class AttachedSink {
public:
    explicit AttachedSink(Sink* sink);
    ~AttachedSink();
    AttachedSink(const AttachedSink&) = delete;
    AttachedSink& operator=(const AttachedSink&) = delete;
};

}  // namespace readings
