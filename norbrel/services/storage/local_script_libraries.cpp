#include "norbrel/services/storage/local_script_libraries.h"

#include <algorithm>

namespace norbrel {

namespace {

template <class T>
std::shared_ptr<T>& slot() {
    static std::shared_ptr<T> s;
    return s;
}

template <class T>
T& instanceOf() {
    auto& s = slot<T>();
    if (!s) s = std::make_shared<T>();
    return *s;
}

} // namespace

QCoro::Task<LocalShellScript> ScriptRecordLibrary::addScript(NewScript script) {
    auto self = shared_from_this();
    LocalShellScript added = LocalShellScript::create(std::move(script.content), std::move(script.description),
                                                      std::move(script.generationPrompt),
                                                      std::move(script.generationSystemPrompt), std::move(script.name));
    _records.push_back(added);
    co_await persist();
    log.info(_texts.tag + QStringLiteral(" Added: ") + added.name());
    co_return added;
}

QCoro::Task<void> ScriptRecordLibrary::updateScript(LocalShellScript script) {
    auto self = shared_from_this();
    auto it = std::find_if(_records.begin(), _records.end(),
                           [&](const LocalShellScript& r) { return r.id() == script.id(); });
    if (it == _records.end()) {
        log.info(_texts.tag + QStringLiteral(" updateScript – id not found: ") + script.id());
        co_return;
    }
    *it = script;
    co_await persist();
    log.info(_texts.tag + QStringLiteral(" Updated: ") + script.name());
}

QCoro::Task<void> ScriptRecordLibrary::deleteScript(QString id) {
    auto self = shared_from_this();
    std::erase_if(_records, [&](const LocalShellScript& r) { return r.id() == id; });
    co_await persist();
    log.info(_texts.tag + QStringLiteral(" Deleted: ") + id);
}

LocalShellScriptService::LocalShellScriptService()
    : ScriptRecordLibrary({QStringLiteral("local_shell_script_library_scripts"),
                           QStringLiteral("[LocalShellScriptLibrary]"), QStringLiteral("Skipped during import: "),
                           QStringLiteral("scripts")}) {}
LocalShellScriptService& LocalShellScriptService::instance() { return instanceOf<LocalShellScriptService>(); }
void LocalShellScriptService::resetInstance() { slot<LocalShellScriptService>().reset(); }

std::optional<LocalShellScript> LocalShellScriptService::findById(const QString& id) const {
    for (const LocalShellScript& s : _records)
        if (s.id() == id) return s;
    return std::nullopt;
}

PowershellScriptService::PowershellScriptService()
    : ScriptRecordLibrary({QStringLiteral("powershell_script_library_scripts"),
                           QStringLiteral("[PowershellScriptLibrary]"), QStringLiteral("Skipped during import: "),
                           QStringLiteral("scripts")}) {}
PowershellScriptService& PowershellScriptService::instance() { return instanceOf<PowershellScriptService>(); }
void PowershellScriptService::resetInstance() { slot<PowershellScriptService>().reset(); }

JsToolLibraryService::JsToolLibraryService()
    : PreferencesRecordLibrary({QStringLiteral("js_tool_library_tools"), QStringLiteral("[JsToolLibrary]"),
                                QStringLiteral("Skipped tool during import: "), QStringLiteral("tools")}) {}
JsToolLibraryService& JsToolLibraryService::instance() { return instanceOf<JsToolLibraryService>(); }
void JsToolLibraryService::resetInstance() { slot<JsToolLibraryService>().reset(); }

QCoro::Task<void> JsToolLibraryService::load(Client client) {
    auto self = shared_from_this();
    _lastLoadError.reset();
    if (!client) {
        _heldServer.clear();
        co_await PreferencesRecordLibrary::load();
        co_return;
    }
    co_await loadRemote(*client);
}

QCoro::Task<void> JsToolLibraryService::loadRemote(norbrel_api::ServerApiClient client) {
    auto self = shared_from_this();
    try {
        const auto list = co_await client.getJsTools();
        std::vector<JsToolDefinition> read;
        read.reserve(list.size());
        for (const Json& entry : list) read.push_back(JsToolDefinition::fromJson(entry));
        _records = std::move(read);
        _heldServer = client.baseUrl();
        log.info(QStringLiteral("[JsToolLibrary] Loaded ") + QString::number(_records.size()) +
                 QStringLiteral(" remote tools"));
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[JsToolLibrary] Failed to load remote tools: ") + mcp_core::errorText(e));
        _lastLoadError = mcp_core::messageOf(e);
    }
}

std::vector<JsToolDefinition> JsToolLibraryService::tools() const { return sortedByName(); }

std::vector<JsToolDefinition> JsToolLibraryService::activeTools() const {
    std::vector<JsToolDefinition> active;
    for (JsToolDefinition& t : tools())
        if (t.fields().isActive) active.push_back(std::move(t));
    return active;
}

std::optional<JsToolDefinition> JsToolLibraryService::findById(const QString& id) const {
    for (const JsToolDefinition& t : _records)
        if (t.id() == id) return t;
    return std::nullopt;
}

std::optional<JsToolDefinition> JsToolLibraryService::findByName(const QString& name) const {
    const QString wanted = name.trimmed();
    if (wanted.isEmpty()) return std::nullopt;
    for (const JsToolDefinition& t : _records)
        if (t.name() == wanted) return t;
    const QString lower = wanted.toLower();
    for (const JsToolDefinition& t : _records)
        if (t.name().toLower() == lower) return t;
    return std::nullopt;
}

QCoro::Task<bool> JsToolLibraryService::_persist(Client client, QString failureLine, std::optional<QString> unread) {
    auto self = shared_from_this();
    if (!client) {
        co_await persist(); // a local failure reaches the caller
        co_return false;
    }
    if (unread) {
        _lastSyncError = *unread;
        log.info(failureLine + QStringLiteral("the server's list could not be read first: ") + *unread);
        co_return false;
    }
    try {
        co_await client->syncJsTools(exportToJson());
        _lastSyncError.reset();
        co_return true;
    } catch (const std::exception& e) {
        _lastSyncError = mcp_core::errorText(e);
        log.info(failureLine + *_lastSyncError);
        co_return false;
    }
}

QCoro::Task<JsToolDefinition> JsToolLibraryService::addTool(QString name, QString description, Json inputSchema,
                                                            QString jsCode, QString generationSystemPrompt,
                                                            QString generationPrompt, QString testArgs, bool isActive,
                                                            Client client) {
    auto self = shared_from_this();
    JsToolDefinition tool = JsToolDefinition::create(std::move(name), std::move(description), std::move(inputSchema),
                                                     std::move(jsCode), std::move(generationSystemPrompt),
                                                     std::move(generationPrompt), std::move(testArgs), isActive);
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    _records.push_back(tool);
    const bool pushed =
        co_await _persist(client, QStringLiteral("[JsToolLibrary] Failed to sync remote js_tool add: "), unread);
    if (pushed) log.info(QStringLiteral("[JsToolLibrary] Remotely added/synced tool: ") + tool.name());
    log.info(QStringLiteral("[JsToolLibrary] Added tool: ") + tool.name() + QStringLiteral(" (") + tool.id() +
             QStringLiteral(")"));
    co_return tool;
}

QCoro::Task<void> JsToolLibraryService::updateTool(JsToolDefinition tool, Client client) {
    auto self = shared_from_this();
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    auto it =
        std::find_if(_records.begin(), _records.end(), [&](const JsToolDefinition& t) { return t.id() == tool.id(); });
    if (it == _records.end()) co_return;
    *it = tool;
    const bool pushed =
        co_await _persist(client, QStringLiteral("[JsToolLibrary] Failed to sync remote js_tool update: "), unread);
    if (pushed) log.info(QStringLiteral("[JsToolLibrary] Remotely updated/synced tool: ") + tool.name());
    log.info(QStringLiteral("[JsToolLibrary] Updated tool: ") + tool.name());
}

QCoro::Task<void> JsToolLibraryService::deleteTool(QString id, Client client) {
    auto self = shared_from_this();
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    std::erase_if(_records, [&](const JsToolDefinition& t) { return t.id() == id; });
    const bool pushed =
        co_await _persist(client, QStringLiteral("[JsToolLibrary] Failed to sync remote js_tool delete: "), unread);
    if (pushed) log.info(QStringLiteral("[JsToolLibrary] Remotely deleted/synced tool: ") + id);
    log.info(QStringLiteral("[JsToolLibrary] Deleted tool: ") + id);
}

QCoro::Task<int> JsToolLibraryService::importFromJson(std::vector<Json> list) {
    auto self = shared_from_this();
    const int taken = co_await PreferencesRecordLibrary::importFromJson(std::move(list));
    log.info(QStringLiteral("[JsToolLibrary] Imported ") + QString::number(taken) + QStringLiteral(" tools"));
    co_return taken;
}

} // namespace norbrel
