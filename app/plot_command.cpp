/*
 * Registers the plot subcommand and carries it out once the command line is parsed.
 * add_plot_command binds the options to fields of the caller's PlotRequest, which must therefore
 * outlive the parse, and run_plot then reads that request. The input's extension picks one of two
 * drawing paths, CSV chart or timing diagram; both leave the picture as bytes in memory, and a
 * single write at the end puts them in the output file.
 */
#include "app/plot_command.h"

#include "app/launcher_error.h"

#include <cstdio>

#include "platform/plot/csv_chart.h"
#include "platform/plot/timing.h"
#include "platform/record/output_file.h"

namespace app {

namespace {

int fail(const std::string& message) { return launcher_error("linelab: plot: " + message); }

// Splits at the last colon, so a signal name may hold colons itself: "a:b:9600" gives "a:b" and
// 9600. Both outputs are left untouched when the text is refused.
bool uart_option(const std::string& text, std::string* signal, uint32_t* baud) {
    std::size_t colon = text.rfind(':');
    std::string digits = colon == std::string::npos ? "" : text.substr(colon + 1);
    unsigned long value = 0;
    // Seven digits are enough for 1000000, and the limit keeps stoul from overflowing; the digits
    // check keeps it from throwing on an empty or signed text.
    bool number = !digits.empty() && digits.size() <= 7 && digits.find_first_not_of("0123456789") == std::string::npos;
    if (number) value = std::stoul(digits);
    // A colon in first place would mean an empty signal name; a missing colon has already left the
    // digits empty.
    if (colon == 0 || !number || value < 50 || value > 1'000'000) return false;
    *signal = text.substr(0, colon);
    *baud = static_cast<uint32_t>(value);
    return true;
}

bool is_csv(const std::string& path) {
    return path.size() >= 4 && (path.ends_with(".csv") || path.ends_with(".CSV"));
}

// The command as a reader could type it again.
std::string command_text(const PlotRequest& r) {
    std::string text = "linelab plot " + r.input;
    for (const std::string& s : r.signals) text += " " + s;
    // The window's edges are given as typed, so "1.5s" stays "1.5s" in the caption.
    if (!r.window.from_text.empty()) text += " --from " + r.window.from_text;
    if (!r.window.to_text.empty()) text += " --to " + r.window.to_text;
    if (!r.uart.empty()) text += " --uart " + r.uart;
    return text + " -o " + r.output;
}

}  // namespace

CLI::App* add_plot_command(CLI::App& launcher, PlotRequest& request) {
    CLI::App* plot = launcher.add_subcommand(
        "plot", "a picture (PNG or SVG) of a recording's lines, or of a CSV of readings or of a sweep");
    plot->add_option("file", request.input, "the VCD recording, or the CSV file")->required()->type_name("F.vcd|F.csv");
    plot->add_option("signal", request.signals, "the lines to draw (default: every one that changes)")
        ->type_name("[SIGNAL...]");
    plot->add_option("-o,--output", request.output, "the picture to write (needed)")->type_name("F.png|F.svg");
    add_window(plot, &request.window);
    plot->add_option_function<std::string>(
            "--uart",
            [&request](const std::string& text) {
                request.uart = text;
                if (!uart_option(text, &request.uart_signal, &request.baud))
                    throw FormError("linelab: plot: --uart takes SIGNAL:BAUD, the rate from 50 to 1000000 bit/s: '" +
                                    text + "'");
            },
            "the bytes of 8N1 frames on that line, written under them")
        ->type_name("SIGNAL:BAUD");
    return plot;
}

int run_plot(const PlotRequest& request) {
    // CLI11 is not told that -o is required, so its absence is refused here in the command's own
    // words.
    if (request.output.empty()) return fail("needs -o F.png or -o F.svg, the picture to write");
    std::string error;
    std::string bytes;
    record::name_output("-o", request.output);
    if (is_csv(request.input)) {
        const Window& window = request.window;
        // The typed texts are tested, not the times, so "--from 0s" is refused too although it
        // equals the default.
        if (!request.signals.empty() || !window.from_text.empty() || !window.to_text.empty() || !request.uart.empty())
            return fail("a CSV file is drawn whole: SIGNAL, --from, --to and --uart are for a VCD recording");
        if (!plot::draw_csv_chart(request.input, request.output, command_text(request), &bytes, &error))
            return fail(error);
    } else {
        plot::TimingRequest timing;
        timing.vcd_path = request.input;
        timing.signals = request.signals;
        timing.from = request.window.from;
        timing.to = request.window.to;
        timing.uart_signal = request.uart_signal;
        timing.baud = request.baud;
        timing.picture_path = request.output;
        timing.caption = command_text(request);
        plot::TimingPicture picture;
        if (!plot::draw_timing(timing, &picture, &error)) return fail(error);
        bytes = std::move(picture.bytes);
    }
    // A drawing that failed has returned by now, so the write starts with the complete picture in
    // hand.
    if (!record::write_whole_file(request.output, bytes, &error)) return launcher_error(error);
    return 0;
}

}  // namespace app
