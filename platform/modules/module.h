// The launcher's parts that need a large library - the window and the sound
// device (SDL2), WAV files (libsndfile), sigrok sessions (libsigrok) - are
// modules of their own, loaded the first time a run uses them, so that a run
// that needs none of them maps none of them. A module is looked for beside
// the executable (the build tree) and then in its installed folder, both
// found from the executable's own path, never from the environment.
#pragma once

#include <string>

// What a module exports: its interface, if `abi` is the version it was built for.
#define LINELAB_MODULE_ENTRY extern "C" __attribute__((visibility("default"))) const void* linelab_module(int abi)

namespace modules {

// The interface that module `file` hands out, or nullptr and *error saying
// why (not installed, a library it needs missing, another build's module).
// A module is loaded once and stays; a failure is remembered too.
const void* load(const char* file, int abi, std::string* error);

}  // namespace modules
