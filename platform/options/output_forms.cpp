#include "platform/options/output_forms.h"

#include "platform/options/duration.h"

namespace options {

bool parse_screen_moment(std::string_view text, ScreenMoment* out) {
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals + 1 == text.size()) return false;
    if (!parse_duration(text.substr(0, equals), &out->at)) return false;
    out->path = std::string(text.substr(equals + 1));
    return true;
}

bool parse_port_file(std::string_view text, int* port, std::string* path) {
    *port = 0;
    if (text.substr(0, 5) == "com1=" || text.substr(0, 5) == "com2=") {
        *port = text[3] - '1';
        text.remove_prefix(5);
    }
    *path = std::string(text);
    return !path->empty();
}

}  // namespace options
