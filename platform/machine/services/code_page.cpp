/*
 * Converts text between the DOS code page and UTF-8 through iconv, with a shortcut for plain
 * ASCII. Output is assigned only on success; towards UTF-8 a failure falls back to the unconverted
 * bytes.
 */
#include "platform/machine/services/code_page.h"

#include <cerrno>
#include <iconv.h>

namespace machine {

namespace {

bool all_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool convert(const char* to, const char* from, std::string_view text, std::string* out) {
    // ASCII bytes are the same in both encodings, so such text, empty text included, needs no
    // converter.
    if (all_ascii(text)) {
        out->assign(text);
        return true;
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four bytes per input byte leave room in either direction; the unused tail is cut off below.
    std::string result(text.size() * 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* at = result.data();
    size_t out_left = result.size();
    bool ok = iconv(cd, &in, &in_left, &at, &out_left) != static_cast<size_t>(-1) && in_left == 0;
    iconv_close(cd);
    if (!ok) return false;
    result.resize(result.size() - out_left);
    *out = std::move(result);
    return true;
}

}  // namespace

std::string cp852_to_utf8(std::string_view text) {
    std::string out;
    if (!convert("UTF-8", "CP852", text, &out)) out.assign(text);
    return out;
}

bool utf8_to_cp852(std::string_view text, std::string* out) { return convert("CP852", "UTF-8", text, out); }

}  // namespace machine
