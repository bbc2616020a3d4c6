// The catalogue searches of the remote tool-server settings: the Smithery
// registry (or a custom registry), the official MCP registry, and one Smithery
// server's detail record. Entries become McpToolConfig records ready to be selected.
#include "norbrel/services/settings/external_tools_settings_service.h"

#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"

#include <QSet>
#include <QStringList>
#include <QUrlQuery>

#include <stdexcept>

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;
using norbrel_api::McpToolConfig;

namespace {

// A value read as text: a string as it is, a number or flag as written;
// absent, null, lists and objects give none.
std::optional<QString> textAt(const Json& obj, std::string_view key) {
    const Json* v = js::find(obj, key);
    if (!v || v->is_null() || v->is_object() || v->is_array()) return std::nullopt;
    if (v->is_string()) return mcp_core::toQ(v->get<std::string>());
    return mcp_core::toQ(v->dump());
}

QString trimmedAt(const Json& obj, std::string_view key) { return textAt(obj, key).value_or(QString()).trimmed(); }

// The first of `keys` that is present, trimmed; none when none is.
std::optional<QString> firstPresent(const Json& obj, std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys)
        if (auto t = textAt(obj, k)) return t->trimmed();
    return std::nullopt;
}

bool isTrue(const Json& obj, std::string_view key) {
    const Json* v = js::find(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

bool isUsableConnectionType(const Json& connection) {
    const QString type = trimmedAt(connection, "type").toLower();
    return type.isEmpty() || type == QLatin1String("http") || type == QLatin1String("sse") ||
           type == QLatin1String("streamable_http") || type == QLatin1String("streamable-http");
}

bool isHttps(const QString& url) { return url.startsWith(QLatin1String("https://")); }

// A connection's address: its "url" when not blank, else its "deploymentUrl".
QString connectionUrl(const Json& connection) {
    const QString url = trimmedAt(connection, "url");
    return url.isEmpty() ? trimmedAt(connection, "deploymentUrl") : url;
}

// The first https connection of a usable type, by `urlOf`.
QString firstHttpsConnection(const Json* connections, QString (*urlOf)(const Json&)) {
    if (!connections || !connections->is_array()) return {};
    for (const Json& c : *connections) {
        if (!c.is_object()) continue;
        const QString url = urlOf(c);
        if (isHttps(url) && isUsableConnectionType(c)) return url;
    }
    return {};
}

// The server URL without its MCP suffix, and the suffix as the endpoint.
std::pair<QString, QString> splitMcpSuffix(const QString& url) {
    const QString lower = url.toLower();
    for (const char* suffix : {"/mcp", "/sse"})
        if (lower.endsWith(QLatin1String(suffix))) return {url.left(url.size() - 4), QString::fromLatin1(suffix)};
    return {url, QStringLiteral("/mcp")};
}

McpToolConfig catalogEntry(const QString& splitUrl, const QString& endpoint, const QString& name,
                           const QString& description, const QString& page) {
    McpToolConfig::Options o;
    o.name = name;
    if (!description.isEmpty()) o.description = description;
    o.isOnline = true;
    o.mcpEndpoint = endpoint;
    if (!page.isEmpty()) o.catalogPageUrl = page;
    return McpToolConfig(splitUrl, std::move(o));
}

mcp_core::HttpRequest catalogRequest(const QUrl& url, std::chrono::milliseconds timeout) {
    auto request = mcp_core::HttpRequest::get(url);
    request.withHeader("Accept", "application/json").withHeader("User-Agent", "wistrel/1.0");
    request.timeout = timeout;
    return request;
}

QUrl serversUrl(const QString& base, const std::vector<std::pair<QString, QString>>& parameters) {
    QUrl url(base + QStringLiteral("/servers"));
    QUrlQuery query;
    for (const auto& [name, value] : parameters) query.addQueryItem(name, value);
    url.setQuery(query);
    return url;
}

// One server's detail record in the Smithery registry.
QUrl detailUrl(const QString& qualifiedName) {
    return QUrl(ServiceEndpoints::smitheryRegistry() + QStringLiteral("/servers/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(qualifiedName, "!*'()")),
                QUrl::StrictMode);
}

// A configuration property that asks for an OAuth login rather than a key.
bool containsOAuthWord(const QString& text) {
    for (const char* w : {"oauth", "scope", "client_id", "client_secret", "access_token", "authorization_url"})
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

QString oauthNote(const QString& description, const QString& probeUrl, const QString& displayName) {
    if (description.contains(QLatin1String("microsoft")) || probeUrl.toLower().contains(QLatin1String("microsoft")) ||
        displayName.toLower().contains(QLatin1String("excel")))
        return QStringLiteral("Requires Microsoft 365 OAuth authentication");
    if (description.contains(QLatin1String("google"))) return QStringLiteral("Requires Google OAuth authentication");
    return QStringLiteral("Requires OAuth authentication");
}

} // namespace

std::vector<McpToolConfig> ExternalToolsSettingsService::_parseSmitheryResponse(const Json& page) {
    std::vector<McpToolConfig> out;
    const Json* servers = page.is_object() ? js::find(page, "servers") : nullptr;
    if (!servers || !servers->is_array()) return out;
    QSet<QString> seen;
    for (const Json& entry : *servers) {
        if (!entry.is_object()) continue;
        if (!isTrue(entry, "remote") || !isTrue(entry, "isDeployed")) continue;
        const QString qualifiedName = trimmedAt(entry, "qualifiedName");
        if (qualifiedName.isEmpty()) continue;
        const std::optional<QString> display = textAt(entry, "displayName");
        const QString name = display ? display->trimmed() : qualifiedName;

        QString url = firstHttpsConnection(js::find(entry, "connections"), &connectionUrl);
        if (url.isEmpty()) {
            for (std::string_view key : {"deploymentUrl", "url", "endpoint"}) {
                url = trimmedAt(entry, key);
                if (!url.isEmpty()) break;
            }
        }
        if (url.isEmpty() || !isHttps(url))
            url = smitheryServerRoot() + QLatin1Char('/') + qualifiedName + QStringLiteral("/mcp");

        const auto [splitUrl, endpoint] = splitMcpSuffix(url);
        if (seen.contains(splitUrl)) continue;
        seen.insert(splitUrl);
        out.push_back(
            catalogEntry(splitUrl, endpoint, name, trimmedAt(entry, "description"), trimmedAt(entry, "homepage")));
    }
    return out;
}

std::vector<McpToolConfig> ExternalToolsSettingsService::_parsePulseMcpResponse(const Json& page, bool remoteOnly) {
    std::vector<McpToolConfig> out;
    const Json* entries = nullptr;
    if (page.is_array()) {
        entries = &page;
    } else if (page.is_object()) {
        for (std::string_view key : {"servers", "items", "results", "data"}) {
            entries = js::find(page, key);
            if (entries && !entries->is_null()) break;
        }
        if (entries && !entries->is_array()) entries = nullptr;
    }
    if (!entries) return out;

    QSet<QString> seen;
    for (const Json& wrapped : *entries) {
        if (!wrapped.is_object()) continue;
        const Json* inner = js::find(wrapped, "server");
        const Json& entry = inner && inner->is_object() ? *inner : wrapped;

        QString url;
        if (const Json* remotes = js::find(entry, "remotes"); remotes && remotes->is_array()) {
            for (const Json& r : *remotes) {
                if (!r.is_object()) continue;
                const QString candidate = trimmedAt(r, "url");
                if (isHttps(candidate)) {
                    url = candidate;
                    break;
                }
            }
        }
        if (url.isEmpty())
            url =
                firstHttpsConnection(js::find(entry, "connections"), [](const Json& c) { return trimmedAt(c, "url"); });
        if (url.isEmpty()) {
            if (auto direct = firstPresent(entry, {"server_url", "serverUrl", "mcp_url", "endpoint"})) {
                url = *direct;
            } else if (const Json* attributes = js::find(entry, "attributes"); attributes && attributes->is_object()) {
                url = firstPresent(*attributes, {"server_url", "serverUrl", "url"}).value_or(QString());
            }
        }

        if (url.isEmpty() || (!isHttps(url) && !url.startsWith(QLatin1String("http://")))) continue;
        if (remoteOnly && !isHttps(url)) continue;
        if (seen.contains(url)) continue;
        seen.insert(url);

        const QString name = firstPresent(entry, {"title", "name", "display_name", "displayName"}).value_or(QString());
        const QString description =
            firstPresent(entry, {"description", "tagline", "summary", "short_description"}).value_or(QString());
        QString pageUrl;
        if (const Json* repository = js::find(entry, "repository"); repository && repository->is_object())
            pageUrl = trimmedAt(*repository, "url");
        else
            pageUrl =
                firstPresent(entry, {"websiteUrl", "source_code_url", "homepage", "repo_url"}).value_or(QString());

        const auto [splitUrl, endpoint] = splitMcpSuffix(url);
        out.push_back(catalogEntry(splitUrl, endpoint, name.isEmpty() ? splitUrl : name, description, pageUrl));
    }
    return out;
}

QCoro::Task<std::vector<McpToolConfig>> ExternalToolsSettingsService::searchCatalog(QString query) {
    auto self = shared_from_this();
    QString base = _normalizeBaseUrl(_catalogBaseUrl);
    if (!base.contains(QLatin1String("registry."))) base = smitheryRegistryRoot();
    query = query.trimmed();
    const QString pageSize = QStringLiteral("50");

    std::vector<QUrl> urls;
    if (!query.isEmpty()) urls.push_back(serversUrl(base, {{"q", query}, {"pageSize", pageSize}}));
    urls.push_back(serversUrl(base, {{"pageSize", pageSize}, {"q", "remote"}}));
    urls.push_back(serversUrl(base, {{"pageSize", pageSize}}));

    mcp_core::HttpClient http;
    QStringList lines;
    for (const QUrl& url : urls) {
        const QString shown = redactApiKey(url.toString(QUrl::FullyEncoded));
        try {
            auto sending = http.send(catalogRequest(url, _limits.catalogSearch));
            const mcp_core::HttpResponse response = co_await sending;
            if (!response.isSuccess()) {
                lines << QStringLiteral("HTTP ") + QString::number(response.status) + QStringLiteral(" at ") + shown;
                continue;
            }
            std::vector<McpToolConfig> found = _parseSmitheryResponse(response.json());
            if (!found.empty()) co_return found;
            lines << QStringLiteral("No remote servers in response at ") + shown;
        } catch (const std::exception& e) {
            lines << _friendlyTestError(mcp_core::errorText(e)) + QStringLiteral(" (at ") + shown + QLatin1Char(')');
        }
    }
    const QString detail = lines.isEmpty() ? QStringLiteral("No reachable endpoint.") : lines.mid(0, 3).join(" | ");
    throw std::runtime_error(mcp_core::toStd(QStringLiteral("Could not fetch server list from Smithery. ") + detail));
}

QCoro::Task<std::vector<McpToolConfig>> ExternalToolsSettingsService::searchPulseMcp(QString query, bool remoteOnly) {
    auto self = shared_from_this();
    const QUrl url =
        mcp_core::mcpRegistryUrl(mcp_core::mcpRegistryBase(), QStringLiteral("/v0/servers"), 100, query, QString());

    mcp_core::HttpClient http;
    auto sending = http.send(catalogRequest(url, _limits.registrySearch));
    const mcp_core::HttpResponse response = co_await sending;
    if (!response.isSuccess())
        throw std::runtime_error("MCP Registry returned HTTP " + std::to_string(response.status));
    co_return _parsePulseMcpResponse(response.json(), remoteOnly);
}

QCoro::Task<std::optional<QString>> ExternalToolsSettingsService::fetchSmitheryConnectionUrl(QString qualifiedName) {
    auto self = shared_from_this();
    try {
        mcp_core::HttpClient http;
        auto sending = http.send(catalogRequest(detailUrl(qualifiedName), _limits.detailRecord));
        const mcp_core::HttpResponse response = co_await sending;
        if (response.status != 200) co_return std::nullopt;
        const Json record = response.json();
        if (!record.is_object()) co_return std::nullopt;
        const QString url = firstHttpsConnection(js::find(record, "connections"), &connectionUrl);
        if (url.isEmpty()) co_return std::nullopt;
        co_return url;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> ExternalToolsSettingsService::fetchSmitheryAuthNote(QString qualifiedName,
                                                                                        QString displayName) {
    auto self = shared_from_this();
    mcp_core::HttpClient http;
    Json record;
    try {
        auto sending = http.send(catalogRequest(detailUrl(qualifiedName), _limits.detailRecord));
        const mcp_core::HttpResponse response = co_await sending;
        if (response.status != 200) co_return QString();
        record = response.json();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    if (!record.is_object()) co_return QString();

    QString note;
    QString probeUrl;
    const Json* connections = js::find(record, "connections");
    if (connections && connections->is_array()) {
        for (const Json& connection : *connections) {
            if (!connection.is_object()) continue;
            QString url = trimmedAt(connection, "deploymentUrl");
            if (url.isEmpty()) url = trimmedAt(connection, "url");
            if (probeUrl.isEmpty() && isHttps(url)) probeUrl = url;

            const Json* schema = js::find(connection, "configSchema");
            const Json* properties = schema && schema->is_object() ? js::find(*schema, "properties") : nullptr;
            if (properties && properties->is_object()) {
                for (const auto& [name, property] : properties->items()) {
                    const QString key = mcp_core::toQ(name).toLower();
                    const QString description = property.is_object()
                                                    ? textAt(property, "description").value_or(QString()).toLower()
                                                    : QString();
                    if (containsOAuthWord(key) || containsOAuthWord(description)) {
                        note = oauthNote(description, probeUrl, displayName);
                        break;
                    }
                    if (note.isEmpty() && property.is_object()) {
                        const QString asWritten = textAt(property, "description").value_or(QString());
                        if (!asWritten.isEmpty()) note = QStringLiteral("Requires API key — ") + asWritten;
                    }
                }
            }
            if (!note.isEmpty()) break;
        }
    }

    if (note.isEmpty() && !probeUrl.isEmpty()) {
        try {
            auto request = mcp_core::HttpRequest::get(QUrl(probeUrl));
            request.withHeader("Accept", "application/json");
            request.timeout = _limits.authProbe;
            auto sending = http.send(std::move(request));
            const mcp_core::HttpResponse response = co_await sending;
            if (response.status == 401 || response.status == 403) {
                const QString body = QString::fromUtf8(response.body).toLower();
                const bool microsoft = body.contains(QLatin1String("microsoft")) ||
                                       body.contains(QLatin1String("azure")) || body.contains(QLatin1String("msal")) ||
                                       probeUrl.toLower().contains(QLatin1String("microsoft")) ||
                                       displayName.toLower().contains(QLatin1String("excel"));
                note = microsoft ? QStringLiteral("Requires Microsoft 365 OAuth authentication")
                                 : QStringLiteral("Requires authentication — visit the server page for credentials");
            }
        } catch (const std::exception&) {
            // No answer tells nothing about authentication.
        }
    }
    co_return note;
}

} // namespace norbrel
