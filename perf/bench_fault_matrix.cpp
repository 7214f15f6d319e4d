// The fault matrix: every instrument with its usual arguments, ended at
// seeded random moments, on all three profiles - by ESC, Ctrl-C, Ctrl-Break,
// a console write fault at a random call and each file fault where it uses
// files, and by forced ends from outside: a Ctrl-C typed into the terminal
// (a pty) of a run that is not paced, SIGTERM, `--until`, and Ctrl-C three
// times into the terminal of a paced run. A slice of `linelab run` on ptys is
// ended the same ways (SIGTERM, SIGINT, SIGHUP, `--until`, Ctrl-C typed into
// its raw terminal once and three times). Signals during the start-up
// (SIGTERM, SIGINT, SIGQUIT 0 to 20 ms after the start: `sim`, `sim
// --realtime --record F.sr`, `run`) and a closed (`>&-`, `2>&-`) or broken
// (`| head -c 20`) standard output meet every output option at once: no
// temporary may be left, each output whole or absent, and linelab may say at
// most one line. Each run's exit status must
// be one the README gives for that ending and its final state must show the
// machine given back as the instrument's own end leaves it: every vector as
// at power-on, channel 0 at divisor 65536, IRQ0 let through, the ports' IRQs
// masked, IER 0, MCR and LCR as the instrument leaves them, interrupts on. A
// simulated run cut by `--until` is only checked for its status and for
// ending at its limit: a simulated PC is simply cut.
//
// Usage: bench_fault_matrix [RUNS [SEED]] [--jobs N]
//   RUNS (default 1020) runs in all, SEED (default 1); --jobs runs N at a
//   time (default 8).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/whole_outputs.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Instrument {
    const char* name;
    std::vector<std::string> args;
    std::set<int> mcr_left;  // what MCR may read at the end (0 when it never got that far)
    std::set<int> lcr_left;  // and LCR
    bool uses_files;
};

const std::vector<Instrument> kInstruments = {
    {"ADCTRACE", {"1", "30"}, {0, 2}, {0}, false},  // 2: no graphics, or cut before the screen
    {"THERMO", {"1"}, {0, 2}, {0}, false},
    {"VOLTPOLL", {"2"}, {0, 2}, {0}, false},
    {"VOLTIRQ", {"1", "100"}, {0}, {0, 3}, false},  // LCR 0: cut before the transmitter was set up
    {"DUOTRACE", {"1", "100"}, {0}, {0}, false},    // a rate the xt keeps up with too
    {"BITGRAB", {"1", "D"}, {0}, {0}, true},
    {"BITFEED", {"1", "R", "feed.bin", "100"}, {0}, {0}, true},
    {"BEEPLINE", {"1", "D"}, {0}, {0}, false},
    {"WAVETICK", {"1", "R", "1200"}, {0}, {0}, false},
    {"WAVEBUSY", {"1", "D", "1000"}, {0}, {0}, false},
    {"WAVEMAX", {"1", "R"}, {0}, {0}, false},
    {"WAVEUART", {"1", "1200"}, {0}, {0, 3}, false},
    {"TEXTLOOP", {"1", "9600", "ala ma kota"}, {0}, {0, 3}, false},
    {"PERIODHZ", {"1", "D"}, {0}, {0}, false},
    {"TICKHZ", {"1", "D"}, {0}, {0}, false},
    {"GATEHZ", {"1", "C"}, {0}, {0}, false},
    {"EVENTHZ", {"1", "D"}, {0}, {0}, false},
};

// The programs that set up the transmitter leave this divisor (or the
// power-on one, when cut before the set-up).
int divisor_of(const Instrument& in) {
    std::string name = in.name;
    if (name == "VOLTIRQ") return 115200 / (9 * 100) / 2;
    if (name == "WAVEUART") return 115200 / 1200 / 2;
    if (name == "TEXTLOOP") return 115200 / 9600;
    return -1;
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", s);
    return text;
}

