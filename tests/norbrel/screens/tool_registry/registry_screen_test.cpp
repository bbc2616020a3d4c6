// The tool server library screen offscreen: where it opens, sources and their
// search text, the curated list under filters and search, the layout at 600
// logical pixels, the runtime banners (a stand-in uv stands for "found"), My
// Servers with its removal question, the keyboard, and server mode against
// the loopback task server.
#include "norbrel/screens/tool_registry/github_mcp_registry_screen.h"
#include "norbrel/screens/tool_registry/manual_install_dialog.h"
#include "norbrel/screens/tool_registry/server_cards.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/services/scripts/github_mcp_library_service.h"
#include "norbrel/services/scripts/github_mcp_registry_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/norbrel/services/scripts/registry_server_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using mcp_core::Json;
using norbrel::DialogLayer;
using norbrel::GithubMcpLibraryService;
using norbrel::GithubMcpRegistryScreen;
using norbrel::GithubMcpRegistryService;
using norbrel::GithubMcpRuntimeService;
using norbrel::L;
using norbrel::tool_registry::Definition;
using norbrel::tool_registry::RegistryMode;
using test_support::await;
using test_support::ScopedEnv;

namespace {

// The description is built from the display name, so a search for a display name also matches
// there and adds no other entry.
Json entry(const std::string& name, const std::string& display, const std::string& package, const std::string& category,
           const std::string& type) {
    return Json{{"name", name},         {"displayName", display}, {"packageName", package},
                {"category", category}, {"installType", type},    {"description", display + " server"}};
}

// The creation time is the same for every record, so only the install time can decide the order of
// two of them. The id also goes into the package name, which keeps packages distinct.
Definition manual(const QString& id, const QString& name, qint64 installedMs) {
    norbrel_api::GithubMcpServerDefinitionOptions o;
    o.isManual = true;
    o.isInstalled = true;
    o.isActive = true;
    o.installType = "npm";
    o.installedAt = mcp_core::DateTime::fromMillisSinceEpoch(installedMs);
    return Definition(id, id, name, "pkg-" + id, mcp_core::DateTime::fromMillisSinceEpoch(1000), o);
}

class Ui_ToolServerLibraryScreen : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        useRealCipher();
        await(db().init());
        // The remote catalogue is down; the packaged copy is this file.
        QTcpServer probe;
        // Listening without a port lets the system choose a free one. The port must be read while
        // the socket is open; once the probe is closed nothing listens there, so the request fails
        // quickly and the bundled file is used.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        address.emplace(norbrel::ServiceEndpoints::kGithubMcpRegistryEnv,
                        QString("http://127.0.0.1:%1/registry.json").arg(probe.serverPort()));
        probe.close();
        const QString bundled = home->file("bundled.json");
        QFile file(bundled);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(
            Json{{"servers", Json::array({entry("puppeteer", "Puppeteer", "puppeteer-mcp-server", "web", "npm"),
                                          entry("git", "Git", "mcp-server-git", "files", "pip"),
                                          entry("pg", "Postgres", "mcp-postgres", "databases", "uvx")})}}
                .dump()));
        // Closing writes out what is still buffered, so the registry service later reads a
        // complete file.
        file.close();
        GithubMcpRegistryService::instance()._setBundledCataloguePath(bundled);
        // The shell path lies in the test's own home and does not exist, which keeps the runtime
        // lookup from depending on the login shell of whoever runs the test.
        GithubMcpRuntimeService::instance().options().loginShell = home->file("no-such-shell/zsh");
        // node is there, uv only when a test puts its stand-in first.
        bin = home->file("fake-bin");
        registry_test::writeExecutable(bin + "/node", "echo v20.11.1");
        path.emplace("PATH", bin + ":/usr/bin:/bin");
        window = std::make_unique<QWidget>();
        // 900 lies above both layout switches, so a test that does not resize sees the segmented
        // sources and the wide filter row.
        window->resize(900, 700);
    }
    // The window goes first because it owns the screens, which must not outlive the environment
    // and the services they use. The base class is last, as it was first in SetUp.
    void TearDown() override {
        window.reset();
        path.reset();
        address.reset();
        GithubMcpRegistryService::resetInstance();
        StorageFixture::TearDown();
    }

    // Builds a screen as a child of the fixture's window and runs the event loop until its first
    // load is over. The mode is captured by value, so the caller's variable may go out of scope. A
    // timeout is only recorded as a failure and the screen is returned all the same.
    GithubMcpRegistryScreen* open(RegistryMode mode = {}) {
        auto* screen = new GithubMcpRegistryScreen([mode] { return mode; }, window.get());
        screen->resize(window->size());
        window->show();
        screen->show();
        EXPECT_TRUE(QTest::qWaitFor([screen] { return !screen->isLoading(); }, 30000));
        return screen;
    }
    static QStringList cardNames(GithubMcpRegistryScreen* screen) {
        QStringList out;
        for (auto* card : screen->serverCards()) out << card->definition().displayName();
        return out;
    }
    // Null while no dialog is open, so the tests wait on it both for a dialog to appear and for it
    // to close.
    norbrel::AdaptiveDialogFrame* topDialog() { return DialogLayer::of(window.get()).topDialog(); }
    // The shown button of that name (rows built for another width may still wait for their deletion).
    static QPushButton* shownButton(GithubMcpRegistryScreen* screen, const QString& name) {
        for (auto* button : screen->findChildren<QPushButton*>(name))
            if (button->isVisibleTo(screen)) return button;
        // Null when no button of that name is shown, which is what a caller gets for a chip the
        // current width leaves out.
        return nullptr;
    }

    QString bin;
    std::unique_ptr<QWidget> window;
    std::optional<ScopedEnv> address;
    std::optional<ScopedEnv> path;
};

} // namespace

