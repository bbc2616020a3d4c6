// The assistant's MCP Servers tab over a real playground controller, the
// application's storage delegate and a test keyring: the address rules of
// the global section, a real server added through the catalogue, tested,
// discovered, edited and removed, a disabled server never connected, a key's
// way through the edit dialog, tests held by a silent peer, and the keyboard.
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/edit_mcp_server_dialog.h"
#include "mcp_ui_core/widgets/mcp_connection_test.h"
#include "mcp_ui_core/widgets/registered_tools_dialog.h"
#include "mcp_ui_core/widgets/remote_mcp_dialog.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/server_tools_dialog.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/screens/assistant_settings/assistant_mcp_servers_tab.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "tests/mcp_ui_core/playground_storage_fixtures.h"
#include "tests/support/fake_mcp_http_server.h"
#include "tests/support/fatal_qt_messages.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

namespace {

using namespace norbrel;
using mcp_core::McpServerConfig;
using norbrel::AssistantMcpServersTab;
using test_support::await;
using test_support::spinUntil;

// The secret typed or passed as an API key in these tests. TearDown fails a test whose log holds
// it, and the key test looks for it in the preferences file. Its last four characters, 7731, are
// what the edit dialog's placeholder may show.
const QString kCanary = QStringLiteral("sk-test-CANARY-7731");

// Reads the table of mcp_ui_core in the language installed at the moment of the call, so a text
// kept from before an install() stays in the old language. The tab's own texts come from L, whose
// locale is set separately.
QString lib(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

// An unset name and an empty one are different inputs here, which is why the name is an optional:
// the filter test passes both. Without a third argument the entry has no key.
norbrel_api::McpToolConfig global(const QString& url, std::optional<QString> name, std::optional<QString> key = {}) {
    norbrel_api::McpToolConfig::Options o;
    o.name = std::move(name);
    o.apiKey = std::move(key);
    return norbrel_api::McpToolConfig(url, std::move(o));
}

// Builds an entry without a key and with the endpoint left at its default. The id is free text, so
// a test can find its card by a short name; an entry made through the catalogue's custom form has
// its address as id instead.
McpServerConfig remote(const QString& id, const QString& name, const QString& url, bool enabled = true) {
    McpServerConfig::Fields f;
    f.id = id;
    f.name = name;
    f.url = url;
    f.enabled = enabled;
    return McpServerConfig(f);
}

} // namespace

TEST(Ui_McpServersTabRules, NormUrlAndTheGlobalFilter) {
    struct Norm {
        const char* in;
        const char* out;
    };
    const Norm norms[] = {{" HTTPS://A.example/MCP/ ", "https://a.example"},
                          {"https://a.example///", "https://a.example"},
                          {"https://a.example/mcp/mcp", "https://a.example/mcp"},
                          {"https://a.example/sse", "https://a.example/sse"},
                          {"", ""}};
    for (const Norm& n : norms) EXPECT_EQ(AssistantMcpServersTab::normUrl(n.in), n.out) << n.in;

    const std::vector<McpServerConfig> servers = {remote("1", " Weather ", "https://w.example"),
                                                  remote("2", "", "https://x.example/mcp/mcp")};
    const std::vector<norbrel_api::McpToolConfig> globals = {
        global("https://W.example/mcp/", std::nullopt),       // same address
        global("https://other.example", QString(" weather")), // same name
        global("https://X.example/mcp/mcp/", QString("X")),   // "/mcp/mcp" on both sides: the same
        global("https://x.example", std::nullopt),            // "/mcp/mcp" loses only one "/mcp": shown
        global("https://y.example", QString("")),             // no name: by address alone
    };
    QStringList shown;
    for (const auto& g : AssistantMcpServersTab::shownGlobalServers(globals, servers)) shown << g.serverUrl();
    // The two entries that are left keep the order they had in the input, so the lists are
    // compared as they stand.
    EXPECT_EQ(shown, (QStringList{"https://x.example", "https://y.example"}));

    // A global entry without a name still needs one as a server, so the fallback is checked. The
    // address serves as the id, and its "/sse" does not change the endpoint, which is "/mcp".
    const McpServerConfig adopted =
        AssistantMcpServersTab::adoptedEntry(global("https://g.example/sse", std::nullopt, kCanary));
    EXPECT_EQ(adopted.id(), "https://g.example/sse");
    EXPECT_EQ(adopted.name(), "External MCP");
    EXPECT_EQ(adopted.mcpEndpoint(), "/mcp");
    EXPECT_EQ(adopted.apiKey(), kCanary);
    // The key goes to apiKey alone. The password has to stay unset, which differs from being set
    // to an empty string.
    EXPECT_EQ(adopted.apiPassword(), std::nullopt);
}

namespace {

// Gives each test a controller over real storage, a shown window and the tab inside it. Tests act
// on the widgets by object name, wait with the event loop running, and then compare three places:
// the controller's list, the card's text and the preferences file.
class Ui_McpServersTab : public test_support::PlaygroundRealStorageTest {
protected:
    void SetUp() override {
        PlaygroundRealStorageTest::SetUp();
        // The base may skip the test, and a return here leaves pc, win and tab null. TearDown
        // still runs after that, so it checks the first two before use.
        if (IsSkipped()) return;
        // The active locale is process-wide. Setting it here gives a test English texts even if
        // one before it stopped while another locale was active.
        L::setActiveLocale(QStringLiteral("en"));
        norbrel::installPickerHost();
        pc = controller();
        win = std::make_unique<QWidget>();
        win->resize(1000, 780);
        // The helpers below accept a dialog when isVisible() is true, and Qt reports that for a
        // child only while its window is shown.
        win->show();
        AssistantMcpServersTab::Sources sources;
        sources.isRemote = [] { return false; };
        // The sources read the fixture's vectors at the time of the call, not a copy made now.
        // Both vectors stay empty in the tests below, so the cards on the tab come from the
        // controller's servers.
        sources.installedServers = [this] { return installed; };
        sources.globalServers = [this] { return globals; };
        // The window owns the tab, so win.reset() deletes it and the raw pointer must not be used
        // after that.
        tab = new AssistantMcpServersTab(*pc, sources, win.get());
        tab->resize(win->size());
        tab->show();
    }
    // The limits, timings and language set here are process-wide, and an ASSERT leaves a test
    // before its own last lines. Putting them back in TearDown, which runs even then, keeps them
    // from the next test.
    void TearDown() override {
        mcp_ui_core::ServerToolsDialog::setConnectLimitForTests(std::chrono::milliseconds(0));
        mcp_ui_core::PlaygroundController::setClientTimingsForTests(std::nullopt);
        mcp_ui_core::McpPlaygroundLocalizations::install("en");
        // Open dialogs are ended while their window still exists, and the events this causes are
        // run before the window goes. The window goes before the controller because the tab inside
        // it was built on that controller.
        if (win)
            for (auto* d : DialogLayer::of(win.get()).dialogs()) d->done();
        QCoreApplication::processEvents();
        win.reset();
        if (pc) pc->dispose();
        pc.reset();
        QCoreApplication::processEvents();
        // Checked after the controller is disposed of, so lines logged during its shutdown count
        // too. This holds for every test of the fixture, not just the one about keys.
        for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(kCanary)) << line.toStdString();
        // Both limits are cleared, though the tests below set just the first of the two.
        mcp_ui_core::McpConnectionLimits::setForTesting({}, {});
        PlaygroundRealStorageTest::TearDown();
    }