// What ends a run, and what it must have left behind.
struct Job {
    const Instrument* in = nullptr;
    std::string profile;  // "host" for the run slice
    std::string ending;
    std::string detail;   // keys, fault, moment: what to repeat it with
    std::vector<std::string> argv;
    std::set<int> statuses;
    bool cut_only = false;       // a simulated --until: status and moment only
    double cut_at = 0;           // its limit, seconds
    bool host = false;           // on two ptys as its ports
    int signal = 0;              // sent `delay` seconds after the first output...
    std::string typed;           // ...or typed into the terminal then
    double delay = 0;
    bool at_start = false;       // the signal `delay` seconds after the start instead
    enum Stream { on_terminal, closed, broken } out = on_terminal;  // standard output
    bool err_closed = false;
    bool outputs_checked = false;  // whole or absent, no temporary, one line at most

    // While it runs.
    std::string folder;
    pid_t pid = -1;
    int terminal = -1;       // the pty master of its terminal
    int reader = -1;         // of a broken standard output, until it has 20 bytes
    std::string read_by_reader;
    int ports[2][2] = {{-1, -1}, {-1, -1}};  // master, slave of COM1 and COM2
    bool seen_output = false;
    bool acted = false;
    Clock::time_point started, act_at;
    std::string output;
};


// The ways a simulated run can end at moment t. After the break keys an ESC
// and an Enter follow: programs that read the keyboard through the BIOS take
// Ctrl-C as a plain key, and BITGRAB's name prompt wants an Enter.
void sim_endings(const Instrument& in, const char* profile, std::mt19937& random, std::vector<Job>& jobs) {
    std::uniform_real_distribution<double> moment(0.05, 1.5);
    std::uniform_real_distribution<double> wall(0.0, 0.4);
    std::uniform_int_distribution<int> call(1, 40);
    double t = moment(random);
    std::string tail = " " + seconds(t + 0.6) + ":ESC " + seconds(t + 0.9) + ":ENTER " + seconds(t + 1.2) + ":ESC";
    auto add = [&](std::string ending, std::string keys, std::vector<std::string> faults, std::set<int> statuses) {
        Job j;
        j.in = &in;
        j.profile = profile;
        j.ending = std::move(ending);
        j.statuses = std::move(statuses);
        j.argv = {LINELAB_BINARY, "sim", "--no-realtime", "--profile", profile, "--state", "s.json"};
        // Far enough that no forced end comes after it; a key as far off
        // keeps a program that waits for one waiting.
        j.argv.insert(j.argv.end(), {"--until", "1000000s"});
        if (keys.empty()) keys = "900000s:ESC";
        j.argv.insert(j.argv.end(), {"--keys", keys});
        j.detail = keys;
        for (const std::string& f : faults) {
            j.argv.insert(j.argv.end(), {"--fault", f});
            j.detail += " --fault " + f;
        }
        j.argv.push_back(in.name);
        j.argv.insert(j.argv.end(), in.args.begin(), in.args.end());
        jobs.push_back(std::move(j));
        return &jobs.back();
    };
    add("ESC", seconds(t) + ":ESC" + tail, {}, {0});
    add("Ctrl-C", seconds(t) + ":^C" + tail, {}, {0, 130});
    add("Ctrl-Break", seconds(t) + ":^BREAK" + tail, {}, {0, 130});
    add("console fault", seconds(t) + ":ESC" + tail, {"console:" + std::to_string(call(random)) + "=29"}, {0, 29});
    if (in.uses_files) {
        std::string save = seconds(t) + ":ESC " + seconds(t + 0.3) + ":'rec.bin' " + seconds(t + 0.5) + ":ENTER" + tail;
        // A file that cannot be made or opened is the program's own message
        // and 1; a failing read, write or close is the run-time error's number.
        for (const char* service : {"create", "open"})
            add(std::string(service) + " fault", save, {std::string(service) + "=5"}, {0, 1});
        for (const char* service : {"read", "write", "close"})
            add(std::string(service) + " fault", save, {std::string(service) + "=30"}, {0, 30});
        add("disk full", save, {"disk-full=100"}, {0, 101});
    }

    // Forced ends, at a moment of the host's clock after the program has
    // started: Ctrl-C in the terminal of a run that is not paced is the
    // break key without the program's say.
    Job* j = add("sim terminal Ctrl-C", "", {}, {130});
    j->typed = "\x03";
    j->delay = wall(random);
    j->detail = "Ctrl-C " + seconds(j->delay) + " after the first output";
    j = add("sim SIGTERM", "", {}, {143});
    j->signal = SIGTERM;
    j->delay = wall(random);
    j->detail = "SIGTERM " + seconds(j->delay) + " after the first output";
    j = add("sim three Ctrl-C", "", {}, {130});
    j->argv[2] = "--realtime";
    j->typed = "\x03\x03\x03";
    j->delay = wall(random);
    j->detail = "--realtime, three Ctrl-C " + seconds(j->delay) + " after the first output";
    j = add("sim --until", "", {}, {124});
    j->cut_only = true;
    j->argv[8] = seconds(moment(random));
    j->cut_at = std::atof(j->argv[8].c_str());
    j->detail = "--until " + j->argv[8];
}

