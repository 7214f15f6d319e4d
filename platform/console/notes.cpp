#include "platform/console/notes.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace console {

namespace {

constexpr char kEraseRow[] = "\r\033[K";

std::size_t terminal_width() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : SIZE_MAX;
}

// The terminal row the program's output is on, one cell a character (its
// UTF-8 bytes), and the cursor's column in it. Rows the program's text
// wrapped off stay above, where notes do not reach.
struct ProgramRow {
    std::vector<std::string> cells;
    std::size_t column = 0;

    void take(unsigned char c) {
        if (c == '\n') {
            cells.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            if (column > 0) --column;
        } else if (c == '\t') {  // moves the cursor, writes nothing
            column = std::min(column / 8 * 8 + 8, width_ - 1);
            while (cells.size() < column) cells.push_back(" ");
        } else if ((c & 0xC0) == 0x80) {
            if (column > 0 && column <= cells.size()) cells[column - 1] += static_cast<char>(c);
        } else if (c >= 0x20 && c != 0x7F) {
            put_at(column, std::string(1, static_cast<char>(c)));
        }
    }
    // The row as it is, the cursor where it was.
    std::string drawn() const {
        std::string out;
        for (const std::string& cell : cells) out += cell;
        if (column < cells.size()) {
            out += '\r';
            for (std::size_t i = 0; i < column; ++i) out += cells[i];
        }
        return out;
    }

private:
    void put_at(std::size_t at, const std::string& character) {
        if (at >= width_) width_ = terminal_width();  // asked again only here, not at every write
        if (at >= width_) {  // the terminal wraps onto a new row
            cells.clear();
            at = 0;
        }
        while (cells.size() < at) cells.push_back(" ");
        if (at < cells.size()) cells[at] = character;
        else cells.push_back(character);
        column = at + 1;
    }

    std::size_t width_ = 0;
};

ProgramRow g_row;
volatile sig_atomic_t g_status_shown = 0;

bool stderr_shows_the_program_row() {
    struct stat out {}, err {};
    return !g_row.cells.empty() && fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
           S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode) && out.st_rdev == err.st_rdev && isatty(STDERR_FILENO);
}

void to_stderr(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void program_output(const char* bytes, std::size_t count) {
    erase_status();
    for (std::size_t i = 0; i < count; ++i) g_row.take(static_cast<unsigned char>(bytes[i]));
}

// The program's output still gathered goes first, so a note comes after
// what was printed before it and finds the program's row as it is.
void note(const std::string& line) {
    std::fflush(stdout);
    erase_status();
    if (stderr_shows_the_program_row()) to_stderr(kEraseRow + line + "\r\n" + g_row.drawn());
    else to_stderr(line + "\n");
}

void show_status(const std::string& line) {
    std::fflush(stdout);
    if (stderr_shows_the_program_row()) return;
    to_stderr(kEraseRow + line);
    g_status_shown = 1;
}

void erase_status() {
    if (!g_status_shown) return;
    g_status_shown = 0;
    ssize_t ignored = write(STDERR_FILENO, kEraseRow, sizeof kEraseRow - 1);
    (void)ignored;
}

}  // namespace console
