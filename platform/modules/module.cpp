#include "platform/modules/module.h"

#ifdef LINELAB_NO_MODULES

// The static guest build loads nothing.
namespace modules {
const void* load(ModuleName, std::string* error) {
    *error = "this build has no modules";
    return nullptr;
}
}  // namespace modules

#else

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace modules {

namespace {

using Loaded = std::pair<const void*, std::string>;

// The folder of the running executable, with a trailing '/'.
std::string executable_folder() {
    char path[4096];
    // readlink() adds no terminating zero, so the string is built from the length n.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device node";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

std::string described(ModuleName name) { return std::string(name.file) + " version " + std::to_string(name.version); }

// The loader's message, with the descriptor's name put back to the file's.
std::string load_error(const std::string& loaded_as, const std::string& path) {
    std::string why = dlerror();
    for (std::size_t at; (at = why.find(loaded_as)) != std::string::npos;) why.replace(at, loaded_as.size(), path);
    return why.rfind(path, 0) == 0 ? why : path + ": " + why;
}

// A link is followed, as installs use them, but only a regular file is
// loaded: a FIFO would hang the loader and a device node is opened for
// nobody. The file is checked by its descriptor and loaded through it, so
// nothing swapped in after the check is loaded instead; named by the
// process's number, not "self", so that a debugger reading the name opens
// the module and not a descriptor of its own.
Loaded open_file(const std::string& path, struct stat st, ModuleName name) {
    if (!S_ISREG(st.st_mode)) return {nullptr, path + " is " + kind_of(st.st_mode)};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {nullptr, path + ": " + std::strerror(errno)};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return {nullptr, path + " is " + kind_of(st.st_mode)};
    }
    std::string loaded_as = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    void* handle = dlopen(loaded_as.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::string why = load_error(loaded_as, path);
        close(fd);
        return {nullptr, why};
    }
    // Loaded, the object stays, right or wrong (nothing of a wrong one is
    // called), and so does the descriptor that the loader knows it by:
    // unloading would leave what its libraries keep with no name to own it.
    auto entry = static_cast<const ModuleEntry*>(dlsym(handle, "linelab_module_entry"));
    if (!entry) return {nullptr, path + " is no module of this build"};
    if (std::strcmp(entry->name.file, name.file) != 0 || entry->name.version != name.version)
        return {nullptr, path + " is " + described(entry->name) + ", not " + described(name)};
    return {entry->api, {}};
}

Loaded open_module(ModuleName name) {
    std::string folder = executable_folder();
    if (folder.empty()) return {nullptr, "the launcher cannot find its own folder"};
    for (const std::string& path : {folder + name.file, folder + LINELAB_MODULE_FOLDER "/" + name.file}) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) return open_file(path, st, name);
    }
    return {nullptr, std::string(name.file) + " is not installed"};
}

}  // namespace

const void* load(ModuleName name, std::string* error) {
    static std::map<std::string, Loaded> loaded;
    auto at = loaded.find(name.file);
    if (at == loaded.end()) at = loaded.emplace(name.file, open_module(name)).first;
    if (!at->second.first) *error = at->second.second;
    return at->second.first;
}

}  // namespace modules

#endif
