#pragma once
// How the stores that follow the server mode on every call (skills and
// sub-agents) find the task server's client. The root view records a lookup
// for each of them when it starts; it reads the server-mode state and gives
// the current client when that state is loaded, remote and has a server URL.
// No lookup recorded yet, a lookup that gives none, or one that fails all mean
// local mode.

#include "norbrel_api/services/server_api_client.h"

#include <functional>
#include <optional>

namespace norbrel {

using ServerClientLookup = std::function<std::optional<norbrel_api::ServerApiClient>()>;

// The lookup's client, or none (local mode) when there is no lookup or it throws.
inline std::optional<norbrel_api::ServerApiClient> currentServerClient(const ServerClientLookup& lookup) {
    if (!lookup) return std::nullopt;
    try {
        return lookup();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace norbrel
