#include "norbrel/services/storage/server_list_hold.h"

namespace norbrel {

QCoro::Task<std::optional<QString>> ServerListHold::holdServerList(norbrel_api::ServerApiClient client) {
    const std::shared_ptr<const void> keep = keepAlive();
    if (_heldServer == client.baseUrl()) co_return std::nullopt;
    // A read made for a change is not the page's load: its error is given back, not kept.
    const std::optional<QString> pageError = _lastLoadError;
    _lastLoadError.reset();
    auto reading = readServerList(client);
    co_await std::move(reading);
    std::optional<QString> unread;
    if (_heldServer != client.baseUrl()) unread = _lastLoadError.value_or(QStringLiteral("not read"));
    _lastLoadError = pageError;
    co_return unread;
}

} // namespace norbrel
