// What the machine does, fanned out to the recorders a run was asked for, in
// either backend: the port accesses and the lines through the one line tap,
// the speaker to everyone that listens to it, in the order they were added.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/record/line_tap.h"
#include "platform/record/trace_recorder.h"

namespace session {

class Recorders : public machine::Observer {
public:
    record::LineTap lines;
    std::unique_ptr<record::TraceRecorder> trace;

    // --trace, when a path is given; false and *error when it cannot be written.
    bool open_trace(const std::string& path, std::string* error);
    void listen_to_speaker(std::function<void(machine::Time, bool)> listener) {
        speaker_.push_back(std::move(listener));
    }
    // Whether the machine must tell every port access.
    bool wants_port_accesses() const { return trace != nullptr; }

    void port_access(machine::Time t, bool write, uint16_t port, uint8_t value) override {
        lines.port_access(t, write, port, value);
    }
    void speaker_changed(machine::Time t, bool level) override {
        for (const auto& listener : speaker_) listener(t, level);
    }

private:
    std::vector<std::function<void(machine::Time, bool)>> speaker_;
};

}  // namespace session
