// The data-source page's layout and its controls on the offscreen platform:
// the authorization row beside or below its field, the SSL switch and its two
// ports, the test-via chips, the question before an edited page is left, the
// stored secrets that are never drawn, the private key file, the document
// file-type chips, and the connection tests that store their own section.
#include "norbrel/screens/data_sources/data_sources_settings_screen.h"

#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/screens/data_sources/data_source_section_card.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/support/fake_google_apis.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using norbrel::DataSourcesSettingsScreen;
using norbrel::L;
using norbrel::Navigator;
using norbrel::SnackBar;
using norbrel::UnsavedChangesDialog;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using test_support::ScopedEnv;

namespace {

class Ui_DataSourcesPage : public data_sources_test::DataSourcesFixture {
protected:
    void TearDown() override {
        DataSourcesSettingsScreen::setKeyFilePicker(nullptr);
        DataSourcesFixture::TearDown();
    }
    // The page over a stand-in first page, as the settings open it.
    DataSourcesSettingsScreen& open(QSize size = QSize(1000, 800),
                                    std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        QWidget& w = window(size);
        if (!navigator) {
            auto* column = new QVBoxLayout(&w);
            column->setContentsMargins(0, 0, 0, 0);
            navigator = new Navigator(&w);
            column->addWidget(navigator);
            // Shown now: a layout shows a child of a visible window only on a later
            // turn of the event loop, and until then the whole page counts as hidden.
            navigator->show();
            navigator->setRootPage(new QWidget);
        }
        page = new DataSourcesSettingsScreen(shared(), std::move(client), navigator);
        navigator->pushPage(page);
        EXPECT_TRUE(waitUntil([&] { return page->isVisible() && !page->model().isLoading(); }));
        QCoreApplication::processEvents();
        return *page;
    }
    UnsavedChangesDialog* question() {
        waitUntil([&] { return qobject_cast<UnsavedChangesDialog*>(topDialog()) != nullptr; }, 5000);
        return qobject_cast<UnsavedChangesDialog*>(topDialog());
    }
    void type(const char* name, const QString& text) {
        QLineEdit* edit = page->control<QLineEdit>(name);
        ASSERT_NE(edit, nullptr) << name;
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // Waits until `text` is the snack bar on screen (with `prefix`, a text
    // that begins so), passing the ones before it.
    ::testing::AssertionResult snackShows(const QString& text, bool prefix = false) {
        SnackBar& bar = SnackBar::of(page.data());
        const auto matches = [&] { return prefix ? bar.currentText().startsWith(text) : bar.currentText() == text; };
        QStringList passed;
        const bool shown = waitUntil(
            [&] {
                if (bar.isShowing() && !matches()) {
                    if (passed.isEmpty() || passed.last() != bar.currentText()) passed << bar.currentText();
                    bar.dismiss();
                }
                return matches();
            },
            30000);
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "snack bar shows \"" << bar.currentText().toStdString() << "\" after \""
                                             << passed.join("\", \"").toStdString() << "\"";
    }

    QPointer<Navigator> navigator;
    QPointer<DataSourcesSettingsScreen> page;
};

TEST_F(Ui_DataSourcesPage, TheAuthorizationButtonsStandBesideTheFieldOnlyWhenThereIsRoom) {
    // The width the page's scrolling list shows, on either side of 600.
    struct Case {
        int width;
        bool oneRow;
    };
    const auto listWidth = [](DataSourcesSettingsScreen& p) {
        return p.findChild<QWidget*>("page")->parentWidget()->width();
    };
    int frame = 0; // what the window has beside the list
    {
        auto& p = open(QSize(1000, 800));
        frame = 1000 - listWidth(p);
        navigator->pop();
        QCoreApplication::processEvents();
    }
    for (const Case c : {Case{560, false}, Case{600, false}, Case{601, true}, Case{1000, true}}) {
        window(QSize(c.width + frame, 800));
        auto& p = open(QSize(c.width + frame, 800));
        ASSERT_EQ(listWidth(p), c.width);
        click(p.control<QAbstractButton>("googleSwitch")); // opens the section
        QLineEdit* code = p.control<QLineEdit>("authorizationCode");
        QPushButton* authorize = p.control<QPushButton>("authorizeButton");
        const QPoint codeAt = code->mapTo(&p, QPoint(0, 0));
        const QPoint buttonAt = authorize->mapTo(&p, QPoint(0, 0));
        if (c.oneRow) {
            EXPECT_GT(buttonAt.x(), codeAt.x() + code->width() - 1) << c.width;
            EXPECT_LT(buttonAt.y(), codeAt.y() + code->height()) << c.width;
        } else {
            EXPECT_GE(buttonAt.y(), codeAt.y() + code->height())
                << c.width << " page " << p.width() << " content " << p.findChild<QWidget*>("page")->width();
        }
        test_support::Screenshot::save(&p, QStringLiteral("page_%1").arg(c.width), QSize(c.width, 800));
        navigator->pop();
        QCoreApplication::processEvents();
    }
}

TEST_F(Ui_DataSourcesPage, SslSwapsOnlyTheTwoStandardPorts) {
    auto& p = open();
    QCheckBox* ssl = p.control<QCheckBox>("imapUseSsl");
    struct Case {
        QString before;
        bool sslOn;
        QString after;
    };
    const std::vector<Case> cases = {{"993", false, "143"},
                                     {"143", true, "993"},
                                     {"995", false, "995"},
                                     {"995", true, "995"},
                                     {"143", false, "143"}};
    for (const Case& c : cases) {
        {
            const QSignalBlocker blocker(ssl);
            ssl->setChecked(!c.sslOn);
        }
        p.model().state().imapUseSsl = !c.sslOn;
        p.model().state().imapPort = c.before;
        ssl->click();
        EXPECT_EQ(p.model().state().imapPort, c.after) << c.before.toStdString() << " ssl " << c.sslOn;
        EXPECT_EQ(p.control<QLineEdit>("imapPort")->text(), c.after);
    }
}

TEST_F(Ui_DataSourcesPage, TheGmailChipCannotBeChosenWhileGmailIsOff) {
    auto& p = open();
    QCheckBox* gmailSwitch = p.control<QCheckBox>("gmailSwitch");
    QCheckBox* chip = p.control<QCheckBox>("testViaGmail");
    if (gmailSwitch->isChecked()) gmailSwitch->click();
    EXPECT_FALSE(chip->isEnabled());
    gmailSwitch->click();
    EXPECT_TRUE(chip->isEnabled());
}

TEST_F(Ui_DataSourcesPage, AnEditedPageAsksBeforeItIsLeft) {
    // Untouched: Back and closing the window leave without a question.
    open();
    await(navigator->requestPop());
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(topDialog(), nullptr);
    open();
    EXPECT_TRUE(await(Navigator::mayCloseWindow(&window())));
    EXPECT_EQ(topDialog(), nullptr);

    // Edited: "Keep editing" stays with the typing, "Discard" leaves and stores nothing.
    type("imapHost", "imap.changed.example");
    auto leaving = navigator->requestPop();
    ASSERT_NE(question(), nullptr);
    click(question()->keepEditingButton());
    await(std::move(leaving));
    EXPECT_EQ(navigator->topPage(), page.data());
    EXPECT_EQ(page->control<QLineEdit>("imapHost")->text(), "imap.changed.example");
    leaving = navigator->requestPop();
    ASSERT_NE(question(), nullptr);
    click(question()->discardButton());
    await(std::move(leaving));
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_NE(service().imapHost(), "imap.changed.example");

    // Closing the window with an edit: "Save" stores it and lets the window go.
    open();
    type("sshHost", "10.1.2.3");
    auto closing = Navigator::mayCloseWindow(&window());
    ASSERT_NE(question(), nullptr);
    click(question()->saveButton());
    EXPECT_TRUE(await(std::move(closing)));
    EXPECT_EQ(service().sshHost(), "10.1.2.3");
    // What was saved is no edit any more.
    EXPECT_FALSE(page->model().isEdited());
}

TEST_F(Ui_DataSourcesPage, StoredSecretsAreNeverDrawnAndKeptUntilCleared) {
    const QString canary = "sk-test-CANARY-7731";
    await(service().saveSsh("10.0.0.5", 22, "admin", canary, ""));
    auto& p = open();
    QLineEdit* password = p.control<QLineEdit>("sshPassword");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_TRUE(password->placeholderText().endsWith("7731")) << password->placeholderText().toStdString();
    EXPECT_FALSE(password->placeholderText().contains("CANARY"));
    EXPECT_FALSE(p.model().isEdited());
    // Untouched, a save keeps it.
    await(p.model().save(false));
    EXPECT_EQ(service().sshPassword(), canary);
    // "Clear" removes it at the next save.
    auto* field = p.findChild<mcp_ui_core::SecretField*>("sshPasswordField");
    ASSERT_NE(field, nullptr);
    click(field->findChild<QToolButton*>("secretClear"));
    EXPECT_TRUE(p.model().isEdited());
    await(p.model().save(false));
    EXPECT_TRUE(service().sshPassword().isEmpty());
}

TEST_F(Ui_DataSourcesPage, APrivateKeyFileMustBeUtf8Text) {
    QTemporaryDir dir;
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const QString good =
        write("id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
    const QString bad = write("broken.pem", QByteArray("-----BEGIN \xff\xfe KEY-----\n"));
    auto& p = open();
    QString chosen = good;
    DataSourcesSettingsScreen::setKeyFilePicker(
        [&chosen]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(chosen); });
    QPushButton* load = p.control<QPushButton>("sshKeyButton");
    EXPECT_EQ(load->text(), L::of().sshLoadPrivateKey());
    click(load);
    ASSERT_TRUE(waitUntil([&] { return load->text() == "id_ed25519"; }));
    EXPECT_TRUE(p.model().state().sshPrivateKey.startsWith("-----BEGIN OPENSSH"));

    chosen = bad;
    click(load);
    ASSERT_TRUE(waitUntil([&] { return !p.control<QLabel>("sshKeyError")->text().isEmpty(); }));
    EXPECT_EQ(p.control<QLabel>("sshKeyError")->text(), L::of().sshKeyNotUtf8());
    EXPECT_EQ(load->text(), "id_ed25519");
    EXPECT_TRUE(p.model().state().sshPrivateKey.startsWith("-----BEGIN OPENSSH"));

    chosen = dir.filePath("missing.pem");
    EXPECT_FALSE(await(p.loadPrivateKey(chosen)));
    EXPECT_TRUE(p.model().state().sshPrivateKey.startsWith("-----BEGIN OPENSSH"));

    // A file of 2 GB is no key: refused from its size, none of it read, the window never stopped.
    const QString huge = dir.filePath("huge.pem");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
        ASSERT_TRUE(f.resize(2LL * 1024 * 1024 * 1024));
    }
    test_support::UiStallMeter meter;
    meter.start();
    EXPECT_FALSE(await(p.loadPrivateKey(huge)));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(p.control<QLabel>("sshKeyError")->text(), L::of().sshKeyTooLarge().arg(64));
    EXPECT_EQ(load->text(), "id_ed25519");
    EXPECT_TRUE(p.model().state().sshPrivateKey.startsWith("-----BEGIN OPENSSH"));

