// The data-source page on the offscreen platform: its sections in order, the
// keyboard (Tab through each section, Enter in the code field), the window
// staying live while Google holds its answer back, and its texts in both
// languages.
#include "norbrel/screens/data_sources/data_sources_settings_screen.h"

#include "norbrel/config/oauth_defaults.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/schedule_picker_dialog.h"
#include "norbrel/widgets/screen_registry.h"
#include "mcp_core/utils/date_time.h"
#include "tests/norbrel/mcp/servers/google_account_fixture.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using mcp_core::Json;
using norbrel::DataSourcesSettingsScreen;
using norbrel::L;
using norbrel::OAuthDefaults;
using norbrel::SectionCard;
using test_support::await;
using test_support::FakeGoogleApis;
using test_support::FakeResponse;

namespace {

// Opens the real settings page in the fixture's window and works it through its widgets. Settings
// the page must show from the start are stored before screen() is called, because the page reads
// them while it opens. The tests then click or type, let the event loop run until the effect
// appears, and read the result from the widgets, from service() or from a local fake server.
class Ui_DataSourcesStateScreen : public data_sources_test::DataSourcesFixture {
protected:
    // Without a client the page works on the local settings, with one it loads from that task
    // server. Loading runs on after the constructor, so the method returns only once the model has
    // stopped loading, and a failed load ends the wait too. It returns a value, so the wait can
    // only be an EXPECT: after a timeout the test goes on with a page that is still loading.
    DataSourcesSettingsScreen& screen(std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        // The window is the page's parent and so its owner; a page the test doesn't delete goes
        // with the window.
        _screen = new DataSourcesSettingsScreen(shared(), std::move(client), &window());
        _screen->resize(window().size());
        // A child added to a window that is already shown stays hidden until it is shown itself.
        _screen->show();
        EXPECT_TRUE(waitUntil([&] { return !_screen->model().isLoading(); }));
        return *_screen;
    }
    // Becomes null by itself when the page is deleted, by the window or by the test. screen()
    // overwrites it without deleting the old page, so a test that opens a second page deletes the
    // first one before that.
    QPointer<DataSourcesSettingsScreen> _screen;
};

// Goes through the registry and not the constructor, so it also proves that the screen's key leads
// to this page. The names are compared as one list: a missing, added or moved section fails.
TEST_F(Ui_DataSourcesStateScreen, RegisteredWithItsSectionsInOrder) {
    norbrel::DataSourcesSettingsScreen::registerScreen(norbrel::ScreenRegistry::instance());
    QWidget* made = norbrel::ScreenRegistry::instance().create(
        QString::fromLatin1(norbrel::screens::kDataSourcesSettingsScreen), {}, &window());
    ASSERT_NE(made, nullptr);
    auto* page = qobject_cast<DataSourcesSettingsScreen*>(made);
    // Tells a screen of the wrong type apart from no screen at all, which the check before it
    // catches.
    ASSERT_NE(page, nullptr);
    QStringList names;
    for (SectionCard* card : page->sections()) names << card->objectName();
    EXPECT_EQ(names, (QStringList{"googleSection", "emailSection", "webSearchSection", "searchIndexSection",
                                  "websiteIndexSection", "documentIndexSection", "locationSection", "sshSection",
                                  "homeAssistantSection", "slackSection", "whatsAppSection"}));
    // Deleting a child takes it out of its parent, so the window will not delete it a second time.
    delete made;
}

// Walks the page twice, first with the sources off and then with each one switched on, and
// compares the order in which the focus moves.
TEST_F(Ui_DataSourcesStateScreen, TabWalksEachSectionsControlsInOrder) {
    auto& page = screen();
    window().activateWindow();
    // Qt reports a focus widget only while the window is active; without this wait the walk could
    // start with none.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    const QStringList switches = {"googleSwitch",        "emailSendSwitch", "webSearchSwitch",
                                  "homeAssistantSwitch", "slackSwitch",     "whatsAppSwitch"};
    // Presses Tab from the Google switch until the focus is back there and returns the object
    // names passed on the way. The limit of 200 steps ends the walk if Tab gets caught in a loop
    // that leaves the first switch out.
    const auto walk = [&page] {
        QStringList focusOrder;
        page.control<QWidget>("googleSwitch")->setFocus();
        QWidget* first = QApplication::focusWidget();
        EXPECT_NE(first, nullptr);
        for (int i = 0; first && i < 200; ++i) {
            // A widget without an object name adds an empty string, which does no harm because the
            // check looks only for the names it expects.
            if (QWidget* w = QApplication::focusWidget()) focusOrder << w->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == first) break;
        }
        return focusOrder;
    };
    // Checks the order only, so other widgets may stand between the expected ones. With the walk
    // "googleSwitch", "", "emailSendSwitch" the first name is found at 0, the next search starts
    // at 1 and finds the second name at 2. A name that is absent or comes too early gives -1 and
    // fails.
    const auto inOrder = [](const QStringList& focusOrder, const QStringList& expected) {
        int at = -1;
        for (const QString& name : expected) {
            const int next = focusOrder.indexOf(name, at + 1);
            EXPECT_GT(next, at) << name.toStdString() << " out of order in " << focusOrder.join(", ").toStdString();
            // After a failure the position stays where it was, so one missing name does not make
            // the names after it fail as well.
            if (next > at) at = next;
        }
    };
    // All sources off: Tab passes from switch to switch over the closed sections.
    const QStringList closed = walk();
    inOrder(closed, switches);
    // These controls belong to sections that are still closed, and Tab must not stop on a control
    // the user can't see.
    for (const char* hidden : {"authorizationCode", "imapHost", "testQuery", "slackWebhookUrl", "testWhatsAppButton"})
        EXPECT_FALSE(closed.contains(hidden)) << hidden;

    // Each switch turned on by the keyboard opens its section in the walk.
    for (const QString& name : switches) {
        auto* sw = page.control<QAbstractButton>(name);
        sw->setFocus();
        QTest::keyClick(sw, Qt::Key_Space);
        // Stops here if a switch stays off; otherwise the second walk would report its fields as
        // missing and hide the cause.
        ASSERT_TRUE(sw->isChecked()) << name.toStdString();
    }
    // The size limit, website, location and SSH fields are expected too, although no switch in the
    // list above opens them.
    inOrder(walk(), {"googleSwitch",
                     "oauthClientId",
                     "authorizationCode",
                     "authorizeButton",
                     "exchangeButton",
                     "emailSendSwitch",
                     "imapHost",
                     "sendTestEmailButton",
                     "webSearchSwitch",
                     "testQuery",
                     "testSearchButton",
                     "sizeLimit",
                     "urlInput",
                     "maxPages",
                     "latitude",
                     "sshHost",
                     "sshPort",
                     "sshUsername",
                     "sshPassword",
                     "testSshButton",
                     "homeAssistantSwitch",
                     "haBaseUrl",
                     "slackSwitch",
                     "slackWebhookUrl",
                     "testSlackButton",
                     "whatsAppSwitch",
                     "testWhatsAppButton",
                     "saveButton"});
}

