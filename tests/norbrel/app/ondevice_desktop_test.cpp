// An on-device model in the built program on a real X server, by keyboard: on
// a first start the LLM settings dialog takes "Embedded (on-device)", adds a
// GGUF file from disk through the native file chooser, loads it into the app
// and saves; an example task then runs on it to the end, and the program
// exits cleanly; an answer on the Assistant page stops at the input bar's
// button. Installed without its inference library, the same program
// refuses the load with a clear error and goes on.
#include "tests/norbrel/app/assistant_page_flow.h"
#include "tests/support/desktop_flow.h"
#include "tests/support/fake_zenity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <unistd.h>

namespace {

using test_support::DesktopFlow;

class Ui_OnDeviceDesktop : public ::testing::Test {
protected:
    void SetUp() override { start(QStringLiteral(NORBREL_APP_BINARY)); }

    void start(const QString& program) {
        if (!QFileInfo::exists(QStringLiteral(NORBREL_TINY_GGUF)))
            GTEST_SKIP() << "the tiny model is made by the OnDevice_MakeTinyModel fixture";
        flow = std::make_unique<DesktopFlow>(program);
        if (!flow->available()) GTEST_FAIL() << flow->error().toStdString();
        flow->environment().insert("PATH", zenity.folder() + ":" + flow->environment().value("PATH"));
        flow->environment().remove("XDG_CURRENT_DESKTOP");
    }
    void TearDown() override {
        if (flow && flow->isRunning()) flow->stop();
    }

    static constexpr int kRunWaitMs = 420000;