    click(p.control<QToolButton>("sshClearKeyButton"));
    EXPECT_TRUE(p.model().state().sshPrivateKey.isEmpty());
    EXPECT_EQ(load->text(), L::of().sshLoadPrivateKey());
}

TEST_F(Ui_DataSourcesPage, FileTypeChipsStoreAtOnceAndKeepTheLastOne) {
    auto& p = open();
    QStringList chips;
    for (QPushButton* chip : p.findChildren<QPushButton*>())
        if (chip->objectName().startsWith("fileType_")) chips << chip->text();
    EXPECT_EQ(chips,
              (QStringList{".pdf", ".txt", ".md",  ".doc",  ".docx", ".xls",  ".xlsx", ".csv",  ".ppt", ".pptx", ".rtf",
                           ".odt", ".ods", ".odp", ".json", ".xml",  ".html", ".htm",  ".yaml", ".yml", ".log"}));
    const auto stored = [] { return service().documentFileTypes(); };

    click(p.control<QPushButton>("fileTypesAllButton"));
    click(p.control<QPushButton>("fileType_log"));
    QStringList twenty = DataSourcesSettingsScreen::documentFileTypes();
    twenty.removeAll("log");
    ASSERT_TRUE(waitUntil([&] { return stored() == twenty.join(','); })) << stored().toStdString();
    EXPECT_FALSE(p.model().isEdited()) << "stored at once, nothing left for Save";

    click(p.control<QPushButton>("fileTypesResetButton"));
    ASSERT_TRUE(waitUntil([&] { return stored() == "pdf,md,docx"; })) << stored().toStdString();
    click(p.control<QPushButton>("fileType_md"));
    click(p.control<QPushButton>("fileType_docx"));
    ASSERT_TRUE(waitUntil([&] { return stored() == "pdf"; })) << stored().toStdString();
    click(p.control<QPushButton>("fileType_pdf"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(p.control<QPushButton>("fileType_pdf")->isChecked());
    EXPECT_EQ(p.control<QLabel>("fileTypesHint")->text(), L::of().docFileTypesKeepOne());
    EXPECT_EQ(stored(), "pdf");
}

TEST_F(Ui_DataSourcesPage, InServerModeTheNoteNamesTheTaskServer) {
    test_support::FakeTaskServer server;
    auto& remote = open(QSize(1000, 800), norbrel_api::ServerApiClient(server.baseUrl()));
    EXPECT_EQ(remote.control<QLabel>("infoCard")->text(), L::of().dataSourcesGlobalSubtitleServer());
    navigator->pop();
    QCoreApplication::processEvents();
    auto& local = open();
    EXPECT_EQ(local.control<QLabel>("infoCard")->text(), L::of().dataSourcesGlobalSubtitle());
}

TEST_F(Ui_DataSourcesPage, AConnectionTestThatStoredItsSectionLeavesNothingToAskAbout) {
    LoopbackHttpServer duckDuckGo, slackHook, graph;
    duckDuckGo.route("GET", "/", [](const RecordedRequest&) { return FakeResponse::json(mcp_core::Json::object()); });
    slackHook.route("POST", "/hook", [](const RecordedRequest&) { return FakeResponse::text("ok"); });
    graph.route("POST", "/v19.0/1055/messages", [](const RecordedRequest&) {
        return FakeResponse::json({{"messages", nlohmann::ordered_json::array({{{"id", "wamid.1"}}})}});
    });
    const ScopedEnv duckDuckGoRoot(norbrel::ServiceEndpoints::kDuckDuckGoEnv, duckDuckGo.baseUrl());
    const ScopedEnv graphRoot(norbrel::ServiceEndpoints::kGraphApiEnv, graph.baseUrl());
    // A port nobody listens on: the SSH test stores its section, then fails at once.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }

    // Google's token endpoint: each run's pasted code is registered anew, as one is good for one exchange.
    test_support::FakeGoogleApis google;
    await(
        norbrel::PreferencesStore::instance()->setString(norbrel::OAuthDefaults::kTokenEndpointKey, google.tokenUrl()));
    await(norbrel::PreferencesStore::instance()->setString(norbrel::OAuthDefaults::kUserInfoEndpointKey,
                                                           google.userInfoUrl()));
    const auto grantCode = [&google] {
        test_support::FakeGoogleApis::AuthorizationCode grant;
        grant.code = "4/0PageCode";
        grant.accessToken = "ya29.page";
        grant.refreshToken = "1//page";
        grant.email = "ann@example.com";
        grant.redirectUri = norbrel::OAuthDefaults::redirectUri();
        google.addAuthorizationCode(grant);
    };

    struct Case {
        const char* section;
        std::vector<const char*> clicks; // switches and chips, before typing
        std::vector<std::pair<const char*, QString>> typed;
        const char* button;
        QString outcome;
        bool outcomePrefix;
        std::function<bool()> stored;
        std::function<void()> prepare; // before each press of the button
    };
    const std::vector<Case> cases = {
        {"web search",
         {"webSearchSwitch"},
         {{"maxResults", "3"}, {"testQuery", "norbrel"}},
         "testSearchButton",
         L::of().searchSuccessful().arg(0).arg("duckduckgo"),
         false,
         [] { return service().webSearchEnabled() && service().webSearchMaxResults() == 3; },
         {}},
        {"Slack",
         {"slackSwitch"},
         {{"slackWebhookUrl", slackHook.baseUrl() + "/hook"}, {"slackDefaultChannel", "#reports"}},
         "testSlackButton",
         L::of().slackTestSent(),
         false,
         [] { return service().slackEnabled() && service().slackDefaultChannel() == "#reports"; },
         {}},
        {"WhatsApp",
         {"whatsAppSwitch"},
         {{"whatsAppPhoneNumberId", "1055"},
          {"whatsAppAccessToken", "wa-token"},
          {"whatsAppRecipient", "+49 151 234567"}},
         "testWhatsAppButton",
         L::of().whatsAppTestSent(),
         false,
         [] { return service().whatsAppEnabled() && service().whatsAppPhoneNumberId() == "1055"; },
         {}},
        {"SSH",
         {},
         {{"sshHost", "127.0.0.1"}, {"sshPort", QString::number(closedPort)}, {"sshUsername", "admin"}},
         "testSshButton",
         L::of().sshFailed(),
         false,
         [closedPort] { return service().sshHost() == "127.0.0.1" && service().sshPort() == closedPort; },
         {}},
        // The e-mail section is stored before the mail goes out, with the
        // switch just turned on: a refused SMTP connection still leaves it stored.
        {"test e-mail",
         {"emailSendSwitch", "testViaImap"},
         {{"imapHost", "imap.example.org"},
          {"imapUsername", "ann"},
          {"smtpHost", "127.0.0.1"},
          {"smtpPort", QString::number(closedPort)},
          {"testRecipient", "ann@example.org"}},
         "sendTestEmailButton",
         L::of().testEmailFailed(),
         true,
         [closedPort] {
             return service().emailEnabled() && service().emailProvider() == norbrel::EmailProvider::imap &&
                    service().imapHost() == "imap.example.org" && service().smtpPort() == closedPort;
         },
         {}},
        // The Google switch turns Drive on as well; Drive is turned off
        // again, as the exchange stores the e-mail section only.
        {"code exchange",
         {"googleSwitch", "driveSwitch"},
         {{"oauthClientId", "cid.apps.googleusercontent.com"},
          {"oauthClientSecret", "GOCSPX-page"},
          {"authorizationCode", "4/0PageCode"}},
         "exchangeButton",
         L::of().googleOAuthConnected(),
         false,
         [] {
             return service().emailEnabled() && service().emailProvider() == norbrel::EmailProvider::gmail &&
                    service().gmailAccessToken() == "ya29.page";
         },
         grantCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // Typed, then tested: the test stored the section, so leaving asks nothing.
        auto& p = open();
        // By the keyboard: a check box takes a mouse click only on its text.
        for (const char* name : c.clicks) {
            auto* button = p.control<QAbstractButton>(name);
            ASSERT_NE(button, nullptr) << name;
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
        }
        for (const auto& [field, text] : c.typed) type(field, text);
        ASSERT_TRUE(p.model().isEdited());
        if (c.prepare) c.prepare();
        click(p.control<QPushButton>(c.button));
        ASSERT_TRUE(snackShows(c.outcome, c.outcomePrefix));
        EXPECT_TRUE(c.stored());
        EXPECT_FALSE(p.model().isEdited()) << p.model().editedForm().toStdString() << "\n against \n"
                                           << p.model()._unedited.toStdString();
        await(navigator->requestPop());
        EXPECT_EQ(navigator->depth(), 1);
        EXPECT_EQ(topDialog(), nullptr);

        // An edit the test does not store still asks, also one in the same group of settings.
        auto& again = open();
        type("sizeLimit", "2.5");
        for (const auto& [field, text] : c.typed) type(field, text);
        if (c.prepare) c.prepare();
        click(again.control<QPushButton>(c.button));
        ASSERT_TRUE(snackShows(c.outcome, c.outcomePrefix));
        EXPECT_TRUE(again.model().isEdited());
        auto leaving = navigator->requestPop();
        ASSERT_NE(question(), nullptr);
        click(question()->discardButton());
        await(std::move(leaving));
        EXPECT_EQ(navigator->depth(), 1);
        EXPECT_EQ(service().duckDbIndexSizeLimitGb(), 1.0);
    }

    // In server mode the test runs from the page's (the server's) values and
    // stores none of them on this machine; the server's copy still waits for Save.
    test_support::FakeTaskServer server;
    auto& remote = open(QSize(1000, 800), norbrel_api::ServerApiClient(server.baseUrl()));
    const QString hostHere = service().imapHost();
    if (!remote.control<QAbstractButton>("emailSendSwitch")->isChecked())
        click(remote.control<QAbstractButton>("emailSendSwitch"));
    type("imapHost", "imap.server.example.org");
    type("testRecipient", "ann@example.org");
    click(remote.control<QPushButton>("sendTestEmailButton"));
    ASSERT_TRUE(snackShows(L::of().testEmailFailed(), true));
    EXPECT_EQ(service().imapHost(), hostHere) << "nothing of the server's settings is written here";
    EXPECT_TRUE(remote.model().isEdited());
}

TEST_F(Ui_DataSourcesPage, EachSearchProviderShowsItsOwnFieldsAndLinkAndSaveStoresTheChoice) {
    using norbrel::WebSearchProvider;
    QList<QUrl> opened;
    DataSourcesSettingsScreen::setUrlOpener([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    struct Case {
        WebSearchProvider provider;
        QString link;     // empty: no link
        const char* note; // the provider's set-up note, or nullptr
        bool key;
        bool customFields;
        QString keyHint;
    };
    const L& l = L::of();
    const std::vector<Case> cases = {
        {WebSearchProvider::duckduckgo, "https://duckduckgo.com", nullptr, false, false, QString()},
        {WebSearchProvider::serper, "https://serper.dev", "serperSetupNote", true, false, l.serperApiKeyHint()},
        {WebSearchProvider::serpapi, "https://serpapi.com", "serpApiSetupNote", true, false, l.serpApiKeyHint()},
        {WebSearchProvider::custom, QString(), "customSetupNote", true, true, l.apiKeyHint()},
    };
    auto& p = open();
    click(p.control<QAbstractButton>("webSearchSwitch"));
    auto* box = p.control<QComboBox>("webSearchProvider");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->count(), 4);
    EXPECT_EQ(box->itemText(0), l.duckDuckGo());
    EXPECT_EQ(box->itemText(1), l.serperProvider());
    EXPECT_EQ(box->itemText(2), l.serpApiProvider());
    EXPECT_EQ(box->itemText(3), l.customProvider());
    const auto shown = [&p](const char* name) {
        QWidget* w = p.findChild<QWidget*>(name);
        return w && w->isVisibleTo(&p);
    };
    box->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(box->currentText().toStdString());
        // The keyboard walks the entries in their order.
        if (c.provider != WebSearchProvider::duckduckgo) QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(p.model().state().webSearchProvider, c.provider);
        EXPECT_EQ(shown("webSearchProviderLink"), !c.link.isEmpty());
        if (!c.link.isEmpty()) {
            opened.clear();
            click(p.control<QPushButton>("webSearchProviderLink"));
            EXPECT_EQ(opened, QList<QUrl>{QUrl(c.link)});
        }
        for (const char* note : {"serperSetupNote", "serpApiSetupNote", "customSetupNote"})
            EXPECT_EQ(shown(note), c.note && QByteArray(note) == c.note) << note;
        EXPECT_EQ(shown("webSearchApiKeyField"), c.key);
        EXPECT_EQ(shown("customProviderName"), c.customFields);
        EXPECT_EQ(shown("customEndpoint"), c.customFields);
        if (c.key) {
            EXPECT_EQ(p.control<QLineEdit>("webSearchApiKey")->placeholderText(), c.keyHint);
        }
        if (c.provider == WebSearchProvider::serper) type("webSearchApiKey", "serper-key-1");
        if (c.provider == WebSearchProvider::serpapi) {
            // One key for all providers: the one typed for Serper stays.
            EXPECT_EQ(p.model().state().webSearchApiKey, "serper-key-1");
        }
    }
    EXPECT_EQ(p.control<QLabel>("serpApiSetupNote")->text(), l.serpApiSetup());
    EXPECT_EQ(p.control<QLabel>("customSetupNote")->text(), l.customProviderSetup());
    type("customProviderName", "Intranet");
    type("customEndpoint", "https://search.example.org/q");
    await(p.model().save(false));
    EXPECT_EQ(service().webSearchProvider(), WebSearchProvider::custom);
    EXPECT_EQ(service().webSearchApiKey(), "serper-key-1");
    EXPECT_EQ(service().webSearchCustomProviderName(), "Intranet");
    EXPECT_EQ(service().webSearchCustomEndpoint(), "https://search.example.org/q");
    navigator->pop();
    QCoreApplication::processEvents();

    auto& again = open();
    EXPECT_EQ(again.control<QComboBox>("webSearchProvider")->currentText(), l.customProvider());
    EXPECT_TRUE(shown("customEndpoint"));
    EXPECT_FALSE(again.model().isEdited());
    DataSourcesSettingsScreen::setUrlOpener(nullptr);
}

TEST_F(Ui_DataSourcesPage, WhatsAppModesShowTheirOwnFieldsAndShareTheRecipient) {
    QList<QUrl> opened;
    DataSourcesSettingsScreen::setUrlOpener([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    auto& p = open();
    click(p.control<QAbstractButton>("whatsAppSwitch"));
    const auto shown = [&p](const char* name) {
        QWidget* w = p.findChild<QWidget*>(name);
        return w && w->isVisibleTo(&p);
    };
    auto* callMeBot = p.control<QPushButton>("whatsAppModeCallMeBot");
    auto* meta = p.control<QPushButton>("whatsAppModeMeta");
    // Meta until another mode is chosen.
    EXPECT_TRUE(meta->isChecked());
    EXPECT_FALSE(callMeBot->isChecked());
    EXPECT_TRUE(shown("whatsAppPhoneNumberId"));
    EXPECT_FALSE(shown("whatsAppCallMeBotApiKey"));

    click(callMeBot);
    EXPECT_EQ(p.model().state().whatsAppMode, "callmebot");
    EXPECT_TRUE(callMeBot->isChecked());
    EXPECT_FALSE(meta->isChecked());
    for (const char* metaOnly :
         {"whatsAppPhoneNumberId", "whatsAppAccessToken", "whatsAppRecipient", "metaGetStartedLink"})
        EXPECT_FALSE(shown(metaOnly)) << metaOnly;
    EXPECT_TRUE(shown("callMeBotPhrase"));
    EXPECT_EQ(p.control<QLabel>("callMeBotPhrase")->text(), "I allow callmebot to send me messages");
    EXPECT_TRUE(p.control<QLabel>("callMeBotPhrase")->textInteractionFlags() & Qt::TextSelectableByMouse);
    type("whatsAppCallMeBotNumber", "+49 151 777");
    type("whatsAppCallMeBotApiKey", "778899");

    // Both modes edit one recipient: the number shows in Meta's field.
    click(meta);
    EXPECT_EQ(p.control<QLineEdit>("whatsAppRecipient")->text(), "+49 151 777");
    EXPECT_EQ(p.control<QLabel>("metaRequirements")->text(), L::of().metaRequirements());
    click(p.control<QPushButton>("metaGetStartedLink"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).path(), "/docs/whatsapp/cloud-api/get-started");

    click(callMeBot);
    await(p.model().save(false));
    EXPECT_EQ(service().whatsAppMode(), "callmebot");
    EXPECT_EQ(service().whatsAppCallMeBotApiKey(), "778899");
    EXPECT_EQ(service().whatsAppDefaultRecipient(), "+49 151 777");
    navigator->pop();
    QCoreApplication::processEvents();

    auto& again = open();
    EXPECT_TRUE(again.control<QPushButton>("whatsAppModeCallMeBot")->isChecked());
    EXPECT_TRUE(shown("whatsAppCallMeBotNumber"));
    EXPECT_FALSE(shown("whatsAppPhoneNumberId"));
    DataSourcesSettingsScreen::setUrlOpener(nullptr);
}

TEST_F(Ui_DataSourcesPage, TheMessagingHelpAndLinksReadInTheActiveLanguage) {
    QList<QUrl> opened;
    DataSourcesSettingsScreen::setUrlOpener([&opened](const QUrl& url) {
        opened << url;
        return true;
    });
    for (const QString language : {"en", "de"}) {
        SCOPED_TRACE(language.toStdString());
        setLanguage(language);
        const L& l = L::of();
        auto& p = open();
        for (const char* sw : {"webSearchSwitch", "slackSwitch", "whatsAppSwitch"})
            click(p.control<QAbstractButton>(sw));
        click(p.control<QPushButton>("whatsAppModeCallMeBot"));
        EXPECT_EQ(p.control<QLabel>("slackWebhookHelp")->text(), l.slackWebhookHelp());
        EXPECT_EQ(p.control<QLabel>("slackBotTokenHelp")->text(), l.slackBotTokenHelp());
        EXPECT_EQ(p.control<QLabel>("slackDefaultChannelHelp")->text(), l.slackDefaultChannelHelp());
        EXPECT_EQ(p.control<QLineEdit>("slackDefaultChannel")->placeholderText(), l.slackDefaultChannelHint());
        EXPECT_EQ(p.control<QPushButton>("slackAppLink")->text(), l.slackAppConsoleLink());
        EXPECT_EQ(p.control<QLabel>("callMeBotWorks")->text(), l.callMeBotWorks());
        EXPECT_EQ(p.control<QPushButton>("whatsAppModeMeta")->text(), l.whatsAppModeMeta());
        EXPECT_EQ(p.control<QComboBox>("webSearchProvider")->itemText(0), l.duckDuckGo());
        opened.clear();
        click(p.control<QPushButton>("slackAppLink"));
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.at(0).path(), "/apps");
        EXPECT_EQ(opened.at(0).query(), "new_app=1");
        // The whole list, down to the messaging cards at its end.
        QWidget* content = p.findChild<QWidget*>("page");
        test_support::Screenshot::save(content, "messaging_" + language,
                                       QSize(content->width(), content->sizeHint().height()));
        navigator->pop();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(L::of().defaultRecipientNumber(), "Standard-Empfängernummer");
    DataSourcesSettingsScreen::setUrlOpener(nullptr);
}

TEST_F(Ui_DataSourcesPage, HeaderSwitchesOpenTheirSectionsAndSaveStoresWhatTheyTurnOn) {
    using norbrel::DataSourceSectionCard;
    using norbrel::EmailProvider;
    struct Case {
        const char* card;
        const char* sw;
        std::function<QString(const L&)> title;
        std::function<QString(const L&)> subtitle;
        // What Save stores while the switch is on; nullptr: the switch stores nothing.
        std::function<bool()> storedOn;
    };
    const std::vector<Case> cases = {
        {"googleSection", "googleSwitch", &L::googleServices, &L::googleServicesSubtitle,
         [] {
             return service().emailEnabled() && service().emailProvider() == EmailProvider::gmail &&
                    service().googleDriveEnabled();
         }},
        {"emailSection", "emailSendSwitch", &L::imapSmtpEmail, &L::imapSmtpEmailSubtitle,
         [] { return service().emailEnabled() && service().emailProvider() == EmailProvider::imap; }},
        {"webSearchSection", "webSearchSwitch", &L::webSearch, &L::webSearchSubtitle,
         [] { return service().webSearchEnabled(); }},
        {"homeAssistantSection", "homeAssistantSwitch", &L::homeAssistantSection, &L::homeAssistantSubtitle, nullptr},
        {"slackSection", "slackSwitch", &L::slackSection, &L::slackSubtitle, [] { return service().slackEnabled(); }},
        {"whatsAppSection", "whatsAppSwitch", &L::whatsAppSection, &L::whatsAppSubtitle,
         [] { return service().whatsAppEnabled(); }},
    };
    const auto card = [this](const char* name) { return page->findChild<DataSourceSectionCard*>(name); };
    const auto bodyShown = [&](const char* name) {
        return card(name)->findChild<QFrame*>("sourceDivider")->isVisibleTo(card(name));
    };

    for (const QString language : {"en", "de"}) {
        SCOPED_TRACE(language.toStdString());
        setLanguage(language);
        auto& p = open();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.card);
            ASSERT_NE(card(c.card), nullptr);
            EXPECT_EQ(card(c.card)->findChild<QLabel*>("sourceTitle")->text(), c.title(L::of()));
            EXPECT_EQ(card(c.card)->findChild<QLabel*>("sourceSubtitle")->text(), c.subtitle(L::of()));
            auto* sw = p.control<QAbstractButton>(c.sw);
            EXPECT_EQ(sw->accessibleName(), c.title(L::of()));
            EXPECT_EQ(sw->focusPolicy(), Qt::StrongFocus);
        }
        test_support::Screenshot::save(&p, "switches_" + language, QSize(1000, 1600));
        if (language == u"en") {
            setTheme("material", true);
            EXPECT_FALSE(test_support::Screenshot::save(&p, "switches_en_dark", QSize(1000, 1600)).isEmpty());
            setTheme("material", false);
        }
        navigator->pop();
        QCoreApplication::processEvents();
    }

    // By the keyboard: Space on a switch opens its section; Save stores the
    // source as on; Space again closes it and Save stores it as off.
    auto& p = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        auto* sw = p.control<QAbstractButton>(c.sw);
        EXPECT_FALSE(sw->isChecked());
        EXPECT_FALSE(bodyShown(c.card));
        EXPECT_EQ(card(c.card)->property("sourceStatus").toString(), "off");
        sw->setFocus();
        QTest::keyClick(sw, Qt::Key_Space);
        EXPECT_TRUE(sw->isChecked());
        EXPECT_TRUE(bodyShown(c.card));
        EXPECT_EQ(card(c.card)->property("sourceStatus").toString(), "enabled");
        EXPECT_EQ(p.model().isEdited(), c.storedOn != nullptr);
        await(p.model().save(false));
        if (c.storedOn) {
            EXPECT_TRUE(c.storedOn());
        }
        QTest::keyClick(sw, Qt::Key_Space);
        EXPECT_FALSE(sw->isChecked());
        EXPECT_FALSE(bodyShown(c.card));
        await(p.model().save(false));
        if (c.storedOn) {
            EXPECT_FALSE(c.storedOn());
        }
    }
    EXPECT_EQ(service().emailProvider(), EmailProvider::none);
    navigator->pop();
    QCoreApplication::processEvents();

    // Home Assistant's switch is never stored: it opens on for a stored
    // address and token, and closing it keeps them.
    await(service().saveHomeAssistant("http://homeassistant.local:8123", "ha-token"));
    auto& withHa = open();
    EXPECT_TRUE(withHa.control<QAbstractButton>("homeAssistantSwitch")->isChecked());
    EXPECT_EQ(card("homeAssistantSection")->property("sourceStatus").toString(), "configured");
    click(withHa.control<QAbstractButton>("homeAssistantSwitch"));
    EXPECT_FALSE(bodyShown("homeAssistantSection"));
    EXPECT_FALSE(withHa.model().isEdited());
    await(withHa.model().save(false));
    EXPECT_EQ(service().haBaseUrl(), "http://homeassistant.local:8123");
    EXPECT_EQ(service().haToken(), "ha-token");
    navigator->pop();
    QCoreApplication::processEvents();

    // In server mode the Google account cannot be set up: its switch does nothing.
    test_support::FakeTaskServer server;
    auto& remote = open(QSize(1000, 800), norbrel_api::ServerApiClient(server.baseUrl()));
    auto* google = remote.control<QAbstractButton>("googleSwitch");
    EXPECT_FALSE(google->isEnabled());
    click(google);
    EXPECT_FALSE(remote.model().state().gmailSwitch);
    EXPECT_FALSE(bodyShown("googleSection"));
}

} // namespace
