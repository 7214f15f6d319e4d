#include "platform/machine/services/console_output.h"

#include <string>
#include <unistd.h>

#include "platform/machine/services/code_page.h"

namespace machine {

namespace {
constexpr std::size_t kShort = 16;
}

void ConsoleOutput::set_stream(std::FILE* out) {
    flush();
    out_ = out;
    // The launcher may stand a stream of its own, with no descriptor, in for
    // standard output (to see how the output ends): it writes the terminal.
    int fd = out ? fileno(out) : -1;
    if (fd < 0 && out && out == stdout) fd = STDOUT_FILENO;
    terminal_ = fd >= 0 && isatty(fd);
}

void ConsoleOutput::write(const char* bytes, std::size_t count) {
    if (!out_) return;
    if (terminal_) {
        std::string shown = cp852_to_utf8(std::string_view(bytes, count));
        fwrite_unlocked(shown.data(), 1, shown.size(), out_);
    } else if (count <= kShort) {
        // A progress line's few bytes: straight into the stream's buffer.
        for (std::size_t i = 0; i < count; ++i) putc_unlocked(bytes[i], out_);
    } else {
        fwrite_unlocked(bytes, 1, count, out_);
    }
}

}  // namespace machine
