#pragma once
// How the external-tools screens write the selected remote servers: in local
// mode through ExternalToolsSettingsService (which normalises and stores), in
// server mode to the task server, mirrored into the service's memory. The
// server path only trims: the record goes out as it was built.

#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>

#include <optional>
#include <vector>

namespace norbrel {

// The trimmed name, or the address when the name is blank.
QString mcpServerDisplayName(const norbrel_api::McpToolConfig& record);
// By display name, code unit by code unit.
void sortByMcpServerDisplayName(std::vector<norbrel_api::McpToolConfig>& servers);

// Both raise when the list cannot be stored (the keyring's failure included),
// with the list in memory as it was.
QCoro::Task<void> saveSelectedServerList(std::vector<norbrel_api::McpToolConfig> servers,
                                         std::optional<norbrel_api::ServerApiClient> client);
// Replaces the entry at `oldServerUrl` (the record's own address when none) or appends.
QCoro::Task<void> upsertSelectedServerRecord(norbrel_api::McpToolConfig record, std::optional<QString> oldServerUrl,
                                             std::optional<norbrel_api::ServerApiClient> client);

} // namespace norbrel
