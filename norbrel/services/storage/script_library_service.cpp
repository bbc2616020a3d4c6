#include "norbrel/services/storage/script_library_service.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/services/storage/stored_list_guard.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>

namespace norbrel {

using mcp_core::Json;

namespace {

std::shared_ptr<ScriptLibraryService>& instanceSlot() {
    static std::shared_ptr<ScriptLibraryService> slot;
    return slot;
}

const QString kTag = QStringLiteral("[ScriptLibrary]");

QString storageKey() { return QString::fromLatin1(ScriptLibraryService::kStorageKey); }

// The stored scripts with their passwords as stored. Throws on bad JSON, a
// value that is not a list, or a script that cannot be read.
std::vector<ShellScript> readStored(const QString& text) {
    std::vector<ShellScript> out;
    for (const Json& el : parseJsonArray(text))
        if (el.is_object()) out.push_back(ShellScript::fromJson(el));
    return out;
}

} // namespace

ScriptLibraryService::ScriptLibraryService(std::shared_ptr<PreferencesStore> store) : _store(std::move(store)) {}

ScriptLibraryService& ScriptLibraryService::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_shared<ScriptLibraryService>();
    return *slot;
}

void ScriptLibraryService::resetInstance() { instanceSlot().reset(); }

std::shared_ptr<PreferencesStore> ScriptLibraryService::store() const {
    return _store ? _store : PreferencesStore::instance();
}

std::vector<ShellScript> ScriptLibraryService::scripts() const {
    std::vector<ShellScript> out = _scripts;
    std::stable_sort(out.begin(), out.end(), [](const ShellScript& a, const ShellScript& b) {
        return a.name().toLower() < b.name().toLower();
    });
    return out;
}

std::optional<ShellScript> ScriptLibraryService::findById(const QString& id) const {
    for (const auto& s : _scripts)
        if (s.id() == id) return s;
    return std::nullopt;
}

QCoro::Task<void> ScriptLibraryService::load(OptionalServerClient client) {
    auto self = weak_from_this().lock();
    _lastLoadError.reset();
    if (client) {
        co_await loadRemote(*client);
    } else {
        _heldServer.clear();
        co_await loadLocal();
    }
}

QCoro::Task<void> ScriptLibraryService::loadLocal() {
    bool rewrite = false;
    try {
        const std::optional<QString> text = store()->getString(storageKey());
        if (!text || text->isEmpty()) co_return;
        const CredentialCipher& cipher = CredentialCipher::instance();
        std::vector<ShellScript> loaded;
        for (const ShellScript& s : readStored(*text)) {
            if (isPlainSecret(s.sshPassword())) rewrite = true;
            loaded.push_back(s.sshPassword().isEmpty() ? s : s.withSshPassword(cipher.decrypt(s.sshPassword())));
        }
        _scripts = std::move(loaded);
        rewrite = rewrite && cipher.hasKey();
        log.info(kTag + QStringLiteral(" Loaded ") + QString::number(_scripts.size()) + QStringLiteral(" scripts"));
    } catch (const std::exception& e) {
        log.warning(kTag + QStringLiteral(" Failed to load: ") + mcp_core::messageOf(e));
        _lastLoadError = mcp_core::messageOf(e);
        co_return;
    }
    if (!rewrite) co_return;
    try {
        co_await _persist();
    } catch (const std::exception& e) {
        log.warning(kTag + QStringLiteral(" Could not store the passwords encrypted: ") + mcp_core::messageOf(e));
    }
}

QCoro::Task<void> ScriptLibraryService::loadRemote(norbrel_api::ServerApiClient client) {
    try {
        const std::vector<Json> entries = co_await client.getShellScripts();
        std::vector<ShellScript> loaded;
        for (const Json& el : entries)
            if (el.is_object()) loaded.push_back(ShellScript::fromJson(el));
        _scripts = std::move(loaded);
        _heldServer = client.baseUrl();
        log.info(kTag + QStringLiteral(" Loaded ") + QString::number(_scripts.size()) +
                 QStringLiteral(" remote scripts"));
    } catch (const std::exception& e) {
        log.warning(kTag + QStringLiteral(" Failed to load remote scripts: ") + mcp_core::errorText(e));
        _lastLoadError = mcp_core::messageOf(e);
    }
}

QCoro::Task<std::optional<QString>> ScriptLibraryService::syncRemote(norbrel_api::ServerApiClient client,
                                                                     QString failureLine,
                                                                     std::optional<QString> unread) {
    QString error;
    if (unread) {
        error = *unread;
        log.warning(kTag + QStringLiteral(" Not pushed: the server's list could not be read first"));
    } else {
        try {
            co_await client.syncShellScripts(exportToJson());
            co_return std::nullopt;
        } catch (const std::exception& e) {
            error = mcp_core::errorText(e);
        }
    }
    log.warning(kTag + QLatin1Char(' ') + failureLine + error);
    try {
        co_await _persist();
    } catch (const std::exception& e) {
        const QString problem = mcp_core::messageOf(e);
        log.warning(kTag + QStringLiteral(" Could not keep the change in the local store: ") + problem);
        error += QStringLiteral("; not kept locally either: ") + problem;
    }
    co_return error;
}

