// The server settings page and the status banner against a loopback task
// server and the real keyring: the add/edit form's checks, how keys are
// shown, the three test messages, activation with its question, its loading
// dialog and its busy state, and where the banner shows what.
#include "norbrel/app/app_screens.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/server/server_settings_screen.h"
#include "norbrel/screens/server/server_status_banner.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>
#include <QVBoxLayout>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace norbrel;
using test_support::await;
using test_support::FakeResponse;
using test_support::FakeTaskServer;

namespace {

QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

class ServerUiFixture : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_TRUE(test_support::KeyringSession::ensure());
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerConnectionsKey));
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerApiKeyKey));
        scope = std::make_unique<AppScope>();
        ServerModeNotifier::ScheduleControl quiet;
        quiet.cancelAll = []() -> QCoro::Task<void> { co_return; };
        quiet.syncAllTasks = [](std::vector<norbrel_api::TaskSummary>) -> QCoro::Task<void> { co_return; };
        scope->serverMode().setScheduleControl(quiet);
        server.requireApiKey("k1");
        server.setSettings("llm", {{"provider", "ollama"}, {"model", "llama3"}});
    }
    void TearDown() override {
        root.reset();
        // A mode change starts a list reload; let it end before the database closes.
        await(scope->taskList().reload());
        scope.reset();
        UiFixture::TearDown();
    }

    void load(const std::vector<ServerConnectionConfig>& connections, bool remote = false) {
        if (!connections.empty())
            await(SecureStorage::instance()->write(ServerModeNotifier::kServerConnectionsKey,
                                                   encodeServerConnections(connections)));
        if (remote) await(PreferencesStore::instance()->setString(ServerModeNotifier::kServerModeKey, "remote"));
        await(scope->serverMode().load());
    }
    // `page` as a page pushed over a first page, in a window of `size`.
    Navigator* present(QWidget* page, QSize size) {
        QWidget& w = window(size);
        root.reset(new Navigator(&w));
        navigator = static_cast<Navigator*>(root.get());
        navigator->setRootPage(new QWidget(navigator));
        navigator->setGeometry(QRect(QPoint(0, 0), size));
        navigator->show();
        if (page) navigator->pushPage(page);
        QCoreApplication::processEvents();
        return navigator;
    }
    ServerSettingsScreen* showScreen(QSize size = QSize(900, 800)) {
        screen = new ServerSettingsScreen(*scope);
        present(screen, size);
        return screen;
    }
    // The visible widgets of a kind and name (replaced ones wait hidden for deletion).
    template <class T = QWidget>
    QList<T*> visible(QWidget* in, const char* name) const {
        QList<T*> out;
        for (T* w : in->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisibleTo(in)) out << w;
        return out;
    }
    QWidget* card(const QString& name) const {
        for (QWidget* c : visible(screen, "connectionCard"))
            if (c->property("connectionName").toString() == name) return c;
        return nullptr;
    }
    void trigger(const QString& connection, const char* action) {
        QWidget* c = card(connection);
        ASSERT_NE(c, nullptr) << connection.toStdString();
        c->findChild<QAction*>(QString::fromLatin1(action))->trigger();
    }
    template <class T = QWidget>
    T* inDialog(const char* name) {
        auto* d = topDialog();
        return d ? d->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // The snack message on screen once one comes, then dismissed.
    std::pair<QString, SnackKind> takeSnack() {
        SnackBar& bar = SnackBar::of(&window());
        if (!waitUntil([&] { return bar.isShowing(); })) return {QString(), SnackKind::neutral};
        std::pair<QString, SnackKind> shown{bar.currentText(), bar.currentKind()};
        bar.dismiss();
        return shown;
    }
    void confirmTopDialog() {
        ASSERT_TRUE(waitUntil([&] { return inDialog<QPushButton>("confirmButton") != nullptr; }));
        click(inDialog<QPushButton>("confirmButton"));
    }

    FakeTaskServer server;
    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> root;
    Navigator* navigator = nullptr;
    ServerSettingsScreen* screen = nullptr;
};

class Server_SettingsScreen : public ServerUiFixture {};

