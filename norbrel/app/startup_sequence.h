#pragma once
// The start-up: nineteen steps in a fixed order, every one that can fail
// guarded, so a failure is logged with the step's text followed by the error
// and the start goes on. Later steps rely on earlier ones: the task model's
// parameter hooks (3) are in place before any task is read (13), the LLM
// settings (4) are loaded before stored tasks are repaired (13), the
// application preferences (6) before the output clean-up (7).
//
// The main window is already on screen, busy, while the steps run (opening
// the database or unlocking the keyring can take up to two minutes); step 19
// builds its home view.
//
// Each step calls one operation of StartupSteps; defaults() binds them to the
// process-wide services, tests replace them.

#include "norbrel_api/models/task_summary.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace norbrel {

class AppScope;

struct StartupSteps {
    using Step = std::function<QCoro::Task<void>()>;
    using Tasks = std::vector<norbrel_api::TaskSummary>; // the scheduler arms from summaries

    // Told the number (1-19) of each step as it begins.
    std::function<void(int)> stepStarted;
    // Asked before each step; once true (the user quit during the start-up)
    // the sequence ends without starting another step.
    std::function<bool()> stopRequested;

    std::function<void()> initToolkit;                      // 1 (the entry point has made the application object)
    std::function<QString()> readServerMode;                // 2 and 13: the stored `server_mode`
    Step initDatabase;                                      // 2
    Step setUpCredentialCipher;                             // 3
    Step loadLlmSettings;                                   // 4
    Step loadDataSourcesSettings;                           // 5
    Step loadAppPreferences;                                // 6
    Step afterAppPreferences;                               // 6: the consent hook, then the server mode
    Step cleanUpOutputFiles;                                // 7 (with its hourly timer)
    Step loadExternalToolsSettings;                         // 8
    Step loadScriptLibrary;                                 // 9
    Step loadPowershellScripts;                             // 10
    Step loadLocalShellScripts;                             // 11
    Step initNotifications;                                 // 12
    Step cancelAllSchedules;                                // 13, remote
    std::function<QCoro::Task<int>()> migrateInvalidModels; // 13, local
    std::function<QCoro::Task<Tasks>()> getTaskSummaries;   // 13, local
    std::function<QCoro::Task<void>(Tasks)> syncAllTasks;   // 13, local
    std::function<QString()> websiteIndexCron;              // 14
    Step scheduleWebsiteIndexAlarm;                         // 14
    Step syncIndexJobs;                                     // 14: the desktop timer's index jobs
    std::function<QString()> packageVersion;                // 15
    Step loadGithubMcpLibrary;                              // 16
    std::function<void()> registerGithubMcpServers;         // 16
    std::function<int()> activeGithubMcpServerCount;        // 16
    std::function<void()> startHintGeneration;              // 17, not awaited
    std::function<void()> registerEmbeddedDriver;           // 18: the on-device driver and back end
    std::function<void()> startUi;                          // 19

    // The process-wide services; `startUi` and `stepStarted` are left for
    // the caller. The slots whose services are not built yet do nothing.
    static StartupSteps defaults(AppScope& scope);
};

struct StartupReport {
    // The log line of every guarded step that failed, in step order.
    QStringList failures;
    bool remoteMode = false; // as step 13 read it
};

// Runs the nineteen steps; completes once step 19 has run.
QCoro::Task<StartupReport> runStartupSequence(StartupSteps steps);

// The guard texts, exactly as they begin the log lines.
namespace startup_text {
inline constexpr const char* kDatabase =
    "Could not initialize DuckDB (e.g. running in multi-instance or server mode): ";
inline constexpr const char* kCipher = "Failed to initialize CredentialCipher/delegates: ";
inline constexpr const char* kLlmSettings = "Failed to load LLM settings: ";
inline constexpr const char* kDataSources = "Failed to load data source settings: ";
inline constexpr const char* kAppPreferences = "Failed to load app preferences: ";
inline constexpr const char* kOutputCleanup = "Task output file cleanup failed: ";
inline constexpr const char* kExternalTools = "Failed to load external tools settings: ";
inline constexpr const char* kScriptLibrary = "Failed to load script library: ";
inline constexpr const char* kPowershell = "Failed to load PowerShell script library: ";
inline constexpr const char* kLocalShell = "Failed to load local shell script library: ";
inline constexpr const char* kNotifications = "Failed to initialize notification service: ";
inline constexpr const char* kScheduler = "Failed to sync scheduler: ";
inline constexpr const char* kWebsiteIndex = "Failed to register website auto-index alarm: ";
inline constexpr const char* kGithubLibrary = "Failed to load GitHub MCP library: ";
} // namespace startup_text

} // namespace norbrel
