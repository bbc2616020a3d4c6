// The remote MCP servers page on the offscreen platform: the add form with
// its test (the colour of each kind of answer, Cancel of a held probe, Enter
// and Tab), the list's edit and remove (and stores the keyring refuses), the
// cards following their last test, server mode's trimmed writes, and the
// whole path against the MCP reference server: added through the form,
// tested green, its tools listed in the viewer and echo called.
#include "norbrel/screens/external_tools/external_tools_settings_screen.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/external_tools/mcp_tools_viewer.h"
#include "norbrel/screens/external_tools/selected_servers_store.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/screens/external_tools/external_tools_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/server_everything.h"
#include "tests/support/ui_stall_meter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

using mcp_core::Json;
using norbrel::ExternalToolsSettingsScreen;
using norbrel::L;
using norbrel::McpTestTone;
using norbrel::McpToolsViewerScreen;
using norbrel_api::McpToolConfig;
using test_support::await;
using test_support::FakeResponse;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

// The settings page as the navigator's root. The helpers find controls by object name and read
// results from the service's memory; where the stored form matters, a test asks the keyring or the
// server's request log itself.
class Ui_ExternalToolsScreen : public external_tools_test::ExternalToolsFixture {
protected:
    // Returns once the settings are read. Until then neither the form nor the cards can be counted
    // on, and in server mode the read is a request to the task server.
    ExternalToolsSettingsScreen& open(std::optional<norbrel_api::ServerApiClient> client = std::nullopt) {
        screen = new ExternalToolsSettingsScreen(std::move(client), nullptr);
        nav(screen);
        EXPECT_TRUE(waitUntil([&] { return !screen->isLoading(); }));
        return *screen;
    }
    template <class T>
    T* control(const char* name) const {
        // Gives null when the page has no such control. Tests rely on that, for example to show
        // that the form is absent after a failed read.
        return screen->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* field(const char* name) const { return control<QLineEdit>(name); }
    // A secret field's name belongs to the widget around the line edit, which also holds buttons
    // of its own, so the edit is looked up inside it.
    QLineEdit* secret(const char* name) const {
        auto* w = control<QWidget>(name);
        return w ? w->findChild<QLineEdit*>() : nullptr;
    }
    bool testDone() {
        return waitUntil([&] { return !screen->isTesting(); });
    }
    QString snack() { return norbrel::SnackBar::of(&window()).currentText(); }
    QStringList stored() {
        // One line per server in the service's order, "address | name | endpoint", with "-" for a
        // missing name. This is the list in memory, which says nothing about the keyring.
        QStringList out;
        for (const McpToolConfig& r : service().selectedServers())
            out << r.serverUrl() + " | " + r.name().value_or("-") + " | " + r.mcpEndpoint();
        return out;
    }

    // Some tests delete the page halfway and open a second one; the guarded pointer turns null in
    // between.
    QPointer<ExternalToolsSettingsScreen> screen;
};

FakeResponse status(int code) { return FakeResponse::text("", code); }

TEST_F(Ui_ExternalToolsScreen, TheTestColoursEachKindOfAnswer) {
    struct Case {
        const char* name;
        std::function<void(LoopbackHttpServer&)> script;
        McpTestTone tone;
        QString message; // empty: not compared
    };
    // Each row scripts only the paths it is about. The page tries several requests in turn, and
    // the rows show which answer ends the search and which lets it go on.
    const std::vector<Case> cases = {
        {"200 at the root", [](LoopbackHttpServer& p) { p.route("GET", "/", [](auto&) { return status(200); }); },
         McpTestTone::success, "Server reachable."},
        {"401", [](LoopbackHttpServer& p) { p.route("GET", "/", [](auto&) { return status(401); }); },
         McpTestTone::credentials, norbrel::L::of().etCredentialsRefused().arg(401)},
        {"403", [](LoopbackHttpServer& p) { p.route("GET", "/", [](auto&) { return status(403); }); },
         McpTestTone::credentials, norbrel::L::of().etCredentialsRefused().arg(403)},
        {"404 then 401",
         [](LoopbackHttpServer& p) {
             // A 404 at the root does not settle it: the test goes on to the endpoint, and the 401
             // found there decides the colour.
             p.route("GET", "/", [](auto&) { return status(404); });
             p.route("GET", "/mcp", [](auto&) { return status(401); });
         },
         McpTestTone::credentials, norbrel::L::of().etCredentialsRefused().arg(401)},
        {"500 everywhere",
         [](LoopbackHttpServer& p) { p.setFallback([](auto&) { return status(500); }); },
         McpTestTone::failure,
         {}},
        {"a bare GET refused, initialize answered",
         [](LoopbackHttpServer& p) {
             // The root has no route and "/mcp" refuses a GET with 405, so only the POST can
             // succeed. A server that speaks nothing but JSON-RPC must still count as reachable.
             p.route("GET", "/mcp", [](auto&) { return status(405); });
             p.route("POST", "/mcp", [](auto&) {
                 return FakeResponse::json({{"jsonrpc", "2.0"}, {"id", "health-check"}});
             });
         },
         McpTestTone::success, "MCP endpoint reachable via JSON-RPC."},
    };
    // All rows share one page, so each test also has to replace the tone and the message left by
    // the row before.
    open();
    for (const Case& c : cases) {
        // A new server for every row, so that no route of an earlier row can answer for this one.
        LoopbackHttpServer peer;
        c.script(peer);
        field("serverUrlField")->setText(peer.baseUrl());
        // True says only that a test has begun. The tone and the message are read after
        // testDone().
        ASSERT_TRUE(screen->startTest()) << c.name;
        ASSERT_TRUE(testDone()) << c.name;
        EXPECT_EQ(screen->testTone(), c.tone) << c.name << ": " << screen->testMessage()->text().toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(screen->testMessage()->text(), c.message) << c.name;
        }
        // An outcome with an empty text is built just to ask for its tone's colour, so the label
        // is checked against the same source the page uses and not against a colour written out
        // here.
        EXPECT_TRUE(screen->testMessage()->styleSheet().contains(norbrel::McpTestOutcome{c.tone, {}}.color().name()))
            << c.name;
    }