// Follows one code exchange from the Enter key to its cancel while the token answer is held back,
// and checks that the cancel leaves the stored tokens and the typed code as they were.
TEST_F(Ui_DataSourcesStateScreen, EnterInTheCodeFieldExchangesAndTheWindowStaysLive) {
    FakeGoogleApis google;
    // Both endpoints are read from the preferences, so these two entries send the exchange to the
    // local fake.
    await(norbrel::PreferencesStore::instance()->setString(OAuthDefaults::kTokenEndpointKey, google.tokenUrl()));
    await(norbrel::PreferencesStore::instance()->setString(OAuthDefaults::kUserInfoEndpointKey, google.userInfoUrl()));
    // An older token that the held answer would replace with "ya29.late"; finding it unchanged at
    // the end shows that the cancelled exchange stored nothing.
    await(service().saveGmailOAuthTokens("ya29.kept", {.refreshToken = QString("1//kept")}));
    auto& page = screen();
    page.model().state().oauthClientId = "cid.apps.googleusercontent.com";
    click(page.control<QAbstractButton>("googleSwitch")); // opens the section
    FakeResponse held = FakeResponse::json(Json{{"access_token", "ya29.late"}, {"expires_in", 3599}});
    // Must outlast the rest of the test. One second of waiting plus at most three for the cancel
    // makes about four, so the exchange button can't come back because the answer arrived; only
    // the cancel can bring it back.
    held.delayMs = 5000;
    google.server().enqueue("POST", "/token", held);

    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QLineEdit* code = page.control<QLineEdit>("authorizationCode");
    code->setFocus();
    QTest::keyClicks(code, "4/0Typed");
    // Started after the typing and stopped before the screenshot, so that only the pending
    // exchange is measured.
    test_support::UiStallMeter meter;
    meter.start();
    QTest::keyClick(code, Qt::Key_Return);
    // The exchange button is never clicked, so this request can only come from the Enter key.
    ASSERT_TRUE(google.server().waitForRequests(1, 10000)) << "Enter starts the exchange";
    auto* exchange = page.control<QPushButton>("exchangeButton");
    auto* cancel = page.control<QPushButton>("exchangeCancelButton");
    // While one exchange is pending a second one can't be started, and the cancel button is there
    // to end it.
    EXPECT_FALSE(exchange->isEnabled());
    ASSERT_TRUE(cancel->isVisible());
    QTest::qWait(1000); // the answer is still held back
    meter.stop();
    // If the window's thread waited for the answer itself, the stall would come close to the full
    // second waited above.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    test_support::Screenshot::save(&window(), "exchange_pending", window().size());

    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return exchange->isEnabled(); }, 3000)) << "the cancel ends the exchange";
    EXPECT_EQ(service().gmailAccessToken(), "ya29.kept");
    EXPECT_EQ(code->text(), "4/0Typed") << "the pasted text stays";
}