TEST_F(Ui_ToolServerLibraryScreen, OpensOnMyServersThenTheSourcesKeepOrEmptyTheSearch) {
    auto* screen = open();
    EXPECT_EQ(screen->selectedSource(), "manual");
    // isHidden asks for the widget's own hidden flag, while isVisible also needs every parent to
    // be shown. The first therefore proves that the screen itself put the field away.
    EXPECT_TRUE(screen->searchField()->isHidden());
    EXPECT_TRUE(screen->filterChips()->isHidden());
    EXPECT_TRUE(screen->uvBanner()->isHidden());
    EXPECT_TRUE(screen->findChild<QPushButton*>("installManually")->isVisible());
    EXPECT_EQ(screen->findChild<QLabel*>("emptyTitle")->text(), L::of().regNoServersYet());

    screen->selectSource("norbrel");
    EXPECT_FALSE(screen->searchField()->isHidden());
    EXPECT_EQ(screen->searchField()->placeholderText(), L::of().regSearchServers());
    EXPECT_EQ(cardNames(screen), QStringList({"Puppeteer", "Git", "Postgres"}));
    // The spaces are typed on purpose: the filter ignores them, but the field and searchText()
    // keep the text exactly as entered. The cards are read without a wait, so the filter has to
    // take effect during the typing.
    QTest::keyClicks(screen->searchField(), " PUPPET ");
    EXPECT_EQ(cardNames(screen), QStringList({"Puppeteer"}));
    screen->selectSource("norbrel");
    EXPECT_EQ(screen->searchText(), " PUPPET ") << "the same source keeps the search";
    screen->selectSource("glama");
    // Both the stored text and the field are checked, because clearing only one would leave the
    // list filtered by something the user cannot see, or show a text that has no effect.
    EXPECT_EQ(screen->searchText(), "");
    EXPECT_EQ(screen->searchField()->text(), "");
}