    // A closed port: red, naming only the host and port it tried.
    QTcpServer probe;
    // Listening without a port number lets the system pick a free one. Once the socket is closed
    // nothing listens there, and the connection is refused at once instead of timing out.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    field("serverUrlField")->setText(QStringLiteral("http://127.0.0.1:%1").arg(port));
    // The key is filled in so that the failure message has something it could give away; the check
    // below looks for it in the text.
    QTest::keyClicks(secret("apiKeyField"), "sk-secret-value");
    ASSERT_TRUE(screen->startTest());
    ASSERT_TRUE(testDone());
    EXPECT_EQ(screen->testTone(), McpTestTone::failure);
    const QString message = screen->testMessage()->text();
    EXPECT_TRUE(message.contains(QStringLiteral("127.0.0.1:%1").arg(port))) << message.toStdString();
    EXPECT_FALSE(message.contains("sk-secret-value"));
    EXPECT_TRUE(service().selectedServers().empty()) << "a test stores nothing";
}

TEST_F(Ui_ExternalToolsScreen, CancelDuringAHeldProbeEndsItAndStoresNothing) {
    LoopbackHttpServer peer;
    // The request is taken and recorded but gets no answer, so the test stays open until it is
    // cancelled and the outcome does not hang on timing.
    peer.setFallback([](const RecordedRequest&) {
        FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    open();
    field("serverUrlField")->setText(peer.baseUrl());
    ASSERT_TRUE(screen->startTest());
    // The cancel has to meet a request already on its way. Clicked earlier, it would only show
    // that a probe can be stopped before it is sent.
    ASSERT_TRUE(peer.waitForRequests(1, 10000));
    auto* cancel = control<QPushButton>("cancelTestButton");
    ASSERT_TRUE(cancel->isVisible());
    EXPECT_FALSE(control<QPushButton>("testButton")->isEnabled());
    click(cancel);
    ASSERT_TRUE(testDone());
    EXPECT_TRUE(peer.waitForClosedConnections(1, 10000)) << "the request itself was aborted";
    // A test normally goes on to further paths when one gives no result. The count shows that the
    // cancel ends the whole series and not just the request in flight.
    EXPECT_EQ(peer.requestCount(), 1) << "no further probe after the cancel";
    EXPECT_EQ(screen->testMessage()->text(), norbrel::L::of().etTestCancelled());
    EXPECT_TRUE(control<QPushButton>("testButton")->isEnabled());
    EXPECT_TRUE(service().selectedServers().empty());
    // The key was never written at all, which is stricter than an empty list.
    EXPECT_FALSE(await(keyring->read(norbrel::ExternalToolsSettingsService::kSelectedServersKey)).has_value());
}

TEST_F(Ui_ExternalToolsScreen, ACardsTestClickedTwiceRunsOneProbeThatItsCancelEnds) {
    LoopbackHttpServer peer;
    peer.setFallback([](const RecordedRequest&) {
        FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    await(service().saveSelectedServers({McpToolConfig(peer.baseUrl())}));
    open();
    // The card as drawn now (a rebuilt list retires the old one).
    const auto card = [&]() -> QFrame* {
        for (QFrame* c : screen->findChildren<QFrame*>("serverCard"))
            if (c->isVisibleTo(screen)) return c;
        return nullptr;
    };
    // Looked up through card() at each use: the list may be redrawn while a test starts or ends,
    // and a button kept from before would belong to a retired card.
    const auto testButton = [&] { return card()->findChild<QToolButton*>("testServerButton"); };
    const auto stopButton = [&] { return card()->findChild<QPushButton*>("cardTestCancel"); };
    ASSERT_NE(card(), nullptr);
    // Both clicks go to the button found before the first one, as with a quick double click.
    auto* test = testButton();
    ASSERT_NE(test, nullptr);
    click(test);
    click(test);
    ASSERT_TRUE(peer.waitForRequests(1, 10000));
    EXPECT_TRUE(screen->isCardTesting());
    EXPECT_FALSE(screen->startCardTest(service().selectedServers().front())) << "one test at a time";
    // That something does not happen cannot be waited for, so a second probe is given a fixed time
    // to arrive before the requests are counted.
    QTest::qWait(200);
    EXPECT_EQ(peer.requestCount(), 1) << "the second click started no probe";
    EXPECT_FALSE(testButton()->isEnabled());
    auto* stop = stopButton();
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(stop->isVisible());
    // The server's counter only grows, so the number from before the cancel is kept and one more
    // is waited for.
    const int closed = peer.closedConnections();
    // Cancelled from the keyboard: the focus goes back to the card's Test, not on to its delete button.
    window().activateWindow();
    stop->setFocus(Qt::TabFocusReason);
    // Focus moves only once the window is active, which may take some turns of the event loop. A
    // key sent earlier would not show where the focus goes from this button.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == stop; }));
    QTest::keyClick(stop, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !screen->isCardTesting(); }));
    EXPECT_TRUE(peer.waitForClosedConnections(closed + 1, 5000)) << "the probe itself was aborted";
    EXPECT_EQ(peer.requestCount(), 1) << "no further probe after the cancel";
    EXPECT_TRUE(testButton()->isEnabled());
    // The stop button stays in the card and is only hidden, so the lookup still finds it after the
    // test.
    EXPECT_FALSE(stopButton()->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), testButton())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

// The key line says what is known: a key is set, or a server answered
// without one (none needed); of a server not seen to answer it says nothing.
TEST_F(Ui_ExternalToolsScreen, TheKeyLineNamesWhatTheServerNeeds) {
    struct Case {
        const char* url;
        std::optional<QString> key;
        std::optional<bool> online;
        QString line;
    };
    // The first row has a key and an unknown state: the key alone decides. The third row's key is
    // two blanks, which counts as no key, or its line would say that one is set.
    const std::vector<Case> cases = {
        {"https://a.example", QString("k"), std::nullopt, L::of().etKeyConfigured()},
        {"https://b.example", std::nullopt, true, L::of().etKeyNotNeeded()},
        // Not seen to answer: whether it needs a key is not known, so nothing is said.
        {"https://c.example", QString("  "), false, L::of().etCloudMcp() + L::of().etStatusOffline()},
        {"https://d.example", std::nullopt, std::nullopt, L::of().etCloudMcp() + L::of().etStatusUnknown()},
    };
    std::vector<McpToolConfig> records;
    for (const Case& c : cases) {
        McpToolConfig::Options o;
        o.name = QString::fromLatin1(c.url).mid(8, 1);
        o.apiKey = c.key;
        o.isOnline = c.online;
        records.emplace_back(c.url, o);
    }
    await(service().saveSelectedServers(records));
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Stays empty when no card shows the address, so a missing card fails the comparison
        // instead of being passed over.
        QString lines;
        for (auto* card : screen->findChildren<QFrame*>("serverCard"))
            if (card->findChild<QLabel*>("serverLines")->text().contains(c.url))
                lines = card->findChild<QLabel*>("serverLines")->text();
        // Section -1 is the text after the last line break. The key and state line stands last in
        // the card's label, below the address.
        EXPECT_EQ(lines.section('\n', -1), c.line) << lines.toStdString();
    }
}

TEST_F(Ui_ExternalToolsScreen, AddingNormalisesLocallyAndReplacesTheSameAddress) {
    open();
    EXPECT_EQ(control<QLabel>("selectedCount")->text(), "0" + norbrel::L::of().etSelectedSuffix());
    ASSERT_NE(control<QLabel>("emptyList"), nullptr);

    // Without an address nothing is added.
    await(screen->addCustomServer());
    EXPECT_EQ(snack(), norbrel::L::of().etUrlRequired());

    field("serverUrlField")->setText("  mcp.example.com/ ");
    // An endpoint of blanks counts as none and falls back to "/mcp".
    field("endpointField")->setText("  ");
    QTest::keyClicks(secret("apiKeyField"), " key-1 ");
    await(screen->addCustomServer());
    EXPECT_EQ(stored(), QStringList{"https://mcp.example.com | mcp.example.com/ | /mcp"});
    EXPECT_EQ(service().selectedServers()[0].apiKey(), "key-1");
    EXPECT_EQ(field("serverUrlField")->text(), "");
    // The endpoint goes back to its default instead of being emptied, so the next server can be
    // added without filling it in. The third addition below relies on that.
    EXPECT_EQ(field("endpointField")->text(), "/mcp");
    EXPECT_EQ(secret("apiKeyField")->text(), "") << "the form forgets the key once added";

    // The same address again replaces the entry.
    field("serverUrlField")->setText("https://mcp.example.com");
    field("nameField")->setText("Zeta");
    // Stored as "/rpc": a missing leading slash is added.
    field("endpointField")->setText("rpc");
    await(screen->addCustomServer());
    field("serverUrlField")->setText("https://other.example.com");
    field("nameField")->setText("Alpha");
    await(screen->addCustomServer());
    // "Alpha" was added last and stands first, as the list is kept sorted by name. Two entries
    // after three additions show that the second replaced the first, matched by its normalised
    // address.
    EXPECT_EQ(stored(),
              (QStringList{"https://other.example.com | Alpha | /mcp", "https://mcp.example.com | Zeta | /rpc"}));
    EXPECT_EQ(screen->findChildren<QFrame*>("serverCard").size(), 2);
    EXPECT_EQ(control<QLabel>("selectedCount")->text(), "2" + norbrel::L::of().etSelectedSuffix());
}

TEST_F(Ui_ExternalToolsScreen, ServerModeSendsTheRecordAsTypedAndMirrorsIt) {
    test_support::FakeTaskServer server;
    // Source and key have telling values, so the two checks after open() can only pass if the page
    // really read them from the server.
    server.setSettings("external_tools", {{"selected_servers", Json::array()},
                                          {"catalog_base_url", "https://registry.example"},
                                          {"catalog_source", "smithery"},
                                          {"smithery_api_key", "sm-1"}});
    open(norbrel_api::ServerApiClient(server.baseUrl(), ""));
    EXPECT_EQ(screen->source(), "smithery");
    EXPECT_EQ(service().smitheryApiKey(), "sm-1");

    field("serverUrlField")->setText("  mcp.example.com/ ");
    field("nameField")->setText("Remote");
    await(screen->addCustomServer());
    std::optional<Json> sent;
    for (const auto& r : server.http().requests())
        if (r.method == "PUT") sent = r.json();
    ASSERT_TRUE(sent.has_value());
    // The body is a partial update. Sending the other settings along would write this page's
    // copies of them over the server's.
    ASSERT_EQ(sent->size(), 1u) << "only the changed key: " << sent->dump();
    ASSERT_EQ((*sent)["selected_servers"].size(), 1u) << sent->dump();
    EXPECT_EQ((*sent)["selected_servers"][0]["server_url"], "mcp.example.com/") << "trimmed, not normalised";
    EXPECT_EQ(stored(), QStringList{"mcp.example.com/ | Remote | /mcp"});
    // The list is mirrored in the service's memory only; this machine's keyring must not end up
    // with a copy of the server's list.
    EXPECT_FALSE(await(keyring->read(norbrel::ExternalToolsSettingsService::kSelectedServersKey)).has_value());
}

// Server mode after a read of the server's settings failed: the page shows
// the cause with Reload and sends nothing, so this machine's list (keys and
// all) never goes out over the server's; after a read that works it sends
// the server's list with the change.
TEST_F(Ui_ExternalToolsScreen, ServerModeAfterAFailedReadSendsNothingUntilReloadReads) {
    // This machine's own server, with a key that is easy to find in a request body if it ever got
    // there.
    McpToolConfig::Options mine;
    mine.name = "Mine";
    mine.apiKey = "local-secret";
    await(service().saveSelectedServers({McpToolConfig("https://local.example", mine)}));
    test_support::FakeTaskServer server;
    McpToolConfig::Options theirs;
    theirs.name = "Theirs";
    server.setSettings("external_tools",
                       {{"selected_servers", Json::array({McpToolConfig("https://server.example", theirs).toJson()})},
                        {"catalog_base_url", ""},
                        {"catalog_source", "pulsemcp"},
                        {"smithery_api_key", ""}});
    // Answers one read with a failure before the settings set above apply, so the page's first
    // read fails and the reload succeeds.
    server.http().enqueue("GET", "/api/v1/settings/external-tools",
                          FakeResponse::json({{"detail", "database locked"}}, 500));
    open(norbrel_api::ServerApiClient(server.baseUrl(), ""));
    ASSERT_TRUE(screen->readFailed());
    ASSERT_NE(control<QWidget>("readFailed"), nullptr);
    EXPECT_TRUE(control<QWidget>("readFailed")->isVisible());
    EXPECT_EQ(field("serverUrlField"), nullptr) << "no form to edit this machine's list in";
    // Counts afresh from the request log at each call, so it can be asked before and after the
    // reload.
    const auto puts = [&] {
        int n = 0;
        for (const auto& r : server.http().requests())
            if (r.method == "PUT") ++n;
        return n;
    };
    // The actions are called directly, as the page shows no controls for them in this state. All
    // are awaited on the spot: none may stop to ask in a dialog, since nothing here would answer
    // it.
    await(screen->addCustomServer());
    await(screen->removeServer(service().selectedServers().front()));
    await(screen->editServer(service().selectedServers().front()));
    await(screen->chooseSource("smithery"));
    await(screen->saveCatalogUrl());
    await(screen->saveSmitheryKey());
    await(screen->openCatalog());
    EXPECT_EQ(puts(), 0);
    EXPECT_TRUE(snack().startsWith(L::of().etLoadFailed())) << snack().toStdString();

    click(control<QPushButton>("reloadButton"));
    // Both conditions are needed: while the reload runs the failure may already be cleared, and
    // when loading ends the read may have failed again.
    ASSERT_TRUE(waitUntil([&] { return !screen->isLoading() && !screen->readFailed(); }));
    // The server's list has taken the place of this machine's in memory, which is what makes a
    // write possible again.
    ASSERT_EQ(service().selectedServers().size(), 1u);
    EXPECT_EQ(service().selectedServers().front().serverUrl(), "https://server.example");
    field("serverUrlField")->setText("https://added.example");
    await(screen->addCustomServer());
    ASSERT_EQ(puts(), 1);
    Json sent;
    for (const auto& r : server.http().requests())
        if (r.method == "PUT") sent = r.json();
    // The server's own entry and the added one. The change is laid over the list just read, so
    // "Theirs" is not lost.
    ASSERT_EQ(sent["selected_servers"].size(), 2u) << sent.dump();
    // Searched in the whole body as text, so the key would be found in whatever field it turned
    // up.
    EXPECT_EQ(sent.dump().find("local-secret"), std::string::npos) << "this machine's key stays here";
}

// The server list carries each server's key and password: a change sent to a
// task server over plain http on another computer is refused before any
// connection (this test reaches no host) and changes nothing here; to a task
// server on this computer it goes.
TEST_F(Ui_ExternalToolsScreen, AServerChangeGoesToAPlainHttpTaskServerOnlyOnThisComputer) {
    McpToolConfig::Options o;
    o.name = "Keyed";
    o.apiKey = "k-secret";
    const McpToolConfig record("https://a.example", o);
    const norbrel_api::ServerApiClient remote("http://203.0.113.5:8000", "k");
    // True only for the refusal itself, naming this server. A send that goes through gives false,
    // and an exception of another type leaves the helper and fails the test. The task is taken by
    // value because it can only be moved.
    const auto refused = [](QCoro::Task<void> sending) {
        try {
            test_support::await(std::move(sending));
        } catch (const norbrel_api::SecretsRefusedError& e) {
            return e.baseUrl() == "http://203.0.113.5:8000";
        }
        return false;
    };
    EXPECT_TRUE(refused(norbrel::upsertSelectedServerRecord(record, std::nullopt, remote)));
    EXPECT_TRUE(refused(norbrel::saveSelectedServerList({record}, remote)));
    // These two calls go to the client directly and carry other secrets than the server list: the
    // refusal sits below the helpers that write the list.
    EXPECT_TRUE(refused(remote.putExternalToolsSettings(Json{{"smithery_api_key", "sm-secret"}})));
    EXPECT_TRUE(refused(remote.putLlmSettings(Json{{"api_key", "lk"}})));
    EXPECT_EQ(service().selectedCount(), 0) << "nothing is mirrored of a change that was not sent";

    // This server speaks plain http as well. What differs from the refused one is that it runs on
    // this computer.
    test_support::FakeTaskServer server;
    await(norbrel::upsertSelectedServerRecord(record, std::nullopt, norbrel_api::ServerApiClient(server.baseUrl())));
    std::optional<Json> sent;
    for (const auto& r : server.http().requests())
        if (r.method == "PUT") sent = r.json();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ((*sent)["selected_servers"][0]["api_key"], "k-secret") << sent->dump();
    EXPECT_EQ(service().selectedCount(), 1);
}

// The catalogue's own address and the Smithery key: stored by the service
// locally (the key in the keyring), sent one key at a time to a task server.
TEST_F(Ui_ExternalToolsScreen, TheCatalogueAddressAndTheSmitheryKeyAreStoredWhereTheModeSays) {
    const L& l = L::of();
    {
        open();
        // The source is chosen through the page first, since the address belongs to the custom
        // catalogue. The same goes for the key further down, which belongs to the smithery source.
        await(screen->chooseSource("custom"));
        field("catalogUrlField")->setText("https://catalog.example/api");
        await(screen->saveCatalogUrl());
        EXPECT_EQ(service().catalogBaseUrl(), "https://catalog.example/api");
        EXPECT_EQ(snack(), l.etUrlSaved());
        await(screen->chooseSource("smithery"));
        // Looked up only after the source has been chosen, so the pointer belongs to the page as
        // it is drawn now.
        QLineEdit* key = secret("smitheryKeyField");
        ASSERT_NE(key, nullptr);
        key->setFocus();
        QTest::keyClicks(key, "sk-test-CANARY-7731");
        await(screen->saveSmitheryKey());
        EXPECT_EQ(service().smitheryApiKey(), "sk-test-CANARY-7731");
        // Searches the values of all entries, so the check does not depend on the name the key is
        // stored under.
        bool inKeyring = false;
        for (const auto& [name, value] : await(keyring->readAll()).toStdMap())
            if (value.contains("sk-test-CANARY-7731")) inKeyring = true;
        EXPECT_TRUE(inKeyring);
        // The page for the local mode goes before one for a task server is opened on the same
        // service.
        delete screen.data();
    }
    test_support::FakeTaskServer server;
    server.setSettings("external_tools", {{"selected_servers", Json::array()},
                                          {"catalog_base_url", ""},
                                          {"catalog_source", "custom"},
                                          {"smithery_api_key", ""}});
    open(norbrel_api::ServerApiClient(server.baseUrl(), ""));
    field("catalogUrlField")->setText("https://server-side.example/api");
    await(screen->saveCatalogUrl());
    // Every PUT is collected here, not just the last, so a second write or one made while opening
    // would be noticed.
    std::vector<Json> puts;
    for (const auto& r : server.http().requests())
        if (r.method == "PUT") puts.push_back(r.json());
    ASSERT_EQ(puts.size(), 1u);
    // Equality of the whole object: neither the list nor the key travels along when only the
    // address changed.
    EXPECT_EQ(puts[0], (Json{{"catalog_base_url", "https://server-side.example/api"}}));
    EXPECT_EQ(service().catalogBaseUrl(), "https://server-side.example/api") << "mirrored in memory";
}

TEST_F(Ui_ExternalToolsScreen, RemoveAsksFirstAndEditReplacesTheOldEntry) {
    McpToolConfig::Options o;
    o.name = "Keep";
    o.apiKey = "k-keep";
    // The second server has no name, so it is sorted by its address, and "Keep" comes before it.
    await(service().saveSelectedServers({McpToolConfig("https://a.example", o), McpToolConfig("https://b.example")}));
    open();
    ASSERT_EQ(screen->findChildren<QFrame*>("serverCard").size(), 2);

    // Edit: the address changes, the key stays, the list holds no second entry.
    auto editing = screen->editServer(service().selectedServers()[0]);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::EditMcpServerDialog*>(topDialog()) != nullptr; }));
    // The dialog is filled in while the edit waits for it; the task is awaited only after Save,
    // when it can finish.
    auto* dialog = topDialog();
    dialog->findChild<QLineEdit*>("editUrl")->setText(" https://a2.example ");
    dialog->findChild<QLineEdit*>("editName")->setText("  ");
    click(dialog->findChild<QPushButton*>("editSave"));
    await(std::move(editing));
    // Still two: the entry under the old address was replaced, although the new address matches
    // nothing in the list.
    ASSERT_EQ(service().selectedCount(), 2);
    const McpToolConfig edited = service().selectedServers()[0]; // "Keep" sorts before "https://b..."
    EXPECT_EQ(edited.serverUrl(), "https://a2.example");
    EXPECT_EQ(edited.name(), "Keep") << "a blank name keeps the old one";
    EXPECT_EQ(edited.apiKey(), "k-keep") << "an untouched key field keeps the key";

    // Remove: "Cancel" keeps the server, the confirmation removes it.
    for (const bool confirm : {false, true}) {
        // The first pass declines, so the server is still there for the second. `edited` is a copy
        // and stays usable whatever happens to the service's list.
        auto removing = screen->removeServer(edited);
        ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::ConfirmDialog*>(topDialog()) != nullptr; }));
        auto* ask = qobject_cast<norbrel::ConfirmDialog*>(topDialog());
        // The two buttons are cast to a common type because both branches of the conditional have
        // to agree.
        click(confirm ? static_cast<QWidget*>(ask->confirmButton()) : static_cast<QWidget*>(ask->cancelButton()));
        await(std::move(removing));
        EXPECT_EQ(service().selectedCount(), confirm ? 1 : 2) << confirm;
    }
    EXPECT_EQ(service().selectedServers()[0].serverUrl(), "https://b.example");
}

