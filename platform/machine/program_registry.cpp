// The table of the instruments linked in, filled by LINEKIT_PROGRAM as the binary starts.
#include "platform/machine/program_registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace machine {

namespace {
// A function-local table: programs register from static constructors in
// other files, whose order is unknown.
std::vector<ProgramInfo>& table() {
    static std::vector<ProgramInfo> programs;
    return programs;
}
}  // namespace

const std::vector<ProgramInfo>& programs() { return table(); }

const ProgramInfo* find_program(std::string_view name) {
    for (const ProgramInfo& p : table()) {
        std::string_view known = p.name;
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
            }))
            return &p;
    }
    return nullptr;
}

}  // namespace machine

void platform::register_program(const char* name, const char* summary, ProgramEntry entry) {
    auto& programs = machine::table();
    programs.push_back({name, summary, entry});
    std::sort(programs.begin(), programs.end(),
              [](const machine::ProgramInfo& a, const machine::ProgramInfo& b) { return std::strcmp(a.name, b.name) < 0; });
}
