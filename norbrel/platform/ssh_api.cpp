/*
 * Builds a table of libssh function pointers at run time: load() fills a new one by symbol name,
 * and get() initialises one and shares it with every caller.
 */
#include "norbrel/platform/ssh_api.h"

#include "norbrel/platform/ssh_connection.h"

#include "mcp_core/utils/shared_library.h"

namespace norbrel {

SshApi SshApi::load(const char* fileName) {
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary(fileName);
    if (!opened.handle) throw SshLibraryUnavailable(QLatin1String(fileName), opened.error);
    SshApi api;
// For the entry ssh_new this assigns api.ssh_new from the symbol "ssh_new", cast to the type
// libssh's header declares.
#define NORBREL_LIBSSH_RESOLVE(name)                                                                \
    api.name = reinterpret_cast<decltype(api.name)>(mcp_core::librarySymbol(opened.handle, #name)); \
    if (!api.name) throw SshLibraryUnavailable(QLatin1String(fileName), QStringLiteral("it has no function " #name));
    NORBREL_LIBSSH_FUNCTIONS(NORBREL_LIBSSH_RESOLVE)
#undef NORBREL_LIBSSH_RESOLVE
    return api;
}

const SshApi& SshApi::get() {
    // An initialiser that throws leaves the static unset: the next call tries again.
    static const SshApi api = [] {
        SshApi loaded = load(library);
        // Runs inside the static's initialiser, so concurrent first callers wait until ssh_init
        // has returned.
        loaded.ssh_init();
        return loaded;
    }();
    return api;
}

} // namespace norbrel
