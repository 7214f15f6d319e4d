// linelab's notes beside the program's text on one terminal: a note that
// comes mid-row takes a row of its own and the program's row is drawn again
// under it; with standard error elsewhere the note's bytes are its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run_linelab.h"

namespace {

using linelab_test::TestDir;
using Clock = std::chrono::steady_clock;

// linelab on a pseudo-terminal: standard input and output, and standard
// error too unless `stderr_file` names a file for it.
class TerminalRun {
public:
    TerminalRun(const TestDir& dir, const std::vector<std::string>& args, const std::string& stderr_file = "") {
        winsize size{25, 80, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (!stderr_file.empty()) {
                int fd = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
            }
            linelab_test::exec_linelab_in(dir, args);
        }
    }
    ~TerminalRun() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(master_);
    }
    bool wait_for(const std::string& text) {
        auto end = Clock::now() + std::chrono::seconds(20);
        while (bytes_.find(text) == std::string::npos && Clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes_.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes_.find(text) != std::string::npos;
    }
    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size()); }
    const std::string& bytes() const { return bytes_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string bytes_;
};

// The rows a terminal shows for `bytes`: CR, LF, BS, ESC [ K and UTF-8
// text one column a character (wide enough that nothing wraps).
std::vector<std::string> rows_shown(const std::string& bytes) {
    std::vector<std::vector<std::string>> rows(1);
    std::size_t row = 0, column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        std::vector<std::string>& cells = rows[row];
        if (c == '\r') column = 0;
        else if (c == '\n') {
            if (++row == rows.size()) rows.emplace_back();
        } else if (c == '\b') {
            if (column > 0) --column;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            cells.resize(std::min(cells.size(), column));
            i += 2;
        } else if ((c & 0xC0) == 0x80 && column > 0) {
            cells[column - 1] += static_cast<char>(c);
        } else if (c >= 0x20) {
            cells.resize(std::max(cells.size(), column + 1), " ");
            cells[column++] = std::string(1, static_cast<char>(c));
        }
    }
    std::vector<std::string> shown;
    for (const auto& cells : rows) {
        std::string text;
        for (const std::string& cell : cells) text += cell;
        shown.push_back(text);
    }
    return shown;
}

// The screen as text, for a failure's message (the bytes may be megabytes
// of a reading written over itself).
std::string screen_of(const std::string& bytes) {
    std::string text;
    for (const std::string& row : rows_shown(bytes)) text += row + "\n";
    return text;
}

// The row after the one that is exactly `note`, or why there is none.
std::string row_after_note(const std::string& bytes, const std::string& note) {
    std::vector<std::string> rows = rows_shown(bytes);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        if (rows[i] == note) return rows[i + 1];
    return "no row is the note alone";
}

const std::string kNoKeys = "linelab: no keys and no --until: this run goes on until the program ends or Ctrl-C";
const std::string kEuro =
    "linelab: \xe2\x82\xac is not typed: the PC's code page, 852, has no code for it (said once; others like it are "
    "refused too)";

TEST(Notes, ANoteMidRowTakesARowOfItsOwnAndTheProgramsRowComesBackUnderIt) {
    {  // PERIODHZ's reading row, the note at a second of machine time.
        TestDir dir;
        TerminalRun run(dir, {"sim", "--no-realtime", "--line", "dsr=square:1000", "PERIODHZ", "1", "D"});
        ASSERT_TRUE(run.wait_for(kNoKeys)) << screen_of(run.bytes());
        ASSERT_TRUE(run.wait_for(" 1000\b")) << screen_of(run.bytes());
        EXPECT_EQ(row_after_note(run.bytes(), kNoKeys), "Mierzona czestosc[Hz]:  1000") << screen_of(run.bytes());
    }
    {  // BITGRAB's prompt, a name being typed into it.
        TestDir dir;
        TerminalRun run(dir, {"sim", "--line", "dsr=square:1000", "BITGRAB", "1", "D"});
        ASSERT_TRUE(run.wait_for("Wykonywanie:")) << screen_of(run.bytes());
        run.type("\x1b");
        ASSERT_TRUE(run.wait_for("(enter=rezygnacja)")) << screen_of(run.bytes());
        run.type("\xc5\xba" "d\xc5\xba" "b\xc5\x82o\xe2\x82\xac" "x");
        ASSERT_TRUE(run.wait_for("x")) << screen_of(run.bytes());
        EXPECT_EQ(row_after_note(run.bytes(), kEuro),
                  "Nazwa pliku (enter=rezygnacja)\xc5\xba" "d\xc5\xba" "b\xc5\x82ox")
            << screen_of(run.bytes());
    }
}

TEST(Notes, WithStandardErrorInAFileANoteIsItsOwnBytes) {
    TestDir dir;
    {
        TerminalRun run(dir, {"sim", "--no-realtime", "--line", "dsr=square:1000", "PERIODHZ", "1", "D"},
                        dir.file_path("err.txt"));
        ASSERT_TRUE(run.wait_for(" 1000\b")) << screen_of(run.bytes());
        for (int i = 0; i < 100 && dir.read_file("err.txt").empty(); ++i) usleep(50000);
        EXPECT_EQ(run.bytes().find("linelab:"), std::string::npos) << screen_of(run.bytes());
    }
    EXPECT_EQ(dir.read_file("err.txt"), kNoKeys + "\n");
}

}  // namespace
