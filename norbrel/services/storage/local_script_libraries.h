#pragma once
// The process-wide local shell script, PowerShell script and JavaScript tool
// libraries, each one list kept under its own preferences key.

#include "norbrel/models/js_tool_definition.h"
#include "norbrel/models/local_shell_script.h"
#include "norbrel/services/storage/preferences_record_library.h"
#include "norbrel_api/services/server_api_client.h"

#include <memory>
#include <optional>

namespace norbrel {

// Under "local_shell_script_library_scripts".
class LocalShellScriptService : public PreferencesRecordLibrary<LocalShellScript> {
public:
    LocalShellScriptService();
    static LocalShellScriptService& instance();
    static void resetInstance(); // tests
};

// Under "powershell_script_library_scripts".
class PowershellScriptService : public PreferencesRecordLibrary<PowershellScript> {
public:
    PowershellScriptService();
    static PowershellScriptService& instance();
    static void resetInstance(); // tests
};

// Under "js_tool_library_tools". With a task server client the list is read
// from and pushed to the server instead (a failed push is logged and the
// change stays in memory); the import always writes the local store.
class JsToolLibraryService : public PreferencesRecordLibrary<JsToolDefinition> {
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

private:
    // Writes the list locally, or pushes it to the server; true when the push went through.
    QCoro::Task<bool> _persist(Client client, QString failureLine);
};

} // namespace norbrel
