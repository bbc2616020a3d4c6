#pragma once
// The storage interface the playground controller is given at construction:
// through it the controller loads its saved state at start and saves each
// part as it changes. The application supplies the implementation.
//
// Every operation is asynchronous and awaited by the controller (except
// saveEnabledTools, which the controller starts and does not wait for).
// Absent or unreadable stored data gives an empty list or none, never an error.

#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/mcp_models.h"
#include "mcp_core/models/mcp_server_config.h"
#include "mcp_core/models/saved_playground_setup.h"
#include "mcp_ui_core/models/playground_workflow.h"
#include "mcp_ui_core/models/skill_def.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mcp_ui_core {

// The model configurations offered to the playground, with the one selected.
struct PlaygroundLlmConfigs {
    std::vector<mcp_core::LlmConfig> configs;
    std::optional<QString> selectedId; // a profile id
};

// How tools are handed to the model.
struct PlaygroundToolStrategy {
    QString filterSource; // which model filters tools ("llm1", ...)
    bool injectRules = true;
    QString strategy; // "auto", "progressive", ...
    bool operator==(const PlaygroundToolStrategy&) const = default;
};

class McpPlaygroundStorageDelegate {
public:
    virtual ~McpPlaygroundStorageDelegate() = default;

    virtual QCoro::Task<std::vector<mcp_core::McpServerConfig>> loadServers() = 0;
    virtual QCoro::Task<void> saveServers(std::vector<mcp_core::McpServerConfig> servers) = 0;

    virtual QCoro::Task<QSet<QString>> loadEnabledTools() = 0;
    // Given the controller's live set: an implementation may take names out of
    // it, and does so before its first suspension, so the controller need not
    // keep the set untouched while the write runs.
    virtual QCoro::Task<void> saveEnabledTools(QSet<QString>& tools) = 0;

    virtual QCoro::Task<QSet<QString>> loadInitializedClients() = 0;
    virtual QCoro::Task<void> saveInitializedClients(QSet<QString> clientIds) = 0;

    // Empty when nothing is cached for the server.
    virtual QCoro::Task<std::vector<mcp_core::MCPTool>> loadCachedServerTools(QString serverId) = 0;
    virtual QCoro::Task<void> saveCachedServerTools(QString serverId, std::vector<mcp_core::MCPTool> tools) = 0;

    // The single active configuration; asked only when loadLlmConfigs gives none or an empty list.
    virtual QCoro::Task<std::optional<mcp_core::LlmConfig>> loadLlmConfig() = 0;
    virtual QCoro::Task<void> saveLlmConfig(mcp_core::LlmConfig config) = 0;
    virtual QCoro::Task<std::optional<PlaygroundLlmConfigs>> loadLlmConfigs() = 0;
    // Called after the profile list or the selection changed.
    virtual QCoro::Task<void> saveLlmConfigs() = 0;

    virtual QCoro::Task<std::optional<PlaygroundToolStrategy>> loadToolStrategy() = 0;

    virtual QCoro::Task<std::vector<PlaygroundWorkflow>> loadWorkflows() = 0;
    virtual QCoro::Task<void> saveWorkflows(std::vector<PlaygroundWorkflow> workflows) = 0;

    virtual QCoro::Task<std::vector<mcp_core::SavedPlaygroundSetup>> loadSetups() = 0;

    virtual QCoro::Task<std::vector<SkillDef>> loadSkills() = 0;
    // The controller's whole list.
    virtual QCoro::Task<void> saveSkills(std::vector<SkillDef> skills) = 0;
    // Removes one stored skill. A save of the list never deletes what the list
    // leaves out (a list that came back empty from a failed read must not wipe
    // the store), so a deleted skill is named here. A store whose saveSkills
    // replaces the whole list needs nothing more.
    virtual QCoro::Task<void> deleteSkill(QString id) {
        Q_UNUSED(id);
        co_return;
    }

    // The server catalogue of the registry tab, as fetched, and when it was fetched.
    virtual QCoro::Task<std::optional<QString>> loadServerCatalog() = 0;
    virtual QCoro::Task<void> saveServerCatalog(QString catalog) = 0;
    virtual QCoro::Task<std::optional<std::int64_t>> loadServerCatalogTimestamp() = 0; // ms since the epoch
    virtual QCoro::Task<void> saveServerCatalogTimestamp(std::int64_t millis) = 0;
};

// What the application's tool switches need of the playground controller:
// its live set of enabled tool names and three of its operations. The
// controller implements it.
class PlaygroundEnabledToolsHost {
public:
    virtual ~PlaygroundEnabledToolsHost() = default;
    // The live set of enabled tool names offered to the model.
    virtual QSet<QString>& enabledTools() = 0;
    // Adds the names, saves the set through the storage delegate (not awaited),
    // re-synchronises the tool clients and notifies.
    virtual void toggleToolsEnabled(const QStringList& names) = 0;
    // Replaces the set with the names, saves, re-synchronises and notifies.
    virtual void updateEnabledTools(const QSet<QString>& names) = 0;
    virtual void notifyListeners() = 0;
};

} // namespace mcp_ui_core
