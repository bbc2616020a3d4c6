// The home screen: layout by width, what an unconfigured model does to the
// destinations, the start-up prompts, the mode switch, the theme entry, the
// sidebar's pinning and the keyboard.
#include "norbrel/config/app_preferences_service.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/screens/home/home_widgets.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"

#include "mcp_core/utils/json_read.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace norbrel;

namespace {

// Factories that make a labelled page and note what was asked for.
struct Recorded {
    // The name the factory was registered under, which is also the page's object name.
    QString screen;
    // A copy of the options passed to the factory; tests read keys such as initialStep and
    // autoRebuild from it.
    QVariantMap options;
};

// A test registers its screens, sets the model, mode and language, and then calls show(); what is
// set before show() is the state the home screen starts from. A second show() replaces the whole
// widget tree, so pointers taken from the first one must be fetched again.
class Ui_Home : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // Made after the base fixture is set up and released before the base is torn down, so the
        // scope lives entirely inside the base fixture's environment.
        scope = std::make_unique<AppScope>();
    }
    void TearDown() override {
        // The home screen was constructed with a reference to the scope, so the widgets have to go
        // while the scope still exists.
        rootView.reset();
        // A mode change starts a list reload that opens the database on its
        // worker; one more reload, awaited, lets that open finish before the
        // database is closed and the test ends.
        test_support::await(scope->taskList().reload());
        // Released only after the awaited reload, because the task list used there belongs to the
        // scope.
        scope.reset();
        UiFixture::TearDown();
    }

    // Only adds to the registry: names given in an earlier call keep their factories. A test that
    // needs a screen to be absent leaves it out from the start or unregisters it. Without an
    // argument, five screens are registered.
    void registerAll(QStringList names = {screens::kPlaygroundScreen, screens::kWorkflowListScreen,
                                          screens::kStartupWizardScreen, screens::kServerSettingsScreen,
                                          screens::kFunctionHintsScreen}) {
        for (const QString& name : names) {
            // The name is captured by value because the factory is called long after the loop has
            // moved on; the fixture is captured by pointer, so the factory must not run once the
            // fixture is gone.
            ScreenRegistry::instance().registerScreen(name, [this, name](const ScreenArgs& args, QWidget* parent) {
                // Noted when the page is built, so made.back() is the page built last, which need
                // not be the one in view.
                made.push_back({name, args.options});
                auto* page = new QWidget(parent);
                // The tests recognise a page by comparing this object name with the screen
                // constant.
                page->setObjectName(name);
                // Gives each page a header, whose leading button (menu or back) the tests look up,
                // compare and click.
                new PageHeader(name, page);
                return page;
            });
        }
    }
    // Goes straight to the shared settings service and needs no home screen. It can run before
    // show() to start with a model, or after it to test how a standing home screen reacts.
    static void configureModel() {
        LlmSettingsService::instance().applyRemoteState(
            mcp_core::Json{{"provider", "ollama"}, {"model", "llama3"}, {"base_url", "http://127.0.0.1:9"}});
    }
    // Loads whichever mode the preferences hold. It results in local mode only where the test has
    // stored nothing else; the server mode test stores "remote" first and then calls this too.
    void loadLocalMode() { test_support::await(scope->serverMode().load()); }

    // The home view as the window shows it: a navigator with the home screen first.
    HomeScreen* show(QSize size, bool prompts = false) {
        // The pointer rests outside the window: the platform's starts over
        // the rail's corner, where widgets shown or hidden under it send a
        // hover that no test asked for. The tests stand for the pointer with
        // their own Enter and Leave.
        QCursor::setPos(QPoint(-100, -100));
        // The size decides the layout: below a width of 800 the start page is shown, from 800 on
        // the sidebar.
        QWidget& w = window(size);
        // The new navigator is constructed before reset() deletes the previous one, so on a
        // repeated call both exist for a moment.
        rootView.reset(new Navigator(&w));
        // The cast holds because the line above has just stored a Navigator; rootView keeps the
        // ownership and this pointer only borrows it.
        rootNavigator = static_cast<Navigator*>(rootView.get());
        home = new HomeScreen(*scope, rootNavigator, prompts);
        rootNavigator->setRootPage(home);
        // Sized by hand to fill the window, so a test that changes the window's size has to resize
        // the navigator as well.
        rootNavigator->setGeometry(QRect(QPoint(0, 0), size));
        rootNavigator->show();
        // Handles what is already queued, no more. Prompts and mode switches go on as coroutines,
        // so tests wait for those with waitUntil().
        QCoreApplication::processEvents();
        return home;
    }
    template <class T = QWidget>
    T* child(const char* name) const {
        // Searches the whole tree below the home screen, by type and object name, and gives null
        // when nothing matches. A page pushed on the root navigator is reached through topPage()
        // instead.
        return home->findChild<T*>(QString::fromLatin1(name));
    }
    // Gives an empty string when there is no dialog or it has no title label, so a comparison
    // fails with a message where a null pointer would have ended the run.
    QString dialogTitle() {
        auto* d = topDialog();
        if (!d) return {};
        auto* t = d->findChild<QLabel*>("dialogTitle");
        return t ? t->text() : QString();
    }
    QStringList madeScreens() const {
        QStringList names;
        for (const Recorded& r : made) names << r.screen;
        return names;
    }

    // Declared before rootView: members are destroyed in reverse order, so the widgets would go
    // first even without TearDown().
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> rootView;
    // Borrowed from rootView and valid only until that is reset or show() runs again.
    Navigator* rootNavigator = nullptr;
    HomeScreen* home = nullptr;
    // Grows over the whole test, through repeated calls of show() as well.
    std::vector<Recorded> made;
};

