#pragma once
// The application's storage for the playground controller. Servers, enabled
// tools, initialised clients, cached tool lists, workflows, set-ups, the tool
// strategy and the server catalogue live in the preferences store under
// "mcp_playground_" keys (cached tools under "mcp_cached_tools_" + server id,
// the id used as it is); skills live in the skill store; model configurations
// are never stored here but derived from the LLM settings, the only source of
// model profiles.
//
// Secrets at rest: the API keys, passwords and environment values of servers
// and the API key of a workflow's own model are stored encrypted, and a list
// still holding a plain one is written back encrypted when it is read.
// A stored list that cannot be read is logged and gives an empty list; before
// a save replaces it, its text is kept under a backup key.
//
// The set of tools the user switched off explicitly is process-wide: every
// enabled-tool list stored or loaded leaves those names out, so "enable all"
// of a server never switches them on again.

#include "mcp_ui_core/services/mcp_playground_storage_delegate.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/models/named_llm_profile.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace norbrel {

class SkillDefDatabaseService;

class NorbrelDatabaseStorageDelegate : public mcp_ui_core::McpPlaygroundStorageDelegate {
public:
    static constexpr const char* kServersKey = "mcp_playground_servers";
    static constexpr const char* kEnabledToolsKey = "mcp_playground_enabled_tools";
    static constexpr const char* kDisabledToolsKey = "mcp_playground_disabled_tools";
    static constexpr const char* kInitializedClientsKey = "mcp_playground_initialized_clients";
    static constexpr const char* kCachedToolsPrefix = "mcp_cached_tools_";
    static constexpr const char* kWorkflowsKey = "mcp_playground_workflows_list";
    static constexpr const char* kSetupsKey = "mcp_playground_saved_setups";
    static constexpr const char* kToolDeliveryStrategyKey = "mcp_playground_tool_delivery_strategy";
    static constexpr const char* kInjectToolCallingRulesKey = "mcp_playground_inject_tool_calling_rules";
    static constexpr const char* kToolFilteringLlmSourceKey = "mcp_playground_tool_filtering_llm_source";
    static constexpr const char* kServerCatalogKey = "mcp_playground_server_catalog";
    static constexpr const char* kServerCatalogTimestampKey = "mcp_playground_server_catalog_timestamp";
    static constexpr const char* kLegacyLlmConfigKey = "mcp_playground_llm_config";
    static constexpr const char* kLegacyLlmProfilesKey = "mcp_playground_llm_profiles";
    static constexpr const char* kLegacySelectedLlmIdKey = "mcp_playground_selected_llm_id";

    // Over PreferencesStore::instance(), LlmSettingsService::instance() and the
    // given skill store (SkillDefDatabaseService::instance() when none), each
    // looked up at the time of use.
    explicit NorbrelDatabaseStorageDelegate(SkillDefDatabaseService* skills = nullptr);

