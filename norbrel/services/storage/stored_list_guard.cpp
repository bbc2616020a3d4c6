#include "norbrel/services/storage/stored_list_guard.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

using mcp_core::Json;

QString unreadableBackupKey(const QString& key, std::int64_t millis) {
    return key + QStringLiteral("_unreadable_") + QString::number(millis);
}

std::optional<QString> storedRawText(const PreferencesStore& store, const QString& key) {
    const std::optional<Json> value = store.value(key);
    if (!value) return std::nullopt;
    if (value->is_string()) return mcp_core::toQ(value->get<std::string>());
    return mcp_core::json::dump(*value);
}

PreferenceBatch backupIfUnreadable(const PreferencesStore& store, const QString& key,
                                   const std::function<void(const QString& text)>& tryRead, const QString& logTag) {
    const std::optional<Json> value = store.value(key);
    if (!value) return {};
    if (value->is_string()) {
        try {
            tryRead(mcp_core::toQ(value->get<std::string>()));
            return {};
        } catch (const std::exception&) {
            // falls through: keep it
        }
    }
    const QString backupKey = unreadableBackupKey(key, mcp_core::DateTime::now().millisSinceEpoch());
    log.warning(logTag + QStringLiteral(" Kept the unreadable stored list of ") + key + QStringLiteral(" under ") +
                backupKey);
    return {{backupKey, mcp_core::json::text(*storedRawText(store, key))}};
}

Json parseJsonArray(const QString& text) {
    Json parsed = mcp_core::json::parse(text);
    if (!parsed.is_array())
        throw mcp_core::JsonReadError("expected a JSON list, got " + mcp_core::json::kindName(parsed));
    return parsed;
}

bool isPlainSecret(const QString& value) {
    return !value.isEmpty() && !value.startsWith(QLatin1String(CredentialCipher::kPrefix));
}

bool hasPlainSecretParams(const Json& params) {
    if (!params.is_object()) return false;
    for (const auto& name : CredentialCipher::secretParamNames()) {
        const auto it = params.find(name.toStdString());
        if (it != params.end() && it->is_string() && isPlainSecret(mcp_core::toQ(it->get<std::string>()))) return true;
    }
    return false;
}

} // namespace norbrel