// A keyring that refuses every write while `failing` is set.
class RefusingKeyring : public website_test::MemoryKeyring {
public:
    // As this is a coroutine, the exception does not leave the call itself. It is kept in the task
    // and thrown where the caller awaits it. Reads are not touched, so what was stored earlier can
    // still be loaded.
    QCoro::Task<void> write(QString key, QString value) override {
        if (failing) throw norbrel::SecureStorageError(QStringLiteral("The keyring is locked"));
        auto writing = MemoryKeyring::write(std::move(key), std::move(value));
        co_await std::move(writing);
    }
    // Off at first, so a test can store its starting state before it locks the keyring.
    bool failing = false;
};

// A removal or a catalogue source that cannot be stored says so, and the
// screen, the service and the keyring keep what was stored.
TEST_F(Ui_ExternalToolsScreen, ARemovalOrASourceThatCannotBeStoredIsShownAndUndone) {
    auto refusing = std::make_shared<RefusingKeyring>();
    norbrel::SecureStorage::setInstance(refusing);
    // The fixture has already loaded the service from its own keyring; loading again makes the
    // service start from this one.
    await(service().load());
    await(service().saveSelectedServers({McpToolConfig("https://a.example"), McpToolConfig("https://b.example")}));
    const auto storedList = [&] {
        return await(refusing->read(norbrel::ExternalToolsSettingsService::kSelectedServersKey));
    };
    // The stored text as it was, to be compared in full after the refused removal.
    const auto listBefore = storedList();
    open();
    ASSERT_EQ(screen->findChildren<QFrame*>("serverCard").size(), 2);
    refusing->failing = true;
    // The message has a placeholder for the cause. Section 0 is the text before the first percent
    // sign, the part that stays the same whatever the cause is.
    const QString failed = L::of().userStoreFailed().section('%', 0, 0);

    auto removing = screen->removeServer(service().selectedServers()[0]);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<norbrel::ConfirmDialog*>(topDialog()) != nullptr; }));
    click(qobject_cast<norbrel::ConfirmDialog*>(topDialog())->confirmButton());
    await(std::move(removing));
    EXPECT_TRUE(snack().startsWith(failed)) << snack().toStdString();
    EXPECT_TRUE(snack().contains("keyring is locked")) << snack().toStdString();
    EXPECT_EQ(service().selectedCount(), 2) << "the list in memory is the stored one";
    // Retired cards may still be children of the page after a redraw, so only those that are shown
    // count.
    int shownCards = 0;
    for (auto* c : screen->findChildren<QFrame*>("serverCard")) shownCards += c->isVisibleTo(screen) ? 1 : 0;
    EXPECT_EQ(shownCards, 2);
    EXPECT_EQ(storedList(), listBefore);

    const QString sourceBefore = service().catalogSource();
    // Picks whichever source is not the current one. Choosing the current one again would be no
    // change, and the refusal would not be tested.
    const QString other = sourceBefore == norbrel::ExternalToolsSettingsService::kSourceSmithery
                              ? QString::fromLatin1(norbrel::ExternalToolsSettingsService::kSourcePulseMcp)
                              : QString::fromLatin1(norbrel::ExternalToolsSettingsService::kSourceSmithery);
    // The failure of the removal still stands in the snack bar and begins with the same words;
    // left there, it would satisfy the check for the source.
    norbrel::SnackBar::of(&window()).dismiss();
    await(screen->chooseSource(other));
    EXPECT_EQ(screen->source(), sourceBefore) << "the choice goes back";
    // The service keeping its value is not enough: the button the user sees must have gone back
    // too.
    EXPECT_TRUE(control<QAbstractButton>(("source_" + sourceBefore).toLatin1().constData())->isChecked());
    EXPECT_EQ(service().catalogSource(), sourceBefore);
    EXPECT_TRUE(snack().startsWith(failed)) << snack().toStdString();

    // The same choice now goes through, so it was the locked keyring that stopped it and not the
    // choice.
    refusing->failing = false;
    await(screen->chooseSource(other));
    EXPECT_EQ(service().catalogSource(), other);
}