// Checks both sides of the boundary on one home screen: 799 still gives the start page, 800 gives
// the sidebar, and the change happens live without building the screen anew.
TEST_F(Ui_Home, SidebarFromEightHundredPixelsStartPageBelow) {
    registerAll();
    configureModel();
    show(QSize(799, 700));
    EXPECT_FALSE(home->usesSidebarLayout());
    EXPECT_TRUE(child("startAssistant")->isVisible());
    EXPECT_FALSE(child("sidebarPanel")->isVisible());

    window(QSize(800, 700));
    // The navigator was given a fixed geometry by show(), so it is widened separately from the
    // window.
    rootNavigator->resize(800, 700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(home->usesSidebarLayout());
    EXPECT_TRUE(child("sidebarPanel")->isVisible());
    EXPECT_FALSE(child("startAssistant")->isVisible());
    // The destination is shown in place, as the first page of its own pane.
    EXPECT_EQ(home->contentNavigator()->rootPage()->objectName(), screens::kPlaygroundScreen);
}

// The selected and the shown destination are two values. Without a model the selection stays on
// the assistant while settings is shown, which is why the assistant can return by itself once a
// model is there.
TEST_F(Ui_Home, WithoutAModelSettingsIsShownAndTheSelectionIsKept) {
    registerAll();
    show(QSize(1200, 800));
    EXPECT_EQ(home->selectedDestination(), HomeScreen::assistant);
    EXPECT_EQ(home->shownDestination(), HomeScreen::settings);
    EXPECT_EQ(home->contentNavigator()->rootPage()->objectName(), screens::kStartupWizardScreen);
    EXPECT_EQ(made.back().options.value("initialStep").toInt(), 0);
    auto* assistant = child<SidebarButton>("navAssistant");
    auto* workflows = child<SidebarButton>("navWorkflows");
    auto* settings = child<SidebarButton>("navSettings");
    EXPECT_FALSE(assistant->isEnabled());
    EXPECT_FALSE(workflows->isEnabled());
    EXPECT_TRUE(settings->isSelected());
    // Sent to a disabled button, so neither value may change.
    click(assistant);
    EXPECT_EQ(home->shownDestination(), HomeScreen::settings) << "a dimmed entry is inert";

    // Configuring a model brings back the stored selection.
    configureModel();
    // Lets the home screen take in the changed settings. The button pointers fetched earlier are
    // used again afterwards, so the sidebar entries have to survive the update.
    QCoreApplication::processEvents();
    EXPECT_EQ(home->shownDestination(), HomeScreen::assistant);
    EXPECT_TRUE(assistant->isSelected());
    EXPECT_EQ(home->contentNavigator()->rootPage()->objectName(), screens::kPlaygroundScreen);
}

// In the narrow layout there is no pane beside the start page, so the settings page is pushed on
// the root navigator and has a back button where the wide layout has a menu button.
TEST_F(Ui_Home, StartPageWithoutAModelOffersTheFirstStep) {
    registerAll();
    // Set before show(), so the texts are built in German from the start.
    setLanguage("de");
    show(QSize(700, 800));
    EXPECT_FALSE(child("startAssistant")->isEnabled());
    EXPECT_FALSE(child("startWorkflows")->isEnabled());
    EXPECT_TRUE(child("startHint")->isVisible());
    EXPECT_EQ(child<QLabel>("startHint")->text(),
              "Konfiguriere einen LLM-Anbieter, um Assistent und Workflows freizuschalten.");
    EXPECT_EQ(child<QPushButton>("startSettings")->text(), "Erster Schritt");
    click(child("startSettings"));
    // Two pages: the home screen as the root and the settings page on top of it.
    ASSERT_EQ(rootNavigator->depth(), 2) << "the settings page opens as a page of its own";
    EXPECT_EQ(rootNavigator->topPage()->objectName(), screens::kStartupWizardScreen);
    EXPECT_EQ(rootNavigator->topPage()->findChild<PageHeader*>()->leading(), PageHeader::Leading::back);

    // The home screen is still alive beneath the pushed page and has to update its buttons there.
    configureModel();
    QCoreApplication::processEvents();
    EXPECT_TRUE(child("startAssistant")->isEnabled());
    EXPECT_FALSE(child("startHint")->isVisible());
    EXPECT_EQ(child<QPushButton>("startSettings")->text(), "Einstellungen");
}

// The model is configured, so a missing factory is the one reason left for an entry to be
// disabled. Settings stays enabled because its page, the start-up wizard, is registered.
TEST_F(Ui_Home, MissingScreensLeaveTheirControlsDisabled) {
    registerAll({screens::kStartupWizardScreen});
    configureModel();
    show(QSize(1200, 800));
    for (const char* name : {"navAssistant", "navWorkflows"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(child(name)->isEnabled());
        EXPECT_EQ(child(name)->toolTip(), "Not available in this version");
    }
    EXPECT_TRUE(child("navSettings")->isEnabled());
    EXPECT_FALSE(child("modeServer")->isEnabled());
    EXPECT_EQ(child("modeServer")->toolTip(), "Not available in this version");
    // The first destination there is still shows a page with the menu button.
    auto* header = home->contentNavigator()->rootPage()->findChild<PageHeader*>();
    // The next check reads through this pointer, so the test must stop here if the page has no
    // header.
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->leading(), PageHeader::Leading::menu);
}

// With a model present, the first destination in sidebar order that has a factory is opened. For
// example, with the workflow list and the wizard registered, the assistant is passed over and
// workflows opens.
TEST_F(Ui_Home, ItOpensOnTheFirstRegisteredDestinationInTheSidebarsOrder) {
    struct Case {
        QStringList registered;
        // The destination value expected from selectedDestination().
        int opens;
        const char* page;
    };
    const std::vector<Case> cases = {
        {{screens::kPlaygroundScreen, screens::kWorkflowListScreen, screens::kStartupWizardScreen},
         HomeScreen::assistant,
         screens::kPlaygroundScreen},
        {{screens::kWorkflowListScreen, screens::kStartupWizardScreen},
         HomeScreen::workflows,
         screens::kWorkflowListScreen},
        {{screens::kStartupWizardScreen}, HomeScreen::settings, screens::kStartupWizardScreen},
    };
    // Without a model settings would be shown in each case, and the order could not be seen.
    configureModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // Since registerAll() only adds, the factories of the previous case are removed first. The
        // wizard belongs to all three cases and can stay.
        for (const char* name : {screens::kPlaygroundScreen, screens::kWorkflowListScreen})
            ScreenRegistry::instance().unregisterScreen(QString::fromLatin1(name));
        registerAll(c.registered);
        // Builds a new home screen for each case, because the opening destination is chosen by a
        // screen that starts with this registry.
        show(QSize(1200, 800));
        EXPECT_EQ(home->selectedDestination(), c.opens);
        EXPECT_EQ(home->contentNavigator()->rootPage()->objectName(), c.page);
        EXPECT_NE(home->contentNavigator()->rootPage()->objectName(), "destinationMissing");
    }
}

