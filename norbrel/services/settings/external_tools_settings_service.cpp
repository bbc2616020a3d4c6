#include "norbrel/services/settings/external_tools_settings_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;

namespace {
std::shared_ptr<ExternalToolsSettingsService>& slot() {
    static std::shared_ptr<ExternalToolsSettingsService> s;
    return s;
}

// The name a server is listed and sorted by.
QString displayName(const norbrel_api::McpToolConfig& server) {
    const QString name = server.name().value_or(QString()).trimmed();
    return name.isEmpty() ? server.serverUrl() : name;
}
} // namespace

ExternalToolsSettingsService& ExternalToolsSettingsService::instance() {
    if (!slot()) slot() = std::make_shared<ExternalToolsSettingsService>();
    return *slot();
}

void ExternalToolsSettingsService::resetInstance() { slot().reset(); }

ExternalToolsSettingsService& externalToolsSettingsProvider() { return ExternalToolsSettingsService::instance(); }

bool ExternalToolsSettingsService::isCatalogSource(const QString& source) {
    return source == QLatin1String(kSourcePulseMcp) || source == QLatin1String(kSourceSmithery) ||
           source == QLatin1String(kSourceCustom);
}

QString ExternalToolsSettingsService::smitheryServerRoot() { return ServiceEndpoints::smitheryServers(); }
QString ExternalToolsSettingsService::smitheryRegistryRoot() { return ServiceEndpoints::smitheryRegistry(); }

