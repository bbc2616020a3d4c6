#pragma once
// A shared library the program opens when it first needs it, instead of
// linking it: every linked library is loaded and relocated before main, in
// front of the first window, whether the session ever reaches its code.

#include <QString>

namespace mcp_core {

struct OpenedLibrary {
    void* handle = nullptr; // never closed: the library's statics live until the process ends
    QString error;          // the loader's words when no folder held it
};

// Opens `fileName` (a bare file name) from the first folder of the program's
// own run path that holds it (where its linked libraries come from), else
// from the system's library folders; with lazy binding, its symbols kept to
// itself.
OpenedLibrary openSharedLibrary(const char* fileName);

// The symbol `name` of an opened library; null when it has none.
void* librarySymbol(void* handle, const char* name);

// For a library the caller cannot work without: openSharedLibrary's result,
// or std::runtime_error with the loader's words; and the symbol `name`, or
// std::runtime_error naming the function `fileName` lacks.
void* openRequiredLibrary(const char* fileName);
void* requiredSymbol(void* handle, const char* fileName, const char* name);

} // namespace mcp_core
