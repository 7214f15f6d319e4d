/*
 * Splits output arguments into their parts and checks a file name's extension against the forms an
 * output can take.
 */
#include "platform/options/output_forms.h"

#include "platform/options/duration.h"

namespace options {

bool parse_screen_moment(std::string_view text, ScreenMoment* out) {
    // Splits at the first '=', so "1s=a=b.png" gives the path "a=b.png".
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

std::string_view extension(std::string_view path) {
    // With no slash, find_last_of gives npos and adding 1 wraps to 0, so the whole path is the
    // name.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

bool takes_form(std::string_view path, std::initializer_list<std::string_view> forms) {
    std::string_view given = extension(path);
    if (given.empty()) return true;
    for (std::string_view form : forms)
        if (given == form) return true;
    return false;
}

}  // namespace options
