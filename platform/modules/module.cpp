/*
 * Finds a module's shared library from the executable's own path, asks its entry function for an
 * interface and remembers the outcome by file name. load() goes to open_module() only for a name
 * it has not met, so a failure is not tried again in the same run. With LINELAB_NO_MODULES
 * defined, load() just reports an error.
 */
#include "platform/modules/module.h"

#ifdef LINELAB_NO_MODULES

// The static guest build loads nothing.
namespace modules {
const void* load(const char*, int, std::string* error) {
    *error = "this build has no modules";
    return nullptr;
}
}  // namespace modules

#else

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>

namespace modules {

namespace {

// The folder of the running executable, with a trailing '/'.
std::string executable_folder() {
    char path[4096];
    // readlink() adds no terminating zero, so the string is built from the length n.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

std::pair<const void*, std::string> open_module(const char* file, int abi) {
    std::string folder = executable_folder();
    if (folder.empty()) return {nullptr, "the launcher cannot find its own folder"};
    // The first file that exists decides: if it fails to load, the second folder is not tried.
    for (const std::string& path : {folder + file, folder + LINELAB_MODULE_FOLDER "/" + file}) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return {nullptr, dlerror()};
        auto entry = reinterpret_cast<const void* (*)(int)>(dlsym(handle, "linelab_module"));
        const void* api = entry ? entry(abi) : nullptr;
        if (!api) {
            dlclose(handle);
            return {nullptr, path + " is of another build"};
        }
        // The handle stays open because the interface points into the mapped library.
        return {api, {}};
    }
    return {nullptr, std::string(file) + " is not installed"};
}

}  // namespace

const void* load(const char* file, int abi, std::string* error) {
    // The key leaves out abi, so the first call for a file settles the answer for later ones.
    static std::map<std::string, std::pair<const void*, std::string>> loaded;
    auto at = loaded.find(file);
    if (at == loaded.end()) at = loaded.emplace(file, open_module(file, abi)).first;
    if (!at->second.first) *error = at->second.second;
    return at->second.first;
}

}  // namespace modules

#endif