TEST_F(Ui_ToolServerLibraryScreen, FiltersAndTheirLayoutAtSixHundredPixels) {
    auto* screen = open();
    screen->selectSource("norbrel");
    screen->setCategory("files");
    EXPECT_EQ(cardNames(screen), QStringList({"Git"}));
    // Category and install type apply together. Left on "files", the category would hide Postgres,
    // the only uvx entry, and the list would be empty.
    screen->setCategory("all");
    screen->setInstallTypeFilter("uvx");
    EXPECT_EQ(cardNames(screen), QStringList({"Postgres"}));

    struct Width {
        int width;
        QStringList chips;
    };
    // The order crosses the limit in both directions: 600 to 599 brings the "all" chip, and 700
    // must take it away again.
    for (const Width& w : {Width{600, {"uvx", "pip", "npm"}}, Width{599, {"all", "uvx", "pip", "npm"}},
                           Width{700, {"uvx", "pip", "npm"}}}) {
        screen->resize(w.width, 600);
        // Lets the events caused by the resize run before the chips are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(screen->visibleInstallTypeChips(), w.chips) << w.width;
    }
    // The source selector has its own limit, 580 inclusive, apart from the 600 of the filter
    // chips.
    screen->resize(579, 600);
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->sourceSelectorIsSegmented());
    screen->resize(580, 600);
    QCoreApplication::processEvents();
    EXPECT_TRUE(screen->sourceSelectorIsSegmented());
}

