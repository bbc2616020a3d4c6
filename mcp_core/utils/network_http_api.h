#pragma once
// The program's table of the HTTP entries of libnorbrel_network.so
// (network_http_engine.h), shared by the HTTP client and the script engine's
// fetch: the library is opened by the first request, not at the start.

#include "mcp_core/utils/network_http_engine.h"
#include "mcp_core/utils/shared_library.h"

namespace mcp_core {

struct NetworkHttpApi {
    MCP_CORE_FUNCTION_TABLE(NORBREL_NETWORK_HTTP_FUNCTIONS)

    static constexpr const char* library = "libnorbrel_network.so";
};

// The table, its library loaded on the first call (see loadedFunctionTable).
// A library that cannot be opened, or lacks an entry (a broken install),
// throws HttpError::networkUnavailable with the loader's words; the next call
// tries again.
const NetworkHttpApi& networkHttp();

} // namespace mcp_core
