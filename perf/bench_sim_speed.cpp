// Simulated seconds per host second for instruments in the simulated PC.
// Usage: bench_sim_speed [--record] [--stdout-file] [--against LINELAB] [SECONDS] [NAME...]
//   SECONDS of machine time per run (default 100), every case unless named;
//   --record adds a VCD recording of every line to each run;
//   --stdout-file sends the console to a regular file instead of /dev/null,
//   which a write(2) to costs its bytes and some system time;
//   --against runs another build's launcher too, case by case, side by side;
//   --commands prints, one case a line, its name, its machine time and its
//   command line after "linelab" instead, for perf/callgrind_report.sh, to
//   run in a folder that holds the files the cases read: --files DIR
//   writes them there.
// The figure is the steady rate: the difference between runs of SECONDS and
// of a tenth of it, so that the launcher's start-up (the shared libraries,
// a few milliseconds) drops out; each run the median of three. The runs
// start in a scratch folder of their own, the drive of BITFEED and BITGRAB.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;  // after "linelab sim"; the ESC key is added
    const char* keys = "%ss:ESC";   // each %s: the seconds
    int scale = 1;                   // runs scale x SECONDS (a wait costs next to nothing)
    double longest = 0;              // seconds after which the program would end by itself
};

// BITFEED's file: 64000 bytes, as much as it plays (51 s at its default
// rate), of bits that change about every other sample.
const char* const kBitStream = "feed.bin";
// At 10000 a second BITGRAB's buffer and BITFEED's file last 51.06 s.
constexpr double kBitStreamSeconds = 50;

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // The "-default" cases name no bench: the instrument's default one
        // (squares on every input, the full-range sine, 25 % duty on CTS).
        {"BEEPLINE", {"--line", "dsr=square:1000", "BEEPLINE", "1", "D"}},
        {"BEEPLINE-default", {"BEEPLINE", "1", "D"}},
        {"BEEPLINE-1MHz", {"--line", "dsr=square:1000000", "BEEPLINE", "1", "D"}},
        {"PERIODHZ", {"--line", "dsr=square:1000", "PERIODHZ", "1", "D"}},
        {"PERIODHZ-default", {"PERIODHZ", "1", "D"}},
        {"TICKHZ", {"--line", "dsr=square:1000", "TICKHZ", "1", "D"}},
        {"TICKHZ-default", {"TICKHZ", "1", "D"}},
        {"GATEHZ", {"--line", "dsr=square:1000", "GATEHZ", "1", "D"}},
        {"GATEHZ-default", {"GATEHZ", "1", "D"}},
        {"EVENTHZ", {"--line", "dsr=square:1000", "EVENTHZ", "1", "D"}},
        {"EVENTHZ-default", {"EVENTHZ", "1", "D"}},
        {"EVENTHZ-100kHz", {"--line", "dsr=square:100000", "EVENTHZ", "1", "D"}},
        {"WAVEUART-57600", {"WAVEUART", "1", "57600"}},
        {"TEXTLOOP-115200", {"TEXTLOOP", "1", "115200", "ala_ma_kota"}},
        // What --sent costs: the frames read back from TxD at the line tap.
        {"TEXTLOOP-sent", {"--sent", "/dev/null", "TEXTLOOP", "1", "115200", "ala_ma_kota"}},
        {"WAVETICK-1200", {"WAVETICK", "1", "R", "1200"}},
        {"WAVETICK-32767", {"WAVETICK", "1", "R", "32767"}},
        {"WAVEBUSY-1000", {"WAVEBUSY", "1", "R", "1000"}},
        {"WAVEMAX", {"WAVEMAX", "1", "R"}},
        {"WAVEMAX-65535", {"WAVEMAX", "1", "R", "-1"}},
        {"THERMO", {"--adc", "celsius:23.5", "THERMO", "1"}, "%ss:ESC", 100},
        {"VOLTPOLL", {"--adc", "volts:1.5", "VOLTPOLL", "1"}, "%ss:ESC", 100},
        {"VOLTIRQ", {"--adc", "volts:1.5", "VOLTIRQ", "1"}},
        {"VOLTIRQ-6400", {"--adc", "volts:1.5", "VOLTIRQ", "1", "6400"}},
        {"ADCTRACE", {"--adc", "sine:100:1.24:1", "ADCTRACE", "1", "30"}},
        {"ADCTRACE-default", {"ADCTRACE", "1", "30"}},
        {"DUOTRACE", {"--line", "dsr=square:50", "--line", "cts=square:120", "DUOTRACE", "1"}, "%ss:ESC", 10},
        {"DUOTRACE-default", {"DUOTRACE", "1"}, "%ss:ESC", 10},
        {"DUOTRACE-5000", {"--line", "dsr=square:500", "DUOTRACE", "1", "5000"}},
        // The recording itself: ESC ends it, the name and Enter save it.
        {"BITGRAB", {"BITGRAB", "1", "D"}, "%ss:ESC %ss:'grab.bin' %ss:ENTER", 1, kBitStreamSeconds},
        {"BITFEED", {"BITFEED", "1", "D", kBitStream}, "%ss:ESC", 1, kBitStreamSeconds},
        // A wait for a key with nothing else to do: BITGRAB at its file-name
        // prompt. Long, so that the host's second is not start-up noise.
        {"IDLE-WAIT", {"BITGRAB", "1", "D"}, "0.1s:ESC %ss:ENTER", 10000},
    };
    return table;
}

// The runs' folder, removed at the end and on SIGINT or SIGTERM.
std::string Scratch;
volatile std::sig_atomic_t Stopped = 0;

