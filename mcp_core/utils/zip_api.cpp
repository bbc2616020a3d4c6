#include "mcp_core/utils/zip_api.h"

#include "mcp_core/utils/shared_library.h"

namespace mcp_core {

ZipApi ZipApi::load(const char* fileName) {
    void* handle = openRequiredLibrary(fileName);
    ZipApi api;
#define MCP_CORE_LIBZIP_RESOLVE(name) \
    api.name = reinterpret_cast<decltype(api.name)>(requiredSymbol(handle, fileName, #name));
    MCP_CORE_LIBZIP_FUNCTIONS(MCP_CORE_LIBZIP_RESOLVE)
#undef MCP_CORE_LIBZIP_RESOLVE
    return api;
}

const ZipApi& ZipApi::get() {
    // An initialiser that throws leaves the static unset: the next call tries again.
    static const ZipApi api = load(library);
    return api;
}

} // namespace mcp_core
