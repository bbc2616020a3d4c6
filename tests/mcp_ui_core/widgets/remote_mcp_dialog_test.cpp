// The remote server catalogue: its parser on recorded registry pages, the
// rules for addresses, statuses and homepages, the dialog over a loopback
// registry that filters by "search" and pages by cursor, the selection applied
// to a real controller, and the custom form against the MCP reference server.
#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "mcp_ui_core/widgets/mcp_connection_test.h"
#include "mcp_ui_core/widgets/remote_mcp_dialog.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/mcp_ui_core/playground_storage_fixtures.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <atomic>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

using mcp_core::Json;
using mcp_ui_core::RemoteMcpDialog;
using test_support::await;
using test_support::FakeResponse;
using test_support::RecordedRequest;

// The expected texts come from the same table as the dialog's, so a reworded message does not
// break the tests, while a wrong key still does.
QString tr(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

// Throws when the file cannot be opened. An empty page would look like a registry without servers
// and hide the real cause.
Json page(const char* name) {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/catalog/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string("missing fixture ") + name);
    return mcp_core::json::parse(QString::fromUtf8(f.readAll()));
}

// One line per entry: url | endpoint | name | description | homepage | status.
QStringList rows(const std::vector<mcp_core::McpServerConfig>& list, const RemoteMcpDialog::CatalogMaps& maps) {
    QStringList out;
    for (const auto& s : list)
        out << QStringList{s.url(),
                           s.mcpEndpoint(),
                           s.name(),
                           maps.descriptions.value(s.url(), "<none>"),
                           maps.homepages.value(s.url(), "<none>"),
                           maps.statuses.value(s.url(), true) ? "online" : "offline"}
                   .join(" | ");
    return out;
}

} // namespace

TEST(Ui_McpServersCatalogParse, RecordedPagesGiveOneEntryPerBaseUrl) {
    RemoteMcpDialog::CatalogMaps maps;
    const auto first = RemoteMcpDialog::_parsePulseMcpResponse(page("official_registry_servers.json"), maps);
    // An entry is told apart by its base address, scheme included, so the http and https forms of
    // stream.example are two rows. The endpoint path is kept in its own field, and where no name
    // is given the address stands in for it.
    EXPECT_EQ(rows(first, maps),
              (QStringList{
                  // The first remote with a web address, http included; the title trimmed.
                  "http://stream.example | /sse | Stream server | Streams events | https://github.com/example/stream "
                  "| online",
                  "https://stream.example | /sse | io.example/stream-copy | <none> | <none> | online",
                  "http://plain.example | /mcp | plain-http | <none> | <none> | online",
                  "https://noname.example | /mcp | https://noname.example | <none> | https://noname.example/about | "
                  "online",
                  // A connection's address is taken whatever its type.
                  "https://stdio-only.example | /mcp | https://stdio-only.example | <none> | <none> | online",
              }));
    for (const auto& s : first) {
        EXPECT_EQ(s.id(), s.url());
        EXPECT_EQ(s.apiKey(), std::nullopt) << "catalogue entries carry no secrets";
        EXPECT_EQ(s.apiPassword(), std::nullopt);
        EXPECT_TRUE(s.enabled());
        EXPECT_FALSE(s.isLocal());
    }

    const auto second = RemoteMcpDialog::_parsePulseMcpResponse(page("official_registry_page2.json"), maps);
    // The javascript: and file: homepages are kept in the map as they came. Parsing does not judge
    // them; homepageLink() decides whether one may be opened, as the next test shows.
    EXPECT_EQ(rows(second, maps),
              (QStringList{
                  "https://upper.example | /mcp | Hosted upper | <none> | <none> | online",
                  "http://stream.example | /sse | io.example/stream | Streams events | "
                  "https://github.com/example/stream | online",
                  "https://server.smithery.ai/@acme/weather | /mcp | market-hosted | <none> | <none> | online",
                  "https://false.example | /mcp | status-false | <none> | javascript:alert(1) | offline",
                  "https://ok.example | /mcp | status-ok | <none> | file:///etc/passwd | online",
              }))
        << "code hosts, package and marketplace pages, Markdown files and trees are dropped; the maps keep "
           "what earlier pages added";

    // Bodies without a usable list give no entries and do not throw: an empty array, an object
    // where the list should be, a bare string, and a list whose one element is a number.
    for (const char* other : {R"([])", R"({"servers": {}})", R"("text")", R"({"items": null, "data": [1]})"}) {
        RemoteMcpDialog::CatalogMaps none;
        EXPECT_TRUE(RemoteMcpDialog::_parsePulseMcpResponse(Json::parse(other), none).empty()) << other;
    }
}