// Covers the server branch of the start-up prompts: the server settings page opens by itself, and
// although no model is configured, no notice about that follows.
TEST_F(Ui_Home, InServerModeOnlyTheServerSettingsOpen) {
    ASSERT_TRUE(test_support::KeyringSession::ensure());
    registerAll();
    // Both values must be stored before loadLocalMode() reads them, otherwise the mode would load
    // as local.
    test_support::await(PreferencesStore::instance()->setString("server_mode", "remote"));
    test_support::await(PreferencesStore::instance()->setString("server_url", "http://127.0.0.1:9"));
    show(QSize(1200, 800), true); // no model configured either
    QCoreApplication::processEvents();
    // The events have been handled but the mode is not loaded yet, so the prompts must still be
    // waiting; choosing a prompt now would mean guessing the mode.
    EXPECT_FALSE(home->startupPromptsDone()) << "waits for the server mode to load";
    loadLocalMode();
    ASSERT_TRUE(waitUntil([&] { return home->startupPromptsDone(); }));
    EXPECT_EQ(rootNavigator->topPage()->objectName(), screens::kServerSettingsScreen);
    EXPECT_TRUE(dialogs().isEmpty()) << "no other prompt follows: " << dialogTitle().toStdString();
    EXPECT_TRUE(home->remote());
}

