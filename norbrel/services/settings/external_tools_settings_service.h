#pragma once
// The settings of remote MCP tool servers: the servers the user selected, the
// catalogue base URL and the Smithery key, kept in secure storage under
// "ext_tools_" keys. A change notifier: listeners hear of every change.
//
// What is here is what the settings vault and the tool-server screens need to
// read and save these values; the catalogue source, the Smithery connection
// cache and the endpoint rules of the tool-server runtime build on it.

#include "norbrel/platform/secure_storage.h"
#include "norbrel/utils/change_notifier.h"
#include "norbrel_api/models/mcp_tool_config.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class ExternalToolsSettingsService : public ChangeNotifier,
                                     public std::enable_shared_from_this<ExternalToolsSettingsService> {
public:
    using McpToolConfig = norbrel_api::McpToolConfig;

    static constexpr const char* kCatalogBaseUrlKey = "ext_tools_catalog_base_url";
    static constexpr const char* kSelectedServersKey = "ext_tools_selected_servers";
    static constexpr const char* kSmitheryApiKeyKey = "ext_tools_smithery_api_key";
    static constexpr const char* kSmitheryConnectionsKey = "ext_tools_smithery_connections";
    static constexpr const char* kSmitheryNamespaceKey = "ext_tools_smithery_namespace";
    // The catalogue searched when none is stored: the Smithery registry.
    static constexpr const char* kSmitheryRegistryBaseUrl = "https://registry.smithery.ai";
    // What an empty catalogue URL normalises to: the Glama catalogue.
    static constexpr const char* kGlamaCatalogBaseUrl = "https://glama.ai/api/mcp/v1";

    static ExternalToolsSettingsService& instance();
    static void resetInstance(); // tests

    ExternalToolsSettingsService() = default;

    bool isLoaded() const { return _isLoaded; }
    const QString& smitheryApiKey() const { return _smitheryApiKey; }
    const QString& catalogBaseUrl() const { return _catalogBaseUrl; }
    // A copy.
    std::vector<McpToolConfig> selectedServers() const { return _selectedServers; }

    // Reads the stored values; never fails (a failure is logged and leaves the
    // default catalogue and an empty selection). Notifies.
    QCoro::Task<void> load();

    // Each keeps the value in memory, stores it and notifies. A keyring
    // failure (a SecureStorageError) keeps the value in
    // memory only and is logged; any other storage error reaches the caller
    // without a notification.
    QCoro::Task<void> saveSelectedServers(std::vector<McpToolConfig> servers);
    // Trimmed; also empties the cached Smithery connections.
    QCoro::Task<void> saveSmitheryApiKey(QString key);
    // Normalised by _normalizeBaseUrl.
    QCoro::Task<void> saveCatalogBaseUrl(QString url);

    // Server mode: takes each given value into memory and stores nothing;
    // the catalogue URL through _normalizeBaseUrl, the source only when it is
    // "pulsemcp", "smithery" or "custom", the key trimmed. Then loaded; notifies.
    void applyInMemory(std::optional<QString> catalogBaseUrl = std::nullopt,
                       std::optional<QString> catalogSource = std::nullopt,
                       std::optional<std::vector<McpToolConfig>> selectedServers = std::nullopt,
                       std::optional<QString> smitheryApiKey = std::nullopt);

    // Where a remote server is reached and how its key travels. Servers
    // hosted by the Smithery registry take the key in the query parameter
    // "api_key"; every other server gets it as a bearer token.
    struct ResolvedEndpoint {
        QString url;
        std::optional<QString> bearerToken;
    };
    // The key is `apiKey` when it is not blank, else the stored Smithery key,
    // trimmed. No key: the URL unchanged, no token. A URL on the hosted
    // servers' host: the key set as "api_key" in its query (replacing one
    // there), no token. Otherwise the URL unchanged and the key as the token.
    ResolvedEndpoint resolveSmitheryEndpoint(const QString& baseUrl, const std::optional<QString>& apiKey) const;
    // The root of the Smithery-hosted servers (ServiceEndpoints::smitheryServers).
    static QString smitheryServerRoot();

    // Trim; empty stays empty; "https://" in front when neither scheme is
    // there; one trailing "/" dropped.
    static QString _normalizeServerUrl(const QString& url);
    // As _normalizeServerUrl, but empty gives the Glama catalogue.
    static QString _normalizeBaseUrl(const QString& url);

private:
    QCoro::Task<void> store(QString key, QString value, QString unavailableLog);

    bool _isLoaded = false;
    QString _catalogBaseUrl = QString::fromLatin1(kSmitheryRegistryBaseUrl);
    std::vector<McpToolConfig> _selectedServers;
    QString _smitheryApiKey;
};

// Hands out ExternalToolsSettingsService::instance() to the screens.
ExternalToolsSettingsService& externalToolsSettingsProvider();

} // namespace norbrel