// The run slice: the PC on the host's clock, its ports two ptys.
void host_endings(const Instrument& in, std::mt19937& random, std::vector<Job>& jobs) {
    std::uniform_real_distribution<double> wall(0.0, 0.8);
    auto add = [&](std::string ending, std::set<int> statuses) {
        Job j;
        j.in = &in;
        j.profile = "host";
        j.host = true;
        j.ending = "run " + ending;
        j.statuses = std::move(statuses);
        j.delay = wall(random);
        jobs.push_back(std::move(j));
        return &jobs.back();
    };
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Job* j = add(sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP", {128 + sig});
        j->signal = sig;
        j->detail = std::string(strsignal(sig)) + " " + seconds(j->delay) + " after the first output";
    }
    Job* j = add("--until", {124});
    j->cut_at = 0.02 + j->delay;
    j->detail = "--until " + seconds(j->cut_at);
    // The raw terminal takes Ctrl-C as a key: the break where the program
    // reaches DOS's break check, the end where any key ends it, else the
    // limit that follows.
    j = add("terminal Ctrl-C", {0, 130, 124});
    j->typed = "\x03";
    j->cut_at = j->delay + 1.0;
    j->detail = "Ctrl-C " + seconds(j->delay) + " after the first output, --until " + seconds(j->cut_at);
    j = add("three Ctrl-C", {130});
    j->typed = "\x03\x03\x03";
    j->detail = "three Ctrl-C " + seconds(j->delay) + " after the first output";
}

// Every output option at once: each must be whole or absent at the end.
const std::vector<std::string> kSimOutputs = {"--record", "r.vcd", "--trace", "t.txt", "--speaker", "s.wav",
                                              "--state", "s.json", "--screen", "p.png", "--text-screen", "x.txt",
                                              "--sent", "c.bin", "--screen-at", "5ms=q.png"};
const std::vector<std::string> kRunOutputs = {"--record", "r.vcd", "--trace", "t.txt", "--received", "c.bin"};

Job* whole_outputs_job(const Instrument& in, std::string ending, std::vector<std::string> options, std::set<int> statuses,
                       std::vector<Job>& jobs) {
    Job j;
    j.in = &in;
    j.profile = "486";
    j.ending = std::move(ending);
    j.statuses = std::move(statuses);
    j.outputs_checked = true;
    j.argv = {LINELAB_BINARY, "sim"};
    j.argv.insert(j.argv.end(), options.begin(), options.end());
    j.argv.push_back(in.name);
    j.argv.insert(j.argv.end(), in.args.begin(), in.args.end());
    jobs.push_back(std::move(j));
    return &jobs.back();
}

// A signal from 0 to 20 ms after the start, in every backend, with every output.
void startup_endings(const Instrument& in, std::mt19937& random, std::vector<Job>& jobs) {
    std::uniform_real_distribution<double> moment(0.0, 0.02);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT}) {
        std::string name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGQUIT";
        std::vector<std::string> batch = {"--no-realtime", "--until", "1000000s", "--keys", "900000s:ESC"};
        batch.insert(batch.end(), kSimOutputs.begin(), kSimOutputs.end());
        std::vector<std::string> paced = {"--realtime", "--record", "r.sr", "--state", "s.json", "--trace", "t.txt"};
        std::size_t first = jobs.size();
        whole_outputs_job(in, "start-up " + name, batch, {128 + sig}, jobs);
        whole_outputs_job(in, "start-up " + name + " --realtime .sr", paced, {128 + sig}, jobs);
        Job* host = whole_outputs_job(in, "start-up run " + name, {}, {128 + sig}, jobs);
        host->host = true;
        host->profile = "host";
        for (std::size_t k = first; k < jobs.size(); ++k) {
            Job& j = jobs[k];
            j.signal = sig;
            j.at_start = true;
            j.delay = moment(random);
            j.detail = name + " " + seconds(j.delay) + " after the start";
        }
    }
}

