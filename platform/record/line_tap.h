// One tap on the serial lines of both ports, which every recorder of the
// lines listens to: the line side reports its pins there (the outputs after
// each change, each driven input's change, a converter's held input), the
// UART its line settings and each frame it sent, the bus each port access.
// Each TxD frame is read there once, at the settings in force when its start
// bit began, for whoever wants the bytes (--sent); the VCD or .sr recording
// and the trace take the rest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/machine/chips/line_side.h"
#include "platform/machine/ground/time.h"
#include "platform/record/sent_bytes.h"
#include "platform/record/trace_recorder.h"
#include "platform/record/uart_frames.h"
#include "platform/record/vcd_recorder.h"

namespace record {

using machine::Time;

// A port's lines as they stand at the start, for the recording's header.
struct PortLines {
    uint8_t pins = 0;  // the output pins (kPin bits)
    // In the bench's input order (cts, dsr, ri, dcd): driven inputs report
    // their changes, a source is expanded by the recorder, the rest stay low.
    struct Input {
        bool driven = false;
        bool level = false;
        const AnalyticSignal* source = nullptr;
    };
    std::array<Input, 4> inputs{};
    bool converter = false;
    double converter_volts = 0;
};

class LineTap {
public:
    // ---- who listens, before the run ----
    void record_to(VcdRecorder* vcd, const std::array<PortLines, 2>& ports);
    void send_bytes_to(int port, SentBytes* sent);
    void trace_to(TraceRecorder* trace) { trace_ = trace; }

    // ---- what the lines do ----
    // The output pins after a change of the pins `changed` at t.
    void outputs_changed(int port, Time t, uint8_t pins, uint8_t changed) {
        if (vcd_) record_outputs(port, t, pins, changed);
        if ((changed & machine::kPinTxd) && reading_[port].sent) txd_changed(port, t, (pins & machine::kPinTxd) != 0);
    }
    void input_changed(int port, int input, Time t, bool level) {
        if (vcd_) vcd_->change(t, input_ids_[port][input], level);
    }
    void converter_input(int port, Time t, double volts) {
        if (vcd_) vcd_->change_real(t, converter_ids_[port], volts);
    }
    void line_settings(int port, Time t, uint32_t divisor, uint8_t lcr);
    // A frame the UART sent (see machine::LineSide::frame_sent).
    void frame_sent(int port, Time start, uint8_t byte, bool clean);
    void port_access(Time t, bool write, uint16_t port, uint8_t value) {
        if (trace_) trace_->access(t, write, port, value);
    }
    // After the run: the frames still on the lines read up to `end`.
    void finish(Time end);

private:
    [[gnu::noinline]] void record_outputs(int port, Time t, uint8_t pins, uint8_t changed);
    // The bytes of a port's TxD. A clean frame's byte is taken as the UART
    // tells it; its edges are only held until then. The reader follows the
    // edges itself from the first that no clean frame explains (a break, a
    // loop-back, a change of format in mid-frame) until it is idle again.
    struct Reading {
        SentBytes* sent = nullptr;
        std::optional<UartFrameReader> frames;
        bool following = false;
        struct Edge {
            Time t;
            bool mark;
        };
        std::array<Edge, 16> held{};  // more than a frame has
        int held_count = 0;
        uint32_t divisor = 0;
        int format = -1;  // LCR's format bits; -1: not told yet
    };
    void txd_changed(int port, Time t, bool mark);
    static void follow(Reading& reading);  // the held edges to the reader, which follows from now on

    VcdRecorder* vcd_ = nullptr;
    std::array<std::array<int, 5>, 2> output_ids_{};
    std::array<std::array<int, 4>, 2> input_ids_{};
    std::array<int, 2> converter_ids_{-1, -1};
    TraceRecorder* trace_ = nullptr;
    std::array<Reading, 2> reading_;
};

}  // namespace record
