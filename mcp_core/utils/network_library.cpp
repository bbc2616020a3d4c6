/*
 * Serves both entry tables through one template, which rethrows a std::exception from loading as
 * the HttpError that networkHttp() and networkSockets() share, with the loader's message kept.
 */
#include "mcp_core/utils/network_library.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"

#include <exception>

namespace mcp_core {

namespace {

template <class Api>
const Api& networkTable() {
    try {
        return loadedFunctionTable<Api>();
    } catch (const std::exception& e) {
        throw HttpError::networkUnavailable(messageOf(e));
    }
}

} // namespace

const NetworkHttpApi& networkHttp() { return networkTable<NetworkHttpApi>(); }
const NetworkSocketApi& networkSockets() { return networkTable<NetworkSocketApi>(); }

} // namespace mcp_core