// Across the 580 and 600 switches, with a catalogue of many categories and
// in both languages: every chip keeps its whole label, the screen never asks
// for more width than it has, and the install types stand beside the
// categories from 600 and on a row of their own below.
TEST_F(Ui_ToolServerLibraryScreen, SourcesAndFiltersFitEveryWidthInBothLanguages) {
    // Nine categories and the "all" chip are more than the three of the fixture, so the row has to
    // cope with a lack of space.
    Json servers = Json::array();
    for (const char* category : {"files", "web", "databases", "productivity", "communication", "development", "search",
                                 "finance", "monitoring"})
        servers.push_back(
            entry(std::string("s-") + category, category, std::string("pkg-") + category, category, "npm"));
    // This replaces the content of the file SetUp registered as the bundled catalogue. It has to
    // happen before open(), which triggers the load.
    QFile file(home->file("bundled.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(Json{{"servers", servers}}.dump()));
    file.close();
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // Set before the screen is built, so that its labels are created in this language.
        L::setActiveLocale(language);
        auto* screen = open();
        screen->selectSource("norbrel");
        // Nine entries prove that the rewritten catalogue was loaded and not the three entries of
        // the fixture.
        ASSERT_EQ(screen->filtered().size(), 9u);
        // Both sides of each switch, 579 and 580, 599 and 600, with one width further out at
        // either end.
        for (int width : {560, 579, 580, 599, 600, 700}) {
            SCOPED_TRACE(width);
            screen->resize(width, 600);
            QCoreApplication::processEvents();
            EXPECT_LE(screen->minimumSizeHint().width(), width) << "the screen would widen its window";
            for (auto* button : screen->findChildren<QPushButton*>()) {
                const QString name = button->objectName();
                if (!name.startsWith("source_") && !name.startsWith("category_") && !name.startsWith("installType_"))
                    continue;
                if (!button->isVisibleTo(screen)) continue;
                // sizeHint is the width the button needs for its whole label, so anything narrower
                // would cut the text.
                EXPECT_GE(button->width(), button->sizeHint().width()) << name.toStdString() << " is squeezed";
            }
            auto* firstCategory = shownButton(screen, "category_all");
            auto* firstType = shownButton(screen, "installType_uvx");
            ASSERT_TRUE(firstCategory && firstType);
            // The two chips may have different parents, so their positions are mapped to the
            // screen before they are compared.
            const QRect category(firstCategory->mapTo(screen, QPoint()), firstCategory->size());
            const QRect type(firstType->mapTo(screen, QPoint()), firstType->size());
            if (width >= 600) {
                // Two pixels of tolerance on the vertical centres allow for rounding when the
                // chips differ in height.
                EXPECT_LE(std::abs(type.center().y() - category.center().y()), 2) << "one row";
                EXPECT_GT(type.left(), category.right());
            } else {
                EXPECT_GT(type.top(), category.bottom()) << "a row of its own";
            }
            if (width == 560 || width == 700)
                test_support::Screenshot::save(screen, QString("filters-%1-%2").arg(language).arg(width),
                                               QSize(width, 420));
        }
        EXPECT_EQ(shownButton(screen, "source_manual")->text(), L::of().regSourceManual());
        EXPECT_EQ(shownButton(screen, "category_databases")->text(), L::of().regCatDatabases());
        // The window would otherwise keep this screen until TearDown; the next language starts
        // with a new one and no leftover beside it.
        delete screen;
    }
    L::setActiveLocale("en");
}

// Tab goes from the sources through the filter chips to the search field,
// also after the selector and the filters were built anew for another width.
TEST_F(Ui_ToolServerLibraryScreen, TabWalksSourcesFiltersThenSearchAfterEachRelayout) {
    auto* screen = open();
    screen->selectSource("norbrel");
    window->activateWindow();
    // Key focus exists only in an active window. Without this wait focusWidget() could be null,
    // and the loop below dereferences it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Wide, narrow and wide again, so the tab order is checked after a rebuild in each direction.
    // 500 is below both switches, which means the compact source selector must offer the same
    // named buttons in the same order.
    for (int width : {700, 500, 700}) {
        SCOPED_TRACE(width);
        screen->resize(width, 600);
        QCoreApplication::processEvents();
        // The categories are expected alphabetically after "all", although the bundled file lists
        // web, files and databases.
        QStringList expected{"source_manual",      "source_norbrel",  "source_glama",
                             "source_pulsemcp",    "source_smithery", "category_all",
                             "category_databases", "category_files",  "category_web"};
        if (width < 600) expected << "installType_all";
        expected << "installType_uvx"
                 << "installType_pip"
                 << "installType_npm"
                 << "searchField";
        shownButton(screen, "source_manual")->setFocus();
        // The starting button is entered by hand, so the loop sends one Tab fewer than there are
        // names. Each Tab goes to whatever holds the focus, and a wrong stop therefore shows up in
        // the joined list.
        QStringList walked{QApplication::focusWidget()->objectName()};
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << QApplication::focusWidget()->objectName();
        }
        EXPECT_EQ(walked, expected) << walked.join(" ").toStdString();
    }
}

TEST_F(Ui_ToolServerLibraryScreen, TheUvBannerShowsUntilAStandInUvIsFound) {
    auto* screen = open();
    screen->selectSource("norbrel");
    // The lookup runs in the background. The wait is on node, which the fixture provides, because
    // a uv that is not found gives nothing to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->nodeFound(); }, 30000));
    EXPECT_FALSE(screen->uvFound());
    EXPECT_TRUE(screen->uvBanner()->isVisible());
    EXPECT_FALSE(screen->nodeBanner()->isVisible());

    registry_test::writeExecutable(bin + "/uv", "echo uv 0.5.0");
    screen->findChild<QPushButton*>("uvBannerRecheck")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->uvFound(); }, 30000));
    EXPECT_FALSE(screen->uvBanner()->isVisible());
    screen->selectSource("manual");
    registry_test::writeExecutable(bin + "/uv", "exit 1");
}

