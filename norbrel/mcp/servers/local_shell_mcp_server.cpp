#include "norbrel/mcp/servers/local_shell_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/run_on_worker.h"
#include "norbrel/mcp/servers/shell_tool_support.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;
using namespace shell_schema;

namespace {

// Local ISO 8601 without a zone: milliseconds, and microseconds when the time has them.
QString localTime(const timespec& t) {
    const std::int64_t micros = static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
    return mcp_core::DateTime::fromMicrosSinceEpoch(micros).toIso8601();
}

} // namespace

QString LocalShellMcpServer::type() const { return u"local_shell"_s; }
QString LocalShellMcpServer::displayName() const { return u"Local Shell"_s; }
QString LocalShellMcpServer::iconName() const { return u"terminal"_s; }
QString LocalShellMcpServer::description() const {
    return u"Execute shell scripts and commands directly on this Linux/macOS desktop. Run saved scripts from the "
           "local shell library, execute ad-hoc bash commands, browse the local filesystem, and read local files."_s;
}

QString LocalShellMcpServer::defaultSystemPrompt() const {
    return u"You have direct shell access to the local Linux/macOS machine. Use the available tools to help the "
           "user with local automation, file management, and script execution.\n"
           "\n"
           "## Available Tools\n"
           "- **list_local_scripts** – List all saved shell scripts in the local script library.\n"
           "- **run_local_script** – Run a saved script from the local script library by name.\n"
           "- **execute_local_command** – Run an ad-hoc bash command on the local machine.\n"
           "- **list_local_directory** – List files and directories at a local path.\n"
           "- **read_local_file** – Read the text content of a local file.\n"
           "\n"
           "## Guidelines\n"
           "\n"
           "- Always confirm destructive operations (file deletion, data wipes) with the user before executing.\n"
           "- When showing directory listings, format them clearly.\n"
           "- When executing commands, show the full stdout and stderr to the user.\n"
           "- **IMPORTANT**: When the user asks to \"call script NAME\", \"run script NAME\", or run a named script "
           "with arguments, ALWAYS use `run_local_script` with `scriptName` — never `execute_local_command`."_s;
}

std::vector<McpToolDescriptor> LocalShellMcpServer::tools() const {
    std::vector<McpToolDescriptor> list;
    list.push_back(
        tool(u"list_local_scripts"_s, u"List all saved shell scripts in the local script library."_s, Json::object()));
    list.push_back(tool(
        u"run_local_script"_s,
        u"Run a saved script from the local script library by name. ALWAYS use this (never execute_local_command) "
        "when the user says \"call script NAME\", \"run script NAME\", or provides a script name with arguments."_s,
        Json{{"scriptName", property("string", u"The name of the saved script to run."_s)},
             {"scriptId", property("string", u"Optional id of the saved script (overrides scriptName)."_s)},
             {"args", property("string",
                               u"Arguments passed to the script as a space-separated string (e.g. \"15\" "
                               "or \"/tmp 6\")."_s)},
             {"timeoutSeconds", property("integer", u"Execution timeout in seconds (default 120)."_s)}},
        {"scriptName"}));
    list.push_back(tool(u"execute_local_command"_s,
                        u"Execute a raw ad-hoc bash command on the local machine. Use ONLY for one-off commands like "
                        "\"df -h\" or \"ls /tmp\". Do NOT use this to run a script from the library — use "
                        "run_local_script for that."_s,
                        Json{{"command", property("string", u"Bash command to execute."_s)},
                             {"timeoutSeconds", property("integer", u"Execution timeout in seconds (default 30)."_s)}},
                        {"command"}));
    list.push_back(tool(u"list_local_directory"_s, u"List files and subdirectories at a local path."_s,
                        Json{{"path", property("string", u"Local directory path (e.g. /home/user or ~)."_s)}},
                        {"path"}));
    list.push_back(
        tool(u"read_local_file"_s, u"Read the text content of a local file."_s,
             Json{{"path", property("string", u"Full local path of the file to read."_s)},
                  {"maxBytes", property("integer", u"Maximum bytes to read (default 65536). Use 0 for unlimited."_s)}},
             {"path"}));
    return list;
}

QCoro::Task<void> LocalShellMcpServer::initialize(Json) {
    _disposed = mcp_core::CancelToken(); // a server set up again runs again
    auto& library = LocalShellScriptService::instance();
    auto loading = library.load();
    co_await std::move(loading);
    log.info(u"[LocalShell] Initialized – "_s + QString::number(library.scripts().size()) + u" scripts loaded"_s);
}