    // Searches again on each call and gives null when there is no such card. Tests wait for a card
    // to appear or to go by polling this result.
    QFrame* cardOf(const QString& id) { return tab->findChild<QFrame*>("server_" + id); }
    // Null when the card is missing or has no button of that name. Tests hand the result straight
    // to mouseClick, so they first wait until the card exists.
    QToolButton* button(const QString& id, const char* name) {
        QFrame* c = cardOf(id);
        return c ? c->findChild<QToolButton*>(name) : nullptr;
    }
    template <class T>
    T* waitFor() {
        // Waits up to 20 seconds for a visible T anywhere under the window. With several visible
        // the last one found is returned. A timeout fails the test without ending it and gives
        // null, so callers add an ASSERT before they use the pointer.
        T* found = nullptr;
        EXPECT_TRUE(spinUntil(
            [&] {
                for (T* t : win->findChildren<T*>())
                    if (t->isVisible()) found = t;
                return found != nullptr;
            },
            20000));
        return found;
    }
    template <class T>
    bool shown() {
        // Looks once and does not run the event loop, unlike waitFor and gone. It suits a check
        // that a dialog is still open at this moment.
        for (T* t : win->findChildren<T*>())
            if (t->isVisible()) return true;
        return false;
    }
    // A closed dialog is hidden at once and deleted later.
    template <class T>
    bool gone() {
        // Also true at once if no T was ever shown, so it proves a closing only after waitFor has
        // seen the dialog open. Pointers to the closed dialog should not be used afterwards.
        return spinUntil(
            [&] {
                for (T* t : win->findChildren<T*>())
                    if (t->isVisible()) return false;
                return true;
            },
            20000);
    }
    // Reads the controller's list in memory, not the file; prefsText() and serversAfterRestart()
    // look at what was written. An unknown id records a failure and gives a default entry, so a
    // poll on a missing server fails the test even if the entry comes later.
    McpServerConfig stored(const QString& id) {
        for (const auto& s : pc->servers())
            if (s.id() == id) return s;
        ADD_FAILURE() << "no server " << id.toStdString();
        return McpServerConfig();
    }
    // The text under the card's name, or an empty string while there is no card, so that it can be
    // polled while cards come and go.
    QString details(const QString& id) {
        QFrame* c = cardOf(id);
        return c ? c->findChild<QLabel*>("serverDetails")->text() : QString();
    }
    // Runs the card's test and waits for it to end.
    void testCard(const QString& id) {
        bool ended = false;
        // Connected before the click, so that an end which comes quickly is not missed.
        auto c = QObject::connect(tab, &AssistantMcpServersTab::operationEnded, [&] { ended = true; });
        QTest::mouseClick(button(id, "testButton"), Qt::LeftButton);
        // The end of an earlier operation (an edit dialog's) can still arrive: the test's own run decides.
        EXPECT_TRUE(spinUntil([&] { return ended && !tab->testAction()->isBusy(); }, 30000));
        // The lambda refers to a local variable of this call, and the tab emits the signal again
        // for later operations, so the connection must not outlive the call.
        QObject::disconnect(c);
    }
    // Reads the file itself, past the controller, to see what is really on disk. A file that
    // cannot be opened gives an empty text, in which a search finds nothing; the key test
    // therefore finds the "enc_v1:" mark before it looks for the absence of the plain key.
    QString prefsText() {
        QFile f(PreferencesStore::defaultFilePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Members are built in this order and destroyed in reverse, so the log capture is there before
    // the controller and the window and outlasts both.
    test_support::LogCapture log;
    // A reply's error raised twice is a fault in our network layer (an abort racing a finish).
    test_support::FatalQtMessages fatal{{QStringLiteral("this method must only be called once")}};
    std::unique_ptr<mcp_ui_core::PlaygroundController> pc;
    std::unique_ptr<QWidget> win;
    // Not owned here: the window deletes it.
    AssistantMcpServersTab* tab = nullptr;
    std::vector<norbrel_api::GithubMcpServerDefinition> installed;
    std::vector<norbrel_api::McpToolConfig> globals;
};

} // namespace

// One server goes through its whole life in a single test, each step building on the one before.
// ServerEverything is a real peer, so the waits for it are long, up to 60 seconds for its tool
// list.
TEST_F(Ui_McpServersTab, ARealServerIsAddedTestedDiscoveredEditedAndRemoved) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());
    ASSERT_NE(tab->findChild<QLabel*>("noServers"), nullptr);

