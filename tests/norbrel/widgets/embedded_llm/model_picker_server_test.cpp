/*
 * Runs the model picker against a loopback task server and checks both ends: what the picker shows
 * and reports, and what the server was asked or now holds. A test edits the server's JSON state,
 * places a picker that loads from it, presses controls on a tile, and moves the manual clock so
 * that the poll timer asks about the download job. Answers travel over HTTP while the timer obeys
 * the manual clock, so the tests wait for a visible effect before they go on. Messages and choices
 * are read back through the shared fixture.
 */
#include "tests/norbrel/widgets/embedded_llm/ondevice_picker_fixtures.h"

#include "norbrel/widgets/embedded_llm/embedded_model_picker_widget.h"
#include "tests/support/fake_task_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QLabel>

#include <chrono>

namespace ondevice_ui {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class OnDevice_PickerServer : public PickerTest {
protected:
    void SetUp() override {
        PickerTest::SetUp();
        // Has to happen before picker() is called: placing the widget waits for its first load,
        // and the tile that the tests press comes from this entry.
        server.editState([](Json& s) {
            s["models"]["custom"] = Json::array({{{"id", "c1"},
                                                  {"displayName", "Server model"},
                                                  {"filename", "m.gguf"},
                                                  {"url", "https://hub.example/o/r/resolve/main/m.gguf"},
                                                  {"sizeBytes", 1000}}});
        });
    }
    // The widget becomes the one that tile(), control() and press() look at. State edited after
    // this call needs a refresh before a test can rely on the tiles showing it.
    norbrel::EmbeddedModelPickerWidget* picker(const QString& selected = {}) {
        return place(new norbrel::EmbeddedModelPickerWidget(selected, recordChoices(),
                                                            norbrel_api::ServerApiClient(server.baseUrl())));
    }
    // The server's one job (it keeps its id).
    std::string jobId() {
        // Gives an empty string while no job exists. With several jobs it would give the oldest,
        // since ordered_json keeps insertion order.
        const Json jobs = server.state()["models"]["downloads"];
        return jobs.empty() ? std::string() : jobs.begin().key();
    }
    // Merges into the job rather than replacing it: setting only "progress" leaves an earlier
    // "status" of "downloading" in place. Call it once a download has been started, as it needs
    // the job's id.
    void setJob(const Json& changes) {
        const std::string id = jobId();
        server.editState([&](Json& s) {
            for (auto it = changes.begin(); it != changes.end(); ++it)
                s["models"]["downloads"][id][it.key()] = it.value();
        });
    }
    // Counts reads of any job since the server began and is not reset between downloads. The
    // trailing slash in the prefix leaves out requests for the bare list path.
    int jobReads() {
        int n = 0;
        for (const auto& r : server.http().requests())
            if (r.method == "GET" && r.path.startsWith("/api/v1/models/downloads/")) ++n;
        return n;
    }
    // One tick of the poll timer and the pass it starts.
    void tick(int expectedReads) {
        // expectedReads is therefore a running total, not the reads of this tick. Reaching it
        // proves that the request arrived, not that the picker has taken in the answer, so callers
        // wait for the widget's own state afterwards.
        clock->advance(1000ms);
        EXPECT_TRUE(waitUntil([&] { return jobReads() >= expectedReads; })) << expectedReads;
        QCoreApplication::processEvents();
    }
    // Starts the download of m.gguf and waits until its job is followed.
    void startDownload(norbrel::EmbeddedModelPickerWidget* p) {
        ASSERT_TRUE(press("m.gguf", "downloadModel"));
        // A tick that comes before the job is followed would ask nothing, and the read counts of
        // the test would no longer fit.
        ASSERT_TRUE(waitUntil([&] { return p->isFollowingJob(QStringLiteral("m.gguf")); }));
    }