TEST_F(Server_SettingsScreen, TheFormChecksOnSaveAndSavesTrimmedValues) {
    load({{"Home Server", "http://127.0.0.1:7001", ""}});
    showScreen();
    struct Case {
        const char* name;
        bool edit; // the form for "Home Server", else the add form
        QString nameText, urlText, keyText;
        QString nameError, urlError; // empty: none
        std::optional<ServerConnectionConfig> saved;
    };
    const std::vector<Case> cases = {
        {"blank name", false, "   ", "https://nas.example", "", "Name is required", "", std::nullopt},
        {"a duplicate in other case", false, "home server", "https://nas.example", "",
         "A connection with this name already exists", "", std::nullopt},
        {"no scheme", false, "Lab", "myhost", "", "", "Enter a valid URL", std::nullopt},
        {"no URL", false, "Lab", "  ", "", "", "URL is required", std::nullopt},
        {"surrounding blanks", false, "  Lab  ", "  http://127.0.0.1:9  ", "  key-1  ", "", "",
         ServerConnectionConfig{"Lab", "http://127.0.0.1:9", "key-1"}},
        {"its own name in other case", true, "HOME SERVER", "http://127.0.0.1:7001", "", "", "",
         ServerConnectionConfig{"HOME SERVER", "http://127.0.0.1:7001", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.edit) trigger(scope->serverMode().current().connections.front().name, "editAction");
        else click(visible<QToolButton>(screen, "addConnectionButton").value(0));
        ASSERT_TRUE(waitUntil([&] { return inDialog<QLineEdit>("nameField") != nullptr; }));
        auto* dialog = topDialog();
        inDialog<QLineEdit>("nameField")->setText(c.nameText);
        inDialog<QLineEdit>("urlField")->setText(c.urlText);
        inDialog<QLineEdit>("keyField")->setText(c.keyText);
        click(inDialog<QPushButton>("saveButton"));
        QCoreApplication::processEvents();
        if (!c.saved) {
            ASSERT_EQ(topDialog(), dialog) << "stays open";
            auto* nameError = inDialog<QLabel>("nameError");
            auto* urlError = inDialog<QLabel>("urlError");
            EXPECT_EQ(nameError->isVisibleTo(dialog) ? nameError->text() : QString(), c.nameError);
            EXPECT_EQ(urlError->isVisibleTo(dialog) ? urlError->text() : QString(), c.urlError);
            click(inDialog<QPushButton>("cancelButton"));
            ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }));
            continue;
        }
        const auto snack = takeSnack();
        EXPECT_EQ(snack.first, c.edit ? "Connection updated" : "Connection added");
        const auto& list = scope->serverMode().current().connections;
        EXPECT_NE(std::find(list.begin(), list.end(), *c.saved), list.end());
        EXPECT_NE(card(c.saved->name), nullptr);
    }
}

TEST_F(Server_SettingsScreen, PlainHttpToAnotherHostIsNoted) {
    load({});
    showScreen();
    click(visible<QToolButton>(screen, "addConnectionButton").value(0));
    ASSERT_TRUE(waitUntil([&] { return inDialog<QLineEdit>("urlField") != nullptr; }));
    auto* note = inDialog<QLabel>("unencryptedNote");
    for (const auto& [url, noted] : std::vector<std::pair<QString, bool>>{{"http://192.168.1.5:8080", true},
                                                                          {"http://nas.example", true},
                                                                          {"https://nas.example", false},
                                                                          {"http://127.0.0.1:8080", false},
                                                                          {"http://localhost:8080/x", false}}) {
        inDialog<QLineEdit>("urlField")->setText(url);
        EXPECT_EQ(note->isVisibleTo(topDialog()), noted) << url.toStdString();
    }
    inDialog<QLineEdit>("nameField")->setText("NAS");
    inDialog<QLineEdit>("urlField")->setText("http://192.168.1.5:8080");
    click(inDialog<QPushButton>("saveButton"));
    EXPECT_EQ(takeSnack().first, "Connection added") << "accepted, only noted";
}

