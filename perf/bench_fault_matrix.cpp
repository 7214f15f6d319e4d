// The fault matrix: every instrument with its usual arguments, ended at
// seeded random moments by ESC, Ctrl-C, Ctrl-Break, a console write fault at
// a random call and each file fault where it uses files, on all three
// profiles. Each run's final state must show the machine given back - every
// vector as at power-on, channel 0 at divisor 65536, IRQ0 let through, the
// ports' IRQs masked, IER 0, MCR as the instrument leaves it - and its exit
// status must be one the README gives for that ending.
// Usage: bench_fault_matrix [RUNS [SEED]]   (default 1020 runs, seed 1)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Instrument {
    const char* name;
    std::vector<std::string> args;
    std::set<int> mcr_left;  // what MCR may read at the end (0 when it never got that far)
    bool uses_files;
};

const std::vector<Instrument> kInstruments = {
    {"ADCTRACE", {"1", "30"}, {0, 2}, false},       // 2: no graphics, or cut before the screen
    {"THERMO", {"1"}, {0, 2}, false},
    {"VOLTPOLL", {"2"}, {0, 2}, false},
    {"VOLTIRQ", {"1", "100"}, {0}, false},
    {"DUOTRACE", {"1", "100"}, {0}, false},  // a rate the xt keeps up with too
    {"BITGRAB", {"1", "D"}, {0}, true},
    {"BITFEED", {"1", "R", "feed.bin", "2000"}, {0}, true},
    {"BEEPLINE", {"1", "D"}, {0}, false},
    {"WAVETICK", {"1", "R", "1200"}, {0}, false},
    {"WAVEBUSY", {"1", "D", "1000"}, {0}, false},
    {"WAVEMAX", {"1", "R"}, {0}, false},
    {"WAVEUART", {"1", "1200"}, {0}, false},
    {"TEXTLOOP", {"1", "9600", "ala ma kota"}, {0}, false},
    {"PERIODHZ", {"1", "D"}, {0}, false},
    {"TICKHZ", {"1", "D"}, {0}, false},
    {"GATEHZ", {"1", "C"}, {0}, false},
    {"EVENTHZ", {"1", "D"}, {0}, false},
};

struct Ending {
    std::string name;
    std::string keys;                // the key script
    std::vector<std::string> fault;  // --fault options
    std::set<int> statuses;          // as documented for this ending
};

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", s);
    return text;
}

// The ways a run can end at moment t. After the break keys an ESC and an
// Enter follow: programs that read the keyboard through the BIOS take
// Ctrl-C as a plain key, and BITGRAB's name prompt wants an Enter.
std::vector<Ending> endings(const Instrument& in, std::mt19937& random) {
    std::uniform_real_distribution<double> moment(0.05, 1.5);
    std::uniform_int_distribution<int> call(1, 40);
    double t = moment(random);
    std::string tail = " " + seconds(t + 0.6) + ":ESC " + seconds(t + 0.9) + ":ENTER " + seconds(t + 1.2) + ":ESC";
    std::vector<Ending> all = {
        {"ESC", seconds(t) + ":ESC" + tail, {}, {0}},
        {"Ctrl-C", seconds(t) + ":^C" + tail, {}, {0, 130}},
        {"Ctrl-Break", seconds(t) + ":^BREAK" + tail, {}, {0, 130}},
        {"console fault", seconds(t) + ":ESC" + tail, {"console:" + std::to_string(call(random)) + "=29"}, {0, 29}},
    };
    if (in.uses_files) {
        std::string save = seconds(t) + ":ESC " + seconds(t + 0.3) + ":'rec.bin' " + seconds(t + 0.5) + ":ENTER" + tail;
        // A file that cannot be made or opened is the program's own message
        // and 1; a failing read, write or close is the run-time error's number.
        for (const char* service : {"create", "open"})
            all.push_back({std::string(service) + " fault", save, {std::string(service) + "=5"}, {0, 1}});
        for (const char* service : {"read", "write", "close"})
            all.push_back({std::string(service) + " fault", save, {std::string(service) + "=30"}, {0, 30}});
        all.push_back({"disk full", save, {"disk-full=100"}, {0, 101}});
    }
    return all;
}