// Every log line and screen that shows a stored address passes it through here: the user-info of
// a URL ("https://***@host/"), "api_key" and every query value whose name looks like a key, token,
// secret, password, signature or session, and the value of a header that carries a credential
// (a session id, an authorization, a key, a cookie), are shown as "***".
QString ExternalToolsSettingsService::redactApiKey(QString text) {
    static const QRegularExpression apiKey(QStringLiteral("(api_key=)[^&#\\s\"']*"),
                                           QRegularExpression::CaseInsensitiveOption);
    // "scheme://user:password@host": everything between the "//" and the "@" of an authority.
    static const QRegularExpression userInfo(QStringLiteral("([a-z][a-z0-9+.-]*://)[^/?#@\\s\"']+@"),
                                             QRegularExpression::CaseInsensitiveOption);
    // A query value whose name says it holds a secret: "token=", "access_token=", "apiKey=", "sig=", ...
    static const QRegularExpression keyLike(
        QStringLiteral("([?&;][^=&#?\\s\"']*(?:key|token|secret|passw|pwd|auth|sig|credential|session)"
                       "[^=&#?\\s\"']*=)[^&#\\s\"'<>()]*"),
        QRegularExpression::CaseInsensitiveOption);
    // A header line that carries a credential: "Mcp-Session-Id: 5f0c…", "Authorization: Bearer …".
    static const QRegularExpression header(
        QStringLiteral("\\b((?:mcp-session-id|authorization|proxy-authorization|x-api-key|api-key|cookie|set-cookie)"
                       "\\s*:\\s*)[^\\r\\n]*"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(apiKey, QStringLiteral("\\1***"));
    text.replace(userInfo, QStringLiteral("\\1***@"));
    text.replace(keyLike, QStringLiteral("\\1***"));
    text.replace(header, QStringLiteral("\\1***"));
    return text;
}

ExternalToolsSettingsService::ResolvedEndpoint ExternalToolsSettingsService::resolveSmitheryEndpoint(
    const QString& baseUrl, const std::optional<QString>& apiKey) const {
    const QString key = (apiKey && !apiKey->trimmed().isEmpty() ? *apiKey : _smitheryApiKey).trimmed();
    if (key.isEmpty()) return {baseUrl, std::nullopt};
    QUrl url(baseUrl);
    const QUrl hosted(smitheryServerRoot());
    const bool onHostedServer = url.isValid() && !url.host().isEmpty() &&
                                url.host().compare(hosted.host(), Qt::CaseInsensitive) == 0 &&
                                url.port(url.scheme() == QLatin1String("http") ? 80 : 443) ==
                                    hosted.port(hosted.scheme() == QLatin1String("http") ? 80 : 443);
    if (!onHostedServer) return {baseUrl, key};
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("api_key"));
    query.addQueryItem(QStringLiteral("api_key"), key);
    url.setQuery(query);
    return {url.toString(QUrl::FullyEncoded), std::nullopt};
}

QString ExternalToolsSettingsService::_normalizeServerUrl(const QString& url) {
    QString u = url.trimmed();
    if (u.isEmpty()) return u;
    if (!u.startsWith(QLatin1String("http://")) && !u.startsWith(QLatin1String("https://")))
        u.prepend(QLatin1String("https://"));
    if (u.endsWith(QLatin1Char('/'))) u.chop(1);
    return u;
}

QString ExternalToolsSettingsService::_normalizeMcpEndpoint(const std::optional<QString>& endpoint) {
    QString e = endpoint.value_or(QString()).trimmed();
    if (e.isEmpty()) return QStringLiteral("/mcp");
    if (!e.startsWith(QLatin1Char('/'))) e.prepend(QLatin1Char('/'));
    return e;
}

QString ExternalToolsSettingsService::_normalizeBaseUrl(const QString& url) {
    const QString u = _normalizeServerUrl(url);
    return u.isEmpty() ? ServiceEndpoints::glamaCatalog() : u;
}

QCoro::Task<void> ExternalToolsSettingsService::load() {
    auto self = shared_from_this();
    auto storage = SecureStorage::instance();
    auto loadFailed = [this](const std::exception& e) {
        _catalogBaseUrl = smitheryRegistryRoot();
        _selectedServers.clear();
        log.info(QStringLiteral("[ExternalTools] load failed: ") + mcp_core::errorText(e));
    };
    try {
        // Without a keyring this first read fails at every start: its failure
        // is a value, not a throw, and ends the load as a thrown one would.
        auto readingBase = storage->tryRead(kCatalogBaseUrlKey);
        const SecureStorage::ReadOutcome base = co_await readingBase;
        if (base.failed()) {
            loadFailed(SecureStorageError(base.error));
            _isLoaded = true;
            notifyListeners();
            co_return;
        }
        _catalogBaseUrl =
            base.value && !base.value->trimmed().isEmpty() ? base.value->trimmed() : smitheryRegistryRoot();

        const auto servers = co_await storage->read(kSelectedServersKey);
        if (servers && !servers->trimmed().isEmpty()) {
            // The parser's own error text quotes what it read last, which may be
            // part of a server's key: only a plain reason reaches the log.
            const std::optional<Json> parsed = js::tryParse(servers->toStdString());
            if (!parsed) throw mcp_core::JsonReadError("the selected servers are no valid JSON");
            const Json& list = *parsed;
            if (!list.is_array()) throw mcp_core::JsonReadError("the selected servers are not a JSON list");
            std::vector<McpToolConfig> read;
            for (const Json& entry : list)
                if (entry.is_object()) read.push_back(McpToolConfig::fromJson(entry));
            _selectedServers = std::move(read);
        }

        const auto key = co_await storage->read(kSmitheryApiKeyKey);
        _smitheryApiKey = key ? key->trimmed() : QString();

        const auto connections = co_await storage->read(kSmitheryConnectionsKey);
        if (connections && !connections->trimmed().isEmpty()) {
            // Connection URLs of hosted servers carry the key in their query.
            const std::optional<Json> parsed = js::tryParse(connections->toStdString());
            if (!parsed) throw mcp_core::JsonReadError("the Smithery connections are no valid JSON");
            if (parsed->is_object()) {
                QMap<QString, QString> read;
                for (const auto& [name, value] : parsed->items())
                    if (value.is_string()) read.insert(mcp_core::toQ(name), mcp_core::toQ(value.get<std::string>()));
                _smitheryConnections = std::move(read);
            }
        }

        const auto source = co_await storage->read(kCatalogSourceKey);
        if (source && isCatalogSource(*source)) _catalogSource = *source;
    } catch (const std::exception& e) {
        loadFailed(e);
    }
    _isLoaded = true;
    notifyListeners();
}

QCoro::Task<void> ExternalToolsSettingsService::store(QString key, QString value, QString unavailableLog) {
    auto self = shared_from_this();
    try {
        co_await SecureStorage::instance()->write(key, value);
    } catch (const SecureStorageError& e) {
        log.info(unavailableLog + mcp_core::errorText(e));
    }
    notifyListeners();
}

QCoro::Task<void> ExternalToolsSettingsService::saveSelectedServers(std::vector<McpToolConfig> servers) {
    auto self = shared_from_this();
    _selectedServers = std::move(servers);
    Json list = Json::array();
    for (const McpToolConfig& s : _selectedServers) list.push_back(s.toJson());
    co_await store(kSelectedServersKey, js::dump(list),
                   QStringLiteral("[ExtTools] Keyring unavailable, selected servers in memory only: "));
}

QCoro::Task<void> ExternalToolsSettingsService::storeSelectedServers(std::vector<McpToolConfig> servers) {
    auto self = shared_from_this();
    Json list = Json::array();
    for (const McpToolConfig& s : servers) list.push_back(s.toJson());
    auto writing = SecureStorage::instance()->write(kSelectedServersKey, js::dump(list));
    co_await std::move(writing);
    _selectedServers = std::move(servers);
    notifyListeners();
}

QCoro::Task<void> ExternalToolsSettingsService::storeUpsertedServer(McpToolConfig server,
                                                                    std::optional<QString> oldServerUrl) {
    auto self = shared_from_this();
    auto storing = storeSelectedServers(upserted(std::move(server), std::move(oldServerUrl)));
    co_await std::move(storing);
}

QCoro::Task<void> ExternalToolsSettingsService::saveSmitheryApiKey(QString key) {
    auto self = shared_from_this();
    try {
        auto storing = storeSmitheryApiKey(std::move(key));
        co_await storing;
    } catch (const SecureStorageError&) {
        // Logged by the store; the key stays in memory.
    }
}

QCoro::Task<void> ExternalToolsSettingsService::storeSmitheryApiKey(QString key) {
    auto self = shared_from_this();
    _smitheryApiKey = key.trimmed();
    // Connections made under the old key are of no use under the new one.
    _smitheryConnections.clear();
    auto storage = SecureStorage::instance();
    std::optional<SecureStorageError> failure;
    try {
        co_await storage->write(kSmitheryApiKeyKey, _smitheryApiKey);
        co_await storage->remove(kSmitheryNamespaceKey);
        co_await storage->remove(kSmitheryConnectionsKey);
    } catch (const SecureStorageError& e) {
        log.info(QStringLiteral("[ExtTools] Keyring unavailable, Smithery key in memory only: ") +
                 mcp_core::errorText(e));
        failure = e;
    }
    notifyListeners();
    if (failure) throw *failure;
}

QCoro::Task<void> ExternalToolsSettingsService::saveCatalogBaseUrl(QString url) {
    auto self = shared_from_this();
    _catalogBaseUrl = _normalizeBaseUrl(url);
    co_await store(kCatalogBaseUrlKey, _catalogBaseUrl,
                   QStringLiteral("[ExtTools] Keyring unavailable, catalog URL in memory only: "));
}

QCoro::Task<void> ExternalToolsSettingsService::storeCatalogBaseUrl(QString url) {
    auto self = shared_from_this();
    QString normalised = _normalizeBaseUrl(url);
    auto writing = SecureStorage::instance()->write(QString::fromLatin1(kCatalogBaseUrlKey), normalised);
    co_await std::move(writing);
    _catalogBaseUrl = std::move(normalised);
    notifyListeners();
}

QCoro::Task<void> ExternalToolsSettingsService::saveCatalogSource(QString source) {
    auto self = shared_from_this();
    co_await SecureStorage::instance()->write(kCatalogSourceKey, source);
    _catalogSource = source;
    notifyListeners();
}

QCoro::Task<void> ExternalToolsSettingsService::upsertSelectedServer(McpToolConfig server,
                                                                     std::optional<QString> oldServerUrl) {
    auto self = shared_from_this();
    auto saving = saveSelectedServers(upserted(std::move(server), std::move(oldServerUrl)));
    co_await std::move(saving);
}

std::vector<norbrel_api::McpToolConfig> ExternalToolsSettingsService::upserted(
    norbrel_api::McpToolConfig server, std::optional<QString> oldServerUrl) const {
    const QString url = _normalizeServerUrl(server.serverUrl());
    McpToolConfig::Options options = server.options();
    options.mcpEndpoint = _normalizeMcpEndpoint(server.mcpEndpoint());
    McpToolConfig entry(url, std::move(options));

    const QString match = oldServerUrl ? _normalizeServerUrl(*oldServerUrl) : url;
    std::vector<McpToolConfig> list = _selectedServers;
    const auto same = std::find_if(list.begin(), list.end(), [&match](const McpToolConfig& s) {
        return _normalizeServerUrl(s.serverUrl()) == match;
    });
    if (same != list.end()) *same = std::move(entry);
    else list.push_back(std::move(entry));
    std::stable_sort(list.begin(), list.end(),
                     [](const McpToolConfig& a, const McpToolConfig& b) { return displayName(a) < displayName(b); });
    return list;
}

void ExternalToolsSettingsService::applyInMemory(std::optional<QString> catalogBaseUrl,
                                                 std::optional<QString> catalogSource,
                                                 std::optional<std::vector<McpToolConfig>> selectedServers,
                                                 std::optional<QString> smitheryApiKey) {
    if (catalogBaseUrl) _catalogBaseUrl = _normalizeBaseUrl(*catalogBaseUrl);
    if (catalogSource && isCatalogSource(*catalogSource)) _catalogSource = *catalogSource;
    if (selectedServers) _selectedServers = *selectedServers;
    if (smitheryApiKey) _smitheryApiKey = smitheryApiKey->trimmed();
    _isLoaded = true;
    notifyListeners();
}

QCoro::Task<void> ExternalToolsSettingsService::invalidateSmitheryConnection(QString serverUrl) {
    auto self = shared_from_this();
    if (!_smitheryConnections.contains(serverUrl)) co_return;
    _smitheryConnections.remove(serverUrl);
    Json cache = Json::object();
    for (auto it = _smitheryConnections.cbegin(); it != _smitheryConnections.cend(); ++it)
        cache[mcp_core::toStd(it.key())] = mcp_core::toStd(it.value());
    co_await SecureStorage::instance()->write(kSmitheryConnectionsKey, js::dump(cache));
    log.info(QStringLiteral("[SmitheryConn] Invalidated cached connection for ") + redactApiKey(serverUrl));
}

} // namespace norbrel