QCoro::Task<ScriptAdded> ScriptLibraryService::addScript(AddScriptArgs args, OptionalServerClient client) {
    auto self = weak_from_this().lock();
    ShellScript script = ShellScript::create(ShellScriptValues{
        .name = args.name,
        .description = args.description,
        .content = args.content,
        .generationSystemPrompt = args.generationSystemPrompt,
        .generationPrompt = args.generationPrompt,
        .sshHost = args.sshHost,
        .sshPort = args.sshPort,
        .sshUsername = args.sshUsername,
        .sshPassword = args.sshPassword,
        .timeoutSeconds = args.timeoutSeconds,
        .runLocally = args.runLocally,
    });
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    _scripts.push_back(script);
    std::optional<QString> syncError;
    if (!client) {
        co_await _persist();
    } else {
        syncError = co_await syncRemote(*client, QStringLiteral("Failed to sync remote script add: "), unread);
        if (!syncError) log.info(kTag + QStringLiteral(" Remotely added script: ") + script.name());
    }
    log.info(kTag + QStringLiteral(" Added script: ") + script.name() + QStringLiteral(" (") + script.id() +
             QStringLiteral(")"));
    co_return ScriptAdded{std::move(script), std::move(syncError)};
}

QCoro::Task<ScriptChangeOutcome> ScriptLibraryService::updateScript(ShellScript script, OptionalServerClient client) {
    auto self = weak_from_this().lock();
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    const auto it =
        std::find_if(_scripts.begin(), _scripts.end(), [&](const auto& s) { return s.id() == script.id(); });
    if (it == _scripts.end()) {
        log.warning(kTag + QStringLiteral(" updateScript – id not found: ") + script.id());
        co_return ScriptChangeOutcome{};
    }
    *it = script;
    ScriptChangeOutcome outcome;
    if (!client) {
        co_await _persist();
    } else {
        outcome.syncError =
            co_await syncRemote(*client, QStringLiteral("Failed to sync remote script update: "), unread);
        if (outcome.synced()) log.info(kTag + QStringLiteral(" Remotely updated script: ") + script.name());
    }
    log.info(kTag + QStringLiteral(" Updated script: ") + script.name());
    co_return outcome;
}

QCoro::Task<ScriptChangeOutcome> ScriptLibraryService::deleteScript(QString id, OptionalServerClient client) {
    auto self = weak_from_this().lock();
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    std::erase_if(_scripts, [&id](const ShellScript& s) { return s.id() == id; });
    ScriptChangeOutcome outcome;
    if (!client) {
        co_await _persist();
    } else {
        outcome.syncError =
            co_await syncRemote(*client, QStringLiteral("Failed to sync remote script deletion: "), unread);
        if (outcome.synced()) log.info(kTag + QStringLiteral(" Remotely deleted script: ") + id);
    }
    log.info(kTag + QStringLiteral(" Deleted script: ") + id);
    co_return outcome;
}

std::vector<Json> ScriptLibraryService::exportToJson() const {
    std::vector<Json> out;
    out.reserve(_scripts.size());
    for (const auto& s : _scripts) out.push_back(s.toJson());
    return out;
}

QCoro::Task<int> ScriptLibraryService::importFromJson(std::vector<Json> items) {
    auto self = weak_from_this().lock();
    int taken = 0;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        std::optional<ShellScript> script;
        try {
            script = ShellScript::fromJson(item);
        } catch (const std::exception& e) {
            log.warning(kTag + QStringLiteral(" Skipped script during import: ") + mcp_core::messageOf(e));
            continue;
        }
        const auto it = std::find_if(_scripts.begin(), _scripts.end(), [&](const ShellScript& s) {
            return s.id() == script->id() || s.name() == script->name();
        });
        if (it != _scripts.end()) *it = std::move(*script);
        else _scripts.push_back(std::move(*script));
        ++taken;
    }
    if (taken > 0) co_await _persist();
    log.info(kTag + QStringLiteral(" Imported ") + QString::number(taken) + QStringLiteral(" scripts"));
    co_return taken;
}

QCoro::Task<void> ScriptLibraryService::_persist() {
    auto self = weak_from_this().lock();
    const auto prefs = store();
    const CredentialCipher& cipher = CredentialCipher::instance();
    Json list = Json::array();
    for (const auto& s : _scripts)
        list.push_back(s.sshPassword().isEmpty() ? s.toJson()
                                                 : s.withSshPassword(cipher.encrypt(s.sshPassword())).toJson());
    PreferenceBatch batch = backupIfUnreadable(
        *prefs, storageKey(), [](const QString& text) { readStored(text); }, kTag);
    batch.emplace_back(storageKey(), mcp_core::json::text(mcp_core::json::dump(list)));
    co_await prefs->setValues(std::move(batch));
}

} // namespace norbrel