// Standard output closed or broken, standard error closed. A program that
// writes after the reader of a broken one has gone ends as SIGPIPE would;
// one that does not runs to its limit.
void stream_endings(const Instrument& in, std::vector<Job>& jobs) {
    std::vector<std::string> options = {"--no-realtime", "--until", "300ms"};
    options.insert(options.end(), kSimOutputs.begin(), kSimOutputs.end());
    whole_outputs_job(in, "stdout >&-", options, {124}, jobs)->out = Job::closed;
    whole_outputs_job(in, "stderr 2>&-", options, {124}, jobs)->err_closed = true;
    whole_outputs_job(in, "stdout | head -c 20", options, {124, 128 + SIGPIPE}, jobs)->out = Job::broken;
    for (std::size_t k = jobs.size() - 3; k < jobs.size(); ++k) jobs[k].detail = jobs[k].ending;
}

std::string given_back(const Job& j, const nlohmann::json& s) {
    const Instrument& in = *j.in;
    std::string why;
    if (!s["vectors"].empty()) why += "vectors " + s["vectors"].dump() + "; ";
    if (s["pit"]["divisor"] != 65536) why += "PIT divisor " + s["pit"]["divisor"].dump() + "; ";
    int imr = s["pic"]["imr"];
    if (imr & 0x01) why += "IRQ0 masked; ";
    if ((imr & 0x18) != 0x18) why += "a port IRQ left open; ";
    for (const char* port : {"com1", "com2"}) {
        if (s[port]["ier"] != 0) why += std::string(port) + " IER " + s[port]["ier"].dump() + "; ";
        int mcr = s[port]["mcr"];
        if (!in.mcr_left.count(mcr)) why += std::string(port) + " MCR " + std::to_string(mcr) + "; ";
        int lcr = s[port]["lcr"];
        bool used = std::string(port) == (in.args[0] == "2" ? "com2" : "com1");
        if (used ? !in.lcr_left.count(lcr) : lcr != 0) why += std::string(port) + " LCR " + std::to_string(lcr) + "; ";
        if (used && lcr == 3 && s[port]["divisor"] != divisor_of(in))
            why += std::string(port) + " divisor " + s[port]["divisor"].dump() + "; ";
    }
    if (!s["interrupts_enabled"].get<bool>()) why += "interrupts left off; ";
    return why;
}

std::string check(const Job& j, int status) {
    if (!j.statuses.count(status)) return "exit status " + std::to_string(status);
    if (j.outputs_checked) {
        std::string wrong = linelab_test::not_whole(j.folder);
        if (!wrong.empty()) wrong = "not whole: " + wrong;
        // One line for the end, whatever else the run had to say.
        int lines = 0;
        for (std::size_t at = 0; (at = j.output.find(" ended ", at)) != std::string::npos; ++at) ++lines;
        if (wrong.empty() && lines > 1) wrong = std::to_string(lines) + " lines telling the end";
        // Ended by its signal (the stream cases may meet their --until
        // first): the machine given back, if the program started at all.
        std::ifstream file(j.folder + "/s.json");
        if (!wrong.empty() || !j.at_start || !file) return wrong;
        nlohmann::json s = nlohmann::json::parse(file, nullptr, false);
        return s.is_discarded() ? "state not whole" : given_back(j, s);
    }
    std::ifstream file(j.folder + "/s.json");
    nlohmann::json s = nlohmann::json::parse(file, nullptr, false);
    if (s.is_discarded()) return "no state";
    if (j.cut_only) {
        double at = s["time_ns"].get<double>() / 1e9;
        if (at < j.cut_at - 1e-6 || at > j.cut_at + 0.01) return "cut at " + seconds(at);
        return "";
    }
    return given_back(j, s);
}

void drain(int fd, std::string* keep) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        if (keep) keep->append(buffer, static_cast<std::size_t>(n));
}

