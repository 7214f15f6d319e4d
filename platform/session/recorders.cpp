/*
 * Opens the trace recorder when a path is given, and hands it to the line tap only once its file
 * is open.
 */
#include "platform/session/recorders.h"

#include "platform/record/result_file.h"

namespace session {

bool Recorders::open_trace(const std::string& path, std::string* error) {
    if (path.empty()) return true;
    trace = std::make_unique<record::TraceRecorder>();
    if (!trace->open(path, error)) {
        record::refused_for("--trace", error);
        return false;
    }
    lines.trace_to(trace.get());
    return true;
}

}  // namespace session
