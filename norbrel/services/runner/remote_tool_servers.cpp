// The remote MCP servers of one agent step.
#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/mcp/mcp_client.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace norbrel {

namespace {

// What a log line may say about a server: its name, else host and port;
// never the path or the query, which can carry a key.
QString serverLabel(const norbrel_api::McpToolConfig& server, const QUrl& url) {
    // The name is returned untrimmed; trimming only decides whether it counts as blank.
    if (server.name() && !server.name()->trimmed().isEmpty()) return *server.name();
    // The raw address is not echoed here, because an address that could not be parsed may still
    // hold a key.
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("(unreadable address)");
    return url.port() >= 0 ? url.host() + QLatin1Char(':') + QString::number(url.port()) : url.host();
}

// An error text with every trace of the key taken out.
QString withoutSecrets(QString text, const std::optional<QString>& key, const QString& url) {
    // A blank key must be skipped: an empty search string matches at every position and would
    // scatter asterisks through the whole text.
    if (key && !key->trimmed().isEmpty()) text.replace(key->trimmed(), QStringLiteral("***"));
    const int query = url.indexOf(QLatin1Char('?'));
    if (query >= 0) text.replace(url.mid(query), QStringLiteral("?***"));
    static const QRegularExpression apiKey(QStringLiteral("(api_key=)[^&\\s\"']*"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Works without knowing the key: "api_key=abc&x=1" becomes "api_key=***&x=1", since the match
    // stops at an ampersand, white space or a quote.
    text.replace(apiKey, QStringLiteral("\\1***"));
    return text;
}

// Gives the connection attempt a value, so that an empty optional from awaitWithin can only mean
// that the time ran out. The client is taken by value, which keeps it alive in the coroutine
// frame.
QCoro::Task<bool> connectClient(std::shared_ptr<MCPClient> client) {
    co_await client->connect();
    co_return true;
}

} // namespace

// Tries the servers one after another, each for at most mcpConnectLimit, and registers those that
// connect. A server that fails is logged and skipped; the step goes on without it.
QCoro::Task<void> TaskRunnerService::_connectExternalMcps(std::shared_ptr<MultiMCPManager> manager, Agent agent) {
    try {
        auto& settings = ExternalToolsSettingsService::instance();
        if (!settings.isLoaded()) co_await settings.load();

        QSet<QString> usedIds;
        for (const auto& server : agent.mcpTools()) {
            if (server.serverUrl().startsWith(QLatin1String("capability://"))) continue;

            QString base = server.serverUrl().trimmed();
            while (base.endsWith(QLatin1Char('/'))) base.chop(1);
            QString endpoint = server.mcpEndpoint().trimmed();
            if (endpoint.isEmpty()) endpoint = QStringLiteral("/mcp");
            if (!endpoint.startsWith(QLatin1Char('/'))) endpoint.prepend(QLatin1Char('/'));

            const auto resolved = settings.resolveSmitheryEndpoint(base, server.apiKey());
            QUrl url(resolved.url, QUrl::StrictMode);
            // The endpoint goes onto the path; the query and the rest stay.
            MCPClient::Options clientOptions;
            // A path that already ends in "/mcp" is taken as complete: it stays as it is, and the
            // client's endpoint option keeps its default.
            if (url.isValid() && !url.path().toLower().endsWith(QLatin1String("/mcp"))) {
                url.setPath(url.path() + endpoint);
                clientOptions.mcpEndpoint = endpoint;
            }
            const QString who = serverLabel(server, url);
            const QString address = url.toString(QUrl::FullyEncoded);

            // Besides refusing other schemes, this guarantees a non-empty host, which the id
            // further down falls back on when the server has no name.
            if (!url.isValid() || url.host().isEmpty() ||
                (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
                log.debug(QStringLiteral("[TaskRunner] MCP connect failed ") + who +
                          QStringLiteral(": not an http(s) address"));
                continue;
            }

            auto client = std::make_shared<MCPClient>(address, resolved.bearerToken, clientOptions);
            std::optional<bool> connected;
            QString failure;
            try {
                auto attempt = connectClient(client);
                connected = co_await mcp_core::awaitWithin(std::move(attempt), _options.mcpConnectLimit);
            } catch (const std::exception& e) {
                failure = mcp_core::errorText(e);
            }
            // An exception whose text is empty is caught here too, since connected was never
            // assigned.
            if (!failure.isEmpty() || !connected) {
                // A server that is not connected is not registered: its attempt
                // ends here, with its requests and sockets.
                client->dispose();
                if (failure.isEmpty()) log.debug(QStringLiteral("[TaskRunner] Timeout MCP: ") + who);
                else
                    log.debug(QStringLiteral("[TaskRunner] MCP connect failed ") + who + QStringLiteral(": ") +
                              withoutSecrets(failure, server.apiKey(), address));
                continue;
            }

            QString id = server.name() && !server.name()->trimmed().isEmpty() ? *server.name() : url.host();
            // Ids stay unique within the step: three servers named "git" become "git", "git_2" and
            // "git_3", and a suffix already taken is passed over.
            if (usedIds.contains(id)) {
                int n = 2;
                while (usedIds.contains(id + QLatin1Char('_') + QString::number(n))) ++n;
                id += QLatin1Char('_') + QString::number(n);
            }
            usedIds.insert(id);
            manager->registerClient(MCPClientDef{id, client, server.name()});
        }
    } catch (const std::exception& e) {
        // Reached when something outside a single connection attempt throws, such as loading the
        // settings. It ends the loop, but clients registered before stay in the manager.
        log.debug(QStringLiteral("[TaskRunner] MCP servers of the step not connected: ") + mcp_core::errorText(e));
    }
}

} // namespace norbrel
