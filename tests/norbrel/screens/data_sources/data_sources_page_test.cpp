// The data-source page's layout and its controls on the offscreen platform:
// the authorization row beside or below its field, the SSL switch and its two
// ports, the test-via chips, the question before an edited page is left, the
// stored secrets that are never drawn, the private key file, the document
// file-type chips, and the connection tests that store their own section.
#include "norbrel/screens/data_sources/data_sources_settings_screen.h"

#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/data_sources/data_source_section_card.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/temp_home.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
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

    // Waits until `text` is the snack bar on screen, passing the ones before it.
    ::testing::AssertionResult snackShows(const QString& text) {
        SnackBar& bar = SnackBar::of(page.data());
        const bool shown = waitUntil([&] {
            if (bar.isShowing() && bar.currentText() != text) bar.dismiss();
            return bar.currentText() == text;
        });
        if (shown) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "snack bar shows \"" << bar.currentText().toStdString() << "\"";
    }

    QPointer<Navigator> navigator;
    QPointer<DataSourcesSettingsScreen> page;
};

TEST_F(Ui_DataSourcesPage, TheAuthorizationButtonsStandBesideTheFieldOnlyWhenThereIsRoom) {
    struct Case {
        int width;
        bool oneRow;
    };
    for (const Case c : {Case{560, false}, Case{1000, true}}) {
        window(QSize(c.width, 800));
        auto& p = open(QSize(c.width, 800));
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
    EXPECT_FALSE(p.loadPrivateKey(chosen));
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

    struct Case {
        const char* section;
        const char* sectionSwitch; // empty: none needed
        std::vector<std::pair<const char*, QString>> typed;
        const char* button;
        QString outcome;
        std::function<bool()> stored;
    };
    const std::vector<Case> cases = {
        {"web search",
         "webSearchSwitch",
         {{"maxResults", "3"}, {"testQuery", "norbrel"}},
         "testSearchButton",
         L::of().searchSuccessful().arg(0).arg("duckduckgo"),
         [] { return service().webSearchEnabled() && service().webSearchMaxResults() == 3; }},
        {"Slack",
         "slackSwitch",
         {{"slackWebhookUrl", slackHook.baseUrl() + "/hook"}, {"slackDefaultChannel", "#reports"}},
         "testSlackButton",
         L::of().slackTestSent(),
         [] { return service().slackEnabled() && service().slackDefaultChannel() == "#reports"; }},
        {"WhatsApp",
         "whatsAppSwitch",
         {{"whatsAppPhoneNumberId", "1055"},
          {"whatsAppAccessToken", "wa-token"},
          {"whatsAppRecipient", "+49 151 234567"}},
         "testWhatsAppButton",
         L::of().whatsAppTestSent(),
         [] { return service().whatsAppEnabled() && service().whatsAppPhoneNumberId() == "1055"; }},
        {"SSH",
         "",
         {{"sshHost", "127.0.0.1"}, {"sshPort", QString::number(closedPort)}, {"sshUsername", "admin"}},
         "testSshButton",
         L::of().sshFailed(),
         [closedPort] { return service().sshHost() == "127.0.0.1" && service().sshPort() == closedPort; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        // Typed, then tested: the test stored the section, so leaving asks nothing.
        auto& p = open();
        if (*c.sectionSwitch) click(p.control<QAbstractButton>(c.sectionSwitch));
        for (const auto& [field, text] : c.typed) type(field, text);
        ASSERT_TRUE(p.model().isEdited());
        click(p.control<QPushButton>(c.button));
        ASSERT_TRUE(snackShows(c.outcome));
        EXPECT_TRUE(c.stored());
        EXPECT_FALSE(p.model().isEdited());
        await(navigator->requestPop());
        EXPECT_EQ(navigator->depth(), 1);
        EXPECT_EQ(topDialog(), nullptr);

        // An edit the test does not store still asks, also one in the same group of settings.
        auto& again = open();
        type("sizeLimit", "2.5");
        for (const auto& [field, text] : c.typed) type(field, text);
        click(again.control<QPushButton>(c.button));
        ASSERT_TRUE(snackShows(c.outcome));
        EXPECT_TRUE(again.model().isEdited());
        auto leaving = navigator->requestPop();
        ASSERT_NE(question(), nullptr);
        click(question()->discardButton());
        await(std::move(leaving));
        EXPECT_EQ(navigator->depth(), 1);
        EXPECT_EQ(service().duckDbIndexSizeLimitGb(), 1.0);
    }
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
