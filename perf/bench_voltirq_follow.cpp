// How well VOLTIRQ's readings follow its input, at each rate it lists and on
// each timing profile: readings shown per second of machine time, and how
// many of them are within one code of the input the converter held. Each run
// lasts 10 s at least, so that some 180 BIOS ticks fall among the readings.
// Prints the README's table.
// Usage: bench_voltirq_follow [PROFILE...]   (default 486 xt pentium)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/bench/tlc549.h"
#include "platform/bench/vcd_reader.h"

namespace {

const std::string kHeader =
    "\n\rPomiar napiecia\r\nNacisnij dowolny klawisz aby zakonczyc\r\nMierzone napiecie [V]=";

std::string run_command(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

struct Result {
    double per_second = 0;
    int shown = 0;
    int within_one_code = 0;
};

Result measure(const std::string& profile, int rate, const std::string& folder) {
    // Some 60 readings a period, 40 readings at least (40 s at the slowest).
    double seconds = std::max(10.0, 40.0 / rate);
    double sine_hz = rate / 60.0;
    char adc[64];
    std::snprintf(adc, sizeof adc, "sine:%.6f:1.24:1.2", sine_hz);
    std::string vcd_path = folder + "/follow.vcd";
    std::string command = std::string("'") + LINELAB_BINARY + "' sim --no-realtime --profile " + profile +
                          " --adc " + adc + " --record '" + vcd_path + "' --keys " + std::to_string(seconds) +
                          "s:x VOLTIRQ 1 " + std::to_string(rate);
    std::string out = run_command(command);
    Result r;
    std::vector<int> shown;
    for (std::size_t at = kHeader.size(); at + 10 <= out.size(); at += 10)
        shown.push_back(static_cast<int>(std::lround(std::atof(out.substr(at, 4).c_str()) * 256 / 2.48)));
    bench::VcdReader vcd;
    std::string error;
    const bench::VcdReal* input = vcd.read(vcd_path, &error) ? vcd.find_real("com1_adc_in") : nullptr;
    if (!input) {
        std::fprintf(stderr, "%s %d: %s\n", profile.c_str(), rate, error.c_str());
        return r;
    }
    std::vector<int> held;
    for (const auto& [at, volts] : input->values) held.push_back(bench::Tlc549::code_for(volts));
    r.shown = static_cast<int>(shown.size());
    r.per_second = r.shown / seconds;
    // Reading k shows a conversion held before it; take the alignment that fits best.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        int good = 0;
        for (std::size_t k = 0; k < shown.size() && k + offset < held.size(); ++k)
            if (std::abs(shown[k] - held[k + offset]) <= 1) ++good;
        r.within_one_code = std::max(r.within_one_code, good);
    }
    return r;
}

// "100 %", or the share with the count of readings off by more than a code.
std::string share_text(const Result& r) {
    if (r.shown == 0) return "–";
    int off = r.shown - r.within_one_code;
    char text[64];
    if (off == 0) std::snprintf(text, sizeof text, "100 %%");
    else std::snprintf(text, sizeof text, "%.2f %% (%d off)", 100.0 * r.within_one_code / r.shown, off);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> profiles;
    for (int i = 1; i < argc; ++i) profiles.push_back(argv[i]);
    if (profiles.empty()) profiles = {"486", "xt", "pentium"};
    char folder[] = "/tmp/voltirq-follow-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::printf("| Rate |");
    for (const std::string& profile : profiles) std::printf(" `%s` readings/s | within one code |", profile.c_str());
    std::printf("\n|---:|");
    for (std::size_t i = 0; i < profiles.size(); ++i) std::printf("---:|---:|");
    std::printf("\n");
    for (int rate = 1; rate <= 6400; ++rate) {
        if (6400 % rate != 0) continue;
        std::printf("| %d |", rate);
        for (const std::string& profile : profiles) {
            Result r = measure(profile, rate, folder);
            std::printf(" %.1f | %s |", r.per_second, share_text(r).c_str());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::remove((std::string(folder) + "/follow.vcd").c_str());
    rmdir(folder);
    return 0;
}