TEST_F(Ui_ToolServerLibraryScreen, MyServersNewestFirstAndRemovalAsksFirst) {
    auto& library = GithubMcpLibraryService::instance();
    // Saved before open(), so the screen finds both in its first load. The older one goes in
    // first, which means insertion order would give the wrong result.
    await(library.save(manual("a", "Older", 2000)));
    await(library.save(manual("b", "Newer", 5000)));
    auto* screen = open();
    ASSERT_EQ(screen->myServerCards().size(), 2);
    EXPECT_EQ(screen->myServerCards()[0]->definition().displayName(), "Newer");
    EXPECT_TRUE(screen->findChild<QPushButton*>("addServerButton")->isVisible());

    // Cancel: nothing changes.
    QCoro::connect(screen->deleteMyServer(screen->myServerCards()[0]->definition()), screen, [] {});
    // The removal is a coroutine that pauses for the user's answer. Awaiting it here would never
    // reach the lines that give that answer, so it is only connected and the test waits for the
    // dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() != nullptr; }, 5000));
    EXPECT_TRUE(topDialog()->findChild<QLabel*>() != nullptr);
    QTest::keyClick(topDialog(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() == nullptr; }, 5000));
    EXPECT_EQ(library.servers().size(), 2u);

    // The same call once more, now with consent. The first card is still "Newer" with id "b",
    // because the cancelled attempt left the list as it was.
    QCoro::connect(screen->deleteMyServer(screen->myServerCards()[0]->definition()), screen, [] {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() != nullptr; }, 5000));
    auto* confirm = qobject_cast<norbrel::ConfirmDialog*>(topDialog());
    ASSERT_TRUE(confirm);
    confirm->confirmButton()->click();
    // The vanished card marks the end of the removal. After it the entry must be gone from the
    // library, from the screen's own map and from the tool registry, where its name is "gh_mcp_"
    // followed by the id.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->myServerCards().size() == 1; }, 10000));
    EXPECT_FALSE(library.findById("b"));
    EXPECT_FALSE(screen->installed().byId.count("b"));
    EXPECT_FALSE(norbrel::InternalMcpRegistry::instance().isRegistered("gh_mcp_b"));
}

TEST_F(Ui_ToolServerLibraryScreen, TheManualDialogByKeyboard) {
    auto* screen = open();
    screen->findChild<QPushButton*>("installManually")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() != nullptr; }, 5000));
    auto* dialog = qobject_cast<norbrel::tool_registry::ManualInstallDialog*>(topDialog());
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<QPushButton*>("saveInfo")->isHidden()) << "no Save Info without a server";
    EXPECT_FALSE(dialog->findChild<QPushButton*>("executeSave")->isEnabled());
    // Tab walks the fields in their order.
    dialog->findChild<QLineEdit*>("nameField")->setFocus();
    // The name field gets the focus directly, so the list begins with the field after it. It ends
    // on the package field, which then receives the typed text.
    const QStringList order{"urlField", "typeField", "methodField", "packageField"};
    for (const QString& name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
    }
    QTest::keyClicks(QApplication::focusWidget(), "mcp-server-git");
    // Nothing was typed into the name or the address, so a package alone is enough to enable the
    // button.
    EXPECT_TRUE(dialog->findChild<QPushButton*>("executeSave")->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return topDialog() == nullptr; }, 5000));
    // Escape discards the input even though the form could have been executed.
    EXPECT_TRUE(GithubMcpLibraryService::instance().servers().empty());
}