// A catalogue address the keyring refuses is not taken: the screen says it
// was not saved, and the service and a new start keep the stored one.
TEST_F(Ui_ExternalToolsScreen, ACatalogueAddressTheKeyringRefusesIsNotSaved) {
    auto refusing = std::make_shared<RefusingKeyring>();
    norbrel::SecureStorage::setInstance(refusing);
    await(service().load());
    open();
    await(screen->chooseSource("custom"));
    // This address is stored while the keyring still accepts writes; it is the one that must
    // survive the refusal.
    field("catalogUrlField")->setText("https://stored.example/api");
    await(screen->saveCatalogUrl());
    ASSERT_EQ(snack(), L::of().etUrlSaved());

    refusing->failing = true;
    // Clears "saved" from the first address, so the next message read belongs to the refused one.
    norbrel::SnackBar::of(&window()).dismiss();
    field("catalogUrlField")->setText("https://refused.example/api");
    await(screen->saveCatalogUrl());
    EXPECT_TRUE(snack().startsWith(L::of().etUrlSaveFailed())) << snack().toStdString();
    EXPECT_TRUE(snack().contains("keyring is locked")) << snack().toStdString();
    EXPECT_EQ(service().catalogBaseUrl(), "https://stored.example/api");

    refusing->failing = false;
    // The page is deleted before the service it works with is reset.
    delete screen.data();
    // A new service object knows only what the keyring holds. If the refused address had been kept
    // in memory alone, the old object could hide it.
    norbrel::ExternalToolsSettingsService::resetInstance();
    await(service().load());
    EXPECT_EQ(service().catalogBaseUrl(), "https://stored.example/api") << "a new start";
}