    ::testing::AssertionResult logs(const QByteArray& line, int count = 1, int ms = DesktopFlow::kWaitMs) {
        if (flow->waitForLog(line, count, ms)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" (x" << count << ") in:\n"
                                             << flow->log().right(6000).toStdString();
    }

    // On a first start: the LLM settings dialog on the on-device provider,
    // with `model` added from disk and its "Load into app" pressed.
    ::testing::AssertionResult loadFromDisk(const QString& model) {
        if (!flow->startAtFirstRunPage()) return ::testing::AssertionFailure() << flow->log().right(4000).toStdString();
        if (!flow->focusOn("stepButton")) return ::testing::AssertionFailure() << flow->focused().toStdString();
        flow->keys({"Return"});
        if (auto shown = logs("[UI] Dialog shown: llmSettingsDialog"); !shown) return shown;
        // The on-device provider is the last one offered.
        if (!flow->focusOn("providerField")) return ::testing::AssertionFailure() << flow->focused().toStdString();
        flow->keys({"End"});
        zenity.choose(model);
        if (!flow->focusOn("addDisk")) return ::testing::AssertionFailure() << flow->focused().toStdString();
        flow->shot("on_device_form");
        flow->keys({"space"});
        // The picker lists the file as its own tile with "Load into app".
        if (!flow->waitUntil([&] { return flow->focusOn("load"); }, 60000))
            return ::testing::AssertionFailure() << flow->focused().toStdString();
        flow->shot("model_added");
        flow->keys({"space"});
        return ::testing::AssertionSuccess();
    }

    QString modelInDownloads() {
        // The file lies outside the models folder, as a user's download would.
        const QString model = flow->home().file(QStringLiteral("Downloads/tiny-llama.gguf"));
        QDir().mkpath(QFileInfo(model).absolutePath());
        return QFile::copy(QStringLiteral(NORBREL_TINY_GGUF), model) ? model : QString();
    }

    test_support::FakeZenity zenity;
    std::unique_ptr<DesktopFlow> flow;
};

TEST_F(Ui_OnDeviceDesktop, AModelFromDiskIsLoadedSavedAndRunsAnExampleTask) {
    const QString model = modelInDownloads();
    ASSERT_FALSE(model.isEmpty());
    ASSERT_TRUE(loadFromDisk(model));
    ASSERT_TRUE(logs("[OnDevice] Model loaded: tiny-llama.gguf"));
    flow->shot("model_loaded");

    // On a first start saving the profile saves the dialog too.
    ASSERT_TRUE(flow->focusOn("saveProfileButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));

    // An example task, saved and run on the loaded model.
    ASSERT_TRUE(flow->openWorkflows()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(flow->focusOn("emptyBrowse")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Dialog shown: examplePicker"));
    ASSERT_TRUE(flow->focusOn("exampleCard")) << flow->focused().toStdString();
    flow->keys({"Return"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowEditScreen"));
    // The example's tools have no hints in a new home: the editor warns once.
    ASSERT_TRUE(flow->dismissMissingHintsWarning()) << flow->focused().toStdString();
    flow->keys({"ctrl+s"});
    ASSERT_TRUE(logs("[UI] Page shown: WorkflowListScreen", 2));
    ASSERT_TRUE(flow->focusOn("taskTable")) << flow->focused().toStdString();
    flow->keys({"ctrl+r"});
    ASSERT_TRUE(logs("[UI] Dialog shown: ExecutionFlowDialog"));
    // The random model writes to the answer's limit, a thousand tokens; its
    // decoding threads wait on each other by spinning, so on a machine that is
    // busy elsewhere the run takes minutes where it takes seconds when idle.
    ASSERT_TRUE(logs("[ExecDialog] success: Ausführung abgeschlossen.", 1, kRunWaitMs));
    flow->shot("run_done");
    flow->keys({"Escape"});
    ASSERT_TRUE(logs("[UI] Dialog closed: ExecutionFlowDialog"));

    const int code = flow->stop();
    EXPECT_EQ(code, 0) << flow->log().right(6000).toStdString();
}

// A new user's on-device answer on the Assistant page, stopped while the
// model writes it: by keyboard on the input bar's red button, then by a click on it.
// The page's own account ("[Playground] View: ...") tells when it ended.
TEST_F(Ui_OnDeviceDesktop, AnAnswerOnTheAssistantPageStopsAtTheInputBarsButton) {
    const QString model = modelInDownloads();
    ASSERT_FALSE(model.isEmpty());
    ASSERT_TRUE(loadFromDisk(model));
    ASSERT_TRUE(logs("[OnDevice] Model loaded: tiny-llama.gguf"));
    ASSERT_TRUE(flow->focusOn("saveProfileButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));
    const QString window = flow->waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(flow->openAssistant()) << flow->log().right(4000).toStdString();
    ASSERT_TRUE(app_test::pageShows(*flow, "bubbles=0"));

    static const QRegularExpression sendBox(QStringLiteral(R"(sendBox=(\d+),(\d+),(\d+),(\d+) in )"));
    const auto lastView = [this] {
        const QByteArray all = flow->log();
        const qsizetype at = all.lastIndexOf("[Playground] View: ");
        return at < 0 ? QString() : QString::fromUtf8(all.mid(at, all.indexOf('\n', at) - at));
    };
    // Each stop: what the hand does before (`aim`), and the press the clock times.
    struct Stop {
        const char* how;
        std::function<void()> aim;
        std::function<void()> press;
    };
    QPoint centre;
    const std::vector<Stop> stops = {
        {"keyboard",
         [&] {
             // Attach and paste are off while the answer runs: Tab goes from the prompt to the stop.
             ASSERT_TRUE(flow->focusOn("playgroundSend")) << flow->focused().toStdString();
         },
         [&] { flow->keys({"space"}); }},
        {"mouse",
         [&] {
             const auto m = sendBox.match(lastView());
             ASSERT_TRUE(m.hasMatch()) << lastView().toStdString();
             centre = QPoint(m.captured(1).toInt() + m.captured(3).toInt() / 2,
                             m.captured(2).toInt() + m.captured(4).toInt() / 2);
             flow->tool("xdotool",
                        {"mousemove", "--window", window, QString::number(centre.x()), QString::number(centre.y())});
         },
         [&] {
             flow->tool("xdotool", {"click", "1"});
         }},
    };
    int sent = 0;
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.how);
        // A snack floats over the input bar while it is shown and takes a
        // click there; the first start's notices come one after another.
        ASSERT_TRUE(flow->waitUntil([&] {
            return flow->countInLog("[UI] Snack gone: ") == flow->countInLog("[UI] Snack: ");
        })) << flow->log().right(3000).toStdString();
        ASSERT_TRUE(flow->focusOn("stepField")) << flow->focused().toStdString();
        flow->type("Hallo");
        flow->keys({"ctrl+Return"});
        // The first send loads the model into the page's own engine; the
        // answer, not streamed for a profile saved this way, is under way
        // once the page says it is generating.
        ASSERT_TRUE(flow->waitUntil([&] { return lastView().contains("generating=1; "); }, kRunWaitMs))
            << lastView().toStdString();
        ASSERT_NO_FATAL_FAILURE(stop.aim());
        flow->shot(QStringLiteral("answering_") + stop.how);
        QElapsedTimer clock;
        clock.start();
        stop.press();
        ASSERT_TRUE(app_test::pageShows(*flow, "generating=0"));
        EXPECT_LT(clock.elapsed(), 5000) << "the answer went on after the stop";
        // The prompt and the stop's note, and no error. The note's text
        // ("⏹️ Generation stopped by user.", shown in German) has 30
        // characters; the random model's answer runs to thousands.
        sent += 2;
        EXPECT_TRUE(app_test::pageShows(*flow, "bubbles=" + QString::number(sent)));
        EXPECT_TRUE(app_test::pageShows(*flow, "lastChars=30"));
        EXPECT_TRUE(app_test::pageShows(*flow, "error="));
        flow->shot(QStringLiteral("stopped_") + stop.how);
    }
    const int code = flow->stop();
    EXPECT_EQ(code, 0) << flow->log().right(6000).toStdString();
}

// The program as installed with its lib/ folder lacking libnorbrel_llama.so:
// the same program file (a hard link, so $ORIGIN is the copy's folder) beside
// links to every other library of the build's lib/.
TEST_F(Ui_OnDeviceDesktop, WithoutItsInferenceLibraryALoadFailsClearlyAndTheProgramGoesOn) {
    QTemporaryDir installed;
    ASSERT_TRUE(installed.isValid());
    const QFileInfo program(QStringLiteral(NORBREL_APP_BINARY));
    ASSERT_TRUE(QDir(installed.path()).mkpath("bin") && QDir(installed.path()).mkpath("lib"));
    const QString copy = installed.filePath("bin/norbrel");
    ASSERT_EQ(::link(QFile::encodeName(program.filePath()).constData(), QFile::encodeName(copy).constData()), 0)
        << "the temporary folder must lie on the build's file system";
    const QDir built(program.dir().filePath("../lib"));
    for (const QFileInfo& library : built.entryInfoList(QDir::Files)) {
        if (library.fileName() == QLatin1String("libnorbrel_llama.so")) continue;
        ASSERT_TRUE(QFile::link(library.absoluteFilePath(), installed.filePath("lib/" + library.fileName())));
    }
    flow.reset();
    start(copy);
    if (IsSkipped()) return;

    const QString model = modelInDownloads();
    ASSERT_FALSE(model.isEmpty());
    ASSERT_TRUE(loadFromDisk(model));
    ASSERT_TRUE(logs("[OnDevice] Model load failed: tiny-llama.gguf"));
    // The tile offers the load again once the picker has shown the failure.
    ASSERT_TRUE(flow->waitUntil([&] { return flow->focusOn("load"); }, 60000)) << flow->focused().toStdString();
    // The picker's notice, queued behind the one of the added file: "Modell
    // konnte nicht geladen werden: Lokale Modelle können nicht laufen: Die
    // Inferenzbibliothek des Programms konnte nicht geöffnet werden (…)".
    flow->shot("engine_missing");
    EXPECT_EQ(flow->countInLog("[OnDevice] Model loaded"), 0);

    // The rest of the dialog still works: the profile saves and the dialog closes.
    ASSERT_TRUE(flow->focusOn("saveProfileButton")) << flow->focused().toStdString();
    flow->keys({"space"});
    ASSERT_TRUE(logs("[UI] Dialog closed: llmSettingsDialog"));
    const int code = flow->stop();
    EXPECT_EQ(code, 0) << flow->log().right(6000).toStdString();
}

} // namespace
