// The launcher's start-up: whole runs of `linelab list`, a usage screen and a
// 10 ms BEEPLINE run, beside build/startup_floor (a program that links only
// libstdc++ and libpng), started in turn so that a drift of the host's speed
// touches them alike. Each one's median wall time over RUNS (default 100).
// Usage: bench_startup [--against LINELAB] [RUNS]
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string name;
    std::vector<std::string> argv;
    std::vector<double> ms;
};

// One run, its output thrown away; its wall time in milliseconds.
double run_once(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, raw[0], &files, nullptr, raw.data(), environ) != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", raw[0]);
        std::exit(1);
    }
    int status;
    waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&files);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void add_launcher(std::vector<Command>* commands, const std::string& linelab, const std::string& label) {
    commands->push_back({label + " list", {linelab, "list"}, {}});
    commands->push_back({label + " usage", {linelab, "sim", "BEEPLINE"}, {}});
    commands->push_back({label + " BEEPLINE 10 ms", {linelab, "sim", "--keys", "0.01s:ESC", "BEEPLINE", "1", "D"}, {}});
}

}  // namespace

int main(int argc, char** argv) {
    std::string against;
    int runs = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) against = argv[++i];
        else if (std::atoi(argv[i]) > 0) runs = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: bench_startup [--against LINELAB] [RUNS]\n");
            return 2;
        }
    }
    std::vector<Command> commands{{"startup_floor", {STARTUP_FLOOR}, {}}};
    add_launcher(&commands, LINELAB_BINARY, "linelab");
    if (!against.empty()) add_launcher(&commands, against, "against");
    for (Command& c : commands) run_once(c.argv);  // the files in the page cache
    for (int i = 0; i < runs; ++i)
        for (Command& c : commands) c.ms.push_back(run_once(c.argv));
    double floor = median(commands[0].ms);
    std::printf("%-24s %10s %10s %10s %12s\n", "command", "median ms", "min ms", "max ms", "over floor");
    for (const Command& c : commands)
        std::printf("%-24s %10.2f %10.2f %10.2f %12.2f\n", c.name.c_str(), median(c.ms),
                    *std::min_element(c.ms.begin(), c.ms.end()), *std::max_element(c.ms.begin(), c.ms.end()),
                    median(c.ms) - floor);
}
