/*
 * Sets up what the settings tests run in: an app scope, the settings page inside a navigator, and
 * stub screens that record how they were opened. SetUp() creates the scope, then a test registers
 * stubs, loads a server mode if it needs one and shows the page. Each opening is appended to
 * `opened`, where tests compare it with what they expected. TearDown() removes the page before the
 * scope it points to.
 */
#include "tests/norbrel/screens/settings/settings_fixtures.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"

#include <QFile>

using namespace norbrel;

namespace settings_test {

void SettingsFixture::SetUp() {
    UiFixture::SetUp();
    scope = std::make_unique<AppScope>();
}

void SettingsFixture::TearDown() {
    // The page holds a plain pointer to the scope, so it goes first. The scope may be null if
    // setup stopped early, hence the check below.
    root.reset();
    QCoreApplication::processEvents();
    // A mode change starts a list reload; let it end before the database closes.
    if (scope) test_support::await(scope->taskList().reload());
    scope.reset();
    UiFixture::TearDown();
}

void SettingsFixture::registerStubs(const QStringList& names) {
    for (const QString& name : names) {
        // The factory outlives this loop and so keeps its own copy of the name. It also holds
        // `this`, so it may run only while the fixture exists.
        ScreenRegistry::instance().registerScreen(name,
                                                  [this, name](const ScreenArgs& args, QWidget* parent) -> QWidget* {
                                                      // Recorded before the branch, so the export sheet is
                                                      // noted too although it yields no widget.
                                                      opened.push_back({name, args.options});
                                                      if (name == QLatin1String(screens::kToolListExportSheet))
                                                          return nullptr;
                                                      auto* stub = new QWidget(parent);
                                                      stub->setObjectName(name);
                                                      new PageHeader(name, stub);
                                                      return stub;
                                                  });
    }
}

void SettingsFixture::registerAllStubs() {
    registerStubs({screens::kDataSourcesSettingsScreen, screens::kExternalToolsSettingsScreen,
                   screens::kSettingsVaultScreen, screens::kGithubMcpRegistryScreen, screens::kScriptLibraryScreen,
                   screens::kJsToolLibraryScreen, screens::kPyToolLibraryScreen, screens::kLocalShellToolLibraryScreen,
                   screens::kFunctionHintsScreen, screens::kSkillsListScreen, screens::kToolListExportSheet,
                   screens::kServerSettingsScreen});
}

void SettingsFixture::configureModel() {
    LlmSettingsService::instance().applyRemoteState(
        mcp_core::Json{{"provider", "ollama"}, {"model", "llama3"}, {"base_url", "http://127.0.0.1:9"}});
}

void SettingsFixture::emptyKeyring() {
    ASSERT_TRUE(test_support::KeyringSession::ensure());
    const auto keyring = SecureStorage::instance();
    // keys() returns a separate list, so removing entries does not disturb the loop.
    for (const QString& key : test_support::await(keyring->readAll()).keys()) test_support::await(keyring->remove(key));
}

void SettingsFixture::loadMode(const QString& url, bool remote) {
    ServerModeNotifier::ScheduleControl quiet;
    // Both hooks finish at once, so loading a mode changes no schedules. They must be in place
    // before load().
    quiet.cancelAll = []() -> QCoro::Task<void> { co_return; };
    quiet.syncAllTasks = [](std::vector<norbrel_api::TaskSummary>) -> QCoro::Task<void> { co_return; };
    scope->serverMode().setScheduleControl(quiet);
    // Otherwise nothing is written: the URL is ignored and load() works with the preferences as
    // they are.
    if (remote) {
        test_support::await(PreferencesStore::instance()->setString(ServerModeNotifier::kServerModeKey, "remote"));
        test_support::await(PreferencesStore::instance()->setString(ServerModeNotifier::kServerUrlKey, url));
    }
    test_support::await(scope->serverMode().load());
}

StartupWizardScreen* SettingsFixture::showPage(QSize size, bool asRoot) {
    QWidget& w = window(size);
    // A second call replaces the previous navigator. `root` owns it, and `navigator` is only a
    // typed view of the same object.
    root.reset(new Navigator(&w));
    navigator = static_cast<Navigator*>(root.get());
    navigator->setGeometry(QRect(QPoint(0, 0), size));
    page = new StartupWizardScreen(scope.get(), 0);
    if (asRoot) {
        navigator->setMenuHandler([this] { menuTriggered = true; });
        navigator->setRootPage(page);
    } else {
        // An empty page lies underneath, so the settings page is a pushed one that can be left
        // again.
        navigator->setRootPage(new QWidget(navigator));
        navigator->pushPage(page);
    }
    navigator->show();
    QCoreApplication::processEvents();
    return page;
}

} // namespace settings_test
