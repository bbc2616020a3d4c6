#include "norbrel/database/duck_db_api.h"

#include "norbrel/database/db_value.h"

#include "mcp_core/utils/shared_library.h"

namespace norbrel {

namespace {

// Found through the program's run path, as a linked library would be.
constexpr const char* kLibrary = "libduckdb.so";

DuckDbApi load() {
    // Lazy binding: of the library's 23,000 functions called through its own
    // table, only the ones the store's statements reach are ever looked up.
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary(kLibrary);
    void* library = opened.handle;
    if (!library) throw DuckDbError(QStringLiteral("Could not load %1: %2").arg(QLatin1String(kLibrary), opened.error));
    DuckDbApi api;
#define NORBREL_DUCKDB_RESOLVE(name)                                                                    \
    api.name = reinterpret_cast<decltype(api.name)>(mcp_core::librarySymbol(library, "duckdb_" #name)); \
    if (!api.name)                                                                                      \
        throw DuckDbError(                                                                              \
            QStringLiteral("%1 has no function duckdb_%2").arg(QLatin1String(kLibrary), QStringLiteral(#name)));
    NORBREL_DUCKDB_FUNCTIONS(NORBREL_DUCKDB_RESOLVE)
#undef NORBREL_DUCKDB_RESOLVE
    return api;
}

} // namespace

const DuckDbApi& DuckDbApi::get() {
    // An initialiser that throws leaves the static unset: the next call tries again.
    static const DuckDbApi api = load();
    return api;
}

} // namespace norbrel