TEST(Ui_McpServersCatalogParse, StatusesHomepagesAndTheTestMessage) {
    struct Status {
        const char* value;
        bool online;
    };
    // Texts are compared trimmed and without regard to case, so " Healthy " is online. An unknown
    // word counts as offline and null as online. Of the bare values, false is offline while the
    // number 0 is online.
    const Status statuses[] = {
        {R"("down")", false}, {R"("FALSE")", false}, {R"(" Healthy ")", true}, {R"("1")", true},
        {R"(0)", true},       {R"(false)", false},   {R"(null)", true},        {R"("maybe")", false},
    };
    for (const Status& s : statuses) {
        RemoteMcpDialog::CatalogMaps maps;
        // The body is a bare array of flat entries, a second shape that the parser accepts beside
        // the recorded pages with their "servers" list.
        const Json body = Json::parse(std::string(R"([{"url": "https://s.example", "is_online": )") + s.value + "}]");
        ASSERT_EQ(RemoteMcpDialog::_parsePulseMcpResponse(body, maps).size(), 1u) << s.value;
        // Without a default, value() gives false for a missing address. The cases that expect true
        // thus also prove that a status was stored, the one for null included.
        EXPECT_EQ(maps.statuses.value("https://s.example"), s.online) << s.value;
    }

    struct Link {
        const char* text;
        bool opens;
    };
    // Blanks around the address and the case of the scheme do not matter, but the scheme must be
    // http or https. A host name without a scheme does not open.
    const Link links[] = {
        {"https://acme.example/page", true}, {" http://acme.example ", true}, {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},       {"acme.example", false},         {"HTTPS://ACME.EXAMPLE", true}};
    for (const Link& l : links) EXPECT_EQ(RemoteMcpDialog::homepageLink(l.text).has_value(), l.opens) << l.text;

    const QString head = tr("rmdTestSuccess");
    // QString::replace() changes the string it is called on, so head is copied to keep its
    // placeholder for the second check. Five tools are all listed; with six, the sixth gives way
    // to a line that counts 1 more.
    EXPECT_EQ(RemoteMcpDialog::successMessage({"a", "b", "c", "d", "e"}),
              QString(head).replace("{count}", "5") + "\n- a\n- b\n- c\n- d\n- e");
    EXPECT_EQ(RemoteMcpDialog::successMessage({"a", "b", "c", "d", "e", "f"}),
              QString(head).replace("{count}", "6") + "\n- a\n- b\n- c\n- d\n- e\n" +
                  QString(tr("rmdTestMore")).replace("{count}", "1"));
}

namespace {

// Runs the dialog in a real window with a real controller and stored preferences, while the
// registry is a loopback server. Tests open the dialog through openDialog() and steer the registry
// through failNext or by routing the path again.
class Ui_McpServersCatalog : public test_support::PlaygroundRealStorageTest {
protected:
    void SetUp() override {
        PlaygroundRealStorageTest::SetUp();
        // A skip inside the base class's SetUp() ends that function but not this one, so it has to
        // be asked for here before anything is built on the storage.
        if (IsSkipped()) return;
        norbrel::installPickerHost();
        const QString base = registry.baseUrl();
        // The address is copied into the function, which therefore does not depend on the fixture.
        // The base and the route must both stand before a dialog opens, because opening sends the
        // first request.
        mcp_core::setMcpRegistryBase([base] { return base; });
        registry.route("GET", "/v0/servers", [this](const RecordedRequest& r) { return answer(r); });
        pc = controller();
        win = std::make_unique<QWidget>();
        win->resize(1000, 760);
        win->show();
    }
    void TearDown() override {
        // TearDown() also runs after a skipped SetUp(), when there is neither a window nor a
        // controller, hence the checks. The dialogs are ended first and the events processed, so
        // that their waiting coroutines can finish while the window still exists.
        if (win)
            for (auto* d : norbrel::DialogLayer::of(win.get()).dialogs()) d->done();
        QCoreApplication::processEvents();
        // The window goes before the controller, because the dialogs inside it were given a
        // reference to that controller.
        win.reset();
        if (pc) pc->dispose();
        pc.reset();
        QCoreApplication::processEvents();
        // The registry base and the connection limits apply to the whole process. Left as they
        // are, they would carry this test's server and short time-outs into the next one.
        mcp_core::setMcpRegistryBase({});
        mcp_ui_core::McpConnectionLimits::setForTesting({}, {});
        PlaygroundRealStorageTest::TearDown();
    }

    // Page one (with a cursor to page two) or page two; only the servers whose
    // text holds the search, as the registry filters.
    FakeResponse answer(const RecordedRequest& r) {
        // exchange() reads and clears the flag in one step, so setting it once fails a single
        // request and the one after it is answered normally.
        if (failNext.exchange(false)) return FakeResponse::text("busy", 503);
        const bool second = r.queryValue("cursor") == "p2";
        Json body = page(second ? "official_registry_page2.json" : "official_registry_servers.json");
        const QString search = r.queryValue("search").toLower();
        if (!search.isEmpty()) {
            Json kept = Json::array();
            // The match is made on the whole entry as text, so a word in any of its fields is
            // enough. The kept servers go into a new array, since removing them from the one being
            // walked would upset the loop.
            for (const Json& s : body["servers"])
                if (QString::fromStdString(s.dump()).toLower().contains(search)) kept.push_back(s);
            body["servers"] = kept;
        }
        // A cursor is handed out for the first page of an unfiltered listing and not for a search,
        // so a search here ends after one page.
        if (!second && search.isEmpty()) body["metadata"]["nextCursor"] = "p2";
        return FakeResponse::json(body);
    }

    RemoteMcpDialog* openDialog() {
        // The lambda captures nothing and takes its pointers as parameters, because parameters are
        // copied into the coroutine's frame. Captures would live in the temporary lambda, which is
        // gone once this statement ends while the coroutine still waits for the dialog to close.
        [](QWidget* w, mcp_ui_core::PlaygroundController* c) -> QCoro::Task<void> {
            auto showing = RemoteMcpDialog::show(w, *c);
            co_await std::move(showing);
        }(win.get(), pc.get());
        RemoteMcpDialog* d = nullptr;
        // A dialog closed earlier may still be among the window's children, so the visible one is
        // taken. If none appears in time the check fails and the result is null; ASSERT_TRUE
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(test_support::spinUntil([&] {
            for (auto* found : win->findChildren<RemoteMcpDialog*>())
                if (found->isVisible()) d = found;
            return d != nullptr;
        }));
        return d;
    }
    // The events are processed first so that the scroll range fits the rows just added. A maximum
    // of 0 means that the whole list is in sight, and there is nothing to scroll.
    void scrollToEnd(RemoteMcpDialog* d) {
        QCoreApplication::processEvents();
        QScrollBar* bar = d->findChild<QScrollArea*>("catalogList")->verticalScrollBar();
        if (bar->maximum() > 0) bar->setValue(bar->maximum());
    }
    // A closed dialog is hidden at once and deleted later.
    bool closed() {
        for (auto* found : win->findChildren<RemoteMcpDialog*>())
            if (found->isVisible()) return false;
        return true;
    }
    QStringList urls(RemoteMcpDialog* d) {
        QStringList out;
        for (const auto& e : d->entries()) out << e.url();
        return out;
    }
    QStringList serverUrls() {
        QStringList out;
        for (const auto& s : pc->servers()) out << s.url() + s.mcpEndpoint();
        return out;
    }

    // Members are destroyed in reverse order, so the server, declared first, outlives the
    // controller and the window that may still be talking to it.
    test_support::LoopbackHttpServer registry;
    std::atomic<bool> failNext{false};
    std::unique_ptr<mcp_ui_core::PlaygroundController> pc;
    std::unique_ptr<QWidget> win;
};

} // namespace

TEST_F(Ui_McpServersCatalog, PagesBySearchAndCursorAndAppliesTheTicks) {
    // The ids "mine" and "gone" are not addresses, while a catalogue entry's id is its address.
    // The rows can therefore be matched with these two servers by address but not by id.
    mcp_core::McpServerConfig::Fields f;
    f.id = "mine";
    f.name = "Mine";
    f.url = "https://noname.example";
    await(pc->addServer(mcp_core::McpServerConfig(f)));
    f.id = "gone";
    f.name = "Gone";
    f.url = "https://stream.example";
    await(pc->addServer(mcp_core::McpServerConfig(f)));

    RemoteMcpDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    // While the pages arrive and their rows are drawn the window keeps turning.
    test_support::UiStallMeter meter;
    meter.start();
    // The progress row in sight (the list fits, or is scrolled to its end) asks for the second page.
    ASSERT_TRUE(test_support::spinUntil([&] { return d->entries().size() >= 5 && !d->isLoading(); }));
    scrollToEnd(d);
    ASSERT_TRUE(test_support::spinUntil([&] { return d->entries().size() == 10; }));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_EQ(registry.requests().front().query, "limit=40");
    EXPECT_EQ(registry.lastRequest().query, "limit=40&cursor=p2");
    EXPECT_EQ(registry.lastRequest().header("Accept"), "application/json");
    EXPECT_TRUE(registry.lastRequest().header("User-Agent").startsWith("Norbrel/"));
    EXPECT_EQ(d->nextCursor(), std::nullopt);
    // The same server on two pages: two rows, one box state.
    EXPECT_EQ(urls(d).count("http://stream.example"), 2);
    test_support::Screenshot::save(win.get(), "catalogue", win->size());

    // A new search: only matching servers, no cursor sent.
    auto* search = d->findChild<QLineEdit*>("catalogSearch");
    search->setText("  plain ");
    QTest::keyClick(search, Qt::Key_Return);
    // Waits for the exact list of addresses. A wait for the end of loading alone could be met
    // while the old rows are still there.
    ASSERT_TRUE(
        test_support::spinUntil([&] { return !d->isLoading() && urls(d) == QStringList{"http://plain.example"}; }));
    EXPECT_EQ(registry.lastRequest().query, "limit=40&search=plain");

    // Clearing the search brings back the full listing from its first page. The boxes are looked
    // up after this, once both pages are in, because the rows found before belonged to another
    // result.
    search->clear();
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(test_support::spinUntil([&] { return d->entries().size() >= 5 && !d->isLoading(); }));
    scrollToEnd(d);
    ASSERT_TRUE(test_support::spinUntil([&] { return d->entries().size() == 10; }));
    // Space ticks a row; a box shared by two rows follows.
    QCheckBox* plain = nullptr;
    QList<QCheckBox*> streamBoxes;
    for (auto* box : d->findChildren<QCheckBox*>("catalogCheck")) {
        if (box->property("serverUrl") == "http://plain.example") plain = box;
        if (box->property("serverUrl") == "http://stream.example") streamBoxes << box;
        // This is the https address, which stands for the stored server "Gone". The http address
        // of the same host is another server and gets ticked below.
        if (box->property("serverUrl") == "https://stream.example") {
            EXPECT_TRUE(box->isChecked()) << "a playground server starts ticked";
            box->setChecked(false);
        }
    }
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(streamBoxes.size(), 2);
    plain->setFocus();
    QTest::keyClick(plain, Qt::Key_Space);
    EXPECT_TRUE(plain->isChecked());
    streamBoxes[0]->setChecked(true);
    EXPECT_TRUE(streamBoxes[1]->isChecked());

    QTest::mouseClick(d->findChild<QPushButton*>("useSelectedButton"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return closed() && pc->servers().size() == 3; }));
    EXPECT_EQ(serverUrls(),
              (QStringList{"https://noname.example/mcp", "http://plain.example/mcp", "http://stream.example/sse"}))
        << "the unticked server is removed, the ticked ones added in the order of ticking";
    for (const auto& s : pc->servers()) EXPECT_EQ(s.apiKey(), std::nullopt);
}

TEST_F(Ui_McpServersCatalog, FailuresShowTheirTextAndKeepTheCursor) {
    // Must be set before the dialog opens, because opening already sends the request that is meant
    // to fail.
    failNext = true;
    RemoteMcpDialog* d = openDialog();
    ASSERT_TRUE(test_support::spinUntil([&] { return d->catalogError().has_value(); }));
    // The registry's words in the window host's shown form: no type name.
    EXPECT_EQ(*d->catalogError(),
              tr("rmdFetchFailed") + mcp_ui_core::PickerHost::errorShown("Exception: Registry returned HTTP 503"));
    EXPECT_FALSE(d->catalogError()->contains("Exception")) << d->catalogError()->toStdString();
    EXPECT_TRUE(d->entries().empty());
    EXPECT_TRUE(d->findChild<QPushButton*>("catalogRetry")->isVisible());

    // The retry runs the search again; the further page fails and keeps its cursor.
    registry.route("GET", "/v0/servers", [this](const RecordedRequest& r) {
        if (r.queryValue("cursor") == "p2") return FakeResponse::text("", 500);
        return answer(r);
    });
    QTest::mouseClick(d->findChild<QPushButton*>("catalogRetry"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return d->entries().size() == 5 && !d->isLoading(); }));
    scrollToEnd(d);
    ASSERT_TRUE(test_support::spinUntil(
        [&] { return !d->isLoadingMore() && registry.lastRequest().queryValue("cursor") == "p2"; }));
    // The server notes a request before the dialog has dealt with the answer. The pause lets the
    // failure arrive, so the cursor and the rows are read afterwards.
    QTest::qWait(300);
    EXPECT_EQ(d->nextCursor(), QString("p2"));
    EXPECT_EQ(d->entries().size(), 5u);
    // The second pause would show a dialog that repeats the failed page by itself while its
    // progress row is in sight: the number of requests would grow.
    const auto asked = registry.requests().size();
    QTest::qWait(300);
    EXPECT_EQ(registry.requests().size(), asked) << "a failed page is asked again only after a scroll";

    // The custom source: no search runs; a register without a URL stays open.
    QTest::mouseClick(d->findChild<QPushButton*>("sourceCustom"), Qt::LeftButton);
    EXPECT_TRUE(d->isCustom());
    // A name without an address is not enough to register. The dialog has to stay open, and the
    // controller must not receive a server.
    d->findChild<QLineEdit*>("customName")->setText("Only a name");
    QTest::mouseClick(d->findChild<QPushButton*>("registerButton"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(closed());
    EXPECT_TRUE(pc->servers().empty());
}

TEST_F(Ui_McpServersCatalog, TheCustomFormTestsAndRegistersARealServer) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    RemoteMcpDialog* d = openDialog();
    QTest::mouseClick(d->findChild<QPushButton*>("sourceCustom"), Qt::LeftButton);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(everything.port());
    QTest::keyClicks(d->findChild<QLineEdit*>("customName"), "  Everything ");
    // The address is typed without a path, since the endpoint has a field of its own, which is
    // left at its preset value for the connection test.
    QTest::keyClicks(d->findChild<QLineEdit*>("customUrl"), base);
    QTest::mouseClick(d->findChild<QPushButton*>("testButton"), Qt::LeftButton);
    // The limit is long because a real server is contacted and asked for its tools, which can take
    // far longer than the loopback answers.
    ASSERT_TRUE(test_support::spinUntil([&] { return d->testMessage().has_value(); }, 60000));
    EXPECT_TRUE(d->testSucceeded()) << d->testMessage()->toStdString();
    EXPECT_TRUE(d->testMessage()->contains("\n- echo")) << d->testMessage()->toStdString();
    // Takes the text before the "{count}" placeholder. How many tools are left after the first
    // five depends on the server, so the number itself is not checked.
    EXPECT_TRUE(d->testMessage()->contains(QString(tr("rmdTestMore")).section('{', 0, 0)));
    EXPECT_TRUE(d->findChild<QPlainTextEdit*>("testResult")->isVisible());
    test_support::Screenshot::save(win.get(), "custom_tested", win->size());

    // An empty endpoint path is tested as it is, and stored as "/mcp".
    d->findChild<QLineEdit*>("customEndpoint")->clear();
    QTest::mouseClick(d->findChild<QPushButton*>("registerButton"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return closed() && pc->servers().size() == 1; }));
    const auto s = pc->servers().front();
    EXPECT_EQ(s.name(), "Everything");
    // As with catalogue entries, the address becomes the id of a server entered by hand, and the
    // blanks typed around the name are trimmed.
    EXPECT_EQ(s.id(), base);
    EXPECT_EQ(s.mcpEndpoint(), "/mcp");
    EXPECT_EQ(s.apiKey(), std::nullopt);
}

