// The program's entry: one running copy per session, the main window at
// once (busy), then the start-up's steps, then the event loop; on the way out
// the window's place is saved and the database closed after its queued work.

#include "norbrel/app/app_scope.h"
#include "norbrel/app/finish_within.h"
#include "norbrel/app/startup_sequence.h"
#include "norbrel/app/wistrel_app.h"
#include "norbrel/platform/single_instance.h"
#include "norbrel/platform/termination_signals.h"
#include "norbrel/services/embedded_llm/embedded_model_manager.h"
#include "norbrel/services/settings/app_preferences_service.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace {

using namespace norbrel;

// How long the way out may wait for the database's queued work.
constexpr std::chrono::seconds kShutdownLimit{5};

QCoro::Task<void> startUp(StartupSteps steps, QPointer<WistrelApp> window) {
    const StartupReport report = co_await runStartupSequence(std::move(steps));
    if (window) window->showStartupFailures(report.failures);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norbrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("norbrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/norbrel/icons/norbrel.svg")));

    SingleInstance single;
    if (!single.claim()) return 0;
    quitOnTerminationSignals();

    // The playground's model store shares the application's preferences and model hub.
    installLibraryModelStore();

    // The preferences file first: the first frame has the user's theme and language.
    QCoro::waitFor(AppPreferencesService::instance().load());

    AppScope scope;
    WistrelApp window(scope);
    window.restoreWindowGeometry();
    window.show();
    QObject::connect(&single, &SingleInstance::raiseRequested, &window, &WistrelApp::raiseWindow);

    StartupSteps steps = StartupSteps::defaults(scope);
    QPointer<WistrelApp> guarded(&window);
    steps.startUi = [guarded] {
        if (guarded) guarded->showHome();
    };
    // After the first frame has had its turn.
    QTimer::singleShot(0, &window, [steps = std::move(steps), guarded]() mutable {
        auto run = startUp(std::move(steps), guarded);
        Q_UNUSED(run);
    });

    const int code = app.exec();
    finishWithin(window.shutdown(), kShutdownLimit);
    return code;
}
