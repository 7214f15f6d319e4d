// linelab's notes beside the program's text on one terminal: a note that
// comes mid-row takes a row of its own and the program's row is drawn again
// under it; with standard error elsewhere the note's bytes are its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/run_linelab.h"

namespace {

using linelab_test::TestDir;
using Clock = std::chrono::steady_clock;

// linelab on a pseudo-terminal: standard input and output, and standard
// error too unless `stderr_file` names a file for it.
class TerminalRun : public linelab_test::Child {
public:
    TerminalRun(const TestDir& dir, const std::vector<std::string>& args, const std::string& stderr_file = "")
        : Child(linelab(args), on_terminal(dir, stderr_file)) {}
    bool wait_for(const std::string& text) { return wait_for_output(text); }
    const std::string& bytes() const { return out; }

private:
    static Setup on_terminal(const TestDir& dir, const std::string& stderr_file) {
        Setup setup;
        setup.folder = dir.path();
        setup.on_terminal = true;
        setup.terminal_stderr_file = stderr_file;
        return setup;
    }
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
