#include "norbrel/screens/workflow_edit/tools_tab.h"

#include "mcp_core/utils/paths.h"
#include "mcp_ui_core/widgets/mcp_connection_test.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"

namespace norbrel {

using mcp_core::Json;
using norbrel_api::InternalMcpEntry;
namespace rules = tools_tab;

ToolsTabEnvironment ToolsTabEnvironment::fromServices(AppScope* scope) {
    ToolsTabEnvironment env;
    env.servers = InternalMcpRegistry::instance().availableServers();
    QPointer<AppScope> s(scope);
    env.serverMode = [s] { return s && s->serverMode().isRemote(); };
    env.serverClient = [s]() -> std::optional<norbrel_api::ServerApiClient> {
        if (!s) return std::nullopt;
        return s->serverMode().serverApiClient();
    };
    env.localRegistryServers = [] { return GithubMcpLibraryService::instance().activeServers(); };
    env.installedRegistryServers = [] { return GithubMcpLibraryService::instance().installedServers(); };
    env.findRegistryServer = [](const QString& id) { return GithubMcpLibraryService::instance().findById(id); };
    env.discoverLocalTools = [](Definition d, mcp_core::CancelToken cancel) -> QCoro::Task<QStringList> {
        auto discovering = GithubMcpRuntimeService::instance().discoverLocalMcpTools(std::move(d), std::move(cancel));
        const QStringList names = co_await discovering;
        co_return names;
    };
    // The own server's tools through a fresh client of its own, ended in every outcome.
    env.listRemoteTools = [](norbrel_api::McpToolConfig server,
                             mcp_core::CancelToken cancel) -> QCoro::Task<QStringList> {
        mcp_ui_core::McpConnectionTarget target;
        target.url = server.serverUrl();
        const QString endpoint = server.mcpEndpoint().trimmed();
        target.endpoint = endpoint.isEmpty() ? QStringLiteral("/mcp") : endpoint;
        target.bearerToken = server.apiKey();
        target.apiPassword = server.apiPassword();
        auto testing = mcp_ui_core::testMcpConnection(std::move(target), rules::kRemoteListingLimit, std::move(cancel));
        const auto tools = co_await testing;
        QStringList names;
        for (const auto& tool : tools) names << tool.name();
        co_return names;
    };
    env.websiteMaxPagesDefault = []() -> QCoro::Task<std::optional<qint64>> {
        if (!DataSourcesSettingsService::instance().isLoaded()) {
            auto loading = DataSourcesSettingsService::instance().load();
            co_await loading;
        }
        // Looked up after the wait: the instance can be replaced meanwhile.
        auto& sources = DataSourcesSettingsService::instance();
        const auto stored = PreferencesStore::instance()->getInt(QStringLiteral("playground_website_max_pages"));
        co_return rules::websiteMaxPagesDefault(stored, sources.websiteIndexMaxPages());
    };
    env.applyGlobalServers = [](std::vector<norbrel_api::McpToolConfig> servers) {
        ExternalToolsSettingsService::instance().applyInMemory(std::nullopt, std::nullopt, std::move(servers));
    };
    env.createServer = [](const QString& type) { return InternalMcpRegistry::instance().create(type); };
    env.indexedFilesFolder = mcp_core::paths::applicationSupportDir() + QStringLiteral("/norbrel_indexed_files");
    env.liveToolNames = [](const QString& clientId) { return activeTaskToolNames(clientId); };
    return env;
}

QStringList ToolsTabEnvironment::activeTaskToolNames(const QString& clientId) {
    const auto& state = ActiveTaskNotifier::instance().state();
    if (!state || !state->mcpManager) return {};
    const auto client = state->mcpManager->getClient(clientId);
    if (!client) return {};
    QStringList names;
    for (const auto& tool : client->availableTools()) names << tool.name();
    return names;
}

} // namespace norbrel