TEST_F(Ui_McpServersCatalog, AHeldTestEndsAfterTheLimitAndCancelEndsIt) {
    test_support::LoopbackHttpServer hung;
    // Requests are accepted but get no answer, so the test ends neither with a reply nor with a
    // refused connection; the time limit has to end it.
    hung.setFallback([](const RecordedRequest&) {
        FakeResponse r;
        r.noResponse = true;
        return r;
    });
    // Sets the second limit to 400 ms and leaves the first unset. It has to be in place before the
    // button starts the test.
    mcp_ui_core::McpConnectionLimits::setForTesting({}, std::chrono::milliseconds(400));
    RemoteMcpDialog* d = openDialog();
    QTest::mouseClick(d->findChild<QPushButton*>("sourceCustom"), Qt::LeftButton);
    d->findChild<QLineEdit*>("customUrl")->setText(hung.baseUrl());
    QTest::mouseClick(d->findChild<QPushButton*>("testButton"), Qt::LeftButton);
    // The button is disabled while a test runs, so a second one cannot be started beside it.
    EXPECT_FALSE(d->findChild<QPushButton*>("testButton")->isEnabled());
    ASSERT_TRUE(test_support::spinUntil([&] { return d->testMessage().has_value(); }, 10000));
    EXPECT_FALSE(d->testSucceeded());
    // The time-out names the silent address, in the shown form without a type name.
    EXPECT_TRUE(d->testMessage()->startsWith(tr("rmdTestFailed"))) << d->testMessage()->toStdString();
    // The authority is the host with its port, so the message must tell this server from others on
    // the same loopback address.
    EXPECT_TRUE(d->testMessage()->contains(QUrl(hung.baseUrl()).authority())) << d->testMessage()->toStdString();
    EXPECT_FALSE(d->testMessage()->contains("Exception")) << d->testMessage()->toStdString();

    // With a limit of 30 seconds and a wait of at most 2 seconds after the click on cancel, the
    // end can come from the cancelling and not from the time-out.
    mcp_ui_core::McpConnectionLimits::setForTesting({}, std::chrono::seconds(30));
    QTest::mouseClick(d->findChild<QPushButton*>("testButton"), Qt::LeftButton);
    ASSERT_TRUE(d->testAction()->isBusy());
    // Starting again has to clear the earlier failure. Otherwise the check after the cancelling
    // would find the old message.
    EXPECT_FALSE(d->testMessage().has_value());
    auto* cancel = d->findChild<QPushButton*>("testCancel");
    ASSERT_TRUE(cancel->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return !d->testAction()->isBusy(); }, 2000));
    EXPECT_FALSE(d->testMessage().has_value()) << "a cancelled test reports nothing";
    EXPECT_TRUE(d->findChild<QPushButton*>("testButton")->isEnabled());
}