    // Added through the catalogue's custom form.
    QTest::mouseClick(tab->findChild<QToolButton*>("addCatalogButton"), Qt::LeftButton);
    auto* catalogue = waitFor<mcp_ui_core::RemoteMcpDialog>();
    ASSERT_NE(catalogue, nullptr);
    catalogue->setCustom(true);
    catalogue->findChild<QLineEdit*>("customName")->setText("Everything");
    // Just the address without a path is entered. The card later shows it with "/mcp" added, which
    // is the default endpoint.
    catalogue->findChild<QLineEdit*>("customUrl")->setText(base);
    // The catalogue's operation ends once the entry is stored and the dialog closed.
    bool added = false;
    // The connection is made before the button is pressed; made afterwards it could miss the
    // signal.
    auto addedConnection = QObject::connect(tab, &AssistantMcpServersTab::operationEnded, [&] { added = true; });
    QTest::mouseClick(catalogue->findChild<QPushButton*>("registerButton"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::RemoteMcpDialog>());
    ASSERT_TRUE(spinUntil([&] { return added; }));
    QObject::disconnect(addedConnection);
    // The entry is looked for under its address, which the custom form uses as the id.
    ASSERT_TRUE(spinUntil([&] { return cardOf(base) != nullptr; }));
    // Not seen to answer yet: nothing is said of a key.
    EXPECT_EQ(details(base), base + "/mcp\n" + L::of().mstCloud().arg("Unknown"));
    EXPECT_EQ(cardOf(base)->findChild<QLabel*>("statusDot")->toolTip(), L::of().mstStatusTooltip().arg("Unknown"));

    testCard(base);
    // testCard returns after the operation's end, and the status is in the controller's list by
    // then. The card's text is redrawn through the event loop, so the next check polls for it.
    EXPECT_EQ(stored(base).isOnline(), true);
    ASSERT_TRUE(spinUntil([&] { return details(base).contains(L::of().mstCloud().arg("Online")); }));
    // It answered without a key, so none is missing.
    EXPECT_TRUE(details(base).endsWith(L::of().mstKeyNotNeeded())) << details(base).toStdString();

    // Its tools with their schemas; closing brings the servers in line.
    QTest::mouseClick(button(base, "discoverButton"), Qt::LeftButton);
    auto* tools = waitFor<mcp_ui_core::ServerToolsDialog>();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(spinUntil([&] { return tools->findChild<QWidget*>("toolCard_echo") != nullptr; }, 60000));
    EXPECT_TRUE(tools->isConnected());
    // The expected number is taken from the dialog's own list, because how many tools the peer
    // offers is its own affair.
    EXPECT_EQ(tools->findChild<QLabel*>("serverToolsStatus")->text(),
              mcp_ui_core::McpPlaygroundLocalizations::counted(lib("stdToolsAvailable"),
                                                               static_cast<qsizetype>(tools->tools().size())));
    test_support::Screenshot::save(win.get(), "tools_dialog", win->size());
    // Counts the controller's log lines about a synchronisation, which is how the test sees from
    // outside that one was asked for.
    const auto syncRequests = [&] {
        return log.lines().filter("[Playground] Tool server synchronisation requested").size();
    };
    // Earlier steps may have logged requests as well, so the count is compared with this starting
    // value and not with zero.
    const qsizetype syncsBefore = syncRequests();
    QTest::mouseClick(tools->findChild<QToolButton*>("serverToolsClose"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::ServerToolsDialog>());
    ASSERT_TRUE(spinUntil([&] { return syncRequests() > syncsBefore; }));
    // The wait above ends with the first new request. These 300 ms give a second, unwanted one
    // time to appear before the exact count is checked.
    QTest::qWait(300);
    EXPECT_EQ(syncRequests(), syncsBefore + 1) << "closing brings the servers in line once";
    test_support::Screenshot::save(win.get(), "tab", win->size());

    // Edited: Enter saves, the id and the switch stay.
    QTest::mouseClick(button(base, "editButton"), Qt::LeftButton);
    auto* edit = waitFor<mcp_ui_core::EditMcpServerDialog>();
    ASSERT_NE(edit, nullptr);
    auto* name = edit->findChild<QLineEdit*>("nameField");
    // The blanks around the name must be gone after saving: "  Renamed  " is stored as "Renamed".
    name->setText("  Renamed  ");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    ASSERT_TRUE(spinUntil([&] { return stored(base).name() == "Renamed"; }));
    // Still one entry, and it is still found under the old id: the edit replaced the entry and did
    // not add a second.
    EXPECT_EQ(pc->servers().size(), 1u);
    EXPECT_TRUE(stored(base).enabled());

    // Kept after "Cancel" in the question, removed after "Remove".
    for (bool confirm : {false, true}) {
        QTest::mouseClick(button(base, "removeButton"), Qt::LeftButton);
        auto* ask = waitFor<ConfirmDialog>();
        ASSERT_NE(ask, nullptr);
        EXPECT_TRUE(ask->findChild<QLabel*>() != nullptr);
        QPushButton* choice = nullptr;
        // A button's text may carry an "&" that marks its shortcut letter, so it is taken out
        // before the comparison. text() returns a copy, and the button itself is not changed.
        for (auto* b : ask->findChildren<QPushButton*>())
            if (b->text().remove('&') == (confirm ? L::of().mstRemove() : L::of().mstCancel())) choice = b;
        ASSERT_NE(choice, nullptr);
        QTest::mouseClick(choice, Qt::LeftButton);
        ASSERT_TRUE(gone<ConfirmDialog>());
        if (confirm) EXPECT_TRUE(spinUntil([&] { return pc->servers().empty(); }));
        else {
            // There is no change to wait for when the server is kept, so the event loop runs for
            // 100 ms to let a wrong removal show itself.
            QTest::qWait(100);
            EXPECT_EQ(pc->servers().size(), 1u);
        }
    }
    ASSERT_TRUE(spinUntil([&] { return cardOf(base) == nullptr; }));
}

// The proof comes from the peer: it counts the sessions started with it, and this must be zero
// after adding, after opening the tools dialog and after closing it.
TEST_F(Ui_McpServersTab, ADisabledServerIsNeverConnected) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());
    await(pc->addServer(remote("off", "Off", base, false)));
    ASSERT_TRUE(spinUntil([&] { return cardOf("off") != nullptr; }));
    QTest::mouseClick(button("off", "discoverButton"), Qt::LeftButton);
    auto* tools = waitFor<mcp_ui_core::ServerToolsDialog>();
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->statusText(), lib("serverDisabled"));
    EXPECT_FALSE(tools->isConnecting());
    // Time for a connect that should not happen. The second wait, after the closing, is needed as
    // well, because closing the dialog brings the servers in line and that must pass over a
    // disabled one.
    QTest::qWait(500);
    QTest::mouseClick(tools->findChild<QToolButton*>("serverToolsClose"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::ServerToolsDialog>());
    QTest::qWait(500);
    EXPECT_EQ(everything.sessionsStarted(), 0) << everything.log().toStdString();
}

// Follows one key from the form to the file and to the peer, then through a save that leaves it
// alone and one that clears it. The controller's list, the file and the card are checked
// separately, since they are updated at different times.
TEST_F(Ui_McpServersTab, AKeyIsStoredEncryptedSentAsBearerKeptAndCleared) {
    test_support::FakeMcpHttpServer peer;
    peer.addTool({{"name", "echo"}, {"description", "Echoes"}});
    await(pc->addServer(remote("k", "Keyed", peer.baseUrl())));
    ASSERT_TRUE(spinUntil([&] { return cardOf("k") != nullptr; }));

    // Each opening makes a new dialog, so the pointers to the dialog and its key field must be
    // fetched again after it.
    const auto openEdit = [&] {
        QTest::mouseClick(button("k", "editButton"), Qt::LeftButton);
        return waitFor<mcp_ui_core::EditMcpServerDialog>();
    };
    auto* edit = openEdit();
    ASSERT_NE(edit, nullptr);
    auto* key = edit->findChild<mcp_ui_core::SecretField*>("apiKeyField");
    QTest::keyClicks(key->editor(), kCanary);
    QTest::keyClick(key->editor(), Qt::Key_Return);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    ASSERT_TRUE(spinUntil([&] { return stored("k").apiKey() == kCanary; }));
    // The mark shows that the file was written with an encrypted value. Finding it first gives the
    // next check meaning, since the plain key is also absent from a file not yet written.
    ASSERT_TRUE(spinUntil([&] { return prefsText().contains("enc_v1:"); }));
    EXPECT_FALSE(prefsText().contains(kCanary));
    EXPECT_TRUE(spinUntil([&] { return details("k").endsWith(L::of().mstKeyConfigured()); }));

    // The card's end can come before the peer has logged the request it answered.
    testCard("k");
    // One request with the header is enough. Requests the peer got before the key was saved have
    // no such header, so not every one can be expected to match.
    const auto bearer = [&] {
        const auto requests = peer.http().requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](const auto& r) { return r.header("Authorization") == "Bearer " + kCanary.toUtf8(); });
    };
    EXPECT_TRUE(spinUntil(bearer));

    // Reopened it names the key by its end; an untouched save keeps it.
    edit = openEdit();
    key = edit->findChild<mcp_ui_core::SecretField*>("apiKeyField");
    // The saved key is shown by its last characters in the placeholder while the field itself is
    // empty. An empty field on saving thus means "keep the key", and a removal needs the separate
    // Clear.
    EXPECT_EQ(key->editor()->placeholderText(), mcp_ui_core::SecretField::savedPlaceholder(kCanary));
    EXPECT_TRUE(key->editor()->placeholderText().endsWith("7731"));
    EXPECT_TRUE(key->editor()->text().isEmpty());
    QTest::keyClick(edit->findChild<QLineEdit*>("nameField"), Qt::Key_Return);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    // A correct save changes nothing that could be waited for, so a wrong change gets 100 ms to
    // arrive.
    QTest::qWait(100);
    EXPECT_EQ(stored("k").apiKey(), kCanary);

    // "Clear" removes it.
    edit = openEdit();
    key = edit->findChild<mcp_ui_core::SecretField*>("apiKeyField");
    QTest::mouseClick(key->findChild<QToolButton*>("secretClear"), Qt::LeftButton);
    // Clear just marks the removal in the form; the stored key goes when the form is saved.
    EXPECT_TRUE(edit->removesKey());
    QTest::mouseClick(edit->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    // Accepts both an unset key and an empty one as cleared.
    ASSERT_TRUE(spinUntil([&] { return stored("k").apiKey().value_or(QString()).isEmpty(); }));
    EXPECT_TRUE(spinUntil([&] { return !details("k").contains(L::of().mstKeyConfigured()); }));
    EXPECT_FALSE(details("k").contains(L::of().mstKeyMissing())) << details("k").toStdString();
    EXPECT_FALSE(prefsText().contains(kCanary));
}

