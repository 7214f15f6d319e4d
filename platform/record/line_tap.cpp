/*
 * Passes line changes on to a VCD recorder and turns TxD edges into bytes. txd_changed() holds
 * edges back until frame_sent() either accounts for them, and the byte is taken directly, or does
 * not, and follow() replays them into the frame reader. From then on edges go straight to the
 * reader until it is idle at a falling edge. finish() flushes what is still held.
 */
#include "platform/record/line_tap.h"

#include <string>
#include <string_view>

#include "platform/record/line_names.h"

namespace record {

void LineTap::record_to(VcdRecorder* vcd, const std::array<PortLines, 2>& ports) {
    vcd_ = vcd;
    for (int p = 0; p < 2; ++p) {
        const PortLines& lines = ports[p];
        std::string prefix = "com" + std::to_string(p + 1) + "_";
        for (std::size_t k = 0; k < std::size(kOutputs); ++k)
            output_ids_[p][k] = vcd->add_signal(prefix + std::string(kOutputs[k].name), lines.pins & kOutputs[k].pin);
        // Signals are added in the order of kInputs, but ids are stored by MSR index: dcd is
        // listed third and goes to slot 3.
        for (const InputLine& named : kInputs) {
            std::string name = prefix + std::string(named.name);
            const PortLines::Input& in = lines.inputs[named.input];
            // Stays -1 for a source or an idle input: the recorder expands the one itself and the
            // other keeps its low level, so neither has changes to report by id.
            input_ids_[p][named.input] = -1;
            if (in.driven) input_ids_[p][named.input] = vcd->add_signal(name, in.level);
            else if (in.source) vcd->add_source_signal(name, in.source);
            else vcd->add_signal(name, false);
        }
        if (lines.converter) converter_ids_[p] = vcd->add_real_signal(prefix + "adc_in", lines.converter_volts);
    }
}

void LineTap::send_bytes_to(int port, SentBytes* sent) {
    reading_[port].sent = sent;
    reading_[port].frames.emplace([sent](Time start, uint8_t byte) { sent->byte(start, byte); });
}

void LineTap::record_outputs(int port, Time t, uint8_t pins, uint8_t changed) {
    for (std::size_t k = 0; k < std::size(kOutputs); ++k)
        if (changed & kOutputs[k].pin) vcd_->change(t, output_ids_[port][k], pins & kOutputs[k].pin);
}

void LineTap::line_settings(int port, Time, uint32_t divisor, uint8_t lcr) {
    Reading& reading = reading_[port];
    const int format = lcr & 0x0B;  // word length and parity
    if (!reading.sent || (divisor == reading.divisor && format == reading.format)) return;
    reading.divisor = divisor;
    reading.format = format;
    // Held edges began under the old settings, so the reader must get them before set_format()
    // changes how it reads.
    if (reading.held_count) follow(reading);
    reading.frames->set_format(UartFormat::from_registers(divisor, lcr));
}

void LineTap::frame_sent(int port, Time start, uint8_t byte, bool clean) {
    Reading& reading = reading_[port];
    // While following, the reader decodes this frame from its edges; taking the byte here too
    // would deliver it twice.
    if (!reading.sent || reading.following) return;
    // Its edges, from an idle line: the reader would read this very byte.
    if (clean && reading.held_count && !reading.held[0].mark && reading.held[0].t == start) {
        // The byte stands for these edges, so they are dropped without reaching the reader.
        reading.held_count = 0;
        reading.sent->byte(start, byte);
        return;
    }
    follow(reading);
}

void LineTap::txd_changed(int port, Time t, bool mark) {
    Reading& reading = reading_[port];
    // A fall with the reader idle may start a clean frame.
    if (reading.following && !mark && reading.frames->idle_until(t)) reading.following = false;
    if (!reading.following) {
        // An 8N1 frame of 0x55 has ten edges, the most for that format, and fits. When the array
        // is full, the held edges are replayed first and the new one follows them below, which
        // keeps them in time order.
        if (reading.held_count < static_cast<int>(reading.held.size())) {
            reading.held[reading.held_count++] = {t, mark};
            return;
        }
        follow(reading);
    }
    reading.frames->txd(t, mark);
}

void LineTap::follow(Reading& reading) {
    for (int k = 0; k < reading.held_count; ++k) reading.frames->txd(reading.held[k].t, reading.held[k].mark);
    reading.held_count = 0;
    reading.following = true;
}

void LineTap::finish(Time end) {
    for (Reading& reading : reading_) {
        if (!reading.sent) continue;
        // Edges whose frame was never reported must reach the reader before it is told where the
        // recording ends.
        follow(reading);
        reading.frames->finish(end);
    }
}

}  // namespace record