bool start(Job& j, const std::string& folder) {
    j.folder = folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "feed.bin") std::filesystem::remove_all(entry.path());
    std::vector<std::string> argv = j.argv;
    if (j.host) {
        std::string names[2];
        for (int p = 0; p < 2; ++p) {
            char name[64];
            if (openpty(&j.ports[p][0], &j.ports[p][1], name, nullptr, nullptr) != 0) return false;
            fcntl(j.ports[p][0], F_SETFL, O_NONBLOCK);
            names[p] = name;
        }
        argv = {LINELAB_BINARY, "run", "--com1", names[0], "--com2", names[1], "--state", "s.json"};
        if (j.outputs_checked) argv.insert(argv.end(), kRunOutputs.begin(), kRunOutputs.end());
        if (j.cut_at > 0) argv.insert(argv.end(), {"--until", seconds(j.cut_at)});
        argv.push_back(j.in->name);
        argv.insert(argv.end(), j.in->args.begin(), j.in->args.end());
    }
    int slave = -1;
    char name[64];
    if (openpty(&j.terminal, &slave, name, nullptr, nullptr) != 0) return false;
    fcntl(j.terminal, F_SETFL, O_NONBLOCK);
    int broken[2] = {-1, -1};
    if (j.out == Job::broken && pipe2(broken, O_CLOEXEC) != 0) return false;
    if (broken[0] >= 0) fcntl(broken[0], F_SETFL, O_NONBLOCK);  // linelab's end stays blocking
    j.reader = broken[0];
    j.read_by_reader.clear();
    j.started = Clock::now();
    j.pid = fork();
    if (j.pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
        if (j.out == Job::closed) close(1);
        if (j.out == Job::broken) dup2(broken[1], 1);
        if (j.err_closed) close(2);
        rlimit no_core{0, 0};  // a SIGQUIT before linelab's handlers leaves no core in the folder
        setrlimit(RLIMIT_CORE, &no_core);
        // Whatever the matrix was started with, linelab meets every signal's default.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        if (chdir(folder.c_str()) != 0) _exit(126);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    if (broken[1] >= 0) close(broken[1]);
    return true;
}

// The reader of a broken standard output: 20 bytes, then gone.
void read_then_go(Job& j) {
    if (j.reader < 0) return;
    char buffer[20];
    ssize_t n = read(j.reader, buffer, sizeof buffer - j.read_by_reader.size());
    if (n > 0) j.read_by_reader.append(buffer, static_cast<std::size_t>(n));
    if (n == 0 || j.read_by_reader.size() >= sizeof buffer) {
        close(j.reader);
        j.reader = -1;
    }
}

void finish(Job& j) {
    close(j.terminal);
    if (j.reader >= 0) close(j.reader), j.reader = -1;
    for (auto& port : j.ports)
        for (int& fd : port)
            if (fd >= 0) close(fd), fd = -1;
}