TEST_F(Server_SettingsScreen, KeysShowDotsAndAtMostTheirLastFourCharacters) {
    struct Case {
        QString name, key, line; // line empty: no key line
    };
    const QString dots(8, QChar(0x2022));
    const std::vector<Case> cases = {
        {"none", "", ""},
        {"six", "abcdef", "API Key: " + dots},
        {"fifteen", "abcdefghijklmno", "API Key: " + dots},
        {"sixteen", "abcdefghijklmnop", "API Key: " + dots + "mnop"},
        {"twenty", "abcdefghijklmnopqrst", "API Key: " + dots + "qrst"},
    };
    std::vector<ServerConnectionConfig> connections;
    for (const Case& c : cases) connections.push_back({c.name, "http://127.0.0.1:7001", c.key});
    connections.push_back({"userinfo", "http://ops:pw-secret@127.0.0.1:7001/x", ""});
    load(connections);
    showScreen();
    EXPECT_EQ(card("userinfo")->findChild<QLabel*>("connectionUrl")->text(), "http://***@127.0.0.1:7001/x")
        << "neither the user part of the URL nor its password is shown";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        QWidget* shown = card(c.name);
        ASSERT_NE(shown, nullptr);
        auto* line = shown->findChild<QLabel*>("apiKeyLine");
        EXPECT_EQ(line ? line->text() : QString(), c.line);
        if (line && c.key.size() >= 8) {
            EXPECT_FALSE(line->text().contains(c.key.left(8)));
        }
    }
}

TEST_F(Server_SettingsScreen, TestingReportsReachabilityAndTheKeyWithoutChangingTheMode) {
    load({{"Good", server.baseUrl(), "k1"}, {"WrongKey", server.baseUrl(), "nope"}, {"Gone", closedPortUrl(), ""}});
    showScreen();
    const std::vector<std::tuple<QString, QString, SnackKind>> cases = {
        {"Good", "Good: Server reachable and authorization is valid.", SnackKind::success},
        {"WrongKey", "WrongKey: Server reachable, but API key authorization failed.", SnackKind::error},
        {"Gone", "Gone: Server not reachable.", SnackKind::error},
    };
    for (const auto& [name, message, kind] : cases) {
        trigger(name, "testAction");
        const auto snack = takeSnack();
        EXPECT_EQ(snack.first, message);
        EXPECT_EQ(snack.second, kind) << message.toStdString();
        EXPECT_TRUE(waitUntil([&] { return !screen->isBusy(); }));
    }
    EXPECT_EQ(scope->serverMode().current().mode, ServerMode::local);
    EXPECT_EQ(PreferencesStore::instance()->getString("server_mode"), std::nullopt);

    setLanguage("de");
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(screen, &change);
    trigger("Gone", "testAction");
    EXPECT_EQ(takeSnack().first, "Gone: Server nicht erreichbar.");
}

