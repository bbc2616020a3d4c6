#pragma once
// The program's tables of the entries of libnorbrel_network.so, the library
// that holds its QtNetwork: HTTP (network_http_engine.h) for the HTTP client
// and the script engine's fetch, sockets (network_socket_engine.h) for SMTP,
// IMAP and the HTML preview. The library is opened by the first request, not
// at the start.

#include "mcp_core/utils/network_http_engine.h"
#include "mcp_core/utils/network_socket_engine.h"
#include "mcp_core/utils/shared_library.h"

namespace mcp_core {

struct NetworkHttpApi {
    MCP_CORE_FUNCTION_TABLE(NORBREL_NETWORK_HTTP_FUNCTIONS)

    static constexpr const char* library = "libnorbrel_network.so";
};

struct NetworkSocketApi {
    MCP_CORE_FUNCTION_TABLE(NORBREL_NETWORK_SOCKET_FUNCTIONS)

    static constexpr const char* library = "libnorbrel_network.so";
};

// Each table, its library loaded on the first call (see loadedFunctionTable).
// A library that cannot be opened, or lacks an entry (a broken install),
// throws HttpError::networkUnavailable with the loader's words; the next call
// tries again.
const NetworkHttpApi& networkHttp();
const NetworkSocketApi& networkSockets();

} // namespace mcp_core