QCoro::Task<void> LocalShellMcpServer::dispose() {
    _disposed.cancel();
    co_return;
}

QCoro::Task<Json> LocalShellMcpServer::executeTool(QString toolName, Json arguments) {
    // Arguments are read into locals before anything is awaited (GCC 12 and
    // temporaries of an awaited full-expression).
    if (_disposed.isCancelled()) co_return errorMap(u"The local shell server has been disposed"_s);
    if (toolName == u"list_local_scripts"_s) co_return _listScripts();
    if (toolName == u"run_local_script"_s) {
        auto scriptId = json::optionalText(arguments, "scriptId");
        const QString scriptName = json::textOr(arguments, "scriptName");
        const Json* args = json::find(arguments, "args");
        const QString argsText = args ? _coerceArgs(*args) : QString();
        std::int64_t timeout = json::integerOr(arguments, "timeoutSeconds", 120);
        // No run is meant to be over before it started.
        if (timeout < 1) timeout = 120;
        auto task = _runScript(argsText, scriptName, scriptId,
                               static_cast<int>(std::min<std::int64_t>(timeout, maxTimeoutSeconds)));
        co_return co_await std::move(task);
    }
    if (toolName == u"execute_local_command"_s) {
        const QString command = mcp_core::trimWhitespace(json::textOr(arguments, "command"));
        const std::int64_t timeout = json::integerOr(arguments, "timeoutSeconds", 30);
        if (const auto match = _matchLibraryScript(command)) {
            const QString argsText = match->second;
            const QString name = match->first;
            auto task = _runScript(argsText, name, std::nullopt);
            co_return co_await std::move(task);
        }
        auto task = _executeCommand(command, static_cast<int>(std::clamp<std::int64_t>(timeout, 1, maxTimeoutSeconds)));
        co_return co_await std::move(task);
    }
    // A stat per entry of a large folder, or a read of up to 32 MiB: on a worker.
    if (toolName == u"list_local_directory"_s) {
        auto listing =
            mcp_core::runOnWorker([path = json::textOr(arguments, "path", u"."_s)] { return _listDirectory(path); });
        co_return co_await listing;
    }
    if (toolName == u"read_local_file"_s) {
        const QString path = json::textOr(arguments, "path");
        auto reading = mcp_core::runOnWorker(
            [path, maxBytes = json::integerOr(arguments, "maxBytes", 65536)] { return _readFile(path, maxBytes); });
        co_return co_await reading;
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

QString LocalShellMcpServer::_coerceArgs(const Json& value) {
    if (value.is_null()) return {};
    return json::textForm(value);
}

Json LocalShellMcpServer::_listScripts() const { return scriptListing(LocalShellScriptService::instance().scripts()); }

std::optional<std::pair<QString, QString>> LocalShellMcpServer::_matchLibraryScript(const QString& command) {
    QStringList names;
    for (const LocalShellScript& s : LocalShellScriptService::instance().scripts()) names << s.name();
    const auto match = matchScriptCall(command, names, u"norbrel_local_"_s);
    if (!match) return std::nullopt;
    log.info(u"[LocalShell] execute_local_command intercepted → run_local_script(\""_s + match->scriptName +
             u"\", args=\""_s + match->argsText + u"\")"_s);
    return std::pair{match->scriptName, match->argsText};
}

QCoro::Task<Json> LocalShellMcpServer::_runScript(QString argsText, QString scriptName, std::optional<QString> scriptId,
                                                  int timeoutSeconds) {
    auto& library = LocalShellScriptService::instance();
    std::optional<LocalShellScript> script;
    if (scriptId && !scriptId->isEmpty()) script = library.findById(*scriptId);
    const std::vector<LocalShellScript> scripts = library.scripts();
    if (!script) {
        const QString lower = scriptName.toLower();
        for (const LocalShellScript& s : scripts)
            if (s.name().toLower() == lower) {
                script = s;
                break;
            }
    }
    if (!script) {
        QStringList names;
        for (const LocalShellScript& s : scripts) names << s.name();
        co_return Json{{"error", json::text(u"Script not found: \""_s + scriptName + u"\""_s)},
                       {"availableScripts", json::textList(names)}};
    }
    log.info(u"[LocalShell] Running script \""_s + script->name() + u"\" args=\""_s + argsText + u"\""_s);
    auto running = LocalShellScriptService::runScript(*script, argsText, timeoutSeconds, _disposed);
    co_return co_await std::move(running);
}

QCoro::Task<Json> LocalShellMcpServer::_executeCommand(QString command, int timeoutSeconds) {
    if (mcp_core::trimWhitespace(command).isEmpty()) co_return errorMap(u"command is empty"_s);
    QString failure;
    try {
        auto running =
            runLocalProgram(u"/bin/bash"_s, {u"-c"_s, command}, std::chrono::seconds(timeoutSeconds), _disposed);
        const LocalRunResult r = co_await std::move(running);
        if (r.cancelled) throw std::runtime_error("Command cancelled");
        if (r.timedOut) throw std::runtime_error("Command timed out after " + std::to_string(timeoutSeconds) + "s");
        co_return Json{{"command", json::text(command)},
                       {"exitCode", r.exitCode},
                       {"stdout", json::text(r.standardOutput)},
                       {"stderr", json::text(r.standardError)},
                       {"success", r.exitCode == 0}};
    } catch (const std::exception& e) {
        failure = mcp_core::errorText(e);
    }
    co_return Json{{"error", json::text(u"execute_local_command failed: "_s + failure)},
                   {"command", json::text(command)}};
}

QString LocalShellMcpServer::_expandHome(const QString& path) {
    if (path != u"~"_s && !path.startsWith(u"~/"_s)) return path;
    const QByteArray home = qgetenv("HOME");
    return (home.isNull() ? u"~"_s : QString::fromLocal8Bit(home)) + path.mid(1);
}

Json LocalShellMcpServer::_listDirectory(const QString& path) {
    try {
        const QString expanded = _expandHome(path);
        if (!QFileInfo(expanded).isDir()) return errorMap(u"Directory not found: "_s + path);
        struct Row {
            QString name;
            bool isDirectory, isFile, isLink;
            Json json;
        };
        std::vector<Row> rows;
        const QFileInfoList found = QDir(expanded).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QFileInfo& info : found) {
            const QString entryPath = info.filePath();
            struct stat own {};
            struct stat target {};
            const QByteArray native = QFile::encodeName(entryPath);
            if (::lstat(native.constData(), &own) != 0)
                throw std::runtime_error("cannot read " + native.toStdString() + ": " + std::strerror(errno));
            // The status follows links; a dangling link shows its own.
            if (::stat(native.constData(), &target) != 0) target = own;
            const bool isLink = S_ISLNK(own.st_mode);
            Row row{entryPath.mid(entryPath.lastIndexOf(u'/') + 1), !isLink && S_ISDIR(own.st_mode),
                    !isLink && S_ISREG(own.st_mode), isLink, Json()};
            row.json = Json{{"name", json::text(row.name)},
                            {"isDirectory", row.isDirectory},
                            {"isFile", row.isFile},
                            {"isLink", row.isLink},
                            {"size", static_cast<std::int64_t>(target.st_size)},
                            {"modified", json::text(localTime(target.st_mtim))},
                            {"permissions", json::text(formatPermissions(target.st_mode))}};
            rows.push_back(std::move(row));
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            if (a.isDirectory != b.isDirectory) return a.isDirectory;
            return a.name < b.name;
        });
        Json entries = Json::array();
        for (Row& row : rows) entries.push_back(std::move(row.json));
        return Json{{"path", json::text(expanded)}, {"count", entries.size()}, {"entries", std::move(entries)}};
    } catch (const std::exception& e) {
        return errorMap(u"list_local_directory failed: "_s + mcp_core::errorText(e));
    }
}

Json LocalShellMcpServer::_readFile(const QString& path, std::int64_t maxBytes) {
    try {
        const QString expanded = _expandHome(path);
        if (!QFileInfo(expanded).isFile()) return errorMap(u"File not found: "_s + path);
        QFile file(expanded);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        const qint64 limit = maxBytes < 1 ? readCapBytes : std::min<qint64>(maxBytes, readCapBytes);
        const QByteArray bytes = file.read(limit);
        if (bytes.isNull() && file.error() != QFileDevice::NoError)
            throw std::runtime_error(file.errorString().toStdString());
        // A whole read that met the bound says so instead of passing for the whole file.
        const bool more = bytes.size() == limit && !file.read(1).isEmpty();
        const bool truncated = (maxBytes >= 1 && bytes.size() >= maxBytes) || more;
        return Json{{"path", json::text(expanded)},
                    {"content", json::text(QString::fromUtf8(bytes))},
                    {"bytes", bytes.size()},
                    {"truncated", truncated}};
    } catch (const std::exception& e) {
        return errorMap(u"read_local_file failed: "_s + mcp_core::errorText(e));
    }
}

} // namespace norbrel
