#pragma once
// The built-in server "home_assistant": lists the entities of a Home
// Assistant installation, reads one entity's state and history, calls a
// service on an entity and triggers automations, through Home Assistant's
// REST API with a long-lived access token.
//
// The connection comes from the task's parameters; what they leave empty is
// taken from the data-source settings, and the stored token only ever goes to
// the stored base URL: a task that names a base URL of its own and no token
// stays unconfigured rather than sending the user's token to that host. The
// token is a secret: it is sent as the Bearer header and never logged or
// returned. Redirects are followed to the same origin only.
//
// The entity list is cached for 300 s by mcp_core::Clock; a service call
// drops the cache so the next list is fresh. Calls run on the UI thread and
// may interleave at their awaits; the cache is replaced whole.

#include "norbrel/mcp/internal_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/http_client.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace norbrel {

class HomeAssistantMcpServer : public InternalMcpServer {
public:
    struct Options {
        // Each request to Home Assistant.
        std::chrono::milliseconds requestTimeout{15000};
        // How long a service call is given to take effect before its state is read back.
        std::chrono::milliseconds readBackDelay{400};
    };

    HomeAssistantMcpServer();
    explicit HomeAssistantMcpServer(Options options);

    const QString& baseUrl() const { return _baseUrl; }
    bool hasToken() const { return !_token.isEmpty(); }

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

private:
    QCoro::Task<mcp_core::HttpResponse> _get(QString path);
    QCoro::Task<mcp_core::HttpResponse> _post(QString path, Json body);
    mcp_core::HttpHeaders _headers() const;
    Json _handleError(const mcp_core::HttpResponse& response, const QString& context) const;
    QCoro::Task<std::vector<Json>> _fetchAllEntities();

    QCoro::Task<Json> _listEntities(Json arguments);
    QCoro::Task<Json> _getEntityState(Json arguments);
    QCoro::Task<Json> _controlEntity(Json arguments);
    QCoro::Task<Json> _triggerAutomation(Json arguments);
    QCoro::Task<Json> _getHistory(Json arguments);

    Options _options;
    QString _baseUrl;
    QString _token;
    std::vector<Json> _entityCache;
    std::optional<mcp_core::DateTime> _cacheTime;
    mcp_core::HttpClient _http;
};

} // namespace norbrel
