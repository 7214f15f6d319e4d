// The 80 x 25 text screen as DOS console output leaves it. The cursor moves
// as the BIOS teletype output moves it: writing the 80th column wraps at
// once, a line feed at the bottom row scrolls, backspace never erases.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace record {

class TextScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    TextScreen();
    void put(uint8_t byte);
    // 25 lines, each with its trailing blanks trimmed and ending in "\n".
    std::string text() const;
    bool save(const std::string& path, std::string* error) const;

private:
    void line_feed();

    std::array<std::array<char, kColumns>, kRows> cells_;
    int row_ = 0;
    int column_ = 0;
};

}  // namespace record