TEST_F(Server_SettingsScreen, ActivationAsksOnceFromLocalAndReportsTheOutcome) {
    load({{"Good", server.baseUrl(), "k1"}, {"WrongKey", server.baseUrl(), "nope"}});
    showScreen();

    // From local mode: the question first; a refused key changes nothing.
    click(visible<QToolButton>(card("WrongKey"), "activateButton").value(0));
    ASSERT_TRUE(waitUntil([&] { return inDialog<QLabel>("dialogTitle") != nullptr; }));
    EXPECT_EQ(inDialog<QLabel>("dialogTitle")->text(), "Switch To Server Mode");
    confirmTopDialog();
    auto snack = takeSnack();
    EXPECT_EQ(snack.first, "Connection failed — check server URL and API key authorization.");
    EXPECT_EQ(snack.second, SnackKind::error);
    EXPECT_EQ(scope->serverMode().current().mode, ServerMode::local);

    click(visible<QToolButton>(card("Good"), "activateButton").value(0));
    confirmTopDialog();
    snack = takeSnack();
    EXPECT_EQ(snack.first, "Connected to server!");
    EXPECT_EQ(snack.second, SnackKind::success);
    ASSERT_TRUE(scope->serverMode().isRemote());
    EXPECT_TRUE(scope->repositories().serverMode().remote) << "task views read from the server";
    EXPECT_EQ(visible<QLabel>(screen, "statusTitle").value(0)->text(), "Server Mode: Good");
    EXPECT_EQ(visible<QLabel>(screen, "statusLine").value(0)->text(), "Connected to " + server.baseUrl());
    EXPECT_EQ(visible(card("Good"), "activeBadge").size(), 1);
    EXPECT_TRUE(visible(card("Good"), "activateButton").isEmpty());
    EXPECT_EQ(visible(card("WrongKey"), "activateButton").size(), 1);

    // Between servers nothing is asked; the failure leaves the active one.
    click(visible<QToolButton>(card("WrongKey"), "activateButton").value(0));
    EXPECT_EQ(takeSnack().first, "Connection failed — check server URL and API key authorization.");
    EXPECT_TRUE(dialogs().isEmpty());
    EXPECT_EQ(scope->serverMode().current().activeConnectionName, "Good");

    test_support::Screenshot::save(screen, "server_settings_connected", QSize(900, 800));

    click(visible<QPushButton>(screen, "disconnectButton").value(0));
    ASSERT_TRUE(waitUntil([&] { return !scope->serverMode().isRemote(); }));
    EXPECT_EQ(visible<QLabel>(screen, "statusTitle").value(0)->text(), "Local Mode");
    EXPECT_TRUE(visible(screen, "disconnectButton").isEmpty());
}

TEST_F(Server_SettingsScreen, WhileActivatingTheButtonsWaitAndOneLoadingDialogShows) {
    FakeResponse slow = FakeResponse::json(FakeTaskServer::Json::object());
    slow.delayMs = 700;
    server.http().enqueue("GET", "/api/v1/settings/data-sources", slow);
    load({{"Good", server.baseUrl(), "k1"}, {"Other", server.baseUrl(), "k1"}});
    showScreen();
    const auto loadingDialogs = [&] {
        int n = 0;
        for (auto* d : dialogs())
            if (d->objectName() == "loadingSettingsDialog" && d->isVisible()) ++n;
        return n;
    };

    click(visible<QToolButton>(card("Good"), "activateButton").value(0));
    confirmTopDialog();
    ASSERT_TRUE(waitUntil([&] { return screen->loadingDialogShown(); }));
    EXPECT_EQ(loadingDialogs(), 1);
    EXPECT_EQ(inDialog<QLabel>("dialogTitle")->text(), "Loading settings...");
    screen->_showLoadingSettingsDialog();
    EXPECT_EQ(loadingDialogs(), 1) << "opened at most once";
    click(&DialogLayer::of(screen), QPoint(3, 3));
    QCoreApplication::processEvents();
    EXPECT_EQ(loadingDialogs(), 1) << "a tap outside does not close it";

    EXPECT_TRUE(screen->isBusy());
    for (QWidget* w : visible(screen, "activateButton")) EXPECT_FALSE(w->isEnabled());
    for (QWidget* w : visible(screen, "disconnectButton")) EXPECT_FALSE(w->isEnabled());
    EXPECT_TRUE(visible(screen, "addConnectionButton").value(0)->isEnabled());
    for (QWidget* w : visible(screen, "actionsButton")) EXPECT_TRUE(w->isEnabled());

    EXPECT_EQ(takeSnack().first, "Connected to server!");
    ASSERT_TRUE(waitUntil([&] { return !screen->isBusy() && dialogs().isEmpty(); }));
    EXPECT_FALSE(screen->loadingDialogShown());
    for (QWidget* w : visible(screen, "activateButton")) EXPECT_TRUE(w->isEnabled());
    for (QWidget* w : visible(screen, "disconnectButton")) EXPECT_TRUE(w->isEnabled());
    screen->_hideLoadingSettingsDialog(); // closing what is not open is nothing
}

TEST_F(Server_SettingsScreen, WithoutConnectionsOnlyTheCardsAndTheHintShow) {
    load({});
    showScreen(QSize(700, 700));
    EXPECT_EQ(visible<QLabel>(screen, "statusTitle").value(0)->text(), "Local Mode");
    EXPECT_EQ(visible(screen, "noConnectionsHint").size(), 1);
    EXPECT_TRUE(visible(screen, "connectionCard").isEmpty());
    EXPECT_EQ(visible(screen, "infoCard").size(), 1);
    test_support::Screenshot::save(screen, "server_settings_empty", QSize(700, 700));
}

