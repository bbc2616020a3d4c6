// The start-up's order, its two modes and its guards, with recording steps.
#include "norbrel/app/startup_sequence.h"

#include "norbrel/app/app_logo.h"
#include "norbrel/app/startup_busy_view.h"
#include "norbrel/app/wistrel_app.h"
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/config/app_version.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel_api/models/task_model_hooks.h"
#include "tests/norbrel/app/app_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <QResource>
#include <QScopeGuard>
#include <QTest>

#include <stdexcept>

using norbrel::runStartupSequence;
using norbrel::StartupReport;
using norbrel::StartupSteps;
using test_support::await;

namespace {

// Every operation a step can call, recording its name.
struct Recorder {
    // Names in call order, duplicates kept, so a second read of the server mode shows up as a
    // second entry.
    QStringList calls;
    // Step numbers as reported through stepStarted. They are kept apart from `calls` because one
    // number can cover several calls: a full local run gives 19 numbers and 27 names.
    std::vector<int> steps;

    // Builds an asynchronous step that does nothing but note its name. The recorder is captured by
    // pointer, so it has to outlive the sequence it is used in.
    StartupSteps::Step step(const QString& name) {
        // A coroutine lambda reads its captures from the closure, not from the coroutine's own
        // frame, so the StartupSteps holding it must stay alive until the task has ended.
        return [this, name]() -> QCoro::Task<void> {
            calls << name;
            co_return;
        };
    }

