// One tap on the serial lines of both ports, which every recorder of the
// lines listens to: the line side reports its pins there (the outputs after
// each change, each driven input's change, a converter's held input), the
// UART its line settings, the bus each port access. Each TxD frame is read
// there once, at the settings in force when its start bit began, for
// whoever wants the bytes (--sent); the VCD or .sr recording and the trace
// take the rest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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
    // The UART's divisor (1..65536) and LCR, for a port whose frames are read.
    using Settings = std::function<void(int port, uint32_t* divisor, uint8_t* lcr)>;

    // ---- who listens, before the run ----
    void record_to(VcdRecorder* vcd, const std::array<PortLines, 2>& ports);
    void send_bytes_to(int port, SentBytes* sent);
    void trace_to(TraceRecorder* trace) { trace_ = trace; }
    // Until the UART tells its settings itself: where they are read at each TxD change.
    void read_settings_from(Settings settings) { settings_ = std::move(settings); }

    // ---- what the lines do ----
    // The output pins after a change of the pins `changed` at t.
    void outputs_changed(int port, Time t, uint8_t pins, uint8_t changed) {
        if (vcd_) record_outputs(port, t, pins, changed);
        if ((changed & machine::kPinTxd) && frames_[port]) txd_changed(port, t, (pins & machine::kPinTxd) != 0);
    }
    void input_changed(int port, int input, Time t, bool level) {
        if (vcd_) vcd_->change(t, input_ids_[port][input], level);
    }
    void converter_input(int port, Time t, double volts) {
        if (vcd_) vcd_->change_real(t, converter_ids_[port], volts);
    }
    void line_settings(int port, Time t, uint32_t divisor, uint8_t lcr);
    void port_access(Time t, bool write, uint16_t port, uint8_t value) {
        if (trace_) trace_->access(t, write, port, value);
    }
    // After the run: the frames still on the lines read up to `end`.
    void finish(Time end);

private:
    [[gnu::noinline]] void record_outputs(int port, Time t, uint8_t pins, uint8_t changed);
    void txd_changed(int port, Time t, bool mark);

    VcdRecorder* vcd_ = nullptr;
    std::array<std::array<int, 5>, 2> output_ids_{};
    std::array<std::array<int, 4>, 2> input_ids_{};
    std::array<int, 2> converter_ids_{-1, -1};
    TraceRecorder* trace_ = nullptr;
    Settings settings_;
    std::array<std::optional<UartFrameReader>, 2> frames_;
    std::array<uint32_t, 2> divisor_{};
    std::array<int, 2> lcr_{-1, -1};  // -1: not told yet
};

}  // namespace record
