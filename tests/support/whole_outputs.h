// Whether what a run left in a folder is whole: each output a complete file
// of its kind (told by its extension), and no temporary among them. For the
// tests and the fault matrix alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace linelab_test {

// Empty when every file in `folder` is whole; else the ones that are not.
inline std::string not_whole(const std::string& folder) {
    std::string wrong;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string(), ext = entry.path().extension().string();
        std::ifstream file(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        bool whole = true;
        if (ext == ".part") whole = false;
        else if (ext == ".vcd") whole = bytes.find("$enddefinitions") != std::string::npos && bytes.back() == '\n';
        else if (ext == ".json") whole = !nlohmann::json::parse(bytes, nullptr, false).is_discarded();
        else if (ext == ".png") whole = bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
        else if (ext == ".sr") whole = bytes.size() > 22 && bytes.find("PK\x05\x06", bytes.size() - 22) != std::string::npos;
        else if (ext == ".wav") {
            uint32_t riff = 0;
            if (bytes.size() >= 8) std::memcpy(&riff, bytes.data() + 4, 4);
            whole = bytes.size() >= 44 && riff == bytes.size() - 8;
        } else if (ext == ".txt") whole = bytes.empty() || bytes.back() == '\n';
        if (!whole) wrong += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    }
    return wrong;
}

}  // namespace linelab_test