// Covers the local branch without a model: the notice must be answered with its button, and only
// then do the prompts count as done.
TEST_F(Ui_Home, LocallyTheConfigurationNoticeComesAndLeadsToSettings) {
    registerAll();
    loadLocalMode();
    show(QSize(1200, 800), true);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(dialogTitle(), "Configuration Required");
    // With the sidebar the settings page is already behind the notice: nothing says it redirects there.
    const QString said = topDialog()->findChild<QLabel*>("dialogText")->text();
    EXPECT_TRUE(said.endsWith("Set one up on the Settings page behind this message.")) << said.toStdString();
    EXPECT_FALSE(said.contains("redirected")) << said.toStdString();
    // A point close to the layer's corner, clear of the dialog's frame, so the click counts as one
    // beside the dialog.
    click(&DialogLayer::of(home), QPoint(3, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogTitle(), "Configuration Required") << "a tap outside does not close it";
    key(topDialog()->findChild<QPushButton*>("okButton"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return home->startupPromptsDone(); }));
    // Without a model the hint offer waits for a later start.
    EXPECT_TRUE(dialogs().isEmpty());
    // Confirming the notice moves the selection itself to settings. Merely starting without a
    // model leaves it on the assistant.
    EXPECT_EQ(home->selectedDestination(), HomeScreen::settings);
}

// With a model configured the configuration notice is skipped, so the hint offer is the first
// dialog. It needs a registered hint screen and an empty hint store.
TEST_F(Ui_Home, WithAModelAndNoHintsTheHintOfferOpensTheHintScreen) {
    registerAll();
    configureModel();
    loadLocalMode();
    show(QSize(1200, 800), true);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(dialogTitle(), "Generate Tool Hints");
    key(topDialog()->findChild<QPushButton*>("generateButton"), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return rootNavigator->depth() == 2; }));
    EXPECT_EQ(rootNavigator->topPage()->objectName(), screens::kFunctionHintsScreen);
    // The option tells the hint screen to start generating at once, because the user has already
    // agreed in the dialog.
    EXPECT_TRUE(made.back().options.value("autoRebuild").toBool());
    EXPECT_FALSE(home->startupPromptsDone()) << "waits until the hint screen closes";
    // Closing the pushed page is what lets the waiting prompts finish.
    rootNavigator->pop();
    ASSERT_TRUE(waitUntil([&] { return home->startupPromptsDone(); }));
}

// The offer has two conditions, tested one after the other: first the hint screen is missing while
// there are no hints, then the screen exists but a hint is stored.
TEST_F(Ui_Home, NoHintOfferWhenHintsExistOrTheHintScreenIsMissing) {
    configureModel();
    loadLocalMode();
    registerAll({screens::kPlaygroundScreen});
    show(QSize(1200, 800), true);
    ASSERT_TRUE(waitUntil([&] { return home->startupPromptsDone(); }));
    EXPECT_TRUE(dialogs().isEmpty()) << "no hint screen in this build";

    // Removes the first home screen before the registry and the hint store change, so that only
    // the second one starts under the new conditions.
    rootView.reset();
    // Adds to the playground registered above. With the screen now present, the saved hint is the
    // only thing that can hold the offer back.
    registerAll({screens::kFunctionHintsScreen});
    test_support::await(FunctionHintDatabaseService::instance().save(FunctionHint(
        "h1", "get_weather", "weather", "Use it for forecasts.", "", true, false, clock->now(), clock->now())));
    show(QSize(1200, 800), true);
    ASSERT_TRUE(waitUntil([&] { return home->startupPromptsDone(); }));
    EXPECT_TRUE(dialogs().isEmpty()) << "a hint exists";
}

