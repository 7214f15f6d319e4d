#include "app/measure_command.h"

#include "app/launcher_error.h"

#include <cstdio>

#include "platform/bench/vcd_reader.h"
#include "platform/machine/ground/time.h"

namespace app {

namespace {

int fail(const std::string& message) { return launcher_error("linelab: measure: " + message); }

// Seconds to the nanosecond, without trailing zeros: "1.0005", "2".
std::string seconds_text(machine::Time t) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9f", static_cast<double>(t) / static_cast<double>(machine::kPicosPerSecond));
    std::string s = text;
    // Nine decimals are always written, so the zeros stop at the point at the latest:
    // "1.000500000" becomes "1.0005", and "2.000000000" becomes "2." and then "2". The zero of
    // "10" is never reached.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

CLI::App* add_measure_command(CLI::App& launcher, MeasureRequest& request) {
    CLI::App* measure = launcher.add_subcommand(
        "measure", "frequency, duty and rising edges of one line in a VCD file");
    measure->add_option("vcd", request.vcd_path, "the VCD file")->required()->type_name("F.vcd");
    measure->add_option("signal", request.signal, "the line, e.g. com1_rts (a dotted tail of its scoped name)")
        ->required()
        ->type_name("SIGNAL");
    add_window(measure, &request.window);
    return measure;
}

// A scoped name as long as the file made it would be a line of megabytes:
// its tail, which names the line, is what the reader wants.
std::string shown_name(const std::string& name) {
    constexpr std::size_t kShown = 80;
    // A cut name is exactly 80 characters long: three dots and the last 77.
    return name.size() <= kShown ? name : "..." + name.substr(name.size() - (kShown - 3));
}

// The recording is read as a stream: the memory taken does not grow with it.
int run_measure(const MeasureRequest& request) {
    std::string error;
    machine::Time from = request.window.from, to = request.window.to;
    if (to != machine::kNever && to < from) return fail("--to lies before --from");
    bench::SquareMeter meter(from, to);
    std::string name;
    machine::Time end = 0;
    if (!bench::scan_vcd_signal(request.vcd_path, request.signal, [&](machine::Time t, bool high) { meter.change(t, high); },
                              &name, &end, &error))
        return fail(error);
    if (to == machine::kNever) to = end;
    if (to < from) return fail("--from lies after the recording's end");
    bench::SquareMeasurement m = meter.finish(to);
    std::string window = seconds_text(from) + " s to " + seconds_text(to) + " s";
    name = shown_name(name);
    if (m.rising_edges < 2)
        std::printf("%s: no whole period, high %.2f %% of the time, %llu rising edges, %s\n", name.c_str(),
                    m.duty * 100, static_cast<unsigned long long>(m.rising_edges), window.c_str());
    else
        std::printf("%s: %.3f Hz, duty %.2f %%, %llu rising edges, %s\n", name.c_str(), m.frequency_hz,
                    m.duty * 100, static_cast<unsigned long long>(m.rising_edges), window.c_str());
    return 0;
}

}  // namespace app
