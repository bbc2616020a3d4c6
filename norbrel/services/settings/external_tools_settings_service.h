#pragma once
// The settings of remote MCP tool servers: the servers the user selected, the
// catalogue source and base URL, the Smithery key and a cache of Smithery
// connection URLs, kept in secure storage under "ext_tools_" keys. A change
// notifier: listeners hear of every change. In server mode the task server's
// values are put in with applyInMemory and never stored here.
//
// It also holds the URL rules of everything that talks to remote servers
// (server URL, MCP endpoint and catalogue normalisation, how the Smithery key
// travels), the server test and the catalogue searches
// (external_tools_probe.cpp, external_tools_catalog.cpp).
//
// The process-wide instance is shared-owned: every coroutine here holds the
// service until it ends, so a reset in the middle of a request is safe.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/utils/change_notifier.h"
#include "norbrel_api/models/mcp_tool_config.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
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
    static constexpr const char* kCatalogSourceKey = "ext_tools_catalog_source";
    static constexpr const char* kSmitheryNamespaceKey = "ext_tools_smithery_namespace";

    // The catalogue sources: the official MCP registry, Smithery, a custom registry.
    static constexpr const char* kSourcePulseMcp = "pulsemcp";
    static constexpr const char* kSourceSmithery = "smithery";
    static constexpr const char* kSourceCustom = "custom";
    static bool isCatalogSource(const QString& source);

    // How long each kind of request may take, the whole answer included.
    struct Limits {
        std::chrono::milliseconds getProbe{8000};
        std::chrono::milliseconds postProbe{10000};
        std::chrono::milliseconds catalogSearch{12000}; // per address tried
        std::chrono::milliseconds registrySearch{15000};
        std::chrono::milliseconds detailRecord{8000};
        std::chrono::milliseconds authProbe{5000};
    };

    static ExternalToolsSettingsService& instance();
    static void resetInstance(); // tests

    ExternalToolsSettingsService() = default;

    void setLimits(Limits limits) { _limits = limits; } // tests shorten them
    const Limits& limits() const { return _limits; }

    bool isLoaded() const { return _isLoaded; }
    const QString& smitheryApiKey() const { return _smitheryApiKey; }
    const QString& catalogBaseUrl() const { return _catalogBaseUrl; }
    const QString& catalogSource() const { return _catalogSource; }
    const QMap<QString, QString>& smitheryConnections() const { return _smitheryConnections; }
    // A copy.
    std::vector<McpToolConfig> selectedServers() const { return _selectedServers; }
    int selectedCount() const { return static_cast<int>(_selectedServers.size()); }
    bool isConfigured() const { return !_selectedServers.empty(); }

    // Reads the stored values; never fails (a failure is logged and leaves the
    // default catalogue and an empty selection). Notifies.
    QCoro::Task<void> load();

    // Each keeps the value in memory, stores it and notifies. A keyring
    // failure (a SecureStorageError) keeps the value in memory only and is
    // logged; any other storage error reaches the caller without a
    // notification, the value in memory already changed.
    QCoro::Task<void> saveSelectedServers(std::vector<McpToolConfig> servers);
    // The same for a list the user changed on a screen: written first, then
    // taken into memory and notified; any failure, the keyring's included,
    // reaches the caller with the list in memory as it was.
    QCoro::Task<void> storeSelectedServers(std::vector<McpToolConfig> servers);
    // upsertSelectedServer's list, stored as storeSelectedServers does.
    QCoro::Task<void> storeUpsertedServer(McpToolConfig server, std::optional<QString> oldServerUrl = std::nullopt);
    // Trimmed; also empties the cached Smithery connections, in memory even
    // when the keyring cannot be reached.
    QCoro::Task<void> saveSmitheryApiKey(QString key);
    // The same for a key the user typed: a keyring that cannot store it
    // throws its SecureStorageError after the key was taken into memory, so
    // the screen can say the key will not outlast this session.
    QCoro::Task<void> storeSmitheryApiKey(QString key);
    // Normalised by _normalizeBaseUrl.
    QCoro::Task<void> saveCatalogBaseUrl(QString url);
    // The same for an address the user typed: written first, then taken into
    // memory and notified; any failure, the keyring's included, reaches the
    // caller with the address in memory as it was.
    QCoro::Task<void> storeCatalogBaseUrl(QString url);
    // Taken as given, into memory once stored; storage failures reach the
    // caller with the source in memory as it was.
    QCoro::Task<void> saveCatalogSource(QString source);

    // Replaces the entry with the same normalised server URL (the one at
    // `oldServerUrl` when given, for an edited address) or adds one; the
    // list is then sorted by display name and saved.
    QCoro::Task<void> upsertSelectedServer(McpToolConfig server, std::optional<QString> oldServerUrl = std::nullopt);

    // Server mode: takes each given value into memory and writes nothing. The
    // base URL is normalised, a source other than the three is ignored, the
    // key trimmed. Marks the service loaded and notifies.
    void applyInMemory(std::optional<QString> catalogBaseUrl = std::nullopt,
                       std::optional<QString> catalogSource = std::nullopt,
                       std::optional<std::vector<McpToolConfig>> selectedServers = std::nullopt,
                       std::optional<QString> smitheryApiKey = std::nullopt);

    // Drops the cached connection of a Smithery-hosted server that failed
    // and stores the cache; nothing when none is cached for `serverUrl`.
    // Storage failures reach the caller.
    QCoro::Task<void> invalidateSmitheryConnection(QString serverUrl);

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
    // there, other parameters untouched), no token. Otherwise the URL
    // unchanged and the key as the token.
    ResolvedEndpoint resolveSmitheryEndpoint(const QString& baseUrl, const std::optional<QString>& apiKey) const;
    // The root of the Smithery-hosted servers (ServiceEndpoints::smitheryServers).
    static QString smitheryServerRoot();

    // A text with the value of every "api_key" query parameter shown as
    // "***": what may reach a log line or a message about a hosted server.
    static QString redactApiKey(QString text);

    // Trim; empty stays empty; "https://" in front when neither scheme is
    // there; one trailing "/" dropped.
    static QString _normalizeServerUrl(const QString& url);
    // Trimmed; none or empty gives "/mcp"; a "/" in front when missing.
    static QString _normalizeMcpEndpoint(const std::optional<QString>& endpoint);
    // As _normalizeServerUrl, but empty gives the Glama catalogue.
    static QString _normalizeBaseUrl(const QString& url);

    // --- Server test and catalogue search ---

    // Probes a server with GETs, then initialize POSTs, one after the other,
    // and tells in plain words whether an MCP server answers. A GET refused
    // with 400, 405 or 406 (as an MCP endpoint refuses a bare GET) is kept
    // and reported only when no later probe answers. Success:
    // {"success": true, "statusCode", "url", "message"}; failure:
    // {"success": false, "message"}. Never fails. A cancel aborts the request
    // in flight and ends the test at once with {"success": false,
    // "cancelled": true, "message"}.
    QCoro::Task<mcp_core::Json> testMcpServer(QString serverUrl, QString mcpEndpoint,
                                              std::optional<QString> key = std::nullopt,
                                              std::optional<QString> password = std::nullopt,
                                              mcp_core::CancelToken cancel = {});
    // The message a user reads for a failed request, from its error text
    // (none: no error was seen).
    static QString _friendlyTestError(const std::optional<QString>& errorText);

    // Searches the Smithery registry (or the custom registry at the catalogue
    // base URL): the query, then "remote", then unfiltered, the first page
    // with servers wins. Throws a std::runtime_error when none gave any.
    QCoro::Task<std::vector<McpToolConfig>> searchCatalog(QString query);
    // Searches the official MCP registry. Throws on a non-2xx answer or a
    // failed request.
    QCoro::Task<std::vector<McpToolConfig>> searchPulseMcp(QString query, bool remoteOnly = false);
    static std::vector<McpToolConfig> _parseSmitheryResponse(const mcp_core::Json& page);
    static std::vector<McpToolConfig> _parsePulseMcpResponse(const mcp_core::Json& page, bool remoteOnly);

    // What a Smithery server asks of the user to authenticate: a note, the
    // empty text when the record tells nothing, none when the record could
    // not be read. Never fails.
    QCoro::Task<std::optional<QString>> fetchSmitheryAuthNote(QString qualifiedName, QString displayName);
    // The first usable connection URL of a Smithery server; none on any failure.
    QCoro::Task<std::optional<QString>> fetchSmitheryConnectionUrl(QString qualifiedName);

private:
    QCoro::Task<void> store(QString key, QString value, QString unavailableLog);
    std::vector<McpToolConfig> upserted(McpToolConfig server, std::optional<QString> oldServerUrl) const;

    bool _isLoaded = false;
    QString _catalogBaseUrl = smitheryRegistryRoot();
    QString _catalogSource = QString::fromLatin1(kSourcePulseMcp);
    std::vector<McpToolConfig> _selectedServers;
    QString _smitheryApiKey;
    QMap<QString, QString> _smitheryConnections;
    Limits _limits;

    static QString smitheryRegistryRoot();
};

// Hands out ExternalToolsSettingsService::instance() to the screens.
ExternalToolsSettingsService& externalToolsSettingsProvider();

} // namespace norbrel
