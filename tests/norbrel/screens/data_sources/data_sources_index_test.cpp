// The page's index runs: a real crawl of the fixture site stopped by the
// user, a real document run over three files, the server-mode runs followed
// by polling a scripted task server, and the one reading of a run's answer.
#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "tests/norbrel/screens/data_sources/data_sources_fixtures.h"
#include "tests/support/fake_task_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

using mcp_core::Json;
using norbrel::DataSourcesViewModel;
using norbrel::Notice;
using norbrel::NoticeTone;
using norbrel::index_support::IndexKind;
using norbrel::index_support::readIndexRunOutcome;
using test_support::await;
using test_support::FakeResponse;
using test_support::FakeTaskServer;

namespace {

using Ui_DataSourcesStateIndex = data_sources_test::DataSourcesFixture;

TEST(Ui_DataSourcesStateIndexAnswer, OneReadingOfEveryAnswer) {
    struct Case {
        // Kept as JSON text and parsed in the loop, so each row looks like an answer from a run
        // and also names the failing case in the trace.
        const char* answer;
        IndexKind kind;
        bool cancelled;
        std::optional<QString> error;
        std::int64_t count;
    };
    // Several counters can occur in one answer and the most specific wins. For websites the order
    // is indexedPages, indexedCount, count, so 7, 3 and 1 give 7, and without the first the result
    // is 3. For documents documentsIndexed comes before indexed, so 9 beats 5. A stop is
    // recognised by the status text or the flag, a null error is no error, and an answer that is
    // no object gives zero and no error.
    const std::vector<Case> cases = {
        {R"({"indexedPages":7,"indexedCount":3,"count":1})", IndexKind::websites, false, std::nullopt, 7},
        {R"({"indexedCount":3,"count":1})", IndexKind::websites, false, std::nullopt, 3},
        {R"({"count":4})", IndexKind::websites, false, std::nullopt, 4},
        {R"({"status":"cancelled","indexedPages":2})", IndexKind::websites, true, std::nullopt, 2},
        {R"({"cancelled":true,"indexed":5,"documentsIndexed":9})", IndexKind::documents, true, std::nullopt, 9},
        {R"({"indexed":5})", IndexKind::documents, false, std::nullopt, 5},
        {R"({"error":"disk full"})", IndexKind::documents, false, QString("disk full"), 0},
        {R"({"error":null,"documentsIndexed":1})", IndexKind::documents, false, std::nullopt, 1},
        {R"("not an object")", IndexKind::websites, false, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const auto out = readIndexRunOutcome(Json::parse(c.answer), c.kind);
        EXPECT_EQ(out.cancelled, c.cancelled);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.count, c.count);
    }
}

TEST_F(Ui_DataSourcesStateIndex, AStoppedCrawlShowsTheStopAndRecordsNoBuild) {
    website_test::FixtureSite site;
    ASSERT_TRUE(site.isUp());
    auto& vm = open();
    vm.state().websiteUrls = {site.baseUrl()};
    vm.state().maxPages = "50";
    // Further changed signals arrive after the cancel, so the flag keeps it to a single call. It
    // also proves below that the crawl got far enough to be stopped at all.
    bool stopped = false;
    // The slot runs directly within the signal, so the cancel is given from inside the running
    // crawl, at the first change that reports two pages done.
    QObject::connect(&vm, &DataSourcesViewModel::changed, [&] {
        if (!stopped && vm.state().pagesDone >= 2) {
            stopped = true;
            vm.cancelWebsiteIndex();
        }
    });
    const Notice n = await(vm.runWebsiteIndex());
    ASSERT_TRUE(stopped) << n.text.toStdString();
    // The wording must be that of a stop alone; the next check makes sure that no success message
    // is mixed in.
    EXPECT_TRUE(n.text.startsWith("Indexing cancelled (")) << n.text.toStdString();
    EXPECT_FALSE(n.text.contains("Indexed ")) << n.text.toStdString();
    EXPECT_FALSE(vm.state().websiteIndexing);
    EXPECT_FALSE(vm.state().websiteLastIndexed);
    EXPECT_FALSE(service().websiteIndexLastIndexedAt()) << "a stopped run is no finished build";
    // Up to 50 pages were allowed and the cancel came at two. The limit of ten leaves room for
    // requests already under way and still shows that the crawl did not run on.
    EXPECT_LT(site.requestedPaths().size(), 10);
}

TEST_F(Ui_DataSourcesStateIndex, ThreeDocumentsAreIndexedAndTheRunIsStored) {
    QTemporaryDir dir;
    for (const char* name : {"a.md", "b.md", "c.md"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("# ") + name + "\nSome words about " + name + ".\n");
    }
    auto& vm = open();
    // Set before the root is added and the run started, so that the three .md files count as
    // documents to index.
    vm.state().fileTypes = {"md"};
    await(vm.addDocumentRoot(dir.path()));
    EXPECT_EQ(service().documentRootPaths(), dir.path()) << "a root is stored at once";
    const Notice n = await(vm.runDocumentIndex());
    EXPECT_EQ(n.text, "Indexed 3 documents successfully.");
    // In contrast to the stopped crawl, a finished run leaves its time in the settings.
    EXPECT_TRUE(service().documentIndexLastIndexedAt());
    EXPECT_FALSE(vm.state().documentIndexing);
}

TEST_F(Ui_DataSourcesStateIndex, PickedFilesKeepTheFirstHundred) {
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 150; ++i) {
        // The number is padded to three digits, so 7 gives f007.md and the names sort in the order
        // they are picked.
        const QString path = dir.filePath(QString("f%1.md").arg(i, 3, 10, QLatin1Char('0')));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        files << path;
    }
    auto& vm = open();
    // 150 files go in and the first hundred are kept, f000.md to f099.md.
    await(vm.addPickedFiles(files));
    // A second pick of two names already there keeps the first copies and adds two under free names.
    await(vm.addPickedFiles(files.mid(0, 2)));
    const QDir copied(DataSourcesViewModel::copiedFilesFolder());
    // 100 from the first pick and 2 from the second. The name f000.md is taken by then, so the
    // second copy becomes "f000 (2).md".
    EXPECT_EQ(copied.entryList(QDir::Files).size(), 102);
    EXPECT_TRUE(copied.exists("f000 (2).md"));
    // Picking the copies themselves again copies nothing.
    await(vm.addPickedFiles({copied.filePath("f000.md"), copied.filePath("f001.md")}));
    // The paths lie in the copy folder already. Copying them again would add two more files with
    // each pick.
    EXPECT_EQ(copied.entryList(QDir::Files).size(), 102);
    EXPECT_EQ(vm.state().rootPaths, QStringList{copied.path()}) << "the folder is added once";
}

