#include "mcp_core/utils/crypto_api.h"

#include "mcp_core/utils/shared_library.h"

namespace mcp_core {

CryptoApi CryptoApi::load(const char* fileName) {
    void* handle = openRequiredLibrary(fileName);
    CryptoApi api;
#define MCP_CORE_LIBCRYPTO_RESOLVE(name) \
    api.name = reinterpret_cast<decltype(api.name)>(requiredSymbol(handle, fileName, #name));
    MCP_CORE_LIBCRYPTO_FUNCTIONS(MCP_CORE_LIBCRYPTO_RESOLVE)
#undef MCP_CORE_LIBCRYPTO_RESOLVE
    return api;
}

const CryptoApi& CryptoApi::get() {
    // An initialiser that throws leaves the static unset: the next call tries again.
    static const CryptoApi api = load(library);
    return api;
}

} // namespace mcp_core