TEST_F(Ui_ToolServerLibraryScreen, ServerModeListsInstallsSwitchesAndRemovesOnTheTaskServer) {
    test_support::FakeTaskServer server;
    // An entry installed only on this machine shows as not installed there.
    auto& library = GithubMcpLibraryService::instance();
    norbrel_api::GithubMcpServerDefinitionOptions o;
    o.isInstalled = true;
    o.isActive = true;
    o.installType = "uvx";
    o.category = "databases";
    // Name and package equal those of the bundled Postgres entry. If local records leaked into
    // server mode, that entry would appear as installed.
    await(library.save(Definition("local-pg", "pg", "Postgres", "mcp-postgres", mcp_core::DateTime::now(), o)));
    RegistryMode remote;
    remote.remote = true;
    remote.client = norbrel_api::ServerApiClient(server.baseUrl(), "");
    auto* screen = open(remote);
    // No uv exists on this machine's PATH, yet both runtimes count as found: in server mode the
    // local lookup does not decide.
    EXPECT_TRUE(screen->uvFound());
    EXPECT_TRUE(screen->nodeFound());
    screen->selectSource("norbrel");
    // The list is held in a variable because the iterator found below points into it.
    const auto shown = screen->filtered();
    auto pg =
        std::find_if(shown.begin(), shown.end(), [](const Definition& d) { return d.packageName() == "mcp-postgres"; });
    ASSERT_NE(pg, shown.end());
    EXPECT_FALSE(pg->isInstalled());

    auto* card = screen->serverCard(screen->filtered()[0].id());
    ASSERT_TRUE(card);
    // The task server takes three seconds to answer: the card shows the
    // install running, the window keeps turning, and the answer decides.
    const QString id = screen->filtered()[0].id();
    // The answer repeats the entry's id, since the installed map is later read under that id. Note
    // the mixed spelling: is_active and env_vars stand beside camelCase keys.
    test_support::FakeResponse slow =
        test_support::FakeResponse::json(Json{{"success", true},
                                              {"server", Json{{"id", id.toStdString()},
                                                              {"name", "puppeteer"},
                                                              {"displayName", "Puppeteer"},
                                                              {"packageName", "puppeteer-mcp-server"},
                                                              {"installType", "npm"},
                                                              {"createdAt", "2026-01-01T00:00:00.000Z"},
                                                              {"is_active", true},
                                                              {"env_vars", Json::object()}}},
                                              {"logs", Json::array({"installed on the server"})}});
    slow.delayMs = 3000;
    // The queued answer takes the place of the server's own handling, so its registry stays empty
    // until the test adds the entry itself.
    server.http().enqueue("POST", "/api/v1/mcp/registry", slow);
    // Measures how long the event loop is held up. A request that blocked the window would show as
    // a stall of about three seconds, far over the 100 ms allowed.
    test_support::UiStallMeter meter;
    meter.start();
    card->install();
    // No events have run since install(), so the running state must be set before the call
    // returns.
    EXPECT_TRUE(card->isInstalling());
    // One second is well inside the three the answer takes, so the card must still be waiting.
    QTest::qWait(1000);
    EXPECT_TRUE(card->isInstalling()) << "the answer is still on its way";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->isInstalling(); }, 30000));
    meter.stop();
    EXPECT_LT(meter.longestStall(), 100ms);
    EXPECT_EQ(card->errorText(), "");
    EXPECT_TRUE(screen->installed().byId.at(id).isInstalled());
    EXPECT_TRUE(card->definition().isInstalled());
    // What was sent is what the task server keeps.
    std::optional<Json> sent;
    // The loop does not stop at a match, so the last matching request is the one kept.
    for (const auto& r : server.http().requests())
        if (r.method == "POST" && r.path == "/api/v1/mcp/registry") sent = r.json();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("packageName", ""), "puppeteer-mcp-server");
    // Storing the sent body gives the next two calls a record to work on, and shows that the
    // server can find it by what the screen sent.
    server.editState([&](auto& s) { s["registry"].push_back(*sent); });
    ASSERT_EQ(server.state()["registry"].size(), 1u);

    // A copy, so the definition does not change with the screen's map while the following calls
    // run.
    const Definition installed = screen->installed().byId.at(id);
    // The new state comes back as the result, and the server's record must agree with it.
    const auto switched = await(norbrel::tool_registry::switchActive(installed, false, remote));
    EXPECT_FALSE(switched.isActive());
    EXPECT_EQ(server.state()["registry"][0]["is_active"], false);

    await(norbrel::tool_registry::uninstallServer(installed, remote));
    EXPECT_EQ(server.state()["registry"].size(), 0u);
}
