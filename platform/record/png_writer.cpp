/*
 * Turns the graphics screen into PNG bytes in memory and hands them to the output file writer.
 * encode_png takes libpng from the header through the palette to the pixel rows, and libpng passes
 * its output to append_bytes, which collects it in a string. write_png touches the target only
 * once it has bytes, so a failed encoding leaves the target as it was.
 */
#include "platform/record/png_writer.h"

#include <png.h>

#include <array>
#include <vector>

#include "platform/record/output_file.h"

namespace record {

namespace {
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void no_flush(png_structp) {}
}  // namespace

std::string encode_png(const machine::Framebuffer& screen) {
    using machine::Framebuffer;
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero. A
    // failure in a later libpng call therefore ends here, and the empty string tells write_png
    // about it.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &bytes, append_bytes, no_flush);
    png_set_IHDR(png, info, Framebuffer::kWidth, Framebuffer::kHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::array<png_color, 16> palette;
    for (int i = 0; i < 16; ++i) {
        uint32_t rgb = Framebuffer::kPalette[i];
        palette[i] = {static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8), static_cast<png_byte>(rgb)};
    }
    png_set_PLTE(png, info, palette.data(), 16);
    png_write_info(png, info);
    // Two pixels share a byte, the left one in the high half: colours 3 and 10 give 0x3A.
    std::vector<png_byte> row(Framebuffer::kWidth / 2);
    for (int y = 0; y < Framebuffer::kHeight; ++y) {
        for (int x = 0; x < Framebuffer::kWidth; x += 2)
            row[x / 2] = static_cast<png_byte>(screen.at(x, y) << 4 | screen.at(x + 1, y));
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

bool write_png(const std::string& path, const machine::Framebuffer& screen, std::string* error) {
    std::string bytes = encode_png(screen);
    if (bytes.empty()) {
        *error = "linelab: cannot encode the picture for " + path;
        return false;
    }
    return write_whole_file(path, bytes, error);
}

}  // namespace record