// A card's test status is stored before the test ends: a store that fails is
// logged, and the dot stays what it showed, as a new start has it.
TEST_F(Ui_McpServersTab, ATestStatusThatCannotBeStoredIsLoggedAndTheDotStays) {
    test_support::FakeMcpHttpServer peer;
    peer.addTool({{"name", "echo"}, {"description", "Echoes"}});
    await(pc->addServer(remote("t", "Tested", peer.baseUrl())));
    ASSERT_TRUE(spinUntil([&] { return cardOf("t") != nullptr; }));
    // Adding the server may already have set a status, so the value before the test is remembered
    // and nothing is assumed about what it is.
    const std::optional<bool> before = stored("t").isOnline();
    const QString shownBefore = details("t");
    {
        // The file cannot be written as long as this object lives. The braces end that before the
        // restart check below, which reads the file again.
        test_support::UnwritablePreferences blocked(store->filePath());
        testCard("t");
        // No wait is needed here: the attempt to store comes before the operation's end, and
        // testCard returns after that end.
        EXPECT_TRUE(log.contains("The test status of Tested was not stored")) << log.lines().join('\n').toStdString();
        EXPECT_EQ(stored("t").isOnline(), before);
        EXPECT_EQ(details("t"), shownBefore);
    }
    for (const auto& s : serversAfterRestart()) EXPECT_EQ(s.isOnline(), before) << s.name().toStdString();
}

TEST_F(Ui_McpServersTab, AHeldTestEndsOfflineAndACancelledOneStoresNothing) {
    // A peer that accepts a request and leaves it unanswered, so a test against it ends through a
    // limit or a cancel.
    test_support::LoopbackHttpServer hung;
    hung.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse r;
        r.noResponse = true;
        return r;
    });
    await(pc->addServer(remote("h", "Held", hung.baseUrl())));
    await(pc->addServer(remote("c", "Cancelled", hung.baseUrl() + "/other")));
    ASSERT_TRUE(spinUntil([&] { return cardOf("h") && cardOf("c"); }));

    // Set after both servers are added, just before the card's test that is to run into it. With
    // 400 ms the held test ends quickly.
    mcp_ui_core::McpConnectionLimits::setForTesting(std::chrono::milliseconds(400), {});
    // The window's first message bar is built once, before the measure.
    SnackBar::show(win.get(), QStringLiteral("ready"));
    QTest::qWait(50);
    // The test waits about 400 ms for its answer. If that wait blocked the window's thread, the
    // meter would show a stall of that length, far above the 100 ms allowed.
    test_support::UiStallMeter meter;
    meter.start();
    testCard("h");
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    // A limit that runs out is a result and is stored as offline. The cancelled test further down
    // stores nothing, and its status stays unset.
    EXPECT_EQ(stored("h").isOnline(), false);
    ASSERT_TRUE(spinUntil([&] { return details("h").contains(L::of().mstCloud().arg("Offline")); }));

    // Far longer than the 3 seconds allowed for the cancel below, so that an end within that time
    // can come from the cancel alone.
    mcp_ui_core::McpConnectionLimits::setForTesting(std::chrono::seconds(30), {});
    QTest::mouseClick(button("c", "testButton"), Qt::LeftButton);
    // Checked directly after the click, without running the event loop: the test has to count as
    // running at once, or a second one could be started in between.
    ASSERT_TRUE(tab->testAction()->isBusy());
    auto* row = cardOf("c")->findChild<QWidget*>("testingRow");
    ASSERT_TRUE(row->isVisible());
    EXPECT_FALSE(button("h", "testButton")->isEnabled()) << "one test at a time";
    // Cancelled from the keyboard: the focus goes back to the card's Test, not on to its delete button.
    win->activateWindow();
    auto* cancelTest = row->findChild<QPushButton*>("testCancel");
    cancelTest->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == cancelTest; }, 3000));
    QTest::keyClick(cancelTest, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return !tab->testAction()->isBusy(); }, 3000));
    QTest::qWait(100);
    EXPECT_EQ(stored("c").isOnline(), std::nullopt);
    EXPECT_TRUE(button("h", "testButton")->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), button("c", "testButton"))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
}

