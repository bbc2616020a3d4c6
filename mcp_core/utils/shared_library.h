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

// Inside a table of a library's functions: one pointer per name of
// `FUNCTIONS` (a list macro that calls its argument with each name, declared
// by the library's header) and the `resolve` that fills them.
#define MCP_CORE_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
#define MCP_CORE_FUNCTION_RESOLVE(name) name = reinterpret_cast<decltype(name)>(find(#name));
#define MCP_CORE_FUNCTION_TABLE(FUNCTIONS)   \
    FUNCTIONS(MCP_CORE_FUNCTION_MEMBER)      \
    template <class Find>                    \
    void resolve(Find find) {                \
        FUNCTIONS(MCP_CORE_FUNCTION_RESOLVE) \
    }

// The table `Api` filled from the library `fileName`; throws
// std::runtime_error naming the library and what it lacks.
template <class Api>
Api loadFunctionTable(const char* fileName) {
    void* handle = openRequiredLibrary(fileName);
    Api api;
    api.resolve([&](const char* name) { return requiredSymbol(handle, fileName, name); });
    return api;
}

// The table `Api` from its library `Api::library`, loaded once for the
// process (the library stays loaded until the process ends). A load that
// throws leaves it unset: the next call tries again. Safe from any thread.
template <class Api>
const Api& loadedFunctionTable() {
    static const Api api = loadFunctionTable<Api>(Api::library);
    return api;
}

} // namespace mcp_core
