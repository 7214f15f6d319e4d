// The memory that the bench's readers take whatever their input: `linelab
// measure` on a 4.2 MB VCD whose signals sit under 64 nested scopes of 60 KiB
// names each, and an hour of FLAC as `--adc audio:`. Peak resident set of
// each run, from /usr/bin/time -v.
// Usage: bench_bounded_inputs
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string run_command(const std::string& command) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The peak RSS of `command` in MB (or -1), and its standard output.
double peak_mb(const std::string& command, const std::string& stats, std::string* out) {
    *out = run_command("/usr/bin/time -v -o '" + stats + "' " + command);
    std::ifstream in(stats);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t at = line.find("Maximum resident set size (kbytes): ");
        if (at != std::string::npos) return std::atof(line.c_str() + at + 36) / 1024.0;
    }
    return -1;
}

void write_vcd(const std::string& path) {
    std::ofstream vcd(path);
    vcd << "$timescale 1 ns $end\n";
    for (int i = 0; i < 64; ++i) vcd << "$scope module " << std::string(60000, 'a' + i % 26) << i << " $end\n";
    for (int i = 0; i < 1000; ++i) vcd << "$var wire 1 v" << i << " x" << i << " $end\n";
    for (int i = 0; i < 64; ++i) vcd << "$upscope $end\n";
    vcd << "$enddefinitions $end\n";
    for (int t = 0; t < 25000; ++t) vcd << "#" << t * 500 << "\n" << (t % 2) << "v5\n";
}

bool write_flac(const std::string& path) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    // A second of 440 Hz, then a quiet 50 Hz hum, to an hour.
    std::vector<float> block(44100, 0.0f);
    for (int second = 0; second < 3600; ++second) {
        for (int i = 0; i < 44100; ++i)
            block[i] = static_cast<float>(second == 0 ? 0.8 * std::sin(2 * M_PI * 440 * i / 44100.0)
                                                      : 0.05 * std::sin(2 * M_PI * 50 * i / 44100.0));
        sf_writef_float(file, block.data(), 44100);
    }
    sf_close(file);
    return true;
}

}  // namespace

int main() {
    char folder[] = "/tmp/bounded-inputs-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string dir = folder;
    std::string linelab = std::string("'") + LINELAB_BINARY + "'";
    write_vcd(dir + "/scopes.vcd");
    if (!write_flac(dir + "/hour.flac")) return 1;
    struct Case {
        std::string what, file, command;
    };
    const Case cases[] = {
        {"measure, nested scopes", dir + "/scopes.vcd", linelab + " measure " + dir + "/scopes.vcd x5"},
        {"--adc audio:, an hour of FLAC", dir + "/hour.flac",
         linelab + " sim --no-realtime --adc audio:" + dir + "/hour.flac --keys 10s:x VOLTIRQ 1 6400"},
    };
    std::printf("| Run | File | Peak RSS |\n|---|---:|---:|\n");
    for (const Case& c : cases) {
        std::string out;
        double mb = peak_mb(c.command, dir + "/stats", &out);
        double size = static_cast<double>(std::filesystem::file_size(c.file)) / 1e6;
        std::printf("| %s | %.1f MB | %.1f MB |\n", c.what.c_str(), size, mb);
        // What it printed, the long scoped name cut to its tail.
        if (std::size_t colon = out.find(": "); colon != std::string::npos && colon > 40) out = "..." + out.substr(colon - 20);
        std::fprintf(stderr, "%s: %.200s\n", c.what.c_str(), out.c_str());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