// Three ways to end the same held connect, one after the other in one dialog. Each time the peer
// must see its connection closed, as a dialog that merely stops showing the wait would leave the
// request open.
TEST_F(Ui_McpServersTab, ToolsOfASilentServerEndByCancelByTheLimitOrByClosingWithTheRequestAborted) {
    test_support::LoopbackHttpServer silent;
    silent.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse r;
        r.noResponse = true;
        return r;
    });
    await(pc->addServer(remote("s", "Silent", silent.baseUrl())));
    ASSERT_TRUE(spinUntil([&] { return cardOf("s") != nullptr; }));
    QTest::mouseClick(button("s", "discoverButton"), Qt::LeftButton);
    auto* tools = waitFor<mcp_ui_core::ServerToolsDialog>();
    ASSERT_NE(tools, nullptr);
    // Waits until the peer has seen one more closed connection than the given count. The count
    // must be read before the action that closes it, or the closing could already be included and
    // the wait would fail.
    const auto aborted = [&](int closedBefore) { return silent.waitForClosedConnections(closedBefore + 1, 5000); };
    // A body the dialog replaced waits hidden for its deletion: only the shown retry is the user's.
    const auto retry = [&]() -> QPushButton* {
        for (auto* button : tools->findChildren<QPushButton*>("retryButton"))
            if (button->isVisibleTo(tools)) return button;
        return nullptr;
    };

    // Cancel: the held request ends, the dialog is offline with its retry.
    ASSERT_TRUE(silent.waitForRequests(1, 10000));
    EXPECT_TRUE(tools->isConnecting());
    EXPECT_EQ(tools->statusText(), lib("connecting"));
    auto* cancel = tools->findChild<QPushButton*>("connectCancel");
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(cancel->isVisible());
    int closed = silent.closedConnections();
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !tools->isConnecting(); }, 5000));
    EXPECT_TRUE(aborted(closed)) << "the request itself was aborted";
    EXPECT_EQ(tools->statusText(), lib("stdCancelled"));
    EXPECT_TRUE(tools->connectProblem().isEmpty()) << "a cancel is no failure";

    // The limit: the same end, and the dialog says the server did not answer.
    mcp_ui_core::ServerToolsDialog::setConnectLimitForTests(std::chrono::milliseconds(400));
    // Both counts are read before the retry is pressed, so that its request and its closed
    // connection are counted as new.
    int requests = silent.requestCount();
    closed = silent.closedConnections();
    ASSERT_TRUE(spinUntil([&] { return retry() != nullptr; }));
    QTest::mouseClick(retry(), Qt::LeftButton);
    ASSERT_TRUE(silent.waitForRequests(requests + 1, 10000));
    ASSERT_TRUE(spinUntil([&] { return !tools->isConnecting(); }, 10000));
    EXPECT_TRUE(aborted(closed));
    // The limit of 400 ms is shown in seconds with one decimal, hence "0.4".
    EXPECT_EQ(tools->connectProblem(), QString(lib("stdNoAnswer")).replace("{seconds}", "0.4"));
    ASSERT_TRUE(spinUntil([&] {
        // The label may go on after the message, so its start is compared, and hidden labels of a
        // replaced body are passed over.
        for (auto* text : tools->findChildren<QLabel*>("stateText"))
            if (text->isVisibleTo(tools) && text->text().startsWith(tools->connectProblem())) return true;
        return false;
    }));
    test_support::Screenshot::save(win.get(), "tools_no_answer", win->size());

    // Closing the dialog while it connects ends the connect with it.
    mcp_ui_core::ServerToolsDialog::setConnectLimitForTests(std::chrono::seconds(30));
    requests = silent.requestCount();
    closed = silent.closedConnections();
    ASSERT_NE(retry(), nullptr);
    QTest::mouseClick(retry(), Qt::LeftButton);
    ASSERT_TRUE(silent.waitForRequests(requests + 1, 10000));
    QTest::mouseClick(tools->findChild<QToolButton*>("serverToolsClose"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::ServerToolsDialog>());
    EXPECT_TRUE(aborted(closed)) << "closing aborted the request";
}

// A server that is silent from the start is given up by the client's own
// limits on its probe, before the dialog's limit: the held requests are
// closed, and the offline state says the server did not answer and within how
// long, in the language shown.
TEST_F(Ui_McpServersTab, ASilentServerGivenUpByTheClientsLimitsSaysSoInEitherLanguage) {
    mcp_core::MCPClientTimings quick;
    // The dialog's limit is left alone here and these short times are set instead, so that the
    // client gives up first. They are set before the server is added, because adding it already
    // connects.
    quick.probe = quick.healthGet = quick.initialize = std::chrono::milliseconds(300);
    mcp_ui_core::PlaygroundController::setClientTimingsForTests(quick);
    test_support::LoopbackHttpServer silent;
    silent.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse r;
        r.noResponse = true;
        return r;
    });
    await(pc->addServer(remote("q", "Quiet", silent.baseUrl())));
    ASSERT_TRUE(spinUntil([&] { return cardOf("q") != nullptr; }));
    QTest::mouseClick(button("q", "discoverButton"), Qt::LeftButton);
    auto* tools = waitFor<mcp_ui_core::ServerToolsDialog>();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !tools->isConnecting(); }, 20000));
    EXPECT_EQ(tools->statusText(), lib("offline"));
    // The health check and the probe after it: each held, each closed by the client.
    EXPECT_TRUE(spinUntil(
        [&] { return silent.requestCount() >= 2 && silent.closedConnections() >= silent.requestCount(); }, 10000))
        << silent.requestCount() << " requests, " << silent.closedConnections() << " closed";

    // The first line of the state text on show; what follows a line break is not part of the
    // message. Hidden labels of a replaced body are skipped.
    const auto shownProblem = [&]() -> QString {
        for (auto* text : tools->findChildren<QLabel*>("stateText"))
            if (text->isVisibleTo(tools)) return text->text().section('\n', 0, 0);
        return {};
    };
    // Turns a text row into a pattern that captures the number in place of "{seconds}". The row is
    // escaped first and the placeholder is looked for in its escaped form; escaping afterwards
    // would destroy the inserted group. It takes "1", "0.6" and "0,6".
    const auto rowPattern = [](const QString& row) {
        return QRegularExpression(
            '^' +
            QRegularExpression::escape(row).replace(QRegularExpression::escape("{seconds}"), "([0-9]+(?:[.,][0-9])?)") +
            '$');
    };
    // The wait was measured and is not known beforehand, so the number is read out of the message
    // and used again for the German one.
    const QRegularExpressionMatch english = rowPattern(lib("stdNoAnswer")).match(tools->connectProblem());
    ASSERT_TRUE(english.hasMatch()) << tools->connectProblem().toStdString();
    const double seconds = english.captured(1).toDouble();
    // The health check and the probe were each held for their 300 ms, and 300 + 300 ms make 0.6
    // seconds. A lower number would mean that one of the two waits was left out.
    EXPECT_GE(seconds, 0.6) << "both of the client's limits ran out";
    EXPECT_LT(seconds, 30.0) << "the client's limits, not the dialog's";
    ASSERT_TRUE(spinUntil([&] { return shownProblem() == tools->connectProblem(); })) << shownProblem().toStdString();
    test_support::Screenshot::save(win.get(), "tools_client_gave_up", win->size());

    // German: the same wait in its row and with its decimal comma.
    QEvent change(QEvent::LanguageChange);
    mcp_ui_core::McpPlaygroundLocalizations::install("de");
    // Installing a language changes the table; the widgets learn of it through this event.
    // sendEvent delivers it before it returns, so an event on the stack can be used, and used
    // again for the way back.
    QCoreApplication::sendEvent(tools->window(), &change);
    const QString german = QString(lib("stdNoAnswer")).replace("{seconds}", english.captured(1).replace('.', ','));
    // Makes sure that the two languages differ here; with equal texts the next checks would pass
    // without any change of language.
    EXPECT_NE(german, english.captured(0));
    // The message follows the language while the measured wait stays the same, so "0.6" would now
    // read "0,6".
    EXPECT_EQ(tools->connectProblem(), german);
    EXPECT_TRUE(spinUntil([&] { return shownProblem() == german; })) << shownProblem().toStdString();
    EXPECT_EQ(tools->statusText(), lib("offline"));
    test_support::Screenshot::save(win.get(), "tools_client_gave_up_de", win->size());
    mcp_ui_core::McpPlaygroundLocalizations::install("en");
    QCoreApplication::sendEvent(tools->window(), &change);

    QTest::mouseClick(tools->findChild<QToolButton*>("serverToolsClose"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::ServerToolsDialog>());
}

