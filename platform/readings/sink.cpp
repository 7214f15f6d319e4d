/*
 * Keeps one global sink pointer, which AttachedSink sets and its destructor resets to null, not to
 * an earlier sink.
 */
#include "platform/readings/sink.h"

namespace readings {

namespace {

Sink* g_sink = nullptr;

}  // namespace

Sink* current_sink() { return g_sink; }

AttachedSink::AttachedSink(Sink* sink) { g_sink = sink; }
AttachedSink::~AttachedSink() { g_sink = nullptr; }

}  // namespace readings