TEST_F(Ui_DataSourcesStateScreen, TextsFollowTheLanguage) {
    for (const QString language : {"en", "de"}) {
        SCOPED_TRACE(language.toStdString());
        // Set before the page is built, so that its texts are made in this language.
        setLanguage(language);
        auto& page = screen();
        const L& l = L::of();
        // Looked up inside the first section and not in the whole page, which also proves that the
        // button sits there.
        EXPECT_EQ(page.sections().at(0)->findChild<QPushButton*>("authorizeButton")->text(), l.authorizeWithGoogle());
        EXPECT_EQ(page.control<QPushButton>("exchangeButton")->text(), l.exchangeCode());
        EXPECT_EQ(page.control<QPushButton>("sendTestEmailButton")->text(), l.sendTestEmail());
        EXPECT_EQ(page.control<QPushButton>("testSshButton")->text(), l.testSshConnection());
        EXPECT_EQ(page.control<QPushButton>("saveButton")->text(), l.save());
        EXPECT_EQ(page.control<QLineEdit>("authorizationCode")->placeholderText(),
                  l.authorizationCodeHint().arg(OAuthDefaults::redirectUri()));
        test_support::Screenshot::save(&page, "page_" + language, QSize(1000, 1600));
        // The next round opens a new page in the same window; without this the old one would stay
        // beside it.
        delete _screen;
    }
    // The checks in the loop compare the page with the same L it takes its texts from, so they
    // would also pass if the language never changed. The fixed German text rules that out; "de" is
    // still set from the last round.
    EXPECT_EQ(L::of().authorizeWithGoogle(), "Mit Google autorisieren");
}

TEST_F(Ui_DataSourcesStateScreen, AFailedServerFetchShowsReloadAndDisablesSave) {
    test_support::FakeTaskServer server;
    // Only one failure is queued, so the first load gets the 503 and the reload gets the fake's
    // normal answer.
    server.http().enqueue("GET", "/api/v1/settings/data-sources", FakeResponse::json(Json{{"error", "down"}}, 503));
    auto& page = screen(norbrel_api::ServerApiClient(server.baseUrl()));
    auto* error = page.findChild<norbrel::ErrorState*>("stateError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    // Only the start is compared, because the text may go on with the details of the failure.
    EXPECT_TRUE(error->text().startsWith(L::of().dataSourcesLoadFailed())) << error->text().toStdString();
    EXPECT_FALSE(page.control<QPushButton>("saveButton")->isEnabled());
    QTest::mouseClick(error->reloadButton(), Qt::LeftButton);
    // The reload runs in the background; Save comes back only once the server's values have been
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return page.control<QPushButton>("saveButton")->isEnabled(); }));
    EXPECT_FALSE(error->isVisible());
}

