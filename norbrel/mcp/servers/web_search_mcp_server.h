#pragma once
// The built-in server "web_search": one tool that sends a query to SerpApi,
// Serper, a custom endpoint of the user's or the keyless DuckDuckGo Instant
// Answer API, maps the answer to one list of results and drops results whose
// address answers with an error status. Which provider serves a call follows
// from the server's provider, the call's override and the web-search
// settings (DataSourcesSettingsService, read afresh on every call); in "auto"
// a failing provider falls back to DuckDuckGo.
//
// The provider roots come from ServiceEndpoints. Provider requests carry the
// key (SerpApi's in its query), so no provider URL is ever logged. The
// result addresses are chosen by the provider, not the user: each probe
// passes the outbound rule first, and a refused one is kept unprobed.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/http_client.h"

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace norbrel {

class DataSourcesSettingsService;

class WebSearchMcpServer : public InternalMcpServer {
public:
    struct Options {
        // Each provider request; the provider APIs answer in a second or two.
        std::chrono::milliseconds providerTimeout{20000};
        // Each probe request (HEAD, then the ranged GET).
        std::chrono::milliseconds probeTimeout{6000};
        // The settings the searches read; none: the process-wide ones.
        std::shared_ptr<DataSourcesSettingsService> settings;
    };

    WebSearchMcpServer();
    explicit WebSearchMcpServer(Options options);

    const QString& provider() const { return _provider; }
    int maxResults() const { return _maxResults; }

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

    QCoro::Task<Json> _webSearch(Json arguments);
    // One provider each; a success map or a map with "error", never an exception.
    QCoro::Task<Json> _searchSerpApi(QString query, int count, const DataSourcesSettingsService& settings);
    QCoro::Task<Json> _searchSerper(QString query, int count, const DataSourcesSettingsService& settings);
    QCoro::Task<Json> _searchCustomProvider(QString query, int count, const DataSourcesSettingsService& settings);
    QCoro::Task<Json> _searchDuckDuckGo(QString query, int count);
    // The results whose address does not answer with an error, in their order.
    QCoro::Task<std::vector<Json>> _filterValidUrls(std::vector<Json> results);

private:
    QCoro::Task<bool> _keepAfterProbe(Json entry);

    Options _options;
    QString _provider = QStringLiteral("auto");
    int _maxResults = 5;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
