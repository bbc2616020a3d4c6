/*
 * Fetches the shared HTTP function table and rethrows a std::exception from that step as an
 * HttpError; anything else thrown passes through unchanged.
 */
#include "mcp_core/utils/network_http_api.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"

#include <exception>

namespace mcp_core {

const NetworkHttpApi& networkHttp() {
    try {
        return loadedFunctionTable<NetworkHttpApi>();
    } catch (const std::exception& e) {
        throw HttpError::networkUnavailable(messageOf(e));
    }
}

} // namespace mcp_core
