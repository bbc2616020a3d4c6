/*
 * Writes the selected servers along one of two paths, chosen by whether a client is given. Without
 * one, the settings service does the storing; with one, the whole list goes out as JSON and then
 * replaces the service's copy. On the client path an upsert edits and sorts a list, then hands it
 * to the full save.
 */
#include "norbrel/screens/external_tools/selected_servers_store.h"

#include "norbrel/services/settings/external_tools_settings_service.h"

#include <algorithm>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::McpToolConfig;

QString mcpServerDisplayName(const McpToolConfig& record) {
    const QString name = record.name().value_or(QString()).trimmed();
    return name.isEmpty() ? record.serverUrl() : name;
}

void sortByMcpServerDisplayName(std::vector<McpToolConfig>& servers) {
    // Capitals sort before lower case, so "Zeta" precedes "alpha"; equal names keep their relative
    // order.
    std::stable_sort(servers.begin(), servers.end(), [](const McpToolConfig& a, const McpToolConfig& b) {
        return mcpServerDisplayName(a) < mcpServerDisplayName(b);
    });
}

QCoro::Task<void> saveSelectedServerList(std::vector<McpToolConfig> servers,
                                         std::optional<norbrel_api::ServerApiClient> client) {
    // Shared ownership keeps the service alive while the coroutine is suspended.
    auto keep = ExternalToolsSettingsService::instance().shared_from_this();
    if (!client) {
        auto saving = keep->storeSelectedServers(std::move(servers));
        co_await saving;
        co_return;
    }
    Json list = Json::array();
    for (const McpToolConfig& r : servers) list.push_back(r.toJson());
    Json body = Json::object();
    body["selected_servers"] = std::move(list);
    auto putting = client->putExternalToolsSettings(std::move(body));
    co_await putting;
    // Reached only if the request did not raise, so a failed one leaves memory unchanged.
    keep->applyInMemory(std::nullopt, std::nullopt, std::move(servers));
}

QCoro::Task<void> upsertSelectedServerRecord(McpToolConfig record, std::optional<QString> oldServerUrl,
                                             std::optional<norbrel_api::ServerApiClient> client) {
    auto keep = ExternalToolsSettingsService::instance().shared_from_this();
    if (!client) {
        auto upserting = keep->storeUpsertedServer(std::move(record), std::move(oldServerUrl));
        co_await upserting;
        co_return;
    }
    // A local copy, so edits stay out of the service until the save succeeds.
    std::vector<McpToolConfig> list = keep->selectedServers();
    // When an address changes from A to B, the entry is still found under A.
    const QString key = (oldServerUrl ? *oldServerUrl : record.serverUrl()).trimmed();
    auto at = std::find_if(list.begin(), list.end(),
                           [&key](const McpToolConfig& r) { return r.serverUrl().trimmed() == key; });
    if (at != list.end()) *at = record;
    else list.push_back(record);
    sortByMcpServerDisplayName(list);
    auto saving = saveSelectedServerList(std::move(list), std::move(client));
    co_await saving;
}

} // namespace norbrel
