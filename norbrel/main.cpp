// The program's entry: one running copy per session, the main window at
// once (busy), then the start-up's steps, then the event loop; on the way out
// the window's place is saved and the database closed after its queued work.

#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/paths.h"
#include "mcp_ui_core/utils/chat_content.h"
#include "norbrel/app/app_screens.h"
#include "norbrel/app/finish_within.h"
#include "norbrel/app/startup_sequence.h"
#include "norbrel/app/startup_trace.h"
#include "norbrel/app/wistrel_app.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/platform/crash_trace.h"
#include "norbrel/platform/private_files.h"
#include "norbrel/platform/single_instance.h"
#include "norbrel/platform/startup_warm_up.h"
#include "norbrel/platform/termination_signals.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/services/embedded_llm/embedded_llm_adapter.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/llm/model_price_sources.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/kit_export_hooks.h"
#include "norbrel/widgets/screen_registry.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include <chrono>
#include <exception>

namespace {

using namespace norbrel;

// How long the way out may wait for the database's queued work.
constexpr std::chrono::seconds kShutdownLimit{5};
// How long the way out waits for a start-up step still running at the quit.
constexpr std::chrono::seconds kStartupEndLimit{10};

QCoro::Task<void> startUp(StartupSteps steps, QPointer<WistrelApp> window, std::shared_ptr<bool> quitting) {
    const StartupReport report = co_await runStartupSequence(std::move(steps));
    startup_trace::mark("start-up done");
    if (window && !*quitting) window->showStartupFailures(report.failures);
}

} // namespace

int main(int argc, char** argv) {
    startup_trace::mark("main");
    // Its threads begin once the application object exists.
    StartupWarmUp warmUp;
    QApplication app(argc, argv);
    warmUp.fontsMayLoad();
    warmUp.connectSessionBus();
    startup_trace::mark("application");
    QApplication::setApplicationName(QStringLiteral("norbrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("norbrel"));

    SingleInstance single;
    if (!single.claim()) {
        warmUp.finish();
        return 0;
    }
    quitOnTerminationSignals();
    try {
        const QString folder = private_files::applicationSupportFolder();
        crash_trace::reportPreviousCrash(folder);
        crash_trace::install(folder);
    } catch (const std::exception&) {
        crash_trace::install(QString()); // no folder to keep it in: the trace goes to stderr alone
    }
    startup_trace::mark("single instance");

    // The playground's model store shares the application's preferences and model hub.
    installLibraryModelStore();
    // Both copies of the on-device model views draw their dialogs with the window kit.
    installPickerHost();
    // The playground's document export asks for folders and reports through the window kit.
    installDocumentExportHooks();
    // Its model prices use the application's service roots too.
    installModelPriceSources();
    // The official MCP registry's root, a setting of the application's.
    mcp_core::setMcpRegistryBase(&ServiceEndpoints::mcpRegistry);
    // A loaded conversation may name any local file as a picture: only those in the program's own
    // attachment folder are read, every other one shows the placeholder.
    mcp_ui_core::chat_content::setAttachmentFolder(
        QDir(mcp_core::paths::applicationSupportDir()).filePath(QStringLiteral("attachments")));

    // The preferences file first: the first frame has the user's theme and language.
    QCoro::waitFor(AppPreferencesService::instance().load());
    startup_trace::mark("preferences");
    // Journal entries the last run could not write go in before any new one.
    SchedulerLogService::writeSetAside();

    registerAppScreens(ScreenRegistry::instance());
    AppScope scope;
    startup_trace::mark("scope");
    WistrelApp window(scope);
    window.restoreWindowGeometry();
    startup_trace::mark("window");
    startup_trace::markFirstPaint(&window);
    window.show();
    QObject::connect(&single, &SingleInstance::raiseRequested, &window, &WistrelApp::raiseWindow);

    StartupSteps steps = StartupSteps::defaults(scope);
    QPointer<WistrelApp> guarded(&window);
    steps.startUi = [guarded] {
        if (guarded) guarded->showHome();
        startup_trace::mark("home");
    };
    steps.stepStarted = [](int number) { startup_trace::mark(("step " + std::to_string(number)).c_str()); };
    auto quitting = std::make_shared<bool>(false);
    steps.stopRequested = [quitting] { return *quitting; };
    std::optional<QCoro::Task<void>> startup;
    // After the first frame has had its turn.
    QTimer::singleShot(0, &window, [&startup, &single, steps = std::move(steps), guarded, quitting]() mutable {
        single.listen();
        // The icon is not part of the first frame: drawing it (the SVG icon
        // engine's plugin, the image at every size the window system takes)
        // before the window is shown would only delay that frame.
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/norbrel/icons/norbrel.svg")));
        startup.emplace(startUp(std::move(steps), guarded, quitting));
    });

    const int code = app.exec();
    warmUp.finish();
    // A quit during the start-up: the step in flight ends first, and no later
    // one starts, so nothing opens the database again behind its close (or
    // still uses it while the program's statics are torn down).
    *quitting = true;
    if (startup) finishWithin(std::move(*startup), kStartupEndLimit);
    finishWithin(window.shutdown(), kShutdownLimit);
    // On-device models are freed by their workers, an answer in progress stopped first.
    finishWithin(disposeEmbeddedModels(), kShutdownLimit);
    // Journal entries still held by a locked journal are written, or kept for the next start.
    SchedulerLogService::finishBeforeExit();
    return code;
}
