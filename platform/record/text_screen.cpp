/*
 * Replays a byte stream onto a grid of characters and gives the final grid as text. put acts on
 * control bytes and stores the others at the cursor, and line_feed moves down or scrolls. Between
 * calls row_ and column_ stay inside the grid, which the unchecked indexing relies on.
 */
#include "platform/record/text_screen.h"

#include "platform/record/output_file.h"

namespace record {

TextScreen::TextScreen() {
    for (auto& row : cells_) row.fill(' ');
}

void TextScreen::put(uint8_t byte) {
    switch (byte) {
    case '\r':
        column_ = 0;
        return;
    case '\n':
        line_feed();
        return;
    case '\b':
        if (column_ > 0) --column_;
        return;
    case '\a':
        return;
    // From column 5 three blanks reach column 8; from column 8 eight blanks reach 16, since one is
    // written before the test.
    case '\t':
        // DOS expands a tab into blanks up to the next tab stop.
        do put(' ');
        while (column_ % 8 != 0);
        return;
    default:
        cells_[row_][column_] = static_cast<char>(byte);
        if (++column_ == kColumns) {
            column_ = 0;
            line_feed();
        }
        return;
    }
}

void TextScreen::line_feed() {
    if (row_ < kRows - 1) {
        ++row_;
        return;
    }
    for (int r = 0; r + 1 < kRows; ++r) cells_[r] = cells_[r + 1];
    cells_[kRows - 1].fill(' ');
}

std::string TextScreen::text() const {
    std::string text;
    text.reserve(kRows * (kColumns + 1));
    for (const auto& row : cells_) {
        // A blank row shrinks to length 0 and still gets its line end.
        int length = kColumns;
        while (length > 0 && row[length - 1] == ' ') --length;
        text.append(row.data(), length);
        text += '\n';
    }
    return text;
}

bool TextScreen::save(const std::string& path, std::string* error) const {
    OutputFile out;
    if (!out.open(path, error)) return false;
    std::string content = text();
    out.write(content.data(), content.size());
    return out.commit(error);
}

}  // namespace record