// A card's test decides its dot and its key line: a server that answered
// without a key needs none, one not seen to answer says nothing of a key.
TEST_F(Ui_ExternalToolsScreen, ACardFollowsItsLastTestAndACancelSaysSo) {
    LoopbackHttpServer peer;
    peer.setFallback([](const RecordedRequest&) { return FakeResponse::json(Json::object()); });
    await(service().saveSelectedServers({McpToolConfig(peer.baseUrl())}));
    open();
    const auto card = [&]() -> QFrame* {
        for (QFrame* c : screen->findChildren<QFrame*>("serverCard"))
            if (c->isVisibleTo(screen)) return c;
        return nullptr;
    };
    // A rebuilt list is drawn a moment later.
    const auto lines = [&] { return card() ? card()->findChild<QLabel*>("serverLines")->text() : QString(); };
    const auto dot = [&] { return card() ? card()->findChild<QLabel*>("statusDot")->styleSheet() : QString(); };
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    EXPECT_FALSE(lines().contains(L::of().etKeyMissing())) << lines().toStdString();
    EXPECT_TRUE(lines().endsWith(L::of().etCloudMcp() + L::of().etStatusUnknown())) << lines().toStdString();
    // Kept to show that the dot really changes. The colour check alone would also pass if it had
    // been that colour from the start.
    const QString unknownDot = dot();
    ASSERT_TRUE(screen->startCardTest(service().selectedServers().front()));
    ASSERT_TRUE(waitUntil([&] { return !screen->isCardTesting(); }));
    // A second wait, because the end of the test and the redrawn card are separate moments.
    ASSERT_TRUE(waitUntil([&] { return lines().endsWith(L::of().etKeyNotNeeded()); })) << lines().toStdString();
    EXPECT_NE(dot(), unknownDot);
    // name() gives the colour without its alpha part, here "#4caf50", which is the form looked for
    // in the style sheet.
    EXPECT_TRUE(dot().contains(QColor(0xFF4CAF50).name())) << dot().toStdString();
    // The result is the page's knowledge for now. The stored record still says that nothing is
    // known about the server.
    EXPECT_EQ(service().selectedServers().front().isOnline(), std::nullopt) << "a test does not change the record";

    // Held, then cancelled: the snack says it was cancelled, not that it failed.
    peer.setFallback([](const RecordedRequest&) {
        FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    // The log still holds the requests of the first test, so the wait is for one more than that.
    const int asked = peer.requestCount();
    ASSERT_TRUE(screen->startCardTest(service().selectedServers().front()));
    ASSERT_TRUE(peer.waitForRequests(asked + 1, 10000));
    ASSERT_TRUE(waitUntil([&] { return card() != nullptr; }));
    click(card()->findChild<QPushButton*>("cardTestCancel"));
    ASSERT_TRUE(waitUntil([&] { return !screen->isCardTesting(); }));
    // The messages in the order shown, each read and dismissed.
    QStringList seen;
    ASSERT_TRUE(waitUntil([&] {
        const QString now = snack();
        if (now.isEmpty()) return false;
        seen << now;
        norbrel::SnackBar::of(&window()).dismiss();
        return now == L::of().etTestCancelled();
    })) << seen.join(" | ").toStdString();
    for (const QString& text : seen) EXPECT_FALSE(text.startsWith(L::of().etTestFailed())) << text.toStdString();
    EXPECT_TRUE(lines().endsWith(L::of().etKeyNotNeeded())) << "a cancelled test tells nothing new";
}

// On a German screen the test's results are German: the form's line, the
// card's success snack and the red snack of a server that never answered,
// whose diagnostic names the attempts. The empty list names only the form
// the page has.
TEST_F(Ui_ExternalToolsScreen, TheTestResultsSpeakTheInterfaceLanguage) {
    // Set before the page is opened, so its texts are built in German from the start.
    setLanguage("de");
    open();
    ASSERT_NE(control<QLabel>("emptyList"), nullptr);
    EXPECT_EQ(control<QLabel>("emptyList")->text(),
              "Noch keine Remote-MCP-Server konfiguriert. Geben Sie oben im Formular eine Server-URL ein und klicken "
              "Sie auf „Hinzufügen“.");
    // Refuses the GET and answers the POST, so the success comes with the JSON-RPC wording, which
    // has to be translated as well.
    LoopbackHttpServer answering;
    answering.route("GET", "/mcp", [](auto&) { return status(405); });
    answering.route("POST", "/mcp", [](auto&) {
        return FakeResponse::json({{"jsonrpc", "2.0"}, {"id", "health-check"}});
    });
    field("serverUrlField")->setText(answering.baseUrl());
    ASSERT_TRUE(screen->startTest());
    ASSERT_TRUE(testDone());
    EXPECT_EQ(screen->testMessage()->text(), "MCP-Endpunkt über JSON-RPC erreichbar.");

    LoopbackHttpServer silent;
    silent.setFallback([](const RecordedRequest&) {
        FakeResponse hung;
        hung.noResponse = true;
        return hung;
    });
    // A server that never answers costs the full limit of each probe. With 300 ms for both kinds
    // the timeout comes quickly.
    norbrel::ExternalToolsSettingsService::Limits quick;
    quick.getProbe = quick.postProbe = std::chrono::milliseconds(300);
    service().setLimits(quick);
    await(service().saveSelectedServers({McpToolConfig(answering.baseUrl()), McpToolConfig(silent.baseUrl())}));
    // The first page was drawn before the servers were saved. It is deleted on a later turn of the
    // event loop, and open() puts a new page with both cards in its place.
    screen->deleteLater();
    open();
    // The second text stops after "GET ", as the attempts listed from there on contain the peer's
    // changing address. Both are therefore compared as beginnings.
    const struct {
        QString url;
        QString shown;
    } cards[] = {
        {answering.baseUrl(), "MCP-Servertest erfolgreich. MCP-Endpunkt über JSON-RPC erreichbar."},
        {silent.baseUrl(),
         "Zeitüberschreitung der Verbindung. Prüfen Sie die Erreichbarkeit im Netzwerk, die Firewall "
         "und ob der Server läuft. Diagnose: GET "},
    };
    for (const auto& c : cards) {
        norbrel::SnackBar::of(&window()).dismiss();
        // The record is found by its address, because the list has an order of its own.
        for (const McpToolConfig& record : service().selectedServers()) {
            if (record.serverUrl() == c.url) {
                ASSERT_TRUE(screen->startCardTest(record));
            }
        }
        ASSERT_TRUE(waitUntil([&] { return !screen->isCardTesting(); }, 20000));
        // The "Testing …" note comes first; the program's clock stands still here, so it is dismissed.
        ASSERT_TRUE(waitUntil(
            [&] {
                if (snack().startsWith(L::of().etTesting())) norbrel::SnackBar::of(&window()).dismiss();
                // The first twenty characters are enough to recognise the message. The full text
                // is checked afterwards, so a wrong ending fails with the text printed instead of
                // running into the time limit.
                return snack().startsWith(c.shown.left(20));
            },
            20000))
            << snack().toStdString();
        EXPECT_TRUE(snack().startsWith(c.shown)) << snack().toStdString();
        // The English wording of the advice, which must not appear anywhere in the text, the
        // diagnostic at its end included.
        EXPECT_FALSE(snack().contains("Check network")) << snack().toStdString();
    }
    // The limits belong to the service and not to the page, so the short ones are taken back here.
    service().setLimits({});
}

TEST_F(Ui_ExternalToolsScreen, EnterInTheAddressRunsTheTestAndTabWalksTheForm) {
    LoopbackHttpServer peer;
    peer.route("GET", "/", [](auto&) { return status(200); });
    open();
    window().activateWindow();
    QLineEdit* url = field("serverUrlField");
    url->setFocus();
    ASSERT_TRUE(waitUntil([&] { return url->hasFocus(); }));
    url->setText(peer.baseUrl());
    // Only the key is sent and startTest() is not called: the request that arrives next shows that
    // Enter in the address field starts the test.
    key(url, Qt::Key_Return);
    ASSERT_TRUE(peer.waitForRequests(1, 10000));
    ASSERT_TRUE(testDone());
    EXPECT_EQ(screen->testTone(), McpTestTone::success);

    // The order a user reads the form in. The secret entries are the line edits inside their
    // wrappers, since those take the focus.
    const std::vector<QWidget*> order = {field("nameField"),
                                         field("serverUrlField"),
                                         field("endpointField"),
                                         secret("apiKeyField"),
                                         secret("apiPasswordField"),
                                         control<QPushButton>("testButton"),
                                         control<QPushButton>("addButton")};
    order.front()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return order.front()->hasFocus(); }));
    // Starts at 1, as the first field got the focus by hand. Every later step begins where the
    // last one left the focus, with at most three further Tabs allowed for stops in between.
    for (size_t i = 1; i < order.size(); ++i) {
        QWidget* before = QApplication::focusWidget();
        key(before, Qt::Key_Tab);
        // The secret fields' own buttons may take a stop; skip them.
        for (int extra = 0; extra < 3 && QApplication::focusWidget() != order[i]; ++extra)
            key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << i;
    }
}

