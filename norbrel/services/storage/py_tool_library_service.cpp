#include "norbrel/services/storage/py_tool_library_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/models/py_tool_default_scripts.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace norbrel {

namespace {

using mcp_core::Json;

std::shared_ptr<PyToolLibraryService>& slot() {
    static std::shared_ptr<PyToolLibraryService> s;
    return s;
}

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()).toStdString());
}

// main.py and requirements.txt of the tool, into its folder.
void writeToolFiles(const PyToolDefinition& tool) {
    const QDir dir(PyToolLibraryService::toolDir(tool.id()));
    writeFile(dir.filePath(QStringLiteral("main.py")), tool.code().toUtf8());
    writeFile(dir.filePath(QStringLiteral("requirements.txt")), tool.requirements().toUtf8());
}

std::vector<Json> jsonList(const std::vector<PyToolDefinition>& tools) {
    std::vector<Json> out;
    out.reserve(tools.size());
    for (const PyToolDefinition& t : tools) out.push_back(t.toJson());
    return out;
}

} // namespace

PyToolLibraryService& PyToolLibraryService::instance() {
    auto& s = slot();
    if (!s) s = std::make_shared<PyToolLibraryService>();
    return *s;
}

void PyToolLibraryService::resetInstance() { slot().reset(); }

std::vector<PyToolDefinition> PyToolLibraryService::activeTools() const {
    std::vector<PyToolDefinition> active;
    for (const PyToolDefinition& t : _tools)
        if (t.isActive()) active.push_back(t);
    return active;
}

std::optional<PyToolDefinition> PyToolLibraryService::getById(const QString& id) const {
    for (const PyToolDefinition& t : _tools)
        if (t.id() == id) return t;
    return std::nullopt;
}

std::optional<PyToolDefinition> PyToolLibraryService::getByName(const QString& name) const {
    const QString wanted = name.trimmed().toLower();
    for (const PyToolDefinition& t : _tools)
        if (t.name().toLower() == wanted) return t;
    return std::nullopt;
}

QString PyToolLibraryService::_rootDir() {
    return private_files::privateFolder(
        QDir(mcp_core::paths::applicationSupportDir()).filePath(QStringLiteral("py-tools")));
}

QString PyToolLibraryService::toolDir(const QString& id) {
    if (!PyToolDefinition::isSafeFolderName(id))
        throw std::runtime_error(QStringLiteral("Tool id %1 cannot name a folder").arg(quoted(id)).toStdString());
    const QString path = QDir(_rootDir()).filePath(id);
    if (!QDir().mkpath(path))
        throw std::runtime_error(QStringLiteral("Could not create folder %1").arg(path).toStdString());
    return path;
}

QString PyToolLibraryService::_seedCode(const QString& code) {
    static const QRegularExpression mainLine(QStringLiteral("^def _main\\(\\):$"), QRegularExpression::MultilineOption);
    return mainLine.match(code).hasMatch() ? code : code + default_py_scripts::stdioProtocolSection();
}

QStringList PyToolLibraryService::deletedDefaults() {
    try {
        return PreferencesStore::instance()
            ->getStringList(QString::fromLatin1(kDeletedDefaultsKey))
            .value_or(QStringList());
    } catch (const std::exception&) {
        return {};
    }
}

QCoro::Task<void> PyToolLibraryService::load(Client client) {
    auto self = shared_from_this();
    _lastLoadError.reset();
    if (client) {
        co_await _loadRemote(*client);
    } else {
        _heldServer.clear();
        co_await _loadLocal();
    }
}

QCoro::Task<void> PyToolLibraryService::_loadLocal() {
    auto self = shared_from_this();
    try {
        auto& db = DuckDbService::instance();
        const std::vector<Json> rows = co_await db.getAllPyTools();
        QSet<QString> ids;
        for (const Json& row : rows)
            if (const Json* id = mcp_core::json::find(row, "id"); id && id->is_string())
                ids.insert(mcp_core::toQ(id->get<std::string>()));
        for (const QString& deleted : deletedDefaults()) ids.insert(deleted);
        for (PyToolDefinition& tool : defaultPyTools()) {
            if (ids.contains(tool.id())) continue;
            if (!rows.empty())
                log.info(QStringLiteral("[PyToolLibrary] Missing default tool — seeding: ") + tool.id() +
                         QLatin1Char(' ') + quoted(tool.name()));
            co_await _seedTool(std::move(tool));
        }
        const std::vector<Json> stored = co_await db.getAllPyTools();
        std::vector<PyToolDefinition> tools;
        tools.reserve(stored.size());
        for (const Json& row : stored) tools.push_back(PyToolDefinition::fromJson(row));
        _tools = std::move(tools);
        log.info(QStringLiteral("[PyToolLibrary] Loaded ") + QString::number(_tools.size()) + QStringLiteral(" tools"));
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[PyToolLibrary] Failed to load: ") + mcp_core::errorText(e));
        _lastLoadError = mcp_core::messageOf(e);
    }
}

QCoro::Task<void> PyToolLibraryService::_seedTool(PyToolDefinition tool) {
    auto self = shared_from_this();
    PyToolDefinition seeded = tool.copyWith({.code = _seedCode(tool.code())});
    co_await DuckDbService::instance().savePyTool(seeded);
    try {
        writeToolFiles(seeded);
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[PyToolLibrary] Failed local save: ") + mcp_core::errorText(e));
    }
    log.info(QStringLiteral("[PyToolLibrary] Seeded default tool: ") + seeded.id() + QLatin1Char(' ') +
             quoted(seeded.name()));
}

