#include "norbrel/services/settings/external_tools_settings_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/utils/app_logger.h"

#include <QUrl>
#include <QUrlQuery>

namespace norbrel {

namespace js = mcp_core::json;
using mcp_core::Json;

namespace {
std::shared_ptr<ExternalToolsSettingsService>& slot() {
    static std::shared_ptr<ExternalToolsSettingsService> s;
    return s;
}
} // namespace

ExternalToolsSettingsService& ExternalToolsSettingsService::instance() {
    if (!slot()) slot() = std::make_shared<ExternalToolsSettingsService>();
    return *slot();
}

void ExternalToolsSettingsService::resetInstance() { slot().reset(); }

ExternalToolsSettingsService& externalToolsSettingsProvider() { return ExternalToolsSettingsService::instance(); }

QString ExternalToolsSettingsService::smitheryServerRoot() { return ServiceEndpoints::smitheryServers(); }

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

QString ExternalToolsSettingsService::_normalizeBaseUrl(const QString& url) {
    const QString u = _normalizeServerUrl(url);
    return u.isEmpty() ? QString::fromLatin1(kGlamaCatalogBaseUrl) : u;
}

QCoro::Task<void> ExternalToolsSettingsService::load() {
    auto self = shared_from_this();
    auto storage = SecureStorage::instance();
    try {
        const auto base = co_await storage->read(kCatalogBaseUrlKey);
        _catalogBaseUrl =
            base && !base->trimmed().isEmpty() ? base->trimmed() : QString::fromLatin1(kSmitheryRegistryBaseUrl);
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
    } catch (const std::exception& e) {
        _catalogBaseUrl = QString::fromLatin1(kSmitheryRegistryBaseUrl);
        _selectedServers.clear();
        log.info(QStringLiteral("[ExternalTools] load failed: ") + mcp_core::errorText(e));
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
    _selectedServers = servers;
    Json list = Json::array();
    for (const McpToolConfig& s : _selectedServers) list.push_back(s.toJson());
    co_await store(kSelectedServersKey, js::dump(list),
                   QStringLiteral("[ExtTools] Keyring unavailable, selected servers in memory only: "));
}

QCoro::Task<void> ExternalToolsSettingsService::saveSmitheryApiKey(QString key) {
    auto self = shared_from_this();
    _smitheryApiKey = key.trimmed();
    auto storage = SecureStorage::instance();
    try {
        co_await storage->write(kSmitheryApiKeyKey, _smitheryApiKey);
        // Connections made under the old key are of no use under the new one.
        co_await storage->remove(kSmitheryNamespaceKey);
        co_await storage->remove(kSmitheryConnectionsKey);
    } catch (const SecureStorageError& e) {
        log.info(QStringLiteral("[ExtTools] Keyring unavailable, Smithery key in memory only: ") +
                 mcp_core::errorText(e));
    }
    notifyListeners();
}

QCoro::Task<void> ExternalToolsSettingsService::saveCatalogBaseUrl(QString url) {
    auto self = shared_from_this();
    _catalogBaseUrl = _normalizeBaseUrl(url);
    co_await store(kCatalogBaseUrlKey, _catalogBaseUrl,
                   QStringLiteral("[ExtTools] Keyring unavailable, catalog URL in memory only: "));
}

void ExternalToolsSettingsService::applyInMemory(std::optional<QString> catalogBaseUrl,
                                                 std::optional<QString> catalogSource,
                                                 std::optional<std::vector<McpToolConfig>> selectedServers,
                                                 std::optional<QString> smitheryApiKey) {
    if (catalogBaseUrl) _catalogBaseUrl = _normalizeBaseUrl(*catalogBaseUrl);
    (void)catalogSource; // the catalogue source is not kept by this service yet
    if (selectedServers) _selectedServers = std::move(*selectedServers);
    if (smitheryApiKey) _smitheryApiKey = smitheryApiKey->trimmed();
    _isLoaded = true;
    notifyListeners();
}

} // namespace norbrel
