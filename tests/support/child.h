// A program run as a child of the test - linelab most often - and the
// pseudo-terminals the tests make for it: one helper for every test that
// spawns one, so each has the same ways to feed it, watch it and end it.
#pragma once

#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace linelab_test {

// A pseudo-terminal pair: the slave is a "serial port" or a terminal.
class Pty {
public:
    // `raw`: the slave starts in raw mode, so the terminal adds nothing.
    explicit Pty(bool raw = false);
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master = -1, slave = -1;
    std::string name;  // the slave's path

    // What has arrived at the master so far, without waiting.
    std::string drain();
    // The slave's device numbers, "136:4".
    std::string numbers() const;
    // Someone took the slave out of canonical mode.
    bool made_raw() const;
};

class Child {
public:
    struct Setup {
        std::string folder;                // its working folder; "" keeps the test's
        int stdin_fd = -1;                 // -1: /dev/null
        int stdout_fd = -1;                // -1: a pipe, kept in `out`
        bool stderr_to_null = false;       // otherwise a pipe, kept in `err`
        bool on_terminal = false;          // all three on a new pty, its controlling terminal; the screen is `out`
        std::string terminal_stderr_file;  // on a terminal: standard error into this file instead
        rlim_t file_limit = RLIM_INFINITY;
        std::vector<std::string> env;      // NAME=VALUE, set in the child
        std::vector<std::string> unset;    // names taken out of its environment
    };

    // `argv` from the program on (searched in PATH when it has no '/').
    Child(const std::vector<std::string>& argv, const Setup& setup);
    // The command line of linelab with `args`.
    static std::vector<std::string> linelab(const std::vector<std::string>& args);
    ~Child();  // one still running is killed, with its group
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int sig);
    // Keys for a child on a terminal.
    void type(const std::string& keys);
    // Waits for the end, keeping the output: the exit status (128 + N after
    // signal N), or -1 when it has not ended within `limit` (then it is
    // killed, unless `keep_running`).
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30), bool keep_running = false);
    // Reads until standard output (the screen) holds `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // What has come so far, read now.
    const std::string& output_so_far();
    const std::string& errors_so_far();
    // User and system CPU time it has used so far.
    std::chrono::milliseconds cpu_time() const;
    bool ended() const { return status_ >= 0; }
    pid_t pid() const { return pid_; }

    std::string out, err;

private:
    bool collect(int timeout_ms);
    void kill_all();

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    int status_ = -1;
};

// linelab with `args` in `folder`, standard input from `stdin_fd` (-1:
// /dev/null), both outputs kept; optionally under a file size limit.
class LinelabChild : public Child {
public:
    LinelabChild(const std::vector<std::string>& args, const std::string& folder, int stdin_fd = -1,
                 rlim_t file_limit = RLIM_INFINITY);
};

}  // namespace linelab_test