// Replaces the work of the switch with steps that only record their names, so the dialog's answers
// and the order can be checked without a connection or a repository.
TEST_F(Ui_Home, LocalWhileLocalAsksAgainAndSwitchRunsTheStepsInOrder) {
    registerAll();
    configureModel();
    loadLocalMode();
    show(QSize(1200, 800));
    QStringList steps;
    HomeScreen::LocalSwitchSteps recording;
    // The co_return makes the lambda a coroutine; it never suspends, so its step is recorded and
    // finished within the call.
    recording.disconnect = [&]() -> QCoro::Task<void> {
        steps << "disconnect";
        co_return;
    };
    recording.clearTask = [&] { steps << "clearTask"; };
    recording.resetRepository = [&] { steps << "resetRepository"; };
    recording.reloadList = [&]() -> QCoro::Task<void> {
        steps << "reloadList";
        co_return;
    };
    // The steps belong to this home screen, so they are set after show(); another show() would
    // start with the default ones again.
    home->setLocalSwitchSteps(recording);
    auto* local = child("modeLocal");
    // The chip is already selected, so the clicks below ask for the mode that is in force; the
    // question must come all the same.
    ASSERT_TRUE(static_cast<ModeChip*>(local)->isSelected());

    click(local);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(dialogTitle(), "Switch To Local Mode");
    click(topDialog()->findChild<QPushButton*>("cancelButton"));
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    click(local);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    click(&DialogLayer::of(home), QPoint(3, 3)); // a tap outside answers nothing
    // Unlike the configuration notice, this dialog closes on a tap outside, and that counts as a
    // refusal.
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    // Checked after both refusals, so neither cancelling nor tapping outside may have run even the
    // first step.
    EXPECT_TRUE(steps.isEmpty());

    click(local);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(topDialog()->findChild<QPushButton*>("confirmButton")->text(), "Switch");
    click(topDialog()->findChild<QPushButton*>("confirmButton"));
    // Waits for the number of steps only; the next line then compares their order.
    ASSERT_TRUE(waitUntil([&] { return steps.size() == 4; }));
    EXPECT_EQ(steps, QStringList({"disconnect", "clearTask", "resetRepository", "reloadList"}));
}

// The reason of a failed step is shown in the interface language; the clean-up after it still runs.
TEST_F(Ui_Home, AFailedSwitchToLocalIsShownAndItsCleanUpStillRuns) {
    registerAll();
    configureModel();
    loadLocalMode();
    struct Case {
        const char* language;
        // The whole text of the snack bar. The frame and the store's own sentence are translated,
        // while the system's reason stays as it was.
        const char* shown;
    };
    const Case cases[] = {
        {"en", "Could not switch to local mode: Could not write /prefs/norbrel.json: Permission denied"},
        {"de",
         "Wechsel in den lokalen Modus fehlgeschlagen: /prefs/norbrel.json konnte nicht geschrieben werden: "
         "Permission denied"},
    };
    // Each round builds a new home screen in its language, so the failing steps have to be set
    // again.
    for (const Case& c : cases) {
        setLanguage(c.language);
        show(QSize(1200, 800));
        QStringList steps;
        HomeScreen::LocalSwitchSteps failing;
        failing.disconnect = [&]() -> QCoro::Task<void> {
            // Recorded before the throw, so the list below shows that the failing step ran first
            // and the other three after it.
            steps << "disconnect";
            // The preferences store's own words for a write the system refused.
            throw PreferencesStoreError("Could not write /prefs/norbrel.json: Permission denied");
            // Never reached, but its presence makes the body a coroutine. The exception is
            // therefore kept in the task and thrown where the task is awaited; in a plain function
            // it would leave the call itself.
            co_return;
        };
        failing.clearTask = [&] { steps << "clearTask"; };
        failing.resetRepository = [&] { steps << "resetRepository"; };
        failing.reloadList = [&]() -> QCoro::Task<void> {
            steps << "reloadList";
            co_return;
        };
        home->setLocalSwitchSteps(failing);
        bool done = false;
        // Wraps the toggle so that the test can tell when it has ended. The flag is set only if
        // the toggle returns normally; an exception escaping from it would leave the flag false
        // and the wait below would fail.
        auto run = [&]() -> QCoro::Task<void> {
            co_await home->_onServerModeToggled(false);
            done = true;
        };
        // The task starts at once and runs on although its result is dropped. It stops at the
        // dialog, so control comes back here and the test can answer it.
        run();
        ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; })) << c.language;
        click(topDialog()->findChild<QPushButton*>("confirmButton"));
        ASSERT_TRUE(waitUntil([&] { return done; })) << "the failure does not escape the toggle";
        EXPECT_EQ(steps, QStringList({"disconnect", "clearTask", "resetRepository", "reloadList"}));
        ASSERT_TRUE(waitUntil([&] { return SnackBar::of(home).isShowing(); }));
        EXPECT_EQ(SnackBar::of(home).currentText(), c.shown) << c.language;
        EXPECT_EQ(SnackBar::of(home).currentKind(), SnackKind::error);
        // Clears the message so that the next round cannot take it for its own.
        SnackBar::of(home).dismiss();
    }
}

