// The launcher's parts that need a large library - the window and the sound
// device (SDL2), WAV files (libsndfile), sigrok sessions (libsigrok) - are
// modules of their own, loaded the first time a run uses them, so that a run
// that needs none of them maps none of them. A module is looked for beside
// the executable (the build tree) and then in its installed folder, both
// found from the executable's own path, never from the environment.
#pragma once

#include <string>

namespace modules {

// Which module a file must be: its file name and its interface's version.
struct ModuleName {
    const char* file;
    int version;
};

// What a module exports as data, read before anything in it is called, so
// that a module of another kind or build in a module's place is refused.
struct ModuleEntry {
    ModuleName name;
    const void* api;
};

// The interface that module `name` hands out, or nullptr and *error saying
// why (not installed, not a regular file, a library it needs missing, another
// kind or build of module), naming the file. A module is loaded once and
// stays; a failure is remembered too.
const void* load(ModuleName name, std::string* error);

}  // namespace modules

#define LINELAB_MODULE_ENTRY(module_name, api)                                                     \
    extern "C" __attribute__((visibility("default"))) const modules::ModuleEntry linelab_module_entry; \
    const modules::ModuleEntry linelab_module_entry{module_name, &api}
