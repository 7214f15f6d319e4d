/*
 * Starts a program with its outputs on two pipes or on a new pseudo-terminal, gathers what it
 * writes into `out` and `err`, and ends it. The output calls all read through collect(), so the
 * strings grow only while one of them runs. `status_` stays negative until wait() has reaped or
 * killed the child, and the destructor goes by it to decide whether a process is left to kill. Pty
 * is separate: a terminal pair held by the test itself.
 */
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace linelab_test {

Pty::Pty(bool raw) {
    char path[64];
    termios settings{};
    cfmakeraw(&settings);
    if (openpty(&master, &slave, path, raw ? &settings : nullptr, nullptr) != 0)
        ADD_FAILURE() << "openpty: " << std::strerror(errno);
    name = path;
}

Pty::~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

std::string Pty::drain() {
    std::string got;
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    // A zero timeout makes poll() report only what is already queued, so the loop ends as soon as
    // the master runs dry.
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Pty::numbers() const {
    struct stat info {};
    stat(name.c_str(), &info);
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    return std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
}

bool Pty::made_raw() const {
    termios t{};
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) == 0;
}

std::vector<std::string> Child::linelab(const std::vector<std::string>& args) {
    std::vector<std::string> argv{LINELAB_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

Child::Setup in_folder(const std::string& folder, int stdin_fd, rlim_t file_limit) {
    Child::Setup setup;
    setup.folder = folder;
    setup.stdin_fd = stdin_fd;
    setup.file_limit = file_limit;
    return setup;
}

}  // namespace

LinelabChild::LinelabChild(const std::vector<std::string>& args, const std::string& folder, int stdin_fd,
                           rlim_t file_limit)
    : Child(linelab(args), in_folder(folder, stdin_fd, file_limit)) {}

Child::Child(const std::vector<std::string>& argv, const Setup& setup) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!setup.on_terminal && (pipe(out) != 0 || pipe(err) != 0)) ADD_FAILURE() << "pipe: " << std::strerror(errno);
    // exec wants pointers to writable strings, so the copies and the pointer list are made before
    // the fork. `copy` must not change once the pointers are taken.
    std::vector<std::string> copy(argv);
    std::vector<char*> args;
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env(setup.env);
    int null_fd = open("/dev/null", O_RDWR);

    // Only async-signal-safe calls in the child, up to exec.
    auto start = [&] {
        // After forkpty() the child already leads its own session and group, so this matters for
        // the fork() path. Either way the group number is the child's pid, which kill_all() relies
        // on.
        setpgid(0, 0);  // a group of its own, so that nothing it starts outlives the test
        rlimit limit{setup.file_limit, setup.file_limit};
        // A failed set-up ends with 126 and a failed exec with 127, so wait() reports both as
        // ordinary exit statuses.
        if ((!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) || setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
        if (!setup.on_terminal) {
            dup2(setup.stdin_fd >= 0 ? setup.stdin_fd : null_fd, 0);
            dup2(setup.stdout_fd >= 0 ? setup.stdout_fd : out[1], 1);
            dup2(setup.stderr_to_null ? null_fd : err[1], 2);
            close(out[0]);
            close(err[0]);
        } else if (!setup.terminal_stderr_file.empty()) {
            int fd = open(setup.terminal_stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
        }
        // Names are removed before any are set, so one listed in both `unset` and `env` ends up
        // with the value from `env`. Both come before execvp(), which therefore searches the PATH
        // given there.
        for (const std::string& name : setup.unset) unsetenv(name.c_str());
        for (std::string& e : env) putenv(e.data());
        execvp(args[0], args.data());
        _exit(127);
    };
    if (setup.on_terminal) {
        winsize size{25, 80, 0, 0};
        // The master goes into `out_fd_` and serves both directions: collect() reads the screen
        // from it and type() writes keys to it. `err_fd_` stays -1.
        pid_ = forkpty(&out_fd_, nullptr, nullptr, &size);
        if (pid_ == 0) start();
    } else {
        pid_ = fork();
        if (pid_ == 0) start();
        // While the test held a write end itself, the pipes would never report a hang-up after the
        // child's end.
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(null_fd);
}

Child::~Child() {
    // A reaped child's pid may belong to another process by now, so it is signalled only while
    // `status_` is unset.
    if (pid_ > 0 && status_ < 0) kill_all();
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

void Child::kill_all() {
    // The group may not exist yet if the child has not reached setpgid(), so the child is also
    // killed by its own pid. The waitpid() then removes the zombie.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

void Child::signal(int sig) { kill(pid_, sig); }

void Child::type(const std::string& keys) {
    ASSERT_EQ(write(out_fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int Child::wait(std::chrono::milliseconds limit, bool keep_running) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Output is read between the checks for the end, since a child blocked on a full pipe would
    // never exit.
    while (status_ < 0) {
        collect(20);
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // With `keep_running` the status stays unset and wait() may be called again. Otherwise
            // this call returns -1, but a later one returns 137.
            if (!keep_running) {
                kill_all();
                status_ = 128 + SIGKILL;
            }
            return -1;
        }
    }
    // The child's last output can still be in the pipe after it was reaped, so reading goes on
    // until a round brings nothing.
    while (collect(status_ >= 0 ? 50 : 0)) {
    }
    return status_;
}

bool Child::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) collect(25);
    return out.find(text) != std::string::npos;
}

const std::string& Child::output_so_far() {
    while (collect(0)) {
    }
    return out;
}

const std::string& Child::errors_so_far() {
    // Each collect() reads both streams, so draining standard output brings in standard error too.
    output_so_far();
    return err;
}

std::chrono::milliseconds Child::cpu_time() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name, field 2, stands in parentheses and may itself hold blanks or ')', so
    // counting starts after the last ')'. Skipping ") " leads to field 3; fields 14 and 15 are
    // user and system time in clock ticks. The child must not have been reaped yet.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    // At 100 ticks a second, 7 ticks give 7 * 1000 / 100 = 70 ms.
    return std::chrono::milliseconds((utime + stime) * 1000 / sysconf(_SC_CLK_TCK));
}

// Reads what is there, waiting up to `timeout_ms` for something.
bool Child::collect(int timeout_ms) {
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int count = err_fd_ >= 0 ? 2 : 1;
    if (poll(p, count, timeout_ms) <= 0) return false;
    bool any = false;
    char buffer[65536];
    for (int i = 0; i < count; ++i) {
        // A hang-up can come without POLLIN. The read then returns 0 or an error, `any` stays
        // false, and the loops that drain until false come to an end.
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(p[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            any = true;
        }
    }
    return any;
}

}  // namespace linelab_test
