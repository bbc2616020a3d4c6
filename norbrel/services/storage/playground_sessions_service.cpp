#include "norbrel/services/storage/playground_sessions_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/services/storage/stored_list_guard.h"
#include "norbrel/utils/app_logger.h"

namespace norbrel {

using mcp_core::Json;

namespace {

std::shared_ptr<PlaygroundSessionsService>& instanceSlot() {
    static std::shared_ptr<PlaygroundSessionsService> slot;
    return slot;
}

const QString kTag = QStringLiteral("[PlaygroundSessions]");

QString storageKey() { return QString::fromLatin1(PlaygroundSessionsService::kStorageKey); }

struct StoredSessions {
    std::vector<SavedPlaygroundSession> sessions; // parameters as stored
    bool holdsPlainSecret = false;
};

// Throws on bad JSON, a value that is not a list, or a session that cannot be read.
StoredSessions readStored(const QString& text) {
    StoredSessions out;
    for (const Json& el : parseJsonArray(text)) {
        if (!el.is_object()) continue;
        out.sessions.push_back(SavedPlaygroundSession::fromJson(el));
        for (const auto& [type, params] : out.sessions.back().mcpInitParams().items())
            if (hasPlainSecretParams(params)) out.holdsPlainSecret = true;
    }
    return out;
}

} // namespace

PlaygroundSessionsService::PlaygroundSessionsService(std::shared_ptr<PreferencesStore> store)
    : _store(std::move(store)) {}

PlaygroundSessionsService& PlaygroundSessionsService::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_shared<PlaygroundSessionsService>();
    return *slot;
}

void PlaygroundSessionsService::resetInstance() { instanceSlot().reset(); }

std::shared_ptr<PreferencesStore> PlaygroundSessionsService::store() const {
    return _store ? _store : PreferencesStore::instance();
}

QCoro::Task<void> PlaygroundSessionsService::load() {
    auto self = weak_from_this().lock();
    if (_loaded) co_return;
    bool rewrite = false;
    try {
        if (const std::optional<QString> text = store()->getString(storageKey())) {
            StoredSessions stored = readStored(*text);
            const CredentialCipher& cipher = CredentialCipher::instance();
            std::vector<SavedPlaygroundSession> sessions;
            sessions.reserve(stored.sessions.size());
            for (const auto& s : stored.sessions)
                sessions.push_back(
                    s.withTransformedParams([&cipher](const Json& p) { return cipher.decryptParams(p); }));
            _sessions = std::move(sessions);
            rewrite = stored.holdsPlainSecret && cipher.hasKey();
        }
        _loaded = true;
    } catch (const std::exception& e) {
        log.warning(kTag + QStringLiteral(" Load failed: ") + mcp_core::messageOf(e));
        co_return;
    }
    if (rewrite) co_await _persist();
}

std::vector<Json> PlaygroundSessionsService::exportToJson() const {
    std::vector<Json> out;
    out.reserve(_sessions.size());
    for (const auto& s : _sessions) out.push_back(s.toJson());
    return out;
}

QCoro::Task<int> PlaygroundSessionsService::importFromJson(std::vector<Json> items) {
    auto self = weak_from_this().lock();
    co_await load();
    int added = 0;
    for (const Json& item : items) {
        SavedPlaygroundSession session = SavedPlaygroundSession::fromJson(item);
        const bool known = std::any_of(_sessions.begin(), _sessions.end(),
                                       [&session](const auto& s) { return s.id() == session.id(); });
        if (known) continue;
        _sessions.push_back(std::move(session));
        ++added;
    }
    if (added > 0) co_await _persist();
    _invalidateCache();
    co_return added;
}

QCoro::Task<void> PlaygroundSessionsService::_persist() {
    auto self = weak_from_this().lock();
    try {
        const auto prefs = store();
        const CredentialCipher& cipher = CredentialCipher::instance();
        Json list = Json::array();
        for (const auto& s : _sessions)
            list.push_back(
                s.withTransformedParams([&cipher](const Json& p) { return cipher.encryptParams(p); }).toJson());
        PreferenceBatch batch = backupIfUnreadable(
            *prefs, storageKey(), [](const QString& text) { readStored(text); }, kTag);
        batch.emplace_back(storageKey(), mcp_core::json::text(mcp_core::json::dump(list)));
        co_await prefs->setValues(std::move(batch));
    } catch (const std::exception& e) {
        log.warning(kTag + QStringLiteral(" Persist failed: ") + mcp_core::messageOf(e));
    }
}

} // namespace norbrel
