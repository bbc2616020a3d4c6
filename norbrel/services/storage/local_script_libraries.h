#pragma once
// The process-wide local shell script, PowerShell script and JavaScript tool
// libraries, each one list kept under its own preferences key.

#include "mcp_core/utils/cancel_token.h"
#include "norbrel/models/js_tool_definition.h"
#include "norbrel/models/local_shell_script.h"
#include "norbrel/services/storage/preferences_record_library.h"
#include "norbrel/services/storage/script_run_hooks.h"
#include "norbrel/services/storage/server_list_hold.h"
#include "norbrel_api/services/server_api_client.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace norbrel {

// What a new script of the local shell or PowerShell library is made of.
struct NewScript {
    QString content;
    QString description;
    QString name;
    QString generationPrompt;
    QString generationSystemPrompt;
};

// The operations the local shell and PowerShell libraries share. Every change
// writes the whole list; a failing write reaches the caller after the list in
// memory has changed.
class ScriptRecordLibrary : public PreferencesRecordLibrary<LocalShellScript> {
public:
    using PreferencesRecordLibrary::PreferencesRecordLibrary;

    // Copies sorted by lower-cased name.
    std::vector<LocalShellScript> scripts() const { return sortedByName(); }

    QCoro::Task<LocalShellScript> addScript(NewScript script);
    // Replaces the script with the same id in place; an unknown id is only logged.
    QCoro::Task<void> updateScript(LocalShellScript script);
    // Removes every script with that id.
    QCoro::Task<void> deleteScript(QString id);
};

// Under "local_shell_script_library_scripts". Also runs scripts with bash on
// this machine: each run writes the script into a fresh private temporary
// folder (removed afterwards), runs it in a process group of its own with the
// arguments as separate words (no shell reads the argument string), standard
// input closed, and the application's environment and working folder.
class LocalShellScriptService : public ScriptRecordLibrary {
public:
    using Json = mcp_core::Json;
    // Each output stream is kept up to this many bytes, the rest read and dropped.
    static constexpr qint64 outputCapBytes = 10 * 1024 * 1024;

    LocalShellScriptService();
    static LocalShellScriptService& instance();
    static void resetInstance(); // tests

    // The first script in stored order with that id.
    std::optional<LocalShellScript> findById(const QString& id) const;

    // The run result map ("scriptId", "scriptName" when given, "exitCode",
    // "stdout", "stderr", "success", "argsUsed", "executionMode"), or a map
    // with "error"; never throws. At the time-out and on the hooks' cancel
    // the script's process group is ended before the result is given; a
    // cancelled run's map also holds "cancelled": true. The output reaches
    // the hooks as it is read.
    static QCoro::Task<Json> runContent(QString content, QString argsString, int timeoutSeconds, QString scriptId = {},
                                        QString scriptName = {}, ScriptRunHooks hooks = {});
    static QCoro::Task<Json> runScript(LocalShellScript script, QString argsString, int timeoutSeconds,
                                       mcp_core::CancelToken cancel = {});

    // Blank-separated words; single or double quotes group (and are dropped),
    // with no escape character.
    static QStringList _splitArgs(const QString& argsString);
    // The script file's name without ".sh": the id without "-", only ASCII
    // letters, digits and "_" kept, at most 12 of them; "test" when none is left.
    static QString scriptFileStem(const QString& scriptId);
};

// Under "powershell_script_library_scripts". Kept, exported and imported only:
// nothing on this platform runs PowerShell.
class PowershellScriptService : public ScriptRecordLibrary {
public:
    PowershellScriptService();
    static PowershellScriptService& instance();
    static void resetInstance(); // tests
};

// Under "js_tool_library_tools". With a task server client the list is read
// from and pushed to the server instead (a failed push is logged and the
// change stays in memory); the import always writes the local store. The push
// replaces the server's whole list, so a server-mode change is made on a list
// read from that server: one held from elsewhere is read first, and when that
// read fails nothing is pushed and its error is the sync error.
class JsToolLibraryService : public PreferencesRecordLibrary<JsToolDefinition>, public ServerListHold {
public:
    using Client = std::optional<norbrel_api::ServerApiClient>;

    JsToolLibraryService();
    static JsToolLibraryService& instance();
    static void resetInstance(); // tests

    // Without a client the stored list, with one the server's; a failure is
    // logged and the list stays as it was.
    QCoro::Task<void> load(Client client = std::nullopt);

    // Copies sorted by lower-cased name.
    std::vector<JsToolDefinition> tools() const;
    std::vector<JsToolDefinition> activeTools() const;
    std::optional<JsToolDefinition> findById(const QString& id) const;
    // The trimmed name exactly, else ignoring case; the first in stored order.
    std::optional<JsToolDefinition> findByName(const QString& name) const;

    QCoro::Task<JsToolDefinition> addTool(QString name, QString description, Json inputSchema, QString jsCode,
                                          QString generationSystemPrompt = {}, QString generationPrompt = {},
                                          QString testArgs = {}, bool isActive = true, Client client = std::nullopt);
    // Nothing changes, and nothing is written or sent, when no tool has the id.
    QCoro::Task<void> updateTool(JsToolDefinition tool, Client client = std::nullopt);
    QCoro::Task<void> deleteTool(QString id, Client client = std::nullopt);

    // The library's import, with its own count line.
    QCoro::Task<int> importFromJson(std::vector<Json> list);

    // The error of the last push to the task server; none after one that went through.
    const std::optional<QString>& lastSyncError() const { return _lastSyncError; }

private:
    QCoro::Task<void> loadRemote(norbrel_api::ServerApiClient client);
    QCoro::Task<void> readServerList(norbrel_api::ServerApiClient client) override { return loadRemote(client); }
    std::shared_ptr<const void> keepAlive() override { return shared_from_this(); }
    // Writes the list locally, or pushes it to the server unless `unread` says
    // the server's list could not be read; true when the push went through.
    QCoro::Task<bool> _persist(Client client, QString failureLine, std::optional<QString> unread = std::nullopt);

    std::optional<QString> _lastSyncError;
};

} // namespace norbrel