    // Fills in a set of steps that all succeed, with `mode` as the answer to both reads of the
    // server mode. Tests replace single members afterwards; a replacement that does not write to
    // `calls` itself drops out of the record. stopRequested stays unset here.
    StartupSteps steps_(const QString& mode) {
        StartupSteps s;
        s.stepStarted = [this](int n) { steps.push_back(n); };
        s.initToolkit = [this] { calls << "toolkit"; };
        s.readServerMode = [this, mode] {
            calls << "readServerMode";
            return mode;
        };
        s.initDatabase = step("initDatabase");
        s.setUpCredentialCipher = step("cipher");
        s.loadLlmSettings = step("llmSettings");
        s.loadDataSourcesSettings = step("dataSources");
        s.loadAppPreferences = step("appPreferences");
        s.afterAppPreferences = step("consentAndServerMode");
        s.cleanUpOutputFiles = step("outputCleanup");
        s.loadExternalToolsSettings = step("externalTools");
        s.loadScriptLibrary = step("scriptLibrary");
        s.loadPowershellScripts = step("powershell");
        s.loadLocalShellScripts = step("localShell");
        s.initNotifications = step("notifications");
        s.cancelAllSchedules = step("cancelAll");
        s.migrateInvalidModels = [this]() -> QCoro::Task<int> {
            calls << "migrate";
            co_return 0;
        };
        // No tasks are handed on, which is why a local run logs "Scheduler synced 0 enabled
        // tasks".
        s.getTaskSummaries = [this]() -> QCoro::Task<StartupSteps::Tasks> {
            calls << "getTaskSummaries";
            co_return StartupSteps::Tasks{};
        };
        s.syncAllTasks = [this](StartupSteps::Tasks) -> QCoro::Task<void> {
            calls << "syncAllTasks";
            co_return;
        };
        s.websiteIndexCron = [this] {
            calls << "websiteIndexCron";
            return QString();
        };
        s.scheduleWebsiteIndexAlarm = step("websiteIndexAlarm");
        // This text has to come back unchanged from appVersion() after the run, including the part
        // behind the plus sign.
        s.packageVersion = [this] {
            calls << "version";
            return QStringLiteral("2.1.0+7");
        };
        s.loadGithubMcpLibrary = step("githubLibrary");
        s.registerGithubMcpServers = [this] { calls << "registerGithub"; };
        s.activeGithubMcpServerCount = [this] {
            calls << "activeGithub";
            return 0;
        };
        s.startHintGeneration = [this] { calls << "hints"; };
        s.registerEmbeddedDriver = [this] { calls << "embeddedDriver"; };
        s.startUi = [this] { calls << "ui"; };
        return s;
    }
};

class Ui_StartupSequence : public app_test::AppFixture {};

// The plain local run, with no failure and no quit. It pins both records: the numbers must be 1 to
// 19 without a gap or repeat, and the calls must match the list exactly, so an added, dropped or
// moved call fails here.
TEST_F(Ui_StartupSequence, RunsTheNineteenStepsInOrder) {
    Recorder r;
    await(runStartupSequence(r.steps_(QStringLiteral("local"))));
    std::vector<int> expected;
    for (int i = 1; i <= 19; ++i) expected.push_back(i);
    EXPECT_EQ(r.steps, expected);
    // readServerMode stands here twice, the second time after the notifications and before the
    // task work. cancelAll is missing on purpose, since it belongs to server mode. The cipher
    // comes before llmSettings, an order the last test of the file relies on.
    const QStringList order = {"toolkit",
                               "readServerMode",
                               "initDatabase",
                               "cipher",
                               "llmSettings",
                               "dataSources",
                               "appPreferences",
                               "consentAndServerMode",
                               "outputCleanup",
                               "externalTools",
                               "scriptLibrary",
                               "powershell",
                               "localShell",
                               "notifications",
                               "readServerMode",
                               "migrate",
                               "getTaskSummaries",
                               "syncAllTasks",
                               "websiteIndexCron",
                               "websiteIndexAlarm",
                               "version",
                               "githubLibrary",
                               "registerGithub",
                               "activeGithub",
                               "hints",
                               "embeddedDriver",
                               "ui"};
    EXPECT_EQ(r.calls, order);
    EXPECT_EQ(norbrel::appVersion(), "2.1.0+7");
}

TEST_F(Ui_StartupSequence, AQuitDuringAStepLetsItEndAndStartsNoOther) {
    // The user quits while the cipher is being set up: that step finishes, and
    // no later one (which would open the database again behind its close) starts.
    Recorder r;
    bool quitting = false;
    StartupSteps steps = r.steps_(QStringLiteral("local"));
    // Records the same name as the step it replaces, then raises the flag before it ends, so the
    // quit arrives in the middle of a step and not between two.
    steps.setUpCredentialCipher = [&]() -> QCoro::Task<void> {
        r.calls << "cipher";
        quitting = true;
        co_return;
    };
    // The sequence asks this between its operations. The flag is captured by reference and still
    // false during the first calls, so those run normally.
    steps.stopRequested = [&] { return quitting; };
    await(runStartupSequence(std::move(steps)));
    // Three numbers against four calls: the quit is noticed right after the cipher, and step 4 is
    // not even announced.
    EXPECT_EQ(r.steps, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(r.calls, (QStringList{"toolkit", "readServerMode", "initDatabase", "cipher"}));
}

TEST_F(Ui_StartupSequence, OnlyTheExactTextRemoteSelectsServerMode) {
    struct Case {
        // nullopt stands for a key that is absent from the store, which is a different case from a
        // stored text that is not recognised.
        std::optional<QString> stored;
        bool remote;
    };
    // "Remote" differs from "remote" only in its first letter and must still give the local mode:
    // the comparison is case-sensitive, and whatever does not match falls back to local.
    const std::vector<Case> cases = {{std::nullopt, false},
                                     {QStringLiteral("remote"), true},
                                     {QStringLiteral("Remote"), false},
                                     {QStringLiteral("local"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>").toStdString());
        // Drops the shared store before taking it again, so that a case does not work on the
        // instance the previous one used.
        norbrel::PreferencesStore::resetInstance();
        auto prefs = norbrel::PreferencesStore::instance();
        if (c.stored) await(prefs->setString("server_mode", *c.stored));
        else await(prefs->remove("server_mode"));

        Recorder r;
        StartupSteps steps = r.steps_({});
        // Puts the program's own reader of the stored text in place of the fixed answer, still
        // recording the call. The mode passed to steps_() above is therefore not used.
        steps.readServerMode = [&r] {
            r.calls << "readServerMode";
            return norbrel::ServerModeNotifier::storedServerMode();
        };
        test_support::LogCapture logs;
        const StartupReport report = await(runStartupSequence(std::move(steps)));
        // For "remote" the report says true, initDatabase and getTaskSummaries are absent and
        // cancelAll is present; for the other three cases each of these is reversed. The two reads
        // and the start of the interface are common to both modes.
        EXPECT_EQ(report.remoteMode, c.remote);
        EXPECT_EQ(r.calls.contains("initDatabase"), !c.remote);
        EXPECT_EQ(r.calls.contains("cancelAll"), c.remote);
        EXPECT_EQ(r.calls.contains("getTaskSummaries"), !c.remote) << "no task is read in server mode";
        EXPECT_EQ(logs.contains("Scheduler synced 0 enabled tasks"), !c.remote);
        EXPECT_EQ(r.calls.count("readServerMode"), 2) << "steps 2 and 13 read the mode";
        EXPECT_TRUE(r.calls.contains("ui"));
    }
}

// Three steps fail in one run: the database, the data source settings and the task summaries. The
// failures must be collected in the order they happen, and none may keep the sequence from
// reaching startUi.
TEST_F(Ui_StartupSequence, AFailingDatabaseIsLoggedAndTheWindowStillComes) {
    // Declared before the window, so it is destroyed after it.
    norbrel::AppScope scope;
    norbrel::WistrelApp window(scope);
    window.show();
    // Without this the later check that the window is no longer busy would prove nothing.
    ASSERT_TRUE(window.isBusy());

    Recorder r;
    StartupSteps steps = r.steps_(QStringLiteral("local"));
    // The co_return is never reached, but it makes the lambda a coroutine: the exception then
    // travels inside the task and surfaces when it is awaited, as with a real step, and not at the
    // call itself.
    steps.initDatabase = []() -> QCoro::Task<void> {
        throw std::runtime_error("IO Error: Could not set lock on file");
        co_return;
    };
    steps.loadDataSourcesSettings = []() -> QCoro::Task<void> {
        throw std::runtime_error("keyring gone");
        co_return;
    };
    steps.getTaskSummaries = []() -> QCoro::Task<StartupSteps::Tasks> {
        throw std::runtime_error("database closed");
        co_return StartupSteps::Tasks{};
    };
    // Leaving the busy state is the work of showHome(), so the window can only stop being busy if
    // the sequence got as far as this step.
    steps.startUi = [&window] { window.showHome(); };

    test_support::LogCapture logs;
    const StartupReport report = await(runStartupSequence(std::move(steps)));
    // A line is the failing step's own sentence, then "Exception: " and the text of the thrown
    // error. The same lines are expected in the report and in the log.
    const QStringList lines = {
        "Could not initialize DuckDB (e.g. running in multi-instance or server mode): Exception: IO Error: Could not "
        "set lock on file",
        "Failed to load data source settings: Exception: keyring gone",
        "Failed to sync scheduler: Exception: database closed",
    };
    EXPECT_EQ(report.failures, lines);
    for (const QString& line : lines) EXPECT_TRUE(logs.contains(line)) << line.toStdString();
    EXPECT_FALSE(logs.contains("Scheduler synced")) << "the sync did not happen";
    EXPECT_TRUE(r.calls.contains("githubLibrary")) << "the steps after a failure still run";

    EXPECT_FALSE(window.isBusy());
    window.showStartupFailures(report.failures);
    auto& snack = norbrel::SnackBar::of(&window);
    // Shown in the interface language, without the services' type names.
    EXPECT_EQ(snack.currentText(), norbrel::shownError(norbrel::L::of(&window), lines.join('\n')))
        << "one red snack bar with every line";
    // The expected text above comes from shownError() itself, so this checks independently that
    // the type name is gone.
    EXPECT_FALSE(snack.currentText().contains("Exception")) << snack.currentText().toStdString();
    EXPECT_EQ(snack.currentKind(), norbrel::SnackKind::error);
}

// The busy view is built in the language of the preferences just read, not
// in the table's default one (German) and relabelled later; a change of
// language while it shows relabels it.
TEST_F(Ui_StartupSequence, TheBusyViewSpeaksTheUsersLanguageFromItsFirstFrame) {
    auto& prefs = norbrel::AppPreferencesService::instance();
    await(prefs.toggleLocale());
    // toggleLocale() only switches to the other language, so this confirms the starting point; had
    // it been English already, the checks below would compare against the wrong table.
    ASSERT_EQ(prefs.locale(), QStringLiteral("en"));
    norbrel::AppScope scope;
    norbrel::WistrelApp window(scope);
    ASSERT_TRUE(window.isBusy());
    const auto* busy = window.findChild<norbrel::StartupBusyView*>();
    ASSERT_NE(busy, nullptr);
    // The language tables are built directly, so the expected texts do not depend on the language
    // currently set.
    const norbrel::LEn english;
    EXPECT_EQ(busy->title(), english.appStarting());
    EXPECT_EQ(busy->detail(), english.appStartingDetail());
    EXPECT_EQ(busy->accessibleName(), english.appStarting()) << "a screen reader hears what is painted";
    EXPECT_EQ(busy->accessibleDescription(), english.appStartingDetail());

    // The same `busy` pointer is read again after the switch: the view must be relabelled in
    // place, not replaced by a new one.
    await(prefs.toggleLocale());
    const norbrel::LDe german;
    EXPECT_EQ(busy->title(), german.appStarting());
    EXPECT_EQ(busy->accessibleDescription(), german.appStartingDetail());
}

// The first frame paints itself, so the window does not wait for the
// application's style sheet: the sheet follows that frame, and is in place
// before the home view's widgets are made, whichever comes first.
TEST_F(Ui_StartupSequence, TheStyleSheetFollowsTheFirstFrameAndPrecedesTheHomeView) {
    QString sheetAtHome;
    // The factory is set for the whole process, not for one window. This one notes the
    // application's style sheet at the moment the home view is made, which is the only point where
    // the order can be observed.
    norbrel::WistrelApp::setHomeFactory([&sheetAtHome](norbrel::AppScope&, QWidget* parent) {
        sheetAtHome = qApp->styleSheet();
        return new QWidget(parent);
    });
    // Runs on a failed ASSERT too. The factory above refers to a local variable, so leaving it
    // installed would give later tests a dangling reference.
    const auto restore = qScopeGuard([] {
        norbrel::WistrelApp::setHomeFactory(
            [](norbrel::AppScope& scope, QWidget* parent) { return norbrel::makeHomeView(scope, parent); });
    });
    norbrel::AppScope scope;

    // The style sheet belongs to the shared application object and may still be set from an
    // earlier window.
    qApp->setStyleSheet(QString());
    {
        norbrel::WistrelApp window(scope);
        EXPECT_TRUE(qApp->styleSheet().isEmpty()) << "nothing waits for the sheet before the window is shown";
        window.show();
        // qWaitFor keeps the event loop running, which the first paint and the sheet that follows
        // it need. The 30 seconds are only an upper bound.
        ASSERT_TRUE(QTest::qWaitFor([] { return !qApp->styleSheet().isEmpty(); }, 30000));
        EXPECT_EQ(qApp->styleSheet(), window.currentTheme().styleSheet());
        window.showHome();
        EXPECT_EQ(sheetAtHome, window.currentTheme().styleSheet());
    }

    // Both the sheet and the noted copy are emptied, otherwise the second half could pass on what
    // the first half left behind.
    qApp->setStyleSheet(QString());
    sheetAtHome.clear();
    {
        norbrel::WistrelApp window(scope); // never painted
        window.showHome();
        // With no frame painted, nothing else has set the sheet, so showHome() must do it before
        // it calls the factory.
        EXPECT_EQ(sheetAtHome, window.currentTheme().styleSheet());
    }
}

// The busy view's logo comes from images drawn when the program was built:
// each must be the SVG's own drawing at its size (a stale or misread image
// would show a wrong logo), and any other ratio is drawn from the SVG.
TEST(Ui_AppLogo, TheBuiltLogosAreTheSvgsDrawingAndOtherRatiosAreDrawnFromIt) {
    // Checked separately because a missing image would not show below: the drawing from the SVG
    // would give the same picture.
    for (const int side : norbrel::kBuiltLogoSides)
        EXPECT_TRUE(QResource(QStringLiteral(":/norbrel/icons/norbrel-%1.argb").arg(side)).isValid()) << side;
    struct Case {
        qreal ratio;
        int devicePixels;
    };
    // The second number is the logical side of 88 times the ratio, for example 88 x 1.25 = 110.
    for (const Case c : {Case{1.0, 88}, Case{2.0, 176}, Case{1.5, 132}, Case{1.25, 110}}) {
        const QImage shown = norbrel::appLogo(88, c.ratio).toImage();
        EXPECT_EQ(shown.size(), QSize(c.devicePixels, c.devicePixels)) << c.ratio;
        EXPECT_DOUBLE_EQ(shown.devicePixelRatio(), c.ratio);
        const QImage svg = norbrel::drawnFromSvg(QStringLiteral(":/norbrel/icons/norbrel.svg"), c.devicePixels);
        // QImage's comparison is also false when the formats differ, so the logo is first brought
        // to the premultiplied format.
        EXPECT_TRUE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied) == svg) << c.ratio;
    }
}

TEST_F(Ui_StartupSequence, TheParameterHooksAreSetOnlyOnceTheCipherHasItsKey) {
    // The real cipher set-up runs in this test and needs a keyring to take its key from.
    ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
    Recorder r;
    StartupSteps steps = r.steps_(QStringLiteral("local"));
    steps.setUpCredentialCipher = [] { return norbrel::setUpCredentialCipher(); };
    // The three flags start at the opposite of what is expected, so a probe that never runs fails
    // the test.
    bool hooksBeforeCipher = true;
    bool hooksAfterCipher = false;
    bool keyWhenHooksSet = false;
    // initDatabase is the last call before the cipher, so it serves as the probe for "before". One
    // hook set too early is enough to fail.
    steps.initDatabase = [&]() -> QCoro::Task<void> {
        hooksBeforeCipher = bool(norbrel_api::encryptParamsHook()) || bool(norbrel_api::decryptParamsHook());
        co_return;
    };
    // The first call after the cipher is the probe for "after": both hooks must be set by now, and
    // the key is read at the same moment.
    steps.loadLlmSettings = [&]() -> QCoro::Task<void> {
        hooksAfterCipher = bool(norbrel_api::encryptParamsHook()) && bool(norbrel_api::decryptParamsHook());
        keyWhenHooksSet = norbrel::CredentialCipher::instance().hasKey();
        co_return;
    };
    await(runStartupSequence(std::move(steps)));
    EXPECT_FALSE(hooksBeforeCipher);
    EXPECT_TRUE(hooksAfterCipher);
    EXPECT_TRUE(keyWhenHooksSet);
}

} // namespace