struct Tally {
    int passed = 0, run = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 1020;
    unsigned seed = 1;
    int parallel = 8;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--jobs" && i + 1 < argc) parallel = std::max(1, std::atoi(argv[++i]));
        else if (positional++ == 0) runs = std::atoi(a.c_str());
        else seed = static_cast<unsigned>(std::atoi(a.c_str()));
    }
    std::mt19937 random(seed);
    std::string root = std::filesystem::temp_directory_path() / ("linelab-matrix-" + std::to_string(getpid()));
    // Long enough to play throughout the moments of the endings: 5120 s at 100 bit/s.
    std::string feed;
    for (int i = 0; i < 64000; ++i) feed += static_cast<char>("\x81\x7f\x55\x00\xff\xf0\x0f\xaa"[i % 8]);

    std::vector<Job> jobs;
    const char* profiles[] = {"486", "xt", "pentium"};
    while (static_cast<int>(jobs.size()) < runs) {
        for (const Instrument& in : kInstruments) {
            for (const char* profile : profiles) sim_endings(in, profile, random, jobs);
            host_endings(in, random, jobs);
            startup_endings(in, random, jobs);
            stream_endings(in, jobs);
        }
    }
    jobs.resize(static_cast<std::size_t>(runs));

    std::vector<std::string> folders;
    for (int i = 0; i < parallel; ++i) {
        folders.push_back(root + "/" + std::to_string(i));
        std::filesystem::create_directories(folders.back());
        std::ofstream(folders.back() + "/feed.bin", std::ios::binary) << feed;
    }
    std::vector<std::string> free_folders = folders;

    std::map<std::string, Tally> by_instrument, by_ending;
    std::map<int, int> by_status;
    int passed = 0, forced = 0, forced_passed = 0;
    std::size_t next = 0;
    std::vector<Job*> running;
    const auto give_up_after = std::chrono::seconds(30);
    while (next < jobs.size() || !running.empty()) {
        while (running.size() < static_cast<std::size_t>(parallel) && next < jobs.size()) {
            Job& j = jobs[next++];
            std::string folder = free_folders.back();
            free_folders.pop_back();
            if (!start(j, folder)) {
                std::fprintf(stderr, "bench_fault_matrix: no pty\n");
                return 2;
            }
            running.push_back(&j);
        }
        std::vector<pollfd> fds;
        for (Job* j : running) fds.push_back({j->terminal, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 2);
        for (std::size_t k = 0; k < running.size();) {
            Job& j = *running[k];
            auto now = Clock::now();
            std::size_t before = j.output.size();
            drain(j.terminal, &j.output);
            for (auto& port : j.ports)
                if (port[0] >= 0) drain(port[0], nullptr);
            read_then_go(j);
            if (j.at_start && !j.seen_output) {
                j.seen_output = true;
                j.act_at = j.started + std::chrono::microseconds(static_cast<int64_t>(j.delay * 1e6));
            }
            if (!j.seen_output && j.output.size() > before) {
                j.seen_output = true;
                j.act_at = now + std::chrono::microseconds(static_cast<int64_t>(j.delay * 1e6));
            }
            if (j.seen_output && !j.acted && now >= j.act_at) {
                j.acted = true;
                if (j.signal) kill(j.pid, j.signal);
                if (!j.typed.empty() && write(j.terminal, j.typed.data(), j.typed.size()) < 0) {
                }
            }
            int raw = 0;
            pid_t done = waitpid(j.pid, &raw, WNOHANG);
            if (done == 0 && now - j.started > give_up_after) {
                kill(j.pid, SIGKILL);
                waitpid(j.pid, &raw, 0);
                raw = -1;
                done = j.pid;
            }
            if (done != j.pid) {
                ++k;
                continue;
            }
            drain(j.terminal, &j.output);
            int status = raw == -1 ? -1 : WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            std::string why = raw == -1 ? "still running after 30 s" : check(j, status);
            finish(j);
            bool ok = why.empty();
            bool is_forced = j.signal || !j.typed.empty() || j.cut_at > 0;
            ++by_status[status];
            passed += ok;
            forced += is_forced;
            forced_passed += is_forced && ok;
            by_instrument[j.in->name].passed += ok;
            ++by_instrument[j.in->name].run;
            by_ending[j.ending].passed += ok;
            ++by_ending[j.ending].run;
            if (!ok) {
                std::string tail = j.output.size() > 160 ? j.output.substr(j.output.size() - 160) : j.output;
                for (char& c : tail)
                    if (c == '\r' || c == '\n' || c == '\b') c = ' ';
                std::printf("FAIL %s %s %s (%s): %s\n     output ...%s\n", j.in->name, j.profile.c_str(),
                            j.ending.c_str(), j.detail.c_str(), why.c_str(), tail.c_str());
            }
            free_folders.push_back(j.folder);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    std::filesystem::remove_all(root);
    std::printf("by instrument:");
    for (const auto& [name, t] : by_instrument) std::printf(" %s %d/%d", name.c_str(), t.passed, t.run);
    std::printf("\nby ending:");
    for (const auto& [name, t] : by_ending) std::printf(" %s %d/%d;", name.c_str(), t.passed, t.run);
    std::printf("\nby exit status:");
    for (const auto& [status, count] : by_status) std::printf(" %d: %d", status, count);
    std::printf("\nforced ends: %d of %d as documented\n", forced_passed, forced);
    std::printf("fault matrix: %d passed, %d failed\n", passed, static_cast<int>(jobs.size()) - passed);
    return passed == static_cast<int>(jobs.size()) ? 0 : 1;
}
