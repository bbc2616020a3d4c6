#include "norbrel/app/startup_sequence.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_ui_embedded/embedded_llm_adapter.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/app_version.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/server_mode_notifier.h"
#include "norbrel/services/delivery/notification_service.h"
#include "norbrel/services/delivery/task_output_file_service.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/runner/function_hint_generation_service.h"
#include "norbrel/services/runner/llm_task_resync_service.h"
#include "norbrel/services/runner/scheduler_service.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/external_tools_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/services/storage/script_library_service.h"
#include "norbrel/utils/app_logger.h"

#include <QPointer>

#include <algorithm>

namespace norbrel {

namespace {

bool isRemote(const QString& mode) { return mode == QLatin1String("remote"); }

// One guarded step: an exception anywhere in it becomes the step's log line.
class Guard {
public:
    explicit Guard(StartupReport& report) : _report(report) {}

    void fail(const char* text, const QString& error) {
        const QString line = QString::fromUtf8(text) + error;
        log.error(line);
        _report.failures << line;
    }

private:
    StartupReport& _report;
};

QCoro::Task<void> runGuarded(Guard& guard, const char* text, const StartupSteps::Step& step) {
    if (!step) co_return;
    try {
        co_await step();
    } catch (const std::exception& e) {
        guard.fail(text, mcp_core::errorText(e));
    } catch (...) {
        guard.fail(text, QStringLiteral("unknown error"));
    }
}

} // namespace

QCoro::Task<StartupReport> runStartupSequence(StartupSteps steps) {
    StartupReport report;
    Guard guard(report);
    // False once the user has quit: no later step starts.
    auto begin = [&steps](int number) {
        if (steps.stopRequested && steps.stopRequested()) return false;
        if (steps.stepStarted) steps.stepStarted(number);
        return true;
    };
    auto serverMode = [&steps]() { return steps.readServerMode ? steps.readServerMode() : QStringLiteral("local"); };

    // 1. Toolkit and logger.
    if (!begin(1)) co_return report;
    if (steps.initToolkit) steps.initToolkit();

    // 2. Database, unless the stored mode is remote.
    if (!begin(2)) co_return report;
    try {
        if (!isRemote(serverMode()) && steps.initDatabase) co_await steps.initDatabase();
    } catch (const std::exception& e) {
        guard.fail(startup_text::kDatabase, mcp_core::errorText(e));
    }

    // 3.-6. Cipher (its hooks only once it has its key), then the settings.
    if (!begin(3)) co_return report;
    co_await runGuarded(guard, startup_text::kCipher, steps.setUpCredentialCipher);
    if (!begin(4)) co_return report;
    co_await runGuarded(guard, startup_text::kLlmSettings, steps.loadLlmSettings);
    if (!begin(5)) co_return report;
    co_await runGuarded(guard, startup_text::kDataSources, steps.loadDataSourcesSettings);
    if (!begin(6)) co_return report;
    co_await runGuarded(guard, startup_text::kAppPreferences, steps.loadAppPreferences);
    co_await runGuarded(guard, startup_text::kAppPreferences, steps.afterAppPreferences);

    // 7.-12. Output clean-up and the libraries.
    if (!begin(7)) co_return report;
    co_await runGuarded(guard, startup_text::kOutputCleanup, steps.cleanUpOutputFiles);
    if (!begin(8)) co_return report;
    co_await runGuarded(guard, startup_text::kExternalTools, steps.loadExternalToolsSettings);
    if (!begin(9)) co_return report;
    co_await runGuarded(guard, startup_text::kScriptLibrary, steps.loadScriptLibrary);
    if (!begin(10)) co_return report;
    co_await runGuarded(guard, startup_text::kPowershell, steps.loadPowershellScripts);
    if (!begin(11)) co_return report;
    co_await runGuarded(guard, startup_text::kLocalShell, steps.loadLocalShellScripts);
    if (!begin(12)) co_return report;
    co_await runGuarded(guard, startup_text::kNotifications, steps.initNotifications);

    // 13. Scheduler: the mode is read again, a connection may have changed it.
    if (!begin(13)) co_return report;
    try {
        report.remoteMode = isRemote(serverMode());
        if (report.remoteMode) {
            if (steps.cancelAllSchedules) co_await steps.cancelAllSchedules();
        } else {
            if (steps.migrateInvalidModels) co_await steps.migrateInvalidModels();
            StartupSteps::Tasks tasks;
            if (steps.getTaskSummaries) tasks = co_await steps.getTaskSummaries();
            const auto enabled = std::count_if(tasks.begin(), tasks.end(), [](const auto& t) { return t.enabled(); });
            if (steps.syncAllTasks) co_await steps.syncAllTasks(std::move(tasks));
            log.info(QStringLiteral("Scheduler synced %1 enabled tasks").arg(enabled));
        }
    } catch (const std::exception& e) {
        guard.fail(startup_text::kScheduler, mcp_core::errorText(e));
    }

    // 14. The index schedules: the desktop registers no alarm; the scheduler
    // arms them and logs what it armed.
    if (!begin(14)) co_return report;
    try {
        const QString cron = steps.websiteIndexCron ? steps.websiteIndexCron() : QString();
        if (steps.scheduleWebsiteIndexAlarm) co_await steps.scheduleWebsiteIndexAlarm();
        if (steps.syncIndexJobs) co_await steps.syncIndexJobs();
        else if (!cron.isEmpty())
            log.info(QStringLiteral("Website auto-index schedule not armed (cron: ") + cron + ')');
    } catch (const std::exception& e) {
        guard.fail(startup_text::kWebsiteIndex, mcp_core::errorText(e));
    }

    // 15. Version; any failure gives "1.0.0".
    if (!begin(15)) co_return report;
    try {
        setAppVersion(steps.packageVersion ? steps.packageVersion() : QStringLiteral("1.0.0"));
    } catch (...) {
        setAppVersion(QStringLiteral("1.0.0"));
    }

    // 16. Registry MCP servers.
    if (!begin(16)) co_return report;
    try {
        if (steps.loadGithubMcpLibrary) co_await steps.loadGithubMcpLibrary();
        if (steps.registerGithubMcpServers) steps.registerGithubMcpServers();
        const int active = steps.activeGithubMcpServerCount ? steps.activeGithubMcpServerCount() : 0;
        log.info(QStringLiteral("GitHub MCP library loaded (%1 active)").arg(active));
    } catch (const std::exception& e) {
        guard.fail(startup_text::kGithubLibrary, mcp_core::errorText(e));
    }

    // 17. Usage hints, in the background; its outcome is its own business.
    // They cost tokens, so nothing is sent before the user chose to generate
    // them (the home screen's offer); after that, the hints of new tools.
    if (!begin(17)) co_return report;
    try {
        if (steps.startHintGeneration) steps.startHintGeneration();
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("Could not start the usage-hint generation: ") + mcp_core::errorText(e));
    }