struct Outcome {
    bool passed = false;
    std::string why;
};

Outcome check(const Instrument& in, const Ending& e, int status, const std::string& state_path) {
    Outcome o;
    if (!e.statuses.count(status)) {
        o.why = "exit status " + std::to_string(status);
        return o;
    }
    std::ifstream file(state_path);
    nlohmann::json s = nlohmann::json::parse(file, nullptr, false);
    if (s.is_discarded()) {
        o.why = "no state";
        return o;
    }
    if (!s["vectors"].empty()) o.why += "vectors " + s["vectors"].dump() + "; ";
    if (s["pit"]["divisor"] != 65536) o.why += "PIT divisor " + s["pit"]["divisor"].dump() + "; ";
    int imr = s["pic"]["imr"];
    if (imr & 0x01) o.why += "IRQ0 masked; ";
    if ((imr & 0x18) != 0x18) o.why += "a port IRQ left open; ";
    for (const char* port : {"com1", "com2"}) {
        if (s[port]["ier"] != 0) o.why += std::string(port) + " IER " + s[port]["ier"].dump() + "; ";
        int mcr = s[port]["mcr"];
        if (!in.mcr_left.count(mcr)) o.why += std::string(port) + " MCR " + std::to_string(mcr) + "; ";
    }
    if (!s["interrupts_enabled"].get<bool>()) o.why += "interrupts left off; ";
    o.passed = o.why.empty();
    return o;
}

int run(const std::string& folder, const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), STDOUT_FILENO);
        dup2(fileno(null), STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 1020;
    unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
    std::mt19937 random(seed);
    std::string folder = std::filesystem::temp_directory_path() / ("linelab-matrix-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/feed.bin", std::ios::binary) << std::string("\x81\x7f\x55\x00\xff\xf0\x0f\xaa", 8);

    std::map<std::string, std::pair<int, int>> by_instrument, by_ending;  // passed, run
    std::map<int, int> by_status;
    int done = 0, passed = 0;
    const char* profiles[] = {"486", "xt", "pentium"};
    while (done < runs) {
        for (const Instrument& in : kInstruments) {
            for (const char* profile : profiles) {
                for (const Ending& e : endings(in, random)) {
                    if (done >= runs) break;
                    std::vector<std::string> command = {LINELAB_BINARY, "sim", "--no-realtime", "--profile", profile,
                                                        "--state", "s.json", "--until", "30s", "--keys", e.keys};
                    for (const std::string& f : e.fault) command.insert(command.end(), {"--fault", f});
                    command.push_back(in.name);
                    command.insert(command.end(), in.args.begin(), in.args.end());
                    std::filesystem::remove(folder + "/s.json");
                    int status = run(folder, command);
                    Outcome o = check(in, e, status, folder + "/s.json");
                    ++by_status[status];
                    ++done;
                    passed += o.passed;
                    by_instrument[in.name].first += o.passed;
                    ++by_instrument[in.name].second;
                    by_ending[e.name].first += o.passed;
                    ++by_ending[e.name].second;
                    if (!o.passed) {
                        std::printf("FAIL %s %s %s (%s): %s\n", in.name, profile, e.name.c_str(), e.keys.c_str(),
                                    o.why.c_str());
                        for (const std::string& f : e.fault) std::printf("     --fault %s\n", f.c_str());
                    }
                }
            }
        }
    }
    std::filesystem::remove_all(folder);
    std::printf("by instrument:");
    for (const auto& [name, counts] : by_instrument) std::printf(" %s %d/%d", name.c_str(), counts.first, counts.second);
    std::printf("\nby ending:");
    for (const auto& [name, counts] : by_ending) std::printf(" %s %d/%d", name.c_str(), counts.first, counts.second);
    std::printf("\nby exit status:");
    for (const auto& [status, count] : by_status) std::printf(" %d: %d", status, count);
    std::printf("\nfault matrix: %d passed, %d failed\n", passed, done - passed);
    return passed == done ? 0 : 1;
}