QCoro::Task<void> PyToolLibraryService::_loadRemote(norbrel_api::ServerApiClient client) {
    auto self = shared_from_this();
    try {
        const auto list = co_await client.getPyTools();
        std::vector<PyToolDefinition> tools;
        tools.reserve(list.size());
        for (const Json& entry : list) tools.push_back(PyToolDefinition::fromJson(entry));
        _tools = std::move(tools);
        _heldServer = client.baseUrl();
        log.info(QStringLiteral("[PyToolLibrary] Loaded ") + QString::number(_tools.size()) +
                 QStringLiteral(" remote tools"));
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[PyToolLibrary] Failed to load remote tools: ") + mcp_core::errorText(e));
        _lastLoadError = mcp_core::messageOf(e);
    }
}

QCoro::Task<bool> PyToolLibraryService::_push(norbrel_api::ServerApiClient client, std::optional<QString> unread,
                                              QString failureLine) {
    auto self = shared_from_this();
    if (unread) {
        _lastSyncError = *unread;
        log.info(failureLine + QStringLiteral("the server's list could not be read first: ") + *unread);
        co_return false;
    }
    try {
        co_await client.syncPyTools(jsonList(_tools));
        _lastSyncError.reset();
        co_return true;
    } catch (const std::exception& e) {
        _lastSyncError = mcp_core::errorText(e);
        log.info(failureLine + *_lastSyncError);
    }
    co_return false;
}

QCoro::Task<PyToolDefinition> PyToolLibraryService::save(PyToolDefinition tool, Client client) {
    auto self = shared_from_this();
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    try {
        co_await DuckDbService::instance().savePyTool(tool);
        writeToolFiles(tool);
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[PyToolLibrary] Failed local save: ") + mcp_core::errorText(e));
    }
    auto it =
        std::find_if(_tools.begin(), _tools.end(), [&](const PyToolDefinition& t) { return t.id() == tool.id(); });
    if (it != _tools.end()) *it = tool;
    else _tools.push_back(tool);
    if (client) {
        const bool pushed =
            co_await _push(*client, unread, QStringLiteral("[PyToolLibrary] Failed to sync remote py_tool save: "));
        if (pushed) log.info(QStringLiteral("[PyToolLibrary] Remotely saved/synced tool: ") + tool.name());
    }
    log.info(QStringLiteral("[PyToolLibrary] Saved tool: ") + tool.id() + QLatin1Char(' ') + quoted(tool.name()));
    co_return tool;
}

QCoro::Task<void> PyToolLibraryService::deleteTool(QString id, Client client) {
    auto self = shared_from_this();
    std::optional<QString> unread;
    if (client) unread = co_await holdServerList(*client);
    try {
        co_await DuckDbService::instance().deletePyTool(id);
        // An id that cannot name a folder never got one.
        if (PyToolDefinition::isSafeFolderName(id)) {
            QDir dir(QDir(_rootDir()).filePath(id));
            if (dir.exists() && !dir.removeRecursively())
                throw std::runtime_error(QStringLiteral("Could not delete %1").arg(dir.path()).toStdString());
        }
    } catch (const std::exception& e) {
        log.info(QStringLiteral("[PyToolLibrary] Failed local delete: ") + mcp_core::errorText(e));
    }
    std::erase_if(_tools, [&](const PyToolDefinition& t) { return t.id() == id; });
    const std::vector<PyToolDefinition> defaults = defaultPyTools();
    const bool isDefault =
        std::any_of(defaults.begin(), defaults.end(), [&](const PyToolDefinition& t) { return t.id() == id; });
    if (!client && isDefault) {
        QStringList deleted = deletedDefaults();
        if (!deleted.contains(id)) {
            deleted << id;
            try {
                auto store = PreferencesStore::instance();
                auto writing = store->setStringList(QString::fromLatin1(kDeletedDefaultsKey), deleted);
                co_await std::move(writing);
            } catch (const std::exception& e) {
                log.info(QStringLiteral("[PyToolLibrary] Failed local delete: ") + mcp_core::errorText(e));
            }
        }
    }
    if (client) {
        const bool pushed =
            co_await _push(*client, unread, QStringLiteral("[PyToolLibrary] Failed to sync remote py_tool delete: "));
        if (pushed) log.info(QStringLiteral("[PyToolLibrary] Remotely deleted/synced tool: ") + id);
    }
    log.info(QStringLiteral("[PyToolLibrary] Deleted tool: ") + id);
}

QCoro::Task<void> PyToolLibraryService::setVenvReady(QString id) {
    auto self = shared_from_this();
    auto it = std::find_if(_tools.begin(), _tools.end(), [&](const PyToolDefinition& t) { return t.id() == id; });
    if (it == _tools.end()) co_return;
    const PyToolDefinition ready = it->copyWith({.venvReady = true});
    *it = ready;
    co_await DuckDbService::instance().savePyTool(ready);
    writeFile(QDir(toolDir(id)).filePath(QStringLiteral(".ready")), QByteArrayLiteral("1"));
    log.info(QStringLiteral("[PyToolLibrary] setVenvReady ") + id + QStringLiteral(" → true"));
}

} // namespace norbrel
