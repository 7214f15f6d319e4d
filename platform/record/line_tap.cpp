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
        for (const InputLine& named : kInputs) {
            std::string name = prefix + std::string(named.name);
            const PortLines::Input& in = lines.inputs[named.input];
            input_ids_[p][named.input] = -1;
            if (in.driven) input_ids_[p][named.input] = vcd->add_signal(name, in.level);
            else if (in.source) vcd->add_source_signal(name, in.source);
            else vcd->add_signal(name, false);
        }
        if (lines.converter) converter_ids_[p] = vcd->add_real_signal(prefix + "adc_in", lines.converter_volts);
    }
}

void LineTap::send_bytes_to(int port, SentBytes* sent) {
    frames_[port].emplace([sent](Time start, uint8_t byte) { sent->byte(start, byte); });
}

void LineTap::record_outputs(int port, Time t, uint8_t pins, uint8_t changed) {
    for (std::size_t k = 0; k < std::size(kOutputs); ++k)
        if (changed & kOutputs[k].pin) vcd_->change(t, output_ids_[port][k], pins & kOutputs[k].pin);
}

void LineTap::line_settings(int port, Time, uint32_t divisor, uint8_t lcr) {
    if (!frames_[port] || (divisor == divisor_[port] && lcr == lcr_[port])) return;
    divisor_[port] = divisor;
    lcr_[port] = lcr;
    frames_[port]->set_format(UartFormat::from_registers(divisor, lcr));
}

void LineTap::txd_changed(int port, Time t, bool mark) {
    // Only a fall can start a frame, at the settings then in force.
    if (!mark && settings_) {
        uint32_t divisor;
        uint8_t lcr;
        settings_(port, &divisor, &lcr);
        line_settings(port, t, divisor, lcr);
    }
    frames_[port]->txd(t, mark);
}

void LineTap::finish(Time end) {
    for (auto& frames : frames_)
        if (frames) frames->finish(end);
}

}  // namespace record