TEST_F(Ui_DataSourcesStateIndex, ServerRunsArePolledOneRequestAtATime) {
    struct Case {
        const char* kind;
        QByteArray statusPath;
        const char* last;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"website", "/api/v1/index/website/status", R"({"cancelled":true,"indexedPages":2})",
         "Server indexing cancelled (2 pages indexed)"},
        {"document", "/api/v1/index/document/status", R"({"cancelled":true,"documentsIndexed":2})",
         "Server indexing cancelled (2 documents indexed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Each case has its own server, so the queued answers and the counted requests of one run
        // cannot mix with those of the other.
        FakeTaskServer server;
        auto& vm = open(norbrel_api::ServerApiClient(server.baseUrl()));
        vm.setPollInterval(std::chrono::milliseconds(50));
        std::vector<Notice> shown;
        // The run call returns as soon as the server has started, with an empty notice. The
        // outcome arrives later through this callback, while polling goes on.
        vm.onNotice = [&](const Notice& n) { shown.push_back(n); };
        // Three answers are queued: running, running but slow, finished. The finished one carries
        // lastResult, from which the final message and its count are taken.
        server.http().enqueue("GET", c.statusPath,
                              FakeResponse::json(Json{{"running", true}, {"indexed", 1}, {"total", 4}}));
        FakeResponse slow = FakeResponse::json(Json{{"running", true}, {"indexed", 2}, {"total", 4}});
        slow.delayMs = 600; // twelve ticks pass while it is out
        server.http().enqueue("GET", c.statusPath, slow);
        server.http().enqueue(
            "GET", c.statusPath,
            FakeResponse::json(
                Json{{"running", false}, {"indexed", 2}, {"total", 4}, {"lastResult", Json::parse(c.last)}}));
        // Both lists are filled for both cases, so the same body can start either run.
        vm.state().websiteUrls = {"https://a.test"};
        vm.state().rootPaths = {"/srv/docs", "relative/kept"};
        const bool website = std::string(c.kind) == "website";
        const Notice started = await(website ? vm.runWebsiteIndex() : vm.runDocumentIndex());
        EXPECT_TRUE(started.isEmpty()) << started.text.toStdString();
        ASSERT_TRUE(waitUntil([&] { return !shown.empty(); }, 10000));
        EXPECT_EQ(shown.front().text, c.shown);
        int statusCalls = 0;
        // The comparison adds 1 for each request to the status path, leaving out the start call
        // and others.
        for (const auto& r : server.http().requests()) statusCalls += r.path == c.statusPath;
        EXPECT_EQ(statusCalls, 3) << "no second request beside the slow one";
        EXPECT_FALSE(website ? vm.state().websiteIndexing : vm.state().documentIndexing);
        // The relative root stays on the page but is left out of the request, so just /srv/docs
        // arrives.
        if (!website) {
            const Json start = server.state()["document_index"]["requests"][0]["start"];
            EXPECT_EQ(start["root_paths"], "/srv/docs") << "only absolute roots go to the server";
        }
        // The model holds a callback that refers to shown, a local of this pass, so it has to go
        // before the pass ends.
        model.reset();
    }
}

