#include "tests/support/process_wide_services.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/clock.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/services/document_export_service.h"
#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/services/embedded_llm/embedded_model_manager.h"
#include "mcp_ui_core/services/model_pricing_service.h"
#include "mcp_ui_core/widgets/chat_image_cache.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/llm_config_form.h"
#include "mcp_ui_embedded/embedded_llm_adapter.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/config/outbound_url_policy.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/imap_client.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/active_task_provider.h"
#include "norbrel/providers/task_providers.h"
#include "norbrel/screens/workflows/workflow_list_screen.h"
#include "norbrel/services/delivery/notification_service.h"
#include "norbrel/services/delivery/task_output_file_service.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/runner/scheduler_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/scripts/github_mcp_registry_service.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/second_model_saves.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/norbrel_database_storage_delegate.h"
#include "norbrel/services/storage/playground_sessions_service.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/services/storage/session_service.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/services/storage/sub_agent_database_service.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel_api/models/task_model_hooks.h"
#include "tests/support/coro.h"

#include <gtest/gtest.h>

#include <QTest>

#include <exception>

namespace test_support {

void resetProcessWideServices() {
    // A batch of skill generation left running (the start-up starts one and
    // lets it go) still uses the services below after its next wait: it is
    // cancelled, and given a few seconds to end, before they go.
    if (auto& hints = norbrel::FunctionHintGenerationService::instance(); hints.isGenerating()) {
        hints.cancelGeneration();
        const bool ended = QTest::qWaitFor([&hints] { return !hints.isGenerating(); }, 5000);
        Q_UNUSED(ended); // if not, the reset goes on: a test must not hang on it
    }

    // The database first: what closes it must not make a service anew.
    if (norbrel::DuckDbService::instance().isOpen()) {
        try {
            await(norbrel::DuckDbService::instance().close());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the database did not close: " << e.what();
        }
    }

    // Delivery: the hourly clean-up is armed on the clock below, so it goes first.
    norbrel::TaskOutputFileService::stopCleanupTimer();
    norbrel::NotificationService::resetInstance();

    // mcp_core.
    mcp_core::Clock::resetInstance();

    // Platform layers.
    norbrel::SecureStorage::resetInstance();
    norbrel::PreferencesStore::resetInstance();

    // Settings.
    norbrel::CredentialCipher::resetInstance();
    norbrel::LlmSettingsService::resetInstance();
    norbrel::setOnSecondModelSaved(nullptr);
    norbrel::DataSourcesSettingsService::resetInstance();
    norbrel::AppPreferencesService::resetInstance();
    norbrel::ExternalToolsSettingsService::resetInstance();
    norbrel_api::resetParamsHooks();

    // Storage.
    norbrel::LocalShellScriptService::resetInstance();
    norbrel::PowershellScriptService::resetInstance();
    norbrel::JsToolLibraryService::resetInstance();
    norbrel::PyToolLibraryService::resetInstance();
    norbrel::PlaygroundSessionsService::resetInstance();
    norbrel::ScriptLibraryService::resetInstance();
    norbrel::SessionService::resetInstance();
    norbrel::SkillDefDatabaseService::instance().setServerClientLookup({});
    norbrel::SubAgentDatabaseService::instance().setServerClientLookup({});
    norbrel::NorbrelDatabaseStorageDelegate::_resetDisabledToolsForTests();
    norbrel::TaskRepositoryProvider::instance().setServerMode(norbrel::ServerModeSnapshot{});

    // On-device models: the playground's store keeps its preferences handle;
    // the adapters drop their engines and the slots are empty again.
    mcp_ui_core::EmbeddedModelManager::resetInstance();
    norbrel::EmbeddedLlmAdapter::resetInstance();
    mcp_ui_embedded::EmbeddedLlmAdapter::resetInstance();
    norbrel::LlmEmbeddedBackend::setCurrent(nullptr);
    mcp_ui_core::EmbeddedLlmDriver::setCurrent(nullptr);
    // The program installs the kit as the window host at start; so does every test.
    norbrel::installPickerHost();
    // The playground library's texts start in English again, whatever a test installed.
    mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));
    mcp_ui_core::DocumentExportHooks::reset();
    mcp_ui_core::ChatImageCache::resetForTesting();
    norbrel::KitPickerHost::setFileChooser({});
    norbrel::KitPickerHost::setSaveChooser({});
    // The gateway's on-device handlers, which every playground controller installs.
    mcp_core::LLMService::embeddedHandler = nullptr;
    mcp_core::LLMService::embeddedStreamHandler = nullptr;
    mcp_ui_core::ModelPricingService::resetForTesting();
    mcp_ui_core::LlmConfigForm::setEndpoints(std::nullopt);
    // The program points the registry queries at its setting; so does every test.
    mcp_core::setMcpRegistryBase(&norbrel::ServiceEndpoints::mcpRegistry);

    // Tool servers and script runtimes.
    norbrel::GithubMcpLibraryService::resetInstance();
    norbrel::GithubMcpRuntimeService::resetInstance();
    norbrel::GithubMcpRegistryService::resetInstance();
    norbrel::InternalMcpRegistry::resetInstance();
    norbrel::DocumentMcpServer::_pdfEngineInitFailsForTests = false;
    norbrel::JsToolRuntimeService::resetInstance();
    norbrel::OutboundUrlPolicy::resetResolver();
    norbrel::imap::Connection::setExtraCasForTesting(std::nullopt);
    norbrel::imap::Connection::setLoopbackExemptionForTesting(true);

    // Runner.
    norbrel::SchedulerLogService::resetInstance();
    norbrel::resetAppScheduler();
    norbrel::setBackgroundRunnerContext(false);
    norbrel::ActiveTaskNotifier::resetInstance();
    norbrel::FunctionHintGenerationService::resetInstance();

    // Screens and the platform's launcher.
    norbrel::ScreenRegistry::resetInstance();
    norbrel::WorkflowListScreen::resetExtensions();
    norbrel::Launcher::setProgram(QString());

    // Kept no state of their own, so nothing to reset: TaskDatabaseService,
    // FunctionHintDatabaseService (both over the database above),
    // SettingsVaultService, EmbeddedModelManager,
    // and mcp_core's LoggerCore (its sinks belong to the LogCapture scopes that
    // added them).
}

} // namespace test_support