    QCoro::Task<std::vector<mcp_core::McpServerConfig>> loadServers() override;
    QCoro::Task<void> saveServers(std::vector<mcp_core::McpServerConfig> servers) override;
    QCoro::Task<QSet<QString>> loadEnabledTools() override;
    // Takes the explicitly disabled names out of `tools` itself, then writes it.
    QCoro::Task<void> saveEnabledTools(QSet<QString>& tools) override;
    QCoro::Task<QSet<QString>> loadInitializedClients() override;
    QCoro::Task<void> saveInitializedClients(QSet<QString> clientIds) override;
    QCoro::Task<std::vector<mcp_core::MCPTool>> loadCachedServerTools(QString serverId) override;
    QCoro::Task<void> saveCachedServerTools(QString serverId, std::vector<mcp_core::MCPTool> tools) override;
    // Removes the obsolete stored configuration, then gives getNorbrelLlmConfig().
    QCoro::Task<std::optional<mcp_core::LlmConfig>> loadLlmConfig() override;
    // Stores nothing: a configuration chosen in the playground lasts for the session.
    QCoro::Task<void> saveLlmConfig(mcp_core::LlmConfig config) override;
    // One configuration per profile of the LLM settings; none when there are no profiles.
    QCoro::Task<std::optional<mcp_ui_core::PlaygroundLlmConfigs>> loadLlmConfigs() override;
    QCoro::Task<void> saveLlmConfigs() override;
    // None when none of the three keys is stored; else "llm1", true and "auto" for the absent ones.
    QCoro::Task<std::optional<mcp_ui_core::PlaygroundToolStrategy>> loadToolStrategy() override;
    QCoro::Task<std::vector<mcp_ui_core::PlaygroundWorkflow>> loadWorkflows() override;
    QCoro::Task<void> saveWorkflows(std::vector<mcp_ui_core::PlaygroundWorkflow> workflows) override;
    QCoro::Task<std::vector<mcp_core::SavedPlaygroundSetup>> loadSetups() override;
    // Any failure of the skill store gives an empty list.
    QCoro::Task<std::vector<mcp_ui_core::SkillDef>> loadSkills() override;
    // Saves each skill in turn (upsert by id); skills missing from the list stay
    // stored. The first failure ends it and reaches the caller.
    QCoro::Task<void> saveSkills(std::vector<mcp_ui_core::SkillDef> skills) override;
    // Deletes the skill's row from the skill store; a failure reaches the caller.
    QCoro::Task<void> deleteSkill(QString id) override;
    QCoro::Task<std::optional<QString>> loadServerCatalog() override;
    QCoro::Task<void> saveServerCatalog(QString catalog) override;
    QCoro::Task<std::optional<std::int64_t>> loadServerCatalogTimestamp() override;
    QCoro::Task<void> saveServerCatalogTimestamp(std::int64_t millis) override;

    // The playground's default model: the selected profile when it is
    // configured, else the LLM 1 set when it is configured (under the selected
    // profile's id and name when there is one), else none.
    std::optional<mcp_core::LlmConfig> getNorbrelLlmConfig() const;

    static mcp_core::LlmConfig fromNamedProfile(const NamedLlmProfile& profile);
    static mcp_core::LlmProvider fromNorbrelProvider(LlmProvider provider);
    // The reverse, member by name as well: the two orders differ.
    static LlmProvider toNorbrelProvider(mcp_core::LlmProvider provider);

    // The assistant settings dialog's switches. The disabled set and the
    // enabled set they lead to are stored in one write first; a store that
    // fails raises and changes nothing, so the tools offered are always those
    // a new start would offer. Once stored, the disabled set in memory and the
    // controller's set follow, the controller only when `controllerAlive`
    // (when given) says it may still be touched.
    // On: the names leave the disabled set and are enabled through the controller.
    // Off: the names join the disabled set and leave the controller's set; the
    // controller is told, its servers are not re-synchronised.
    static QCoro::Task<void> setToolsEnabled(mcp_ui_core::PlaygroundEnabledToolsHost& controller, QStringList names,
                                             bool enabled, std::function<bool()> controllerAlive = {});
    // The disabled set becomes its old names minus `enabled` plus every name of
    // `all` not in `enabled`; then the controller's set becomes `enabled`.
    static QCoro::Task<void> replaceEnabledTools(mcp_ui_core::PlaygroundEnabledToolsHost& controller,
                                                 QSet<QString> enabled, QSet<QString> all,
                                                 std::function<bool()> controllerAlive = {});
    // Reads the disabled set from the store once per process.
    static QCoro::Task<void> _ensureDisabledToolsLoaded();
    static const QSet<QString>& _explicitlyDisabledTools();
    // Tests: forget the disabled set, so the next use reads the store again.
    static void _resetDisabledToolsForTests();

private:
    SkillDefDatabaseService* _skills;
};

} // namespace norbrel