// "Pick Files" takes every file chosen in one pass, not only the first.
TEST_F(Ui_DataSourcesStateScreen, PickFilesTakesEveryChosenFile) {
    test_support::FakeZenity zenity;
    // The fake's folder stands first on the PATH, so a lookup by name finds it before an installed
    // zenity.
    test_support::ScopedEnv path("PATH", zenity.folder() + ":" + qEnvironmentVariable("PATH"));
    QTemporaryDir source;
    QStringList picked;
    for (const char* name : {"a.md", "b.pdf"}) {
        // The file is closed at the end of each round, so its content is written before the page
        // copies it.
        QFile f(source.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("content");
        picked << f.fileName();
    }
    // The fake's answer holds one path per line.
    zenity.choose(picked.join('\n'));
    DataSourcesSettingsScreen& page = screen();
    auto* pick = page.findChild<QPushButton*>("pickFilesButton");
    ASSERT_TRUE(pick);
    pick->click();
    const QDir copied(norbrel::DataSourcesViewModel::copiedFilesFolder());
    // Copying may go on after the click returns, hence the wait. Exactly two files are expected,
    // so the folder has to be empty when the test starts.
    EXPECT_TRUE(waitUntil([&] { return copied.entryList(QDir::Files).size() == 2; }))
        << copied.entryList(QDir::Files).join(", ").toStdString();
    // The real zenity lets the user choose several files only with this option.
    EXPECT_TRUE(zenity.arguments().contains("--multiple"));
}

// A Drive test that finds entries shows them after its message: folders and
// files apart by their icon, each with its type under the name; OK closes it.
TEST_F(Ui_DataSourcesStateScreen, ADriveTestListsTheRootEntriesInItsDialog) {
    FakeGoogleApis google;
    test_support::ScopedEnv apis("NORBREL_GOOGLE_APIS_URL", google.baseUrl());
    test_support::ScopedEnv tokens("NORBREL_GOOGLE_TOKEN_URL", google.tokenUrl());
    google_test::saveGmailAccount();
    await(service().saveCloudStorage(true, false, {}, {}));
    // The expiry lies an hour ahead, so the token counts as current, and its text must be the one
    // the fake accepts below.
    await(service().saveGmailOAuthTokens(
        "good", {.refreshToken = QString("rt"), .expiresAt = mcp_core::DateTime::now().addSecs(3600)}));
    google.acceptAccessToken("good");
    google.drive().addFolder("Reports");
    test_support::DriveFile notes;
    notes.name = "notes.md";
    notes.mimeType = "text/markdown";
    notes.content = "minutes";
    google.drive().add(notes);

    setLanguage("en");
    auto& page = screen();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    page.control<QPushButton>("testDriveButton")->click();
    QWidget* dialog = nullptr;
    // The dialog appears only after the listing has come back; the condition keeps the pointer it
    // finds for the checks that follow.
    ASSERT_TRUE(waitUntil([&] { return (dialog = window().findChild<QWidget*>("driveFilesDialog")) != nullptr; }));
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), "Google Drive – Root");
    QStringList rows;
    // Type and icon are looked up under the parent of the name, so each line is put together from
    // a single row.
    for (QLabel* name : dialog->findChildren<QLabel*>("driveEntryName")) {
        const QWidget* row = name->parentWidget();
        rows << name->text() + " | " + row->findChild<QLabel*>("driveEntryType")->text() + " | " +
                    (row->findChild<QLabel*>("driveEntryIcon")->property("folder").toBool() ? "folder" : "file");
    }
    // Makes the check independent of the order in the dialog. The sort is case-sensitive, so
    // "Reports" comes before "notes.md".
    rows.sort();
    EXPECT_EQ(rows, QStringList(
                        {"Reports | application/vnd.google-apps.folder | folder", "notes.md | text/markdown | file"}));
    test_support::Screenshot::save(&window(), "drive_files", window().size());
    // The key goes to the widget that has the focus, as it would for a user, and to the dialog if
    // there is none.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Return);
    // The dialog has to leave the window's object tree; one that was merely hidden would still be
    // found.
    EXPECT_TRUE(waitUntil([&] { return window().findChild<QWidget*>("driveFilesDialog") == nullptr; }));
}

