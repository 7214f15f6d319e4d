// Build-time tool: turns an 8 x 8 PSF1 console font (gzip-compressed, as
// Debian's console-setup-linux ships them) into the graphics library's table
// of the 128 ASCII glyphs, found through the font's Unicode table.
// Usage: make_font FONT.psf.gz OUT.inc
#include <zlib.h>

#include <array>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_font FONT.psf.gz OUT.inc\n");
        return 2;
    }
    gzFile in = gzopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "make_font: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char block[4096];
    int got;
    while ((got = gzread(in, block, sizeof block)) > 0) data.insert(data.end(), block, block + got);
    gzclose(in);
    // PSF1: 0x36 0x04, mode (bit 0: 512 glyphs, bit 1: a Unicode table), glyph height.
    if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04 || data[3] != 8 || !(data[2] & 0x02)) {
        std::fprintf(stderr, "make_font: %s is not an 8-line PSF1 font with a Unicode table\n", argv[1]);
        return 1;
    }
    std::size_t glyphs = (data[2] & 0x01) ? 512 : 256;
    std::size_t table = 4 + glyphs * 8;
    if (data.size() < table) {
        std::fprintf(stderr, "make_font: %s is cut short\n", argv[1]);
        return 1;
    }
    std::array<int, 128> glyph_of{};
    glyph_of.fill(-1);
    std::size_t at = table;
    for (std::size_t g = 0; g < glyphs && at + 1 < data.size(); ++g) {
        for (;;) {
            unsigned code = data[at] | data[at + 1] << 8;
            at += 2;
            if (code == 0xFFFF || at + 1 >= data.size()) break;
            if (code < 128 && glyph_of[code] < 0) glyph_of[code] = static_cast<int>(g);
        }
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "make_font: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "// Made by make_font from %s: ASCII 0..127, eight rows each, bit 7 leftmost.\n", argv[1]);
    for (int c = 0; c < 128; ++c) {
        std::fprintf(out, "{");
        for (int row = 0; row < 8; ++row)
            std::fprintf(out, "0x%02X%s", glyph_of[c] < 0 ? 0 : data[4 + glyph_of[c] * 8 + row], row < 7 ? "," : "");
        std::fprintf(out, "},\n");
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
