// The playground's storage for benchmarks: in memory, empty, every write
// dropped, so a figure holds none of the store's own cost.
#pragma once

#include "mcp_ui_core/playground_controller.h"

#include <optional>
#include <vector>

namespace bench_support {

// Satisfies the playground's storage interface without keeping anything: the class has no fields,
// so a load gives the same empty answer even after a save. Each method is a coroutine that reaches
// co_return without awaiting, so a caller can await it as it would a real store, yet no disk or
// event loop work is added. Loads answer with an empty collection, or with nullopt where the
// interface returns an optional.
class NoPlaygroundStorage : public mcp_ui_core::McpPlaygroundStorageDelegate {
public:
    QCoro::Task<std::vector<mcp_core::McpServerConfig>> loadServers() override { co_return {}; }
    // The co_return is what makes an empty body a coroutine; without it the function would have to
    // build and return a Task itself.
    QCoro::Task<void> saveServers(std::vector<mcp_core::McpServerConfig>) override { co_return; }
    QCoro::Task<QSet<QString>> loadEnabledTools() override { co_return {}; }
    // The set arrives by mutable reference and is left as it was.
    QCoro::Task<void> saveEnabledTools(QSet<QString>&) override { co_return; }
    QCoro::Task<QSet<QString>> loadInitializedClients() override { co_return {}; }
    QCoro::Task<void> saveInitializedClients(QSet<QString>) override { co_return; }
    QCoro::Task<std::vector<mcp_core::MCPTool>> loadCachedServerTools(QString) override { co_return {}; }
    QCoro::Task<void> saveCachedServerTools(QString, std::vector<mcp_core::MCPTool>) override { co_return; }
    QCoro::Task<std::optional<mcp_core::LlmConfig>> loadLlmConfig() override { co_return std::nullopt; }
    QCoro::Task<void> saveLlmConfig(mcp_core::LlmConfig) override { co_return; }
    QCoro::Task<std::optional<mcp_ui_core::PlaygroundLlmConfigs>> loadLlmConfigs() override { co_return std::nullopt; }
    QCoro::Task<void> saveLlmConfigs() override { co_return; }
    QCoro::Task<std::optional<mcp_ui_core::PlaygroundToolStrategy>> loadToolStrategy() override {
        co_return std::nullopt;
    }
    QCoro::Task<std::vector<mcp_ui_core::PlaygroundWorkflow>> loadWorkflows() override { co_return {}; }
    QCoro::Task<void> saveWorkflows(std::vector<mcp_ui_core::PlaygroundWorkflow>) override { co_return; }
    QCoro::Task<std::vector<mcp_core::SavedPlaygroundSetup>> loadSetups() override { co_return {}; }
    QCoro::Task<std::vector<mcp_ui_core::SkillDef>> loadSkills() override { co_return {}; }
    QCoro::Task<void> saveSkills(std::vector<mcp_ui_core::SkillDef>) override { co_return; }
    // nullopt says that no catalog is stored, which a caller can tell apart from a stored but
    // empty string.
    QCoro::Task<std::optional<QString>> loadServerCatalog() override { co_return std::nullopt; }
    QCoro::Task<void> saveServerCatalog(QString) override { co_return; }
    // No timestamp at all, in step with the absent catalog, where a 0 would read as a real time.
    QCoro::Task<std::optional<std::int64_t>> loadServerCatalogTimestamp() override { co_return std::nullopt; }
    QCoro::Task<void> saveServerCatalogTimestamp(std::int64_t) override { co_return; }
};

} // namespace bench_support
