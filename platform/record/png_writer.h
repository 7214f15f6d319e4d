// The graphics screen as a PNG picture: 640 x 480, 4-bit indexed with the
// standard 16-colour palette, a few kB for a scope's screen.
#pragma once

#include <string>

#include "platform/machine/chips/framebuffer.h"

namespace record {

std::string encode_png(const machine::Framebuffer& screen);
// Written whole or not at all (see output_file.h).
bool write_png(const std::string& path, const machine::Framebuffer& screen, std::string* error);

}  // namespace record
