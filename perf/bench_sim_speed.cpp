// Simulated seconds per host second for instruments in the simulated PC.
// Usage: bench_sim_speed [SECONDS] [NAME...]   (default 20 simulated seconds, every case)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;  // after "linelab sim"; the ESC key is added
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"BEEPLINE", {"--line", "dsr=square:1000", "BEEPLINE", "1", "D"}},
        {"BEEPLINE-1MHz", {"--line", "dsr=square:1000000", "BEEPLINE", "1", "D"}},
        {"PERIODHZ", {"--line", "dsr=square:1000", "PERIODHZ", "1", "D"}},
        {"TICKHZ", {"--line", "dsr=square:1000", "TICKHZ", "1", "D"}},
        {"GATEHZ", {"--line", "dsr=square:1000", "GATEHZ", "1", "D"}},
        {"EVENTHZ", {"--line", "dsr=square:1000", "EVENTHZ", "1", "D"}},
        {"EVENTHZ-100kHz", {"--line", "dsr=square:100000", "EVENTHZ", "1", "D"}},
        {"WAVEUART-57600", {"WAVEUART", "1", "57600"}},
        {"TEXTLOOP-115200", {"TEXTLOOP", "1", "115200", "ala_ma_kota"}},
        {"WAVETICK-1200", {"WAVETICK", "1", "R", "1200"}},
        {"WAVETICK-32767", {"WAVETICK", "1", "R", "32767"}},
        {"WAVEBUSY-1000", {"WAVEBUSY", "1", "R", "1000"}},
        {"WAVEMAX", {"WAVEMAX", "1", "R"}},
        {"WAVEMAX-65535", {"WAVEMAX", "1", "R", "-1"}},
        {"THERMO", {"--adc", "celsius:23.5", "THERMO", "1"}},
        {"VOLTPOLL", {"--adc", "volts:1.5", "VOLTPOLL", "1"}},
        {"VOLTIRQ", {"--adc", "volts:1.5", "VOLTIRQ", "1"}},
        {"VOLTIRQ-6400", {"--adc", "volts:1.5", "VOLTIRQ", "1", "6400"}},
        {"ADCTRACE", {"--adc", "sine:100:1.24:1", "ADCTRACE", "1", "30"}},
        {"DUOTRACE", {"--line", "dsr=square:50", "--line", "cts=square:120", "DUOTRACE", "1"}},
        {"DUOTRACE-5000", {"--line", "dsr=square:500", "DUOTRACE", "1", "5000"}},
    };
    return table;
}

double run(const Case& c, int seconds) {
    std::vector<std::string> argv = {LINELAB_BINARY, "sim", "--no-realtime",
                                     "--keys", std::to_string(seconds) + "s:ESC"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: linelab failed (status %d)\n", c.name, WEXITSTATUS(status));
        return 0;
    }
    return host;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (seconds <= 0) seconds = 20;
    std::printf("%-16s %10s %10s %12s\n", "case", "simulated", "host", "sim s/host s");
    for (const Case& c : cases()) {
        bool wanted = argc <= 2;
        for (int i = 2; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], c.name) == 0;
        if (!wanted) continue;
        double host = run(c, seconds);
        if (host > 0) std::printf("%-16s %9ds %9.3fs %12.1f\n", c.name, seconds, host, seconds / host);
    }
    return 0;
}