// Apply and Register wait for the list to be stored: one that cannot be stored
// keeps the dialog open with the picks and the form, says why, and a new
// start finds the list as it was; a second Apply stores what is still missing.
TEST_F(Ui_McpServersCatalog, ApplyAndRegisterThatCannotBeStoredStayOpenWithTheOldList) {
    mcp_core::McpServerConfig::Fields f;
    f.id = "mine";
    f.name = "Mine";
    f.url = "https://noname.example";
    await(pc->addServer(mcp_core::McpServerConfig(f)));
    RemoteMcpDialog* d = openDialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(test_support::spinUntil([&] { return d->entries().size() >= 5 && !d->isLoading(); }));
    // Collects the outcome of each attempt to store. Its size tells when an attempt is over, which
    // the dialog does not show by closing when storing fails.
    std::vector<bool> ends;
    QObject::connect(d, &RemoteMcpDialog::storeEnded, [&](bool stored) { ends.push_back(stored); });
    // Asks for one change of each kind, adding plain.example and removing the stored
    // noname.example, so that a list stored by halves would show.
    for (auto* box : d->findChildren<QCheckBox*>("catalogCheck")) {
        if (box->property("serverUrl") == "http://plain.example") box->setChecked(true);
        if (box->property("serverUrl") == "https://noname.example") box->setChecked(false);
    }
    // The message has to begin with the known text and name the file that could not be written, so
    // that the user can tell where to look.
    const auto failureShown = [&] {
        const QString snack = norbrel::SnackBar::of(win.get()).currentText();
        return snack.startsWith(tr("serverStoreFailed")) && snack.contains(store->filePath());
    };
    {
        // Storing fails as long as this object lives. The end of the block makes the file writable
        // again for the last part of the test.
        test_support::UnwritablePreferences blocked(store->filePath());
        QTest::mouseClick(d->findChild<QPushButton*>("useSelectedButton"), Qt::LeftButton);
        ASSERT_TRUE(test_support::spinUntil([&] { return ends.size() == 1; }, 10000));
        EXPECT_FALSE(ends[0]);
        EXPECT_FALSE(closed());
        EXPECT_TRUE(failureShown()) << norbrel::SnackBar::of(win.get()).currentText().toStdString();
        // The controller's own list has to be the old one as well. Otherwise the running program
        // and the stored file would disagree after the failure.
        EXPECT_EQ(namesOf(pc->servers()), QStringList{"Mine"});

        QTest::mouseClick(d->findChild<QPushButton*>("sourceCustom"), Qt::LeftButton);
        d->findChild<QLineEdit*>("customName")->setText("Typed");
        d->findChild<QLineEdit*>("customUrl")->setText("https://typed.example");
        // Without this, failureShown() would be met by the message of the first attempt and say
        // nothing about the second.
        norbrel::SnackBar::of(win.get()).dismiss(); // the first failure's message is read
        QTest::mouseClick(d->findChild<QPushButton*>("registerButton"), Qt::LeftButton);
        ASSERT_TRUE(test_support::spinUntil([&] { return ends.size() == 2; }, 10000));
        EXPECT_FALSE(ends[1]);
        EXPECT_FALSE(closed());
        EXPECT_TRUE(failureShown());
        EXPECT_EQ(d->findChild<QLineEdit*>("customName")->text(), "Typed") << "the form keeps what was typed";
        EXPECT_EQ(namesOf(pc->servers()), QStringList{"Mine"});
    }
    // Reads the stored list as a new start would, after both failed attempts, so a change that had
    // reached the file in part would be seen here.
    EXPECT_EQ(namesOf(serversAfterRestart()), QStringList{"Mine"});

    // Goes back to the catalogue without ticking anything again: the picks made before the
    // failures have to be there still.
    QTest::mouseClick(d->findChild<QPushButton*>("sourceRegistry"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return d->entries().size() >= 5 && !d->isLoading(); }));
    norbrel::SnackBar::of(win.get()).dismiss(); // the failure's message is read
    QTest::mouseClick(d->findChild<QPushButton*>("useSelectedButton"), Qt::LeftButton);
    ASSERT_TRUE(test_support::spinUntil([&] { return closed(); }, 10000));
    EXPECT_EQ(ends.back(), true);
    EXPECT_EQ(norbrel::SnackBar::of(win.get()).currentText(), tr("rmdUpdated"));
    QStringList urls;
    for (const auto& s : serversAfterRestart()) urls << s.url();
    // Both picks have taken effect: noname.example is gone and plain.example is stored. The
    // address typed into the custom form is missing, because its registration failed and was not
    // repeated.
    EXPECT_EQ(urls, QStringList{"http://plain.example"});
}
