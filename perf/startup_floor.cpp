// The floor for the launcher's start-up: a program that links only what the
// launcher always maps (libstdc++ and libpng), writes one line and ends.
#include <png.h>

#include <iostream>
#include <string>

int main() {
    std::string version = png_get_libpng_ver(nullptr);
    std::cout << "libpng " << version << '\n';
}