// Sets no replacement steps, so the real switch runs and its effects are checked in the
// preferences, the repository provider and the task list.
TEST_F(Ui_Home, SwitchingToLocalStoresLocalModeAndReloadsTheList) {
    registerAll();
    configureModel();
    loadLocalMode();
    show(QSize(1200, 800));
    int repositories = 0;
    QObject counting; // the provider outlives the test
    // The counting object is the connection's context. It is declared after the counter and so
    // destroyed before it, which ends the connection while the counter still exists.
    QObject::connect(&scope->repositories(), &TaskRepositoryProvider::repositoryChanged, &counting,
                     [&] { ++repositories; });
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await home->_onServerModeToggled(false);
        done = true;
    };
    run();
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    click(topDialog()->findChild<QPushButton*>("confirmButton"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(PreferencesStore::instance()->getString("server_mode").value_or(""), "local");
    EXPECT_GE(repositories, 2) << "the mode change and the reset both choose the repository";
    // The toggle awaits the reload of the list, so once it is done no loading may be left over.
    EXPECT_FALSE(scope->taskList().isLoading());
}

TEST_F(Ui_Home, ThemeEntryCyclesSystemLightDark) {
    registerAll();
    configureModel();
    show(QSize(1200, 800));
    scope->sidebarSticky().setState(true); // entries leave a pinned sidebar open
    auto* theme = child<SidebarButton>("navTheme");
    // The starting point of the cycle; three clicks lead through light and dark back to system.
    EXPECT_EQ(theme->subtitle(), "Current: System");
    for (const char* next : {"Current: Light", "Current: Dark", "Current: System"}) {
        click(theme);
        // The subtitle may change after the click has returned, so each round waits for it before
        // clicking again.
        ASSERT_TRUE(waitUntil([&] { return theme->subtitle() == next; })) << next;
    }
}

TEST_F(Ui_Home, UnpinnedARailBesideThePageExpandsOnlyFromTheMenuButton) {
    registerAll();
    configureModel();
    show(QSize(1160, 760));
    QWidget* panel = home->sidebarPanel();
    // The common parent of the panel and the page. Grabbing it gives both as they lie over each
    // other, and its coordinates serve for the pixels below.
    QWidget* view = panel->parentWidget();
    Navigator* content = home->contentNavigator();
    // A page that would show through a translucent panel.
    QWidget* page = content->rootPage();
    // A plain widget does not paint its palette's background unless this is set, and the red would
    // never appear.
    page->setAutoFillBackground(true);
    QPalette red = page->palette();
    red.setColor(QPalette::Window, Qt::red);
    page->setPalette(red);
    // Asks for both the width and the flag, since the flag alone would not prove that the panel
    // has reached its size.
    const auto folded = [&] { return panel->width() == HomeScreen::kRailWidth && !home->railExpanded(); };
    const auto expanded = [&] { return panel->width() == HomeScreen::kSidebarWidth && home->railExpanded(); };

    // Fresh: unpinned, a rail of icons beside the page, whose left edge is in sight.
    EXPECT_FALSE(scope->sidebarSticky().state());
    EXPECT_FALSE(panel->isAncestorOf(QApplication::focusWidget())) << "the keyboard starts in the page";
    ASSERT_TRUE(waitUntil(folded));
    EXPECT_EQ(content->geometry(), QRect(HomeScreen::kRailWidth, 0, 1160 - HomeScreen::kRailWidth, 760));
    // QRect::right() is left + width - 1, so one is added to get the first column beyond the rail.
    EXPECT_LE(panel->geometry().right() + 1, content->geometry().left()) << "the rail covers none of the page";
    EXPECT_EQ(child("navWorkflows")->toolTip(), "Workflows") << "the rail names its icons";

    // Neither the pointer over it nor the keyboard in it lays it over the page.
    QEvent enter(QEvent::Enter);
    // Sent by hand because show() has parked the real pointer outside the window.
    QCoreApplication::sendEvent(panel, &enter);
    child("navWorkflows")->setFocus(Qt::TabFocusReason);
    // Gives a wrong expansion time to happen; checking at once would pass before it could begin.
    settle();
    EXPECT_TRUE(folded());

    // The page's menu button expands it over the page, on an opaque panel, with the keyboard in it.
    auto* header = content->rootPage()->findChild<PageHeader*>();
    ASSERT_EQ(header->leading(), PageHeader::Leading::menu);
    click(header->leadingButton());
    ASSERT_TRUE(waitUntil(expanded));
    EXPECT_TRUE(panel->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(content->x(), HomeScreen::kRailWidth) << "it lies over the page, which stays where it is";
    const QImage shot = view->grab().toImage();
    // One column just beyond the rail, one in between and one just inside the sidebar's right
    // edge, all over the part of the page that the panel covers.
    for (int x : {HomeScreen::kRailWidth + 10, 120, HomeScreen::kSidebarWidth - 4}) {
        const QColor c = shot.pixelColor(x, 700);
        // The bare page is pure red, with red 255 and green 0, and would meet both bounds.
        EXPECT_FALSE(c.red() > 200 && c.green() < 80) << "the page shows through at x=" << x;
    }
    // Choosing an entry folds it and the page takes the keyboard.
    key(QApplication::focusWidget(), Qt::Key_Tab);
    // Makes sure the Return below goes to the entry that has the focus, as it would for a user at
    // the keyboard.
    ASSERT_EQ(QApplication::focusWidget(), child("navWorkflows"));
    key(child("navWorkflows"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil(folded));
    EXPECT_EQ(content->rootPage()->objectName(), screens::kWorkflowListScreen);
    EXPECT_TRUE(content->rootPage()->isAncestorOf(QApplication::focusWidget()) ||
                QApplication::focusWidget() == content->rootPage());
}

// Expands the rail anew for each way out and expects the same result: the rail's width, the flag
// cleared and the focus no longer inside.
TEST_F(Ui_Home, TheExpandedRailFoldsOnEveryWayOut) {
    registerAll();
    configureModel();
    show(QSize(1160, 760));
    QWidget* panel = home->sidebarPanel();
    Navigator* content = home->contentNavigator();
    const auto folded = [&] { return panel->width() == HomeScreen::kRailWidth && !home->railExpanded(); };
    const auto expanded = [&] { return panel->width() == HomeScreen::kSidebarWidth && home->railExpanded(); };
    // A field on the page.
    auto* field = new QLineEdit(content->rootPage());
    field->setObjectName("pageField");
    field->setGeometry(HomeScreen::kRailWidth + 8, 300, 200, 30);
    // A child added to a widget that is already visible stays hidden until it is shown, and a
    // hidden field could not take the focus.
    field->show();

    struct Way {
        const char* what;
        // Run only once the rail is fully expanded. The functions capture by reference and look up
        // the focused widget when called.
        std::function<void()> go;
    };
    const std::vector<Way> ways{
        {"Esc", [&] { key(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"a press on the page beside it",
         [&] { QTest::mouseClick(content->rootPage(), Qt::LeftButton, {}, QPoint(600, 400)); }},
        {"the keyboard going to the page", [&] { field->setFocus(Qt::TabFocusReason); }},
        {"a page pushed in the pane",
         [&] {
             auto* pushed = new QWidget;
             new PageHeader("Pushed", pushed);
             content->pushPage(pushed);
         }},
        {"a page pushed over the home", [&] { rootNavigator->pushPage(new QWidget); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        while (rootNavigator->canPop()) rootNavigator->pop();
        while (content->canPop()) content->pop();
        // Lets the removal of the previous round's pages and its focus changes finish before the
        // rail is opened again.
        settle();
        auto* header = content->rootPage()->findChild<PageHeader*>();
        click(header->leadingButton());
        ASSERT_TRUE(waitUntil(expanded));
        way.go();
        ASSERT_TRUE(waitUntil(folded));
        // isAncestorOf() is false for null as well, so this also holds when no widget has the
        // focus.
        EXPECT_FALSE(panel->isAncestorOf(QApplication::focusWidget())) << "the keyboard stayed in the folded rail";
    }
}

TEST_F(Ui_Home, PinningLaysTheWholeSidebarBesideThePage) {
    registerAll();
    configureModel();
    show(QSize(1160, 760));
    QWidget* panel = home->sidebarPanel();
    Navigator* content = home->contentNavigator();
    const auto folded = [&] { return panel->width() == HomeScreen::kRailWidth && !home->railExpanded(); };
    // Fetched only after an entry has been chosen, because choosing another destination replaces
    // the page and its header.
    PageHeader* header = nullptr;

    // Pinned, the whole sidebar lies beside the page; entries leave it open.
    click(child("pinButton"));
    EXPECT_TRUE(scope->sidebarSticky().state());
    EXPECT_EQ(child("pinButton")->toolTip(), "Unpin menu");
    ASSERT_TRUE(waitUntil([&] { return panel->width() == HomeScreen::kSidebarWidth; }));
    // Pinned, the page starts where the sidebar ends and is narrowed by its width; unpinned, the
    // expanded sidebar would lie over it.
    EXPECT_EQ(content->x(), HomeScreen::kSidebarWidth);
    EXPECT_EQ(content->width(), 1160 - HomeScreen::kSidebarWidth);
    click(child("navSettings"));
    EXPECT_TRUE(scope->sidebarOpen().state()) << "a pinned sidebar stays open";
    EXPECT_EQ(panel->width(), HomeScreen::kSidebarWidth);
    // Its menu button closes and opens it.
    header = content->rootPage()->findChild<PageHeader*>();
    click(header->leadingButton());
    // A pinned sidebar closes completely, to width 0, and the page moves to the left edge; no rail
    // is left as in the unpinned state.
    ASSERT_TRUE(waitUntil([&] { return panel->width() == 0 && content->x() == 0; }));
    click(header->leadingButton());
    ASSERT_TRUE(waitUntil([&] { return panel->width() == HomeScreen::kSidebarWidth; }));

    // Unpinned again with the focus still on the pin: expanded until the focus goes.
    click(child("pinButton"));
    EXPECT_EQ(child("pinButton")->toolTip(), "Pin menu");
    // The page already lies at the rail's width while the panel is still expanded, so for the
    // moment the panel covers part of it.
    EXPECT_EQ(content->x(), HomeScreen::kRailWidth);
    EXPECT_TRUE(home->railExpanded());
    // The focus goes to the page, wherever in the rail it had come to rest.
    content->currentWidget()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil(folded)) << (QApplication::focusWidget()
                                           ? QApplication::focusWidget()->objectName().toStdString()
                                           : std::string("no focus"))
                                   << (panel->underMouse() ? ", under the pointer" : "");
}

// Starts at the pin and follows the Tab order through the sidebar, then checks that Return selects
// an entry while Esc closes the sidebar and leaves the selection alone.
TEST_F(Ui_Home, KeyboardReachesEveryEntryEnterSelectsEscCloses) {
    registerAll();
    configureModel();
    show(QSize(1200, 800));
    child("pinButton")->setFocus();
    QStringList order;
    for (int i = 0; i < 8; ++i) {
        // The name is taken before Tab is pressed, so eight rounds give the pin and the targets of
        // the first seven presses.
        order << QApplication::focusWidget()->objectName();
        key(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order.mid(0, 8), QStringList({"pinButton", "navAssistant", "navWorkflows", "navSettings", "navTheme",
                                            "navAbout", "modeLocal", "modeServer"}));
    child("navWorkflows")->setFocus();
    key(child("navWorkflows"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return home->selectedDestination() == HomeScreen::workflows; }));
    // Opened explicitly, so that the closed state checked below can only come from Esc.
    scope->sidebarOpen().setState(true);
    child("navSettings")->setFocus();
    key(child("navSettings"), Qt::Key_Escape);
    EXPECT_FALSE(scope->sidebarOpen().state());
    EXPECT_EQ(home->selectedDestination(), HomeScreen::workflows) << "Esc selects nothing";
}

TEST_F(Ui_Home, GermanLabelsWhereTheyAreLocalised) {
    registerAll();
    configureModel();
    // Set before show(), so this checks the labels as first built, not a change of language in a
    // standing window.
    setLanguage("de");
    show(QSize(1200, 800));
    EXPECT_EQ(child<SidebarButton>("navAssistant")->label(), "Assistent");
    EXPECT_EQ(child<SidebarButton>("navWorkflows")->label(), "Workflows");
    EXPECT_EQ(child<SidebarButton>("navSettings")->label(), "Einstellungen");
    EXPECT_EQ(child<SidebarButton>("navAbout")->label(), "Über Norbrel") << "the name once";
    // English-only texts have their German rows.
    EXPECT_EQ(child<SidebarButton>("navTheme")->label(), "Design");
    EXPECT_EQ(child<SidebarButton>("navTheme")->subtitle(), "Aktuell: System");
    EXPECT_EQ(child("pinButton")->toolTip(), "Menü anheften");
    EXPECT_EQ(child<ModeChip>("modeLocal")->text(), "Lokal");
}

} // namespace