// ---------------------------------------------------------------------------

class Server_StatusBanner : public ServerUiFixture {
protected:
    ServerStatusBanner* showBanner(int width) {
        auto* page = new QWidget;
        banner = new ServerStatusBanner(*scope, page);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(banner);
        column->addStretch(1);
        present(page, QSize(width, 600));
        return banner;
    }
    ServerStatusBanner* banner = nullptr;
};

TEST_F(Server_StatusBanner, ShowsOnlyInServerModeFromSixHundredPixels) {
    // A server whose API lies below a path: the banner names only the host.
    test_support::LoopbackHttpServer pathed;
    pathed.route("GET", "/srv/health", [](const auto&) { return FakeResponse::json({{"status", "ok"}}); });
    pathed.setFallback([](const test_support::RecordedRequest& r) {
        return r.path.startsWith("/srv/api/v1/settings/") ? FakeResponse::json(FakeTaskServer::Json::object())
                                                          : FakeResponse::text("", 404);
    });
    struct Case {
        const char* name;
        std::optional<QString> url; // none: local mode
        int width;
        QString text; // empty: takes no space
        bool connected;
    };
    const std::vector<Case> cases = {
        {"local", std::nullopt, 1200, "", false},
        {"unreachable, 599", closedPortUrl(), 599, "", false},
        {"unreachable, 600", closedPortUrl(), 600, "Remote server (disconnected)", false},
        {"connected", server.baseUrl(), 800, "Remote server: 127.0.0.1", true},
        {"port and path", pathed.baseUrl() + "/srv", 800, "Remote server: 127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.reset();
        scope.reset();
        home.reset();
        home = std::make_unique<test_support::TempHome>();
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerConnectionsKey));
        scope = std::make_unique<AppScope>();
        if (c.url) load({{"S", *c.url, c.url->startsWith(server.baseUrl()) ? "k1" : ""}}, true);
        else load({});
        showBanner(c.width);
        if (c.connected) {
            ASSERT_TRUE(waitUntil([&] { return scope->serverMode().current().isConnected; }, 15000));
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(banner->text(), c.text);
        EXPECT_EQ(banner->isShown(), !c.text.isEmpty());
        EXPECT_EQ(banner->height() > 0, !c.text.isEmpty()) << "takes no space when not shown";
        if (!c.text.isEmpty()) {
            EXPECT_EQ(banner->tone(), QColor::fromRgba(c.connected ? 0xFF388E3Cu : 0xFFF57C00u));
        }
    }
}

TEST_F(Server_StatusBanner, TurnsGreenWhenTheStartUpCheckSucceedsAndATapOpensTheSettings) {
    registerAppScreens(ScreenRegistry::instance());
    EXPECT_TRUE(ScreenRegistry::instance().contains(screens::kServerSettingsScreen));
    // The check's answer comes late enough that the banner is looked at before
    // it, even on a loaded machine.
    FakeResponse slow = FakeResponse::json({{"provider", "ollama"}});
    slow.delayMs = 3000;
    server.http().enqueue("GET", "/api/v1/settings/llm", slow);
    load({{"S", server.baseUrl(), "k1"}}, true);
    showBanner(700);
    EXPECT_EQ(banner->text(), "Remote server (disconnected)") << "right after the start";
    ASSERT_TRUE(waitUntil([&] { return banner->text() == "Remote server: 127.0.0.1"; }, 15000));

    window(QSize(599, 600));
    QCoreApplication::processEvents();
    EXPECT_FALSE(banner->isShown());
    window(QSize(700, 600));
    QCoreApplication::processEvents();
    ASSERT_TRUE(banner->isShown());
    test_support::Screenshot::save(banner, "banner_connected", QSize(700, 32));

    click(banner);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 3; }));
    EXPECT_EQ(navigator->topPage()->objectName(), screens::kServerSettingsScreen);
}

} // namespace