// The tool sync's connect has passed its probe and waits for the tool list
// when the dialog opens: the dialog waits for that connect, and the user's
// Abbrechen says the load was cancelled, with its retry, never an empty list
// it did not read. The list shows once the sync has read it.
TEST_F(Ui_McpServersTab, ACancelRightAfterTheProbeSaysSoAndNeverShowsAnUnreadList) {
    // Installed before the dialog is made, so it is German from the start. L stays English, as the
    // two tables are switched separately.
    mcp_ui_core::McpPlaygroundLocalizations::install("de");
    test_support::FakeMcpHttpServer peer;
    peer.addTool({{"name", "echo"}, {"description", "Echoes"}});
    test_support::HeldAnswers held(peer, "tools/list");
    // Not awaited here: the adding includes the sync's connect, which cannot finish while the tool
    // list is held. The future is checked further down, once to see that it is still open and once
    // after the release.
    auto adding = pc->addServer(remote("p", "Probed", peer.baseUrl())); // its sync connects the server
    // One held "tools/list" shows that the connect is past its probe and stands exactly at the
    // step this test is about.
    ASSERT_TRUE(spinUntil([&] { return held.arrived() == 1; }, 20000));
    ASSERT_TRUE(spinUntil([&] { return cardOf("p") != nullptr; }));

    QTest::mouseClick(button("p", "discoverButton"), Qt::LeftButton);
    auto* tools = waitFor<mcp_ui_core::ServerToolsDialog>();
    ASSERT_NE(tools, nullptr);
    // Gives the texts of the visible labels of one object name, and in this test hides the
    // fixture's shown(). An exact list can then prove that one such label is on show, or none.
    const auto shown = [&](const char* name) -> QStringList {
        QStringList out;
        for (auto* label : tools->findChildren<QLabel*>(name))
            if (label->isVisibleTo(tools)) out << label->text();
        return out;
    };
    const auto visibleButton = [&](const char* name) -> QPushButton* {
        for (auto* b : tools->findChildren<QPushButton*>(name))
            if (b->isVisibleTo(tools)) return b;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return visibleButton("connectCancel") != nullptr; }, 5000))
        << tools->statusText().toStdString() << " | " << shown("emptyText").join('|').toStdString();
    EXPECT_EQ(tools->statusText(), lib("connecting"));
    // A remote server has no process to start.
    EXPECT_EQ(shown("stateText"), QStringList{lib("stdQueryingRemoteTools")});
    // The literal text shows that the German table is in use. Comparing with lib() alone would
    // pass in whichever language is installed.
    EXPECT_EQ(lib("stdQueryingRemoteTools"),
              "Verbindung zum Server wird hergestellt und die Liste seiner Werkzeuge abgefragt.");
    EXPECT_FALSE(tools->isConnected()) << "past the probe, yet without its tools";

    QTest::mouseClick(visibleButton("connectCancel"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !tools->isConnecting(); }, 5000));
    // The cancel ends the dialog's waiting and not the connect it waited for, which belongs to the
    // sync.
    EXPECT_FALSE(adding.isReady()) << "the sync's connect goes on";
    EXPECT_EQ(tools->statusText(), "Abgebrochen");
    ASSERT_TRUE(spinUntil([&] { return visibleButton("retryButton") != nullptr; }));
    EXPECT_EQ(shown("stateText"), QStringList{lib("stdLoadCancelledHint")});
    // This label is looked for by its text among all visible ones, so the check does not depend on
    // its object name.
    bool saysCancelled = false;
    for (auto* label : tools->findChildren<QLabel*>())
        if (label->isVisibleTo(tools) && label->text() == "Das Laden der Werkzeuge wurde abgebrochen.")
            saysCancelled = true;
    EXPECT_TRUE(saysCancelled);
    EXPECT_TRUE(shown("emptyText").isEmpty()) << "no list was read";
    test_support::Screenshot::save(win.get(), "tools_cancelled_after_probe_de", win->size());

    // The sync reads the list: the dialog shows it without a retry.
    held.release(1);
    ASSERT_TRUE(spinUntil([&] { return adding.isReady(); }, 20000));
    ASSERT_TRUE(spinUntil([&] { return tools->findChild<QWidget*>("toolCard_echo") != nullptr; }));
    EXPECT_EQ(tools->statusText(), mcp_ui_core::McpPlaygroundLocalizations::counted(lib("stdToolsAvailable"), 1));
    QTest::mouseClick(tools->findChild<QToolButton*>("serverToolsClose"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::ServerToolsDialog>());
}

