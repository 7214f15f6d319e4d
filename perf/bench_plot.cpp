// linelab plot on a 100 MB recording: BEEPLINE on a 1 MHz square on DSR for
// 3 s (six million edges), drawn whole, by default (every line that moves) and
// DSR alone, PNG and SVG. Wall time and peak resident set of each run, the
// best of three; the recording is made first, in a scratch folder.
// Usage: bench_plot
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Cost {
    int status = -1;
    double seconds = 0, megabytes = 0;
};

// `args` run in `folder`, its output thrown away.
Cost timed(const std::string& folder, std::vector<std::string> args) {
    std::fflush(stdout);  // or the child's exit writes it again
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr)) _exit(127);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Cost cost;
    cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return cost;
}

}  // namespace

int main() {
    char folder[] = "/tmp/bench-plot-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string linelab = LINELAB_BINARY;
    Cost made = timed(folder, {linelab, "sim", "--no-realtime", "--until", "3s", "--record", "big.vcd", "--line",
                               "dsr=square:1000000", "BEEPLINE", "1", "D"});
    struct stat st{};
    if (made.status != 124 || stat((std::string(folder) + "/big.vcd").c_str(), &st) != 0) {
        std::fprintf(stderr, "bench_plot: the recording was not made (status %d)\n", made.status);
        return 1;
    }
    std::printf("recording: %.1f MB, made in %.2f s\n", static_cast<double>(st.st_size) / 1e6, made.seconds);
    const std::vector<std::vector<std::string>> runs = {
        {"plot", "big.vcd", "-o", "all.png"},
        {"plot", "big.vcd", "com1_dsr", "-o", "dsr.png"},
        {"plot", "big.vcd", "com1_dsr", "-o", "dsr.svg"},
        {"measure", "big.vcd", "com1_dsr"},
    };
    int failed = 0;
    for (const auto& run : runs) {
        std::vector<std::string> args = {linelab};
        args.insert(args.end(), run.begin(), run.end());
        Cost best;
        best.seconds = 1e9;
        for (int i = 0; i < 3; ++i) {
            Cost c = timed(folder, args);
            if (c.status != 0) ++failed;
            if (c.seconds < best.seconds) best = c;
        }
        std::string shown;
        for (const std::string& a : run) shown += " " + a;
        std::printf("linelab%-36s %6.2f s %7.1f MB\n", shown.c_str(), best.seconds, best.megabytes);
    }
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    return failed ? 1 : 0;
}