    test_support::FakeTaskServer server;
};

TEST_F(OnDevice_PickerServer, AJobIsFollowedToItsEndAndTheFinishedModelIsChosen) {
    auto* p = picker(QStringLiteral("other.gguf"));
    EXPECT_EQ(p->findChild<QLabel*>("pickerTitle")->text(), QStringLiteral("Server-hosted models"));
    EXPECT_FALSE(p->findChild<QWidget*>("addDisk"));
    EXPECT_EQ(p->findChild<QLabel*>("downloadHint")->text(),
              QStringLiteral("Download a model to store it on the server host at /data/models."));
    startDownload(p);
    const Json request = server.state()["models"]["downloads"][jobId()]["request"];
    EXPECT_EQ(request, Json({{"url", "https://hub.example/o/r/resolve/main/m.gguf"},
                             {"filename", "m.gguf"},
                             {"display_name", "Server model"},
                             {"size_bytes", 1000}}));

    // Progress outside 0 to 1 is clamped: 1.7 shows as 1.0 and "100%", and the -0.2 further down
    // as 0.0.
    setJob({{"status", "downloading"}, {"progress", 1.7}});
    tick(1);
    ASSERT_TRUE(waitUntil([&] { return p->downloadProgress("m.gguf") == 1.0; }));
    EXPECT_EQ(tile("m.gguf")->view().downloadText, QStringLiteral("Downloading… 100%"));
    EXPECT_FALSE(shoot(QStringLiteral("server-picker-downloading")).isEmpty());
    setJob({{"progress", -0.2}});
    tick(2);
    ASSERT_TRUE(waitUntil([&] { return p->downloadProgress("m.gguf") == 0.0; }));

    // The upper-case spelling still counts as completed. The file is listed before the tick
    // because the end of the job makes the picker look again at what is downloaded.
    setJob({{"status", "COMPLETED"}});
    server.editState([](Json& s) { s["models"]["files"] = Json::array({{{"filename", "m.gguf"}}}); });
    tick(3);
    ASSERT_TRUE(waitUntil([&] { return !choices.empty(); }));
    EXPECT_EQ(choices, std::vector<QString>{QStringLiteral("m.gguf")});
    EXPECT_FALSE(p->isFollowingJob(QStringLiteral("m.gguf")));
    EXPECT_TRUE(p->downloadedFilenames().contains(QStringLiteral("m.gguf")));
    // Acted on once: later ticks ask nothing more.
    clock->advance(3000ms);
    QCoreApplication::processEvents();
    // Three more seconds of the manual clock leave the total at the three reads made above.
    EXPECT_EQ(jobReads(), 3);
    EXPECT_EQ(choices.size(), 1u);
}

TEST_F(OnDevice_PickerServer, EndedJobsAreReportedByTheirStatus) {
    struct Case {
        const char* name;
        Json job;
        QString snack; // empty: none
        norbrel::SnackKind kind;
    };
    // A null error falls back to "Unknown error". A paused job also stops being followed but
    // raises no message, so its kind is not compared.
    const Case cases[] = {
        {"failed",
         {{"status", "failed"}, {"error", "disk full"}},
         "Download failed for m.gguf: disk full",
         norbrel::SnackKind::error},
        {"failed without error",
         {{"status", "failed"}, {"error", nullptr}},
         "Download failed for m.gguf: Unknown error",
         norbrel::SnackKind::error},
        {"cancelled", {{"status", "cancelled"}}, "Download cancelled: m.gguf", norbrel::SnackKind::warning},
        {"paused", {{"status", "paused"}}, "", norbrel::SnackKind::neutral},
    };
    auto* p = picker();
    int reads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping the old job makes jobId() find the new one. The messages left from the previous
        // case are dismissed too, otherwise the paused case could read the cancelled text.
        server.editState([](Json& s) { s["models"]["downloads"] = Json::object(); });
        while (snacks().isShowing()) snacks().dismiss();
        startDownload(p);
        setJob(c.job);
        // One picker serves all the cases, so the expected total grows by one for each: 1, 2, 3,
        // 4.
        tick(++reads);
        ASSERT_TRUE(waitUntil([&] { return !p->isFollowingJob(QStringLiteral("m.gguf")); }));
        EXPECT_FALSE(p->downloadProgress("m.gguf"));
        EXPECT_EQ(snacks().currentText(), c.snack);
        if (!c.snack.isEmpty()) {
            EXPECT_EQ(snacks().currentKind(), c.kind);
        }
    }
    EXPECT_TRUE(choices.empty());
}

TEST_F(OnDevice_PickerServer, ACancelledJobIsFollowedUntilTheServerReportsItsEnd) {
    auto* p = picker();
    startDownload(p);
    setJob({{"status", "downloading"}, {"progress", 0.3}});
    tick(1);
    ASSERT_TRUE(waitUntil([&] { return p->downloadProgress("m.gguf") == 0.3; }));
    // The progress goes at once, but the job stays followed: the message comes from the status
    // that the server reports, not from the click.
    ASSERT_TRUE(press("m.gguf", "cancelDownload"));
    EXPECT_FALSE(p->downloadProgress("m.gguf"));
    EXPECT_TRUE(p->isFollowingJob(QStringLiteral("m.gguf")));
    // The cancel has to reach the server before the next tick. Otherwise that read could still see
    // "downloading", and no later tick would come to end the wait.
    ASSERT_TRUE(waitUntil([&] { return server.state()["models"]["downloads"][jobId()]["status"] == "cancelled"; }));
    tick(2);
    ASSERT_TRUE(waitUntil([&] { return !p->isFollowingJob(QStringLiteral("m.gguf")); }));
    EXPECT_EQ(snacks().currentText(), QStringLiteral("Download cancelled: m.gguf"));
    EXPECT_TRUE(choices.empty());
}