TEST_F(Ui_McpServersTab, AChangedDescriptionOrSchemaDrawsTheToolAgain) {
    test_support::FakeMcpHttpServer peer;
    peer.addTool({{"name", "echo"}, {"description", "Echoes"}});
    await(pc->addServer(remote("d", "Described", peer.baseUrl())));
    ASSERT_TRUE(spinUntil([&] { return cardOf("d") != nullptr; }));
    QTest::mouseClick(button("d", "discoverButton"), Qt::LeftButton);
    auto* tools = waitFor<mcp_ui_core::ServerToolsDialog>();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(spinUntil([&] { return !tools->isConnecting() && tools->findChild<QWidget*>("toolCard_echo"); }));
    // Drawing a tool again can leave the old card hidden until it is deleted, so hidden cards are
    // skipped. The named part may be a label or a text box, and both are tried.
    const auto shownText = [&](const char* name) {
        QString out;
        for (auto* card : tools->findChildren<QWidget*>("toolCard_echo")) {
            if (!card->isVisibleTo(tools)) continue;
            if (auto* label = card->findChild<QLabel*>(name)) out = label->text();
            if (auto* edit = card->findChild<QPlainTextEdit*>(name)) out = edit->toPlainText();
        }
        return out;
    };
    EXPECT_EQ(shownText("toolSubtitle"), "Echoes");
    // The same tool with another description, then another schema, as a refresh of the list brings them.
    for (const auto& [description, schema] : std::vector<std::pair<QString, mcp_core::Json>>{
             {"Says it back", mcp_core::Json::object()}, {"Says it back", mcp_core::Json{{"type", "object"}}}}) {
        // The list is written straight into the client's cache, as a refresh would leave it. Such
        // a write announces nothing, so the listeners are told by hand afterwards.
        for (const auto& def : pc->mcpManager().clients())
            if (def && def->id == "d") def->cachedTools = {mcp_core::MCPTool("echo", description, schema)};
        pc->notifyListeners();
        EXPECT_TRUE(spinUntil([&] { return shownText("toolSubtitle") == description; }))
            << shownText("toolSubtitle").toStdString();
        EXPECT_TRUE(spinUntil([&] {
            return shownText("toolSchema") == mcp_ui_core::RegisteredToolsDialog::schemaText(schema);
        })) << shownText("toolSchema").toStdString();
    }
    QTest::mouseClick(tools->findChild<QToolButton*>("serverToolsClose"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::ServerToolsDialog>());
}

// No peer is needed, as nothing here depends on an answer. The server is added while the file can
// still be written, and the removal that follows the switch must report its failure too.
TEST_F(Ui_McpServersTab, ASwitchOrARemovalThatCannotBeStoredShowsAMessage) {
    await(pc->addServer(remote("t", "Toggled", "https://t.example")));
    ASSERT_TRUE(spinUntil([&] { return cardOf("t") != nullptr; }));
    // The preferences file cannot be written any more: a folder stands in its place.
    const QString prefs = PreferencesStore::defaultFilePath();
    ASSERT_TRUE(QFile::remove(prefs));
    ASSERT_TRUE(QDir().mkpath(prefs));
    QStringList failures;
    QObject::connect(tab, &AssistantMcpServersTab::changeFailed, [&](const QString& m) { failures << m; });
    auto* toggle = cardOf("t")->findChild<QAbstractButton*>("serverSwitch");
    ASSERT_NE(toggle, nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return failures.size() == 1; }, 10000));
    // The message names the file's path, so the user can see what could not be written. The
    // message bar shows the same text inside a sentence of its own.
    EXPECT_TRUE(failures[0].contains(prefs)) << failures[0].toStdString();
    EXPECT_EQ(SnackBar::of(win.get()).currentText(), L::of().mstChangeFailed().arg(failures[0]));

    bool ended = false;
    QObject::connect(tab, &AssistantMcpServersTab::operationEnded, [&] { ended = true; });
    QTest::mouseClick(button("t", "removeButton"), Qt::LeftButton);
    auto* ask = waitFor<ConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    for (auto* b : ask->findChildren<QPushButton*>())
        if (b->text().remove('&') == L::of().mstRemove()) QTest::mouseClick(b, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return ended; }, 10000));
    // Compared without a wait: the second failure must have been reported by the time the
    // operation ends. If the removal ran on by itself, the count could still be 1 here.
    ASSERT_EQ(failures.size(), 2) << "the removal was awaited before the question ended";
    // Takes away the folder that stands in the file's place, so nothing later meets it.
    QDir(prefs).removeRecursively();
}

// Checks the order of the Tab key, the messages for blank fields, and what Esc does to a changed
// and to an untouched form. The blank fields of the second part also make the form a changed one
// for the third.
TEST_F(Ui_McpServersTab, TheEditFormsKeyboard) {
    await(pc->addServer(remote("e", "Edited", "https://e.example")));
    ASSERT_TRUE(spinUntil([&] { return cardOf("e") != nullptr; }));
    QTest::mouseClick(button("e", "editButton"), Qt::LeftButton);
    auto* edit = waitFor<mcp_ui_core::EditMcpServerDialog>();
    ASSERT_NE(edit, nullptr);
    const QStringList order = {"nameField",        "urlField",     "endpointField", "apiKeyField",
                               "apiPasswordField", "cancelButton", "saveButton"};
    QWidget* at = edit->findChild<QLineEdit*>("nameField");
    for (int i = 1; i < order.size(); ++i) {
        // Follows Qt's focus chain and passes over widgets that Tab does not stop at, such as
        // labels.
        QWidget* next = at->nextInFocusChain();
        while (next && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
        ASSERT_NE(next, nullptr);
        QString name = next->objectName();
        // A key field takes the focus in its inner editor, and both key fields name theirs
        // "secretEdit". The parent's name tells the two apart.
        if (name == "secretEdit") name = next->parentWidget()->objectName();
        EXPECT_EQ(name, order[i]) << "after " << order[i - 1].toStdString();
        at = next;
    }

    // Blank name and URL: both messages, nothing saved.
    edit->findChild<QLineEdit*>("nameField")->setText("   ");
    edit->findChild<QLineEdit*>("urlField")->clear();
    QTest::keyClick(edit->findChild<QLineEdit*>("urlField"), Qt::Key_Return);
    EXPECT_EQ(edit->findChild<QLabel*>("nameFieldError")->text(), lib("emsNameRequired"));
    EXPECT_EQ(edit->findChild<QLabel*>("urlFieldError")->text(), lib("emsUrlRequired"));
    EXPECT_TRUE(shown<mcp_ui_core::EditMcpServerDialog>());

    // Esc on an edited form asks; "Keep editing" stays, then Discard closes.
    QTest::keyClick(edit->findChild<QLineEdit*>("nameField"), Qt::Key_Escape);
    auto* ask = waitFor<UnsavedChangesDialog>();
    ASSERT_NE(ask, nullptr);
    // Esc on the question means "keep editing": it closes the question and must leave the form
    // below it open.
    QTest::keyClick(ask, Qt::Key_Escape);
    ASSERT_TRUE(gone<UnsavedChangesDialog>());
    ASSERT_NE(waitFor<mcp_ui_core::EditMcpServerDialog>(), nullptr);
    QTest::qWait(100); // the answer reaches the waiting question through the event loop
    QTest::keyClick(edit->findChild<QLineEdit*>("nameField"), Qt::Key_Escape);
    ask = waitFor<UnsavedChangesDialog>();
    ASSERT_NE(ask, nullptr);
    QPushButton* discard = ask->findChild<QPushButton*>("discardButton");
    ASSERT_NE(discard, nullptr);
    QTest::mouseClick(discard, Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    // The form held a blank name and URL when it was discarded; neither may have reached the
    // stored entry.
    EXPECT_EQ(stored("e").name(), "Edited");
    EXPECT_EQ(stored("e").url(), "https://e.example");

    // Untouched, Esc closes at once; a blank endpoint saves "/mcp".
    QTest::mouseClick(button("e", "editButton"), Qt::LeftButton);
    edit = waitFor<mcp_ui_core::EditMcpServerDialog>();
    // A question about unsaved changes would keep the form open, and gone() would run out, so this
    // also proves that none was asked.
    QTest::keyClick(edit->findChild<QLineEdit*>("nameField"), Qt::Key_Escape);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    QTest::mouseClick(button("e", "editButton"), Qt::LeftButton);
    edit = waitFor<mcp_ui_core::EditMcpServerDialog>();
    // Unlike the name and the URL, a blank endpoint is no error; it is replaced with the default
    // on saving.
    edit->findChild<QLineEdit*>("endpointField")->setText("  ");
    QTest::keyClick(edit->findChild<QLineEdit*>("endpointField"), Qt::Key_Return);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    ASSERT_TRUE(spinUntil([&] { return stored("e").mcpEndpoint() == "/mcp"; }));
}

TEST_F(Ui_McpServersTab, TheEditDialogFillsTheWindowBelow600) {
    await(pc->addServer(remote("w", "Wide", "https://w.example")));
    ASSERT_TRUE(spinUntil([&] { return cardOf("w") != nullptr; }));
    // The two widths on either side of the limit: 600 still gives a framed dialog, 599 one that
    // fills the window.
    for (int width : {600, 599}) {
        win->resize(width, 700);
        // Lets the new size take effect before the dialog is opened, since the dialog's form
        // depends on it.
        QCoreApplication::processEvents();
        QTest::mouseClick(button("w", "editButton"), Qt::LeftButton);
        auto* edit = waitFor<mcp_ui_core::EditMcpServerDialog>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->isFullWindow(), width < 600) << width;
        // The full window form has no Cancel button. Esc closes both forms, so it is used for the
        // way out.
        EXPECT_EQ(edit->findChild<QPushButton*>("cancelButton") != nullptr, width >= 600) << width;
        test_support::Screenshot::save(win.get(), QStringLiteral("edit_%1").arg(width), win->size());
        QTest::keyClick(edit->findChild<QLineEdit*>("nameField"), Qt::Key_Escape);
        ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    }
}

// Save stays open with the edits and says why when the list cannot be stored;
// nothing reads "updated", and a new start finds the old entry.
TEST_F(Ui_McpServersTab, AnEditThatCannotBeStoredStaysOpenAndANewStartHasTheOldEntry) {
    await(pc->addServer(remote("e", "Edited", "https://e.example")));
    ASSERT_TRUE(spinUntil([&] { return cardOf("e") != nullptr; }));
    QTest::mouseClick(button("e", "editButton"), Qt::LeftButton);
    auto* edit = waitFor<mcp_ui_core::EditMcpServerDialog>();
    ASSERT_NE(edit, nullptr);
    edit->findChild<QLineEdit*>("nameField")->setText("Renamed");
    // A list and not a flag, so that the check shows exactly one end and that it reported false.
    std::vector<bool> ends;
    QObject::connect(edit, &mcp_ui_core::EditMcpServerDialog::saveEnded, [&](bool stored) { ends.push_back(stored); });
    {
        // The block ends with the braces, so the same open dialog can then save with success.
        test_support::UnwritablePreferences blocked(store->filePath());
        QTest::mouseClick(edit->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return !ends.empty(); }, 10000));
        EXPECT_EQ(ends, std::vector<bool>{false});
        EXPECT_TRUE(shown<mcp_ui_core::EditMcpServerDialog>());
        EXPECT_EQ(edit->findChild<QLineEdit*>("nameField")->text(), "Renamed") << "the edit is kept";
        const QString snack = SnackBar::of(win.get()).currentText();
        EXPECT_TRUE(snack.startsWith(lib("serverStoreFailed"))) << snack.toStdString();
        EXPECT_TRUE(snack.contains(store->filePath())) << snack.toStdString();
        // The new name must not stay in memory after a failed write, or the tab would show a state
        // that is lost at the next start.
        EXPECT_EQ(pc->servers().front().name(), "Edited") << "the list in memory is the stored one";
        EXPECT_TRUE(details("e").isEmpty() || !details("e").contains("Renamed"));
    }
    EXPECT_EQ(namesOf(serversAfterRestart()), QStringList{"Edited"});
    // The same Save once the file can be written again closes with the message.
    SnackBar::of(win.get()).dismiss();
    QTest::mouseClick(edit->findChild<QPushButton*>("saveButton"), Qt::LeftButton);
    ASSERT_TRUE(gone<mcp_ui_core::EditMcpServerDialog>());
    EXPECT_EQ(SnackBar::of(win.get()).currentText(), lib("emsUpdated").replace("{name}", "Renamed"));
    EXPECT_EQ(namesOf(serversAfterRestart()), QStringList{"Renamed"});
}