TEST_F(Ui_ExternalToolsScreen, AFiveSecondAnswerLeavesTheWindowResponsive) {
    LoopbackHttpServer peer;
    peer.route("GET", "/", [](auto&) {
        FakeResponse slow = status(200);
        // Far longer than the stall allowed below, so waiting for this answer outside the event
        // loop would be seen at once.
        slow.delayMs = 5000;
        return slow;
    });
    open();
    // The process's first request sets up the network stack once; that is not the wait under test.
    LoopbackHttpServer quick;
    quick.route("GET", "/", [](auto&) { return status(200); });
    field("serverUrlField")->setText(quick.baseUrl());
    ASSERT_TRUE(screen->startTest());
    ASSERT_TRUE(testDone());
    field("serverUrlField")->setText(peer.baseUrl());
    // Started only after the quick test, so that the first request's setup is not measured.
    test_support::UiStallMeter meter;
    meter.start();
    ASSERT_TRUE(screen->startTest());
    ASSERT_TRUE(testDone());
    meter.stop();
    EXPECT_EQ(screen->testTone(), McpTestTone::success);
    // The answer takes 5000 ms while the longest stall must stay below 100 ms, so the wait has to
    // be spent in the event loop.
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
}

// Adds nothing to the fixture. It gives the test against the reference server a suite name of its
// own, so it can be chosen or left out separately.
class Ui_ExternalToolsEverything : public Ui_ExternalToolsScreen {};

