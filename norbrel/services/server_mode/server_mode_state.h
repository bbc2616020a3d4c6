#pragma once
// The values of server mode: which mode is active, the user's named server
// connections, and the progress a connection attempt reports. All are plain
// immutable values; ServerModeNotifier holds the current ServerModeState.

#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <optional>
#include <vector>

namespace norbrel {

enum class ServerMode { local, remote };

// Stored as "local" or "remote".
QString serverModeText(ServerMode mode);

enum class ServerConnectPhase { connecting, loadingSettings, done };

// One named connection. Names are unique among the connections without
// regard to case.
struct ServerConnectionConfig {
    QString name;
    QString url;
    QString apiKey; // empty: the server needs none

    // {name, url, apiKey}.
    mcp_core::Json toJson() const;
    // An absent or null member reads as an empty text; a member of another
    // kind raises JsonReadError.
    static ServerConnectionConfig fromJson(const mcp_core::Json& json);

    bool operator==(const ServerConnectionConfig&) const = default;
};

// The stored list (a JSON list of connection objects) and back. decode
// raises JsonReadError when the text is not such a list.
QString encodeServerConnections(const std::vector<ServerConnectionConfig>& connections);
std::vector<ServerConnectionConfig> decodeServerConnections(const QString& text);

struct ServerModeState {
    ServerMode mode = ServerMode::local;
    QString serverUrl; // of the active connection, "" when none
    QString apiKey;    // of the active connection, "" when none
    bool isConnected = false;
    std::vector<ServerConnectionConfig> connections; // in the order they were added
    std::optional<QString> activeConnectionName;

    bool isRemote() const { return mode == ServerMode::remote; }
    // The active connection's entry, when the name is set and in the list.
    std::optional<ServerConnectionConfig> activeConnection() const;

    // A copy with the given fields replaced; clearActiveConnectionName drops the name.
    struct Changes {
        std::optional<ServerMode> mode;
        std::optional<QString> serverUrl;
        std::optional<QString> apiKey;
        std::optional<bool> isConnected;
        std::optional<std::vector<ServerConnectionConfig>> connections;
        std::optional<QString> activeConnectionName;
        bool clearActiveConnectionName = false;
    };
    ServerModeState copyWith(Changes changes) const;
};

// What a log line may show of a server URL: scheme://host:port, never a
// path, query or user part (they may carry a token).
QString loggableServerOrigin(const QString& url);

// A server URL as a page shows it: its user part and key-like query values
// shown as "***" (ExternalToolsSettingsService::redactApiKey).
QString displayServerUrl(const QString& url);

// "API Key: " and eight dots, followed by the last four characters for keys
// of sixteen characters or more; never the start of the key.
QString maskedApiKeyLine(const QString& apiKey);

// A URL with an http or https scheme and a host.
bool isServerUrl(const QString& text);
// True for http:// to a host that is not this machine: key and settings
// would travel unencrypted.
bool isUnencryptedRemoteUrl(const QString& text);

} // namespace norbrel