// A server without a key says nothing of a key until it answers, then that
// it needs none, its dot following the call; a Cancel says it was cancelled
// and the limit that the server did not answer in time.
TEST_F(Ui_McpServersTab, ATestedServerWithoutAKeyFollowsItsLastCallAndACancelIsNoFailure) {
    test_support::FakeMcpHttpServer peer;
    peer.addTool({{"name", "echo"}, {"description", "Echoes"}});
    await(pc->addServer(remote("k", "Keyless", peer.baseUrl())));
    const QString id = "k";
    ASSERT_TRUE(spinUntil([&] { return cardOf(id) != nullptr; }));
    // Before the first answer it is not known whether the server wants a key, so neither of the
    // two statements may appear.
    EXPECT_FALSE(details(id).contains(L::of().mstKeyMissing())) << details(id).toStdString();
    EXPECT_FALSE(details(id).contains(L::of().mstKeyNotNeeded())) << details(id).toStdString();
    // The colour is compared through the label's style sheet, and the label is looked up anew each
    // time, since the card may have been drawn again.
    const auto dotColour = [&] { return cardOf(id)->findChild<QLabel*>("statusDot")->styleSheet(); };
    const QString unknownDot = dotColour();
    testCard(id);
    ASSERT_TRUE(spinUntil([&] { return details(id).contains(L::of().mstKeyNotNeeded()); }))
        << details(id).toStdString();
    EXPECT_NE(dotColour(), unknownDot);
    EXPECT_TRUE(SnackBar::of(win.get()).currentText().contains("Keyless"));

    // A peer that holds every request: Cancel, then the limit.
    test_support::LoopbackHttpServer hung;
    hung.setFallback([](const test_support::RecordedRequest&) {
        test_support::FakeResponse r;
        r.noResponse = true;
        return r;
    });
    await(pc->addServer(remote("h", "Held", hung.baseUrl())));
    ASSERT_TRUE(spinUntil([&] { return cardOf("h") != nullptr; }));
    mcp_ui_core::McpConnectionLimits::setForTesting(std::chrono::seconds(30), {});
    QTest::mouseClick(button("h", "testButton"), Qt::LeftButton);
    // The cancel is pressed after the request has arrived, so it ends a test that is really
    // waiting for the peer.
    ASSERT_TRUE(hung.waitForRequests(1, 10000));
    QTest::mouseClick(cardOf("h")->findChild<QPushButton*>("testCancel"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !tab->testAction()->isBusy(); }, 5000));
    EXPECT_EQ(SnackBar::of(win.get()).currentText(), L::of().mstTestCancelled());
    mcp_ui_core::McpConnectionLimits::setForTesting(std::chrono::milliseconds(400), {});
    // Without this the bar could still hold the message of the cancel when the next one is read.
    SnackBar::of(win.get()).dismiss();
    testCard("h");
    // The limit of 400 ms appears as "0.4" seconds, in a message of its own that differs from the
    // one for a cancel.
    EXPECT_EQ(SnackBar::of(win.get()).currentText(), L::of().mstTimedOut().arg("0.4"));
    L::setActiveLocale(QStringLiteral("de"));
    EXPECT_EQ(L::of().mstTestCancelled(), "Abgebrochen");
    L::setActiveLocale(QStringLiteral("en"));
}