    // 18. The playground's on-device driver.
    if (!begin(18)) co_return report;
    if (steps.registerEmbeddedDriver) steps.registerEmbeddedDriver();

    // 19. The UI.
    if (!begin(19)) co_return report;
    if (steps.startUi) steps.startUi();
    co_return report;
}

StartupSteps StartupSteps::defaults(AppScope& scope) {
    // Every later save of the second model updates the tasks that use it.
    LlmTaskResyncService::resyncAfterSecondModelSaves();
    StartupSteps s;
    QPointer<AppScope> guardScope(&scope);
    s.readServerMode = [] { return ServerModeNotifier::storedServerMode(); };
    s.initDatabase = [] { return DuckDbService::instance().init(); };
    s.setUpCredentialCipher = [] { return norbrel::setUpCredentialCipher(); };
    s.loadLlmSettings = [] { return LlmSettingsService::instance().load(); };
    s.loadDataSourcesSettings = [] { return DataSourcesSettingsService::instance().load(); };
    s.loadAppPreferences = [] { return AppPreferencesService::instance().load(); };
    s.afterAppPreferences = [guardScope]() -> QCoro::Task<void> {
        mcp_core::LLMService::aiDataSharingConsent = [] {
            return AppPreferencesService::instance().aiDataSharingConsent();
        };
        if (guardScope) co_await guardScope->serverMode().load();
    };
    s.cleanUpOutputFiles = []() -> QCoro::Task<void> {
        auto cleaning = TaskOutputFileService::cleanupOldFiles();
        co_await cleaning;
        TaskOutputFileService::startCleanupTimer();
    };
    s.initNotifications = [] { return NotificationService::instance().initialize(); };
    s.loadExternalToolsSettings = [] { return ExternalToolsSettingsService::instance().load(); };
    s.loadScriptLibrary = [] { return ScriptLibraryService::instance().load(std::nullopt); };
    s.loadPowershellScripts = [] { return PowershellScriptService::instance().load(); };
    s.loadLocalShellScripts = [] { return LocalShellScriptService::instance().load(); };
    s.cancelAllSchedules = [] { return appScheduler().cancelAll(); };
    s.migrateInvalidModels = [] { return LlmTaskResyncService::migrateInvalidModels(); };
    s.getTaskSummaries = [] { return TaskDatabaseService::instance().getTaskSummaries(); };
    s.syncAllTasks = [](Tasks tasks) { return appScheduler().syncAllTasks(std::move(tasks)); };
    s.websiteIndexCron = [] { return DataSourcesSettingsService::instance().websiteIndexCron(); };
    s.syncIndexJobs = [] { return appScheduler().syncIndexJobs(); };
    s.packageVersion = [] { return packageVersionText(); };
    s.loadGithubMcpLibrary = [] { return GithubMcpLibraryService::instance().load(); };
    s.registerGithubMcpServers = [] { InternalMcpRegistry::instance().registerGithubMcpServers(); };
    s.activeGithubMcpServerCount = [] {
        return static_cast<int>(GithubMcpLibraryService::instance().activeServers().size());
    };
    s.registerEmbeddedDriver = [] {
        mcp_ui_embedded::McpUiEmbedded::registerDriver();
        registerEmbeddedLlmBackend();
    };
    s.startHintGeneration = [] {
        // Runs on by itself; the task frees itself when it ends.
        auto generation = FunctionHintGenerationService::instance().ensureSkillsAtStartup();
        Q_UNUSED(generation);
    };
    return s;
}

} // namespace norbrel