// Each index card picks its schedule in the schedule picker, started on the
// category the stored cron has; the document schedule is stored at once, the
// website one with the page's save.
TEST_F(Ui_DataSourcesStateScreen, TheIndexCardsPickAndRemoveTheirSchedules) {
    setLanguage("en");
    // One index starts with a schedule and the other without, which covers both forms of the
    // button text and of the remove button.
    await(service().saveWebsiteIndex("0 3 * * *", 100, "https://docs.example.org"));
    await(service().saveDocumentIndex("/data/docs", {.fileTypes = "md", .cron = ""}));
    auto& page = screen();
    const L& l = L::of();
    auto* website = page.control<QPushButton>("websiteScheduleButton");
    auto* document = page.control<QPushButton>("documentScheduleButton");
    ASSERT_TRUE(website && document);
    EXPECT_EQ(website->text(), "0 3 * * *");
    EXPECT_EQ(document->text(), l.setAutoIndexScheduleOptional());
    EXPECT_TRUE(page.control<QWidget>("websiteScheduleRemoveButton")->isVisibleTo(&page));
    EXPECT_FALSE(page.control<QWidget>("documentScheduleRemoveButton")->isVisibleTo(&page));

    // The website's daily cron opens the picker on "daily", without minute intervals.
    website->click();
    norbrel::SchedulePickerDialog* picker = nullptr;
    // The cast gives null until a schedule picker is the top dialog, so the wait does not take
    // another dialog for it.
    ASSERT_TRUE(waitUntil([&] { return (picker = qobject_cast<norbrel::SchedulePickerDialog*>(topDialog())); }));
    EXPECT_EQ(picker->state()._selectedCategory, "daily");
    EXPECT_EQ(picker->findChild<QPushButton*>("category_minutes"), nullptr);
    click(picker->findChild<QPushButton*>("category_weekly"));
    // Copied before the save, since the picker may be gone after it.
    const QString weekly = picker->cronLabel()->text();
    click(picker->saveButton());
    ASSERT_TRUE(waitUntil([&] { return website->text() == weekly; }));
    // The button already shows the new schedule while the settings still hold the old one.
    EXPECT_EQ(service().websiteIndexCron(), "0 3 * * *") << "stored only by the save";
    page.control<QToolButton>("websiteScheduleRemoveButton")->click();
    EXPECT_EQ(website->text(), l.setAutoIndexSchedule());

    // The document schedule is stored when picked and when removed.
    document->click();
    ASSERT_TRUE(waitUntil([&] { return (picker = qobject_cast<norbrel::SchedulePickerDialog*>(topDialog())); }));
    // The label shows the cron expression itself, which is why it can be compared with the stored
    // value below.
    const QString daily = picker->cronLabel()->text();
    click(picker->saveButton());
    ASSERT_TRUE(waitUntil([&] { return service().documentIndexCron() == daily; }));
    EXPECT_EQ(document->text(), daily);
    page.control<QToolButton>("documentScheduleRemoveButton")->click();
    ASSERT_TRUE(waitUntil([&] { return service().documentIndexCron().isEmpty(); }));
    EXPECT_EQ(document->text(), l.setAutoIndexScheduleOptional());
    // Storing and removing the schedule goes through the document index settings, and the folders
    // stored there must survive both.
    EXPECT_EQ(service().documentRootPaths(), "/data/docs");
}

} // namespace