TEST_F(Ui_ExternalToolsEverything, AddedThroughTheFormTestedListedAndCalled) {
    setLanguage("en");
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    // The port is asked for after the start, when the server is known to be listening.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());
    open();
    field("nameField")->setText("Everything");
    field("serverUrlField")->setText(base);
    ASSERT_TRUE(screen->startTest());
    ASSERT_TRUE(testDone());
    EXPECT_EQ(screen->testTone(), McpTestTone::success) << screen->testMessage()->text().toStdString();
    // The form keeps its content after a test, so the tested address is the one that gets added.
    await(screen->addCustomServer());
    ASSERT_EQ(service().selectedCount(), 1);
    test_support::Screenshot::save(&window(), "external_tools_list", window().size());

    // The task runs for as long as the viewer is open, so it is held here and awaited at the very
    // end, after Esc.
    auto opening = screen->openServerTools(service().selectedServers()[0], false);
    McpToolsViewerScreen* viewer = nullptr;
    // Until the viewer is on top the cast gives null; after that its tools still have to arrive.
    ASSERT_TRUE(waitUntil([&] {
        viewer = qobject_cast<McpToolsViewerScreen*>(navigator->topPage());
        return viewer && !viewer->isLoading();
    }));
    ASSERT_TRUE(viewer->errorText().isEmpty()) << viewer->errorText().toStdString();
    QStringList names;
    for (const auto& t : viewer->tools()) names << t.name;
    EXPECT_TRUE(names.contains("echo")) << names.join(", ").toStdString();
    // Compared as whole lists, so the order in which the server named its tools is kept too.
    EXPECT_EQ(service().selectedServers()[0].discoveredTools(), names) << "the names are written back";
    // The reference server hands out a session id, and the viewer has to keep it with its headers
    // for the calls that follow.
    EXPECT_FALSE(mcp_core::headerValue(viewer->session().headers, "Mcp-Session-Id").isEmpty());
    test_support::Screenshot::save(&window(), "external_tools_viewer", window().size());

    const auto echo = std::find_if(viewer->tools().begin(), viewer->tools().end(),
                                   [](const norbrel::McpToolEntry& t) { return t.name == "echo"; });
    auto calling = viewer->openCall(*echo);
    norbrel::ToolCallDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = qobject_cast<norbrel::ToolCallDialog*>(topDialog())) != nullptr; }));
    // The dialog builds its fields from the tool's schema; a text parameter is expected to be a
    // line edit, found by the parameter's name.
    qobject_cast<QLineEdit*>(dialog->field("message"))->setText("hello there");
    ASSERT_TRUE(dialog->call());
    // call() only starts the request; result and error are read once it has ended.
    ASSERT_TRUE(waitUntil([&] { return !dialog->isCalling(); }));
    EXPECT_EQ(dialog->errorText(), "");
    EXPECT_EQ(dialog->resultText(), "Echo: hello there");
    test_support::Screenshot::save(&window(), "external_tools_call", window().size());
    // Closed before the task is awaited, since openCall() does not finish while its dialog is up.
    dialog->done();
    await(std::move(calling));

    // Esc leaves the viewer.
    key(viewer, Qt::Key_Escape);
    // Finishes only if Esc really closed the viewer, so the check below finds the settings page
    // back on top.
    await(std::move(opening));
    EXPECT_EQ(navigator->topPage(), screen.data());
}

} // namespace