void on_signal(int signal) { Stopped = signal; }

double simulated_seconds(const Case& c, double seconds) {
    const double simulated = seconds * c.scale;
    return c.longest > 0 ? std::min(simulated, c.longest) : simulated;
}

void write_files(const std::string& folder) {
    std::ofstream out(folder + "/" + kBitStream, std::ios::binary);
    uint32_t state = 1;
    for (int i = 0; i < 64000; ++i) {
        state = state * 1103515245 + 12345;
        out.put(static_cast<char>(state >> 16));
    }
    if (!out.flush()) {
        std::fprintf(stderr, "bench_sim_speed: cannot write %s/%s\n", folder.c_str(), kBitStream);
        std::exit(1);
    }
}

// `text` as one word of the shell.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

std::vector<std::string> command(const char* linelab, const Case& c, int milliseconds) {
    const std::string seconds = std::to_string(milliseconds / 1000.0);
    std::string keys = c.keys;
    for (size_t at; (at = keys.find("%s")) != std::string::npos;) keys.replace(at, 2, seconds);
    std::vector<std::string> argv = {linelab, "sim", "--no-realtime", "--keys", keys};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    return argv;
}

// Where a run's console goes: /dev/null, or a file in the scratch folder.
const char* Console = "/dev/null";

// Host seconds of one run of `milliseconds` of machine time; 0 on a failure.
double run_once(const char* linelab, const Case& c, int milliseconds, bool record) {
    std::vector<std::string> argv = command(linelab, c, milliseconds);
    const std::string recording = "recording.vcd";
    if (record) argv.insert(argv.begin() + 3, {"--record", recording});
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int console = open(Console, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(console, STDOUT_FILENO);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (Stopped) {
        std::filesystem::remove_all(Scratch);
        std::_Exit(128 + Stopped);
    }
    double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (record) unlink(recording.c_str());
    if (std::strcmp(Console, "/dev/null") != 0) unlink(Console);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed (status %d)\n", c.name, linelab, WEXITSTATUS(status));
        return 0;
    }
    return host;
}

double median_host(const char* linelab, const Case& c, int milliseconds, bool record) {
    std::vector<double> hosts;
    for (int i = 0; i < 3; ++i) {
        double host = run_once(linelab, c, milliseconds, record);
        if (host <= 0) return 0;
        hosts.push_back(host);
    }
    std::sort(hosts.begin(), hosts.end());
    return hosts[1];
}

// Simulated seconds per host second between a tenth of `seconds` and all of
// it; 0 on a failure.
double speed(const char* linelab, const Case& c, double seconds, bool record) {
    double whole = median_host(linelab, c, static_cast<int>(seconds * 1000), record);
    double tenth = median_host(linelab, c, static_cast<int>(seconds * 100), record);
    if (whole <= 0 || tenth <= 0 || whole <= tenth) return 0;
    return 0.9 * seconds / (whole - tenth);
}

}  // namespace

int main(int argc, char** argv) {
    bool record = false, commands = false;
    std::string against;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--record") == 0) record = true;
        else if (std::strcmp(argv[first], "--commands") == 0) commands = true;
        else if (std::strcmp(argv[first], "--stdout-file") == 0) Console = "console.txt";
        else if (std::strcmp(argv[first], "--against") == 0 && first + 1 < argc)
            against = std::filesystem::absolute(argv[++first]);  // the runs start elsewhere
        else if (std::strcmp(argv[first], "--files") == 0 && first + 1 < argc) {
            write_files(argv[first + 1]);
            return 0;
        } else break;
    }
    double seconds = 100;
    char* end = nullptr;
    if (first < argc && std::strtod(argv[first], &end) > 0 && *end == 0) seconds = std::strtod(argv[first++], nullptr);
    std::vector<const Case*> wanted;
    for (const Case& c : cases()) {
        bool named = argc <= first;
        for (int i = first; i < argc; ++i) named = named || std::strcmp(argv[i], c.name) == 0;
        if (named) wanted.push_back(&c);
    }

    if (commands) {
        for (const Case* c : wanted) {
            const double simulated = simulated_seconds(*c, seconds);
            std::printf("%s %g", c->name, simulated);
            for (const std::string& arg : command("", *c, static_cast<int>(simulated * 1000)))
                if (!arg.empty()) std::printf(" %s", quoted(arg).c_str());
            std::printf("\n");
        }
        return 0;
    }
    char scratch[] = "/tmp/bench_sim_speed.XXXXXX";
    if (!mkdtemp(scratch) || chdir(scratch) != 0) {
        std::perror("bench_sim_speed: scratch folder");
        return 1;
    }
    Scratch = scratch;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    write_files(scratch);
    if (!against.empty())
        std::printf("%-16s %10s %12s %12s %8s\n", "case", "simulated", "sim s/host s", "against", "ratio");
    else
        std::printf("%-16s %10s %12s\n", "case", "simulated", "sim s/host s");
    for (const Case* c : wanted) {
        const double simulated = simulated_seconds(*c, seconds);
        double ours = speed(LINELAB_BINARY, *c, simulated, record);
        if (against.empty()) {
            std::printf("%-16s %9gs %12.1f\n", c->name, simulated, ours);
        } else {
            double theirs = speed(against.c_str(), *c, simulated, record);
            std::printf("%-16s %9gs %12.1f %12.1f %7.2fx\n", c->name, simulated, ours, theirs,
                        theirs > 0 ? ours / theirs : 0.0);
        }
        std::fflush(stdout);
    }
    std::filesystem::remove_all(Scratch);
    return 0;
}
