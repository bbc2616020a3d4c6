#include "norbrel_api/models/secret_fields.h"

#include "mcp_core/utils/json_read.h"

#include <string>
#include <unordered_set>

namespace norbrel_api {

namespace {

QStringList allSecretFieldNames() {
    QStringList names = secretParamNames();
    names << QStringList{
        // Records of the task model: model settings, remote tool servers and
        // upload targets ("api_key", "api_password"), SFTP targets
        // ("password", "private_key"), a task's own mail account.
        "api_key", "api_password", "private_key", "client_secret", "access_token", "refresh_token",
        // Shell scripts.
        "sshPassword",
        // Registry servers: the environment holds the tool's keys.
        "envVars", "env_vars",
        // The task server's settings forms.
        "api_key2", "imap_password", "webhook_url", "bot_token", "callmebot_api_key", "smithery_api_key",
        // The vault payload and the server connections.
        "gmailClientSecret", "gmailAccessToken", "gmailRefreshToken", "imapPassword", "webSearchApiKey",
        "sshPrivateKey", "slackWebhookUrl", "slackBotToken", "whatsAppAccessToken", "whatsAppCallMeBotApiKey",
        "homeAssistantToken", "smitheryApiKey", "serverApiKey", "server_api_key"};
    return names;
}

const std::unordered_set<std::string>& nameSet() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        for (const QString& name : secretFieldNames()) s.insert(name.toStdString());
        return s;
    }();
    return set;
}

bool hasContent(const mcp_core::Json& value) {
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_number()) return true;
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value)
            if (hasContent(element)) return true;
    }
    return false;
}

} // namespace

const QStringList& secretParamNames() {
    static const QStringList names = {"password", "privateKey", "apiKey", "accessToken", "secret", "token", "haToken"};
    return names;
}

const QStringList& secretFieldNames() {
    static const QStringList names = allSecretFieldNames();
    return names;
}

bool isSecretField(std::string_view name) { return nameSet().count(std::string(name)) > 0; }

bool holdsStoredSecret(const mcp_core::Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (isSecretField(it.key()) ? hasContent(it.value()) : holdsStoredSecret(it.value())) return true;
        }
        return false;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (holdsStoredSecret(element)) return true;
    }
    return false;
}

} // namespace norbrel_api
