/*
 * Turns server connections into JSON text and back, derives changed copies of the server mode
 * state, and prepares URLs and API keys for logs and display. The state's functions return new
 * values and leave the original untouched. The URL checks at the end work on raw text and ignore
 * surrounding blanks.
 */
#include "norbrel/services/server_mode/server_mode_state.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/services/settings/external_tools_settings_service.h"

#include <QUrl>

namespace norbrel {

namespace J = mcp_core::json;

QString serverModeText(ServerMode mode) {
    return mode == ServerMode::remote ? QStringLiteral("remote") : QStringLiteral("local");
}

mcp_core::Json ServerConnectionConfig::toJson() const {
    mcp_core::Json json = mcp_core::Json::object();
    json["name"] = J::text(name);
    json["url"] = J::text(url);
    json["apiKey"] = J::text(apiKey);
    return json;
}

// A missing field becomes an empty string, so callers cannot tell it from one saved empty.
ServerConnectionConfig ServerConnectionConfig::fromJson(const mcp_core::Json& json) {
    J::requireObject(json, "server connection");
    ServerConnectionConfig c;
    c.name = J::optionalText(json, "name").value_or(QString());
    c.url = J::optionalText(json, "url").value_or(QString());
    c.apiKey = J::optionalText(json, "apiKey").value_or(QString());
    return c;
}

QString encodeServerConnections(const std::vector<ServerConnectionConfig>& connections) {
    mcp_core::Json list = mcp_core::Json::array();
    for (const auto& c : connections) list.push_back(c.toJson());
    return J::dump(list);
}

// One entry that cannot be read fails the whole list; no partial result is returned.
std::vector<ServerConnectionConfig> decodeServerConnections(const QString& text) {
    const mcp_core::Json list = J::parse(text);
    if (!list.is_array()) throw mcp_core::JsonReadError("server connections: expected a list");
    std::vector<ServerConnectionConfig> connections;
    for (const auto& entry : list) connections.push_back(ServerConnectionConfig::fromJson(entry));
    return connections;
}

// Names are not checked for uniqueness here: with duplicates the first in list order wins. A name
// that matches no entry gives nothing, just like no name.
std::optional<ServerConnectionConfig> ServerModeState::activeConnection() const {
    if (!activeConnectionName) return std::nullopt;
    for (const auto& c : connections)
        if (c.name == *activeConnectionName) return c;
    return std::nullopt;
}

ServerModeState ServerModeState::copyWith(Changes changes) const {
    ServerModeState next = *this;
    if (changes.mode) next.mode = *changes.mode;
    if (changes.serverUrl) next.serverUrl = *changes.serverUrl;
    if (changes.apiKey) next.apiKey = *changes.apiKey;
    if (changes.isConnected) next.isConnected = *changes.isConnected;
    if (changes.connections) next.connections = std::move(*changes.connections);
    if (changes.activeConnectionName) next.activeConnectionName = changes.activeConnectionName;
    // An absent name means "keep the current one", so removing it needs this separate flag. It is
    // applied last and wins over a name given in the same change.
    if (changes.clearActiveConnectionName) next.activeConnectionName.reset();
    return next;
}

QString loggableServerOrigin(const QString& url) {
    const QUrl parsed(url.trimmed());
    if (!parsed.isValid() || parsed.host().isEmpty()) return QStringLiteral("<invalid URL>");
    const QString host = parsed.host(QUrl::FullyEncoded);
    // QUrl returns an IPv6 host without its brackets; they are put back so that its colons cannot
    // be confused with the one before the port. User info, path and query are left out, as they
    // can carry secrets.
    QString origin = parsed.scheme() + QStringLiteral("://") +
                     (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host);
    if (parsed.port() >= 0) origin += QLatin1Char(':') + QString::number(parsed.port());
    return origin;
}

QString displayServerUrl(const QString& url) { return ExternalToolsSettingsService::redactApiKey(url); }

QString maskedApiKeyLine(const QString& apiKey) {
    QString line = QStringLiteral("API Key: ") + QString(8, QChar(0x2022));
    // The fixed eight bullets hide the key's length. A 16-character key shows its last 4 and keeps
    // 12 hidden; one of 15 shows none.
    if (apiKey.size() >= 16) line += apiKey.right(4);
    return line;
}

bool isServerUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// False also covers text that is no valid URL, so it does not mean the connection is encrypted.
bool isUnencryptedRemoteUrl(const QString& text) {
    const QUrl url(text.trimmed());
    return url.isValid() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty() && !mcp_core::isLoopbackHost(url.host());
}

} // namespace norbrel