// A server that takes the status request and never answers: the user's
// cancel ends the following at once (the stop call still goes out), and
// without a cancel the server's silence ends it at its limit.
TEST_F(Ui_DataSourcesStateIndex, TheServerRunFollowerEndsOnItsTokenAndAtTheSilenceLimit) {
    using namespace std::chrono_literals;
    const QByteArray status = "/api/v1/index/website/status";
    // The request is accepted and stays open without an answer, so the follower gets neither data
    // nor an error from it.
    FakeResponse hung;
    hung.noResponse = true;
    {
        SCOPED_TRACE("cancelled");
        FakeTaskServer server;
        // One good answer before the silence. Its indexed value of 3 is the last known progress
        // and must come back as indexedPages in the result.
        server.http().enqueue("GET", status, FakeResponse::json(Json{{"running", true}, {"indexed", 3}, {"total", 9}}));
        server.http().enqueue("GET", status, hung);
        mcp_core::CancelToken cancel;
        // The silence limit of 10 minutes lies far beyond the test's waits, so the cancel is what
        // ends the following here.
        auto following = norbrel::index_support::followServerIndexRun(
            norbrel_api::ServerApiClient(server.baseUrl()), IndexKind::websites, 20ms, {}, [] { return true; }, cancel,
            10min);
        // The second request is the one that hangs; cancelling before it is out would just
        // interrupt the pause between two polls.
        ASSERT_TRUE(server.http().waitForRequests(2, 10000));
        QElapsedTimer stopped;
        stopped.start();
        cancel.cancel();
        const Json result = await(std::move(following));
        EXPECT_LT(stopped.elapsed(), 1000);
        // The server sent no final result, so the follower builds one itself from the cancel and
        // the last progress seen.
        EXPECT_EQ(result, Json({{"cancelled", true}, {"indexedPages", 3}}));
        EXPECT_TRUE(server.http().waitForClosedConnections(1)) << "the hung status request was aborted";
        // The stop call may reach the server after the following has already returned, so it is
        // waited for and not checked at once.
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& r : server.http().requests())
                if (r.method == "POST" && r.path == "/api/v1/index/website/stop") return true;
            return false;
        }));
    }
    {
        SCOPED_TRACE("silent");
        FakeTaskServer server;
        server.http().enqueue("GET", status, hung);
        QElapsedTimer waited;
        waited.start();
        try {
            // Here the token is a default one that nobody cancels and the limit is 400 ms, so
            // silence is the one way out.
            await(norbrel::index_support::followServerIndexRun(
                norbrel_api::ServerApiClient(server.baseUrl()), IndexKind::websites, 20ms, {}, [] { return true; }, {},
                400ms));
            ADD_FAILURE() << "a silent server was followed past the limit";
        } catch (const std::exception& e) {
            // The limit of 400 ms is reported as 1 s, not as 0 s.
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      "The task server has not answered for 1 s; its index run may still go on.");
        }
        // The bound is generous for slow machines but far below 300 s, which is enough to tell the
        // two limits apart.
        EXPECT_LT(waited.elapsed(), 30000) << "the status request's own 300 s limit was waited for";
        // The shown copy is in the interface language.
        EXPECT_EQ(norbrel::shownError(*norbrel::LDelegate::load(QStringLiteral("de")),
                                      "The task server has not answered for 660 s; its index run may still go on."),
                  "Der Aufgabenserver hat seit 660 s nicht geantwortet; sein Indexlauf kann noch weiterlaufen.");
    }
}

TEST_F(Ui_DataSourcesStateIndex, ServerDocumentRunNeedsAnAbsoluteRoot) {
    FakeTaskServer server;
    auto& vm = open(norbrel_api::ServerApiClient(server.baseUrl()));
    vm.state().rootPaths = {"relative/only"};
    // Once the relative entry is filtered out no root is left, so the run is refused with a
    // message and not started with an empty list.
    EXPECT_EQ(await(vm.runDocumentIndex()).text, "No valid absolute server paths configured. Use /home/...");
    EXPECT_EQ(await(vm.addServerPath("docs")), "Server mode requires an absolute path, e.g. /home/norbrel/upload/doc");
    EXPECT_TRUE(await(vm.addServerPath("/a///")).isEmpty());
    // Trailing slashes are cut, so /a/// is stored as /a. The refused "docs" was not added, and
    // the relative entry stays in the list although it is not sent to the server.
    EXPECT_EQ(vm.state().rootPaths, (QStringList{"relative/only", "/a"}));
}

} // namespace