TEST_F(OnDevice_PickerServer, AStartWithoutJobIdFailsAndTheTileStopsDownloading) {
    auto* p = picker();
    // An accepted request with an empty id counts as a failed start, as there would be no job to
    // follow.
    server.http().enqueue("POST", "/api/v1/models/downloads", test_support::FakeResponse::json(Json{{"job_id", ""}}));
    ASSERT_TRUE(press("m.gguf", "downloadModel"));
    ASSERT_TRUE(waitForSnack());
    EXPECT_EQ(snacks().currentText(), QStringLiteral("Download failed: Server did not return a job id"));
    EXPECT_FALSE(p->downloadProgress("m.gguf"));
    EXPECT_TRUE(control("m.gguf", "downloadModel"));
}

TEST_F(OnDevice_PickerServer, TicksAskOnlyForFollowedJobsAndASlowAnswerStacksNoPasses) {
    auto* p = picker();
    ASSERT_TRUE(p->isPolling());
    // Five seconds of ticks with no job followed lead to no read at all.
    clock->advance(5000ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(jobReads(), 0);

    startDownload(p);
    const QByteArray path = QByteArray("/api/v1/models/downloads/") + QByteArray::fromStdString(jobId());
    auto slow = test_support::FakeResponse::json(Json{{"status", "downloading"}, {"progress", 0.5}});
    // Long enough for the three ticks below to fall while the answer is still outstanding. Had it
    // arrived sooner, one of them could rightly start a second read.
    slow.delayMs = 1500;
    server.http().enqueue("GET", path, slow);
    clock->advance(1000ms);
    ASSERT_TRUE(waitUntil([&] { return jobReads() == 1; }));
    // Ticks while the answer is on its way start no second pass.
    for (int i = 0; i < 3; ++i) {
        clock->advance(1000ms);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(jobReads(), 1);
    ASSERT_TRUE(waitUntil([&] { return p->downloadProgress("m.gguf") == 0.5; }));
    // Polling picks up again after the slow answer with a single read; the ticks passed over
    // meanwhile are not made up for.
    tick(2);
    EXPECT_EQ(jobReads(), 2);
}

TEST_F(OnDevice_PickerServer, LoadUnloadAndCancelGoToTheServer) {
    server.editState([](Json& s) {
        // Four entries give two names: " n.gguf " is trimmed, while the blank name and the entry
        // without one are left out.
        s["models"]["files"] = Json::array(
            {{{"filename", "m.gguf"}}, {{"filename", " n.gguf "}}, {{"filename", "  "}}, {{"size_bytes", 3}}});
        s["models"]["gpu"] = Json{{"vram_total", 10}}; // no "supported": not supported
    });
    // Saved before the load is pressed, since the load request takes its layer count from here;
    // the server then holds 32.
    test_support::await(store().saveGpuLayers(QStringLiteral("m.gguf"), 32));
    auto* p = picker();
    EXPECT_EQ(p->downloadedFilenames(), (QSet<QString>{QStringLiteral("m.gguf"), QStringLiteral("n.gguf")}));
    EXPECT_FALSE(tile("m.gguf")->inputs().gpuSupported);
    EXPECT_EQ(tile("m.gguf")->view().gpuWarning,
              QStringLiteral("GPU not supported on the server — model will run on CPU."));

    ASSERT_TRUE(press("m.gguf", "load"));
    ASSERT_TRUE(waitForTile("m.gguf", [](mcp_ui_core::ModelTile* t) { return t->inputs().isLoadedInApp; }));
    EXPECT_EQ(server.state()["models"]["loaded"]["gpuLayers"], 32);
    ASSERT_TRUE(press("m.gguf", "unload"));
    ASSERT_TRUE(waitForTile("m.gguf", [](mcp_ui_core::ModelTile* t) { return !t->inputs().isLoadedInApp; }));
    EXPECT_EQ(server.state()["models"]["loaded"]["loaded"], false);

    // Remove all with a failing delete says so and refreshes.
    server.editState([](Json& s) {
        s["models"]["files"] = Json::array({{{"filename", "m.gguf"}}, {{"filename", "n.gguf"}}});
    });
    // The picker loaded its list before this edit, so it needs a refresh to know the two files.
    refresh(p);
    server.http().enqueue("DELETE", "/api/v1/models/files/m.gguf",
                          test_support::FakeResponse::json(Json{{"error", "busy"}}, 500));
    p->findChild<QPushButton*>("removeAll")->click();
    ASSERT_TRUE(confirmTop());
    ASSERT_TRUE(waitForSnack());
    EXPECT_TRUE(snacks().currentText().startsWith(QStringLiteral("Failed to delete m.gguf: ")))
        << snacks().currentText().toStdString();
    EXPECT_TRUE(choices.empty());
    // Both files are still listed, so n.gguf had not been deleted either when the message about
    // m.gguf came up.
    EXPECT_EQ(server.state()["models"]["files"].size(), 2u);
}

} // namespace
} // namespace ondevice_ui
