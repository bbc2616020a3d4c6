// The visual builder page over a real database file in a temporary home and
// the scripted model provider: the cards' rules, adding and deleting agents
// (and a failing store), the run log and its clipboard form, and runs of the
// whole task with the node states they leave.
#include "norbrel/screens/visual_builder/visual_builder_screen.h"

#include "norbrel/app/app_screens.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/visual_builder/log_window.h"
#include "norbrel/screens/workflows/local_run.h"
#include "norbrel/screens/workflows/remote_run.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "norbrel/services/delivery/smtp_client.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/server_mode_notifier.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/off_host_net.h"
#include "tests/support/smtp_peer.h"
#include "tests/support/spin.h"
#include "tests/support/ui_stall_meter.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QHBoxLayout>
#include <QWheelEvent>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace norbrel;
using builder_test::agent;
using builder_test::task;
using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

bool waitUntil(const std::function<bool()>& done, int ms = 30000) { return test_support::spinUntil(done, ms); }

// What a scheduled run leaves on a task: a run counted and in the history,
// the task's and its first agent's last and next run times.
struct RecordedRun {
    mcp_core::DateTime ranAt = *mcp_core::DateTime::fromFields(2026, 3, 5, 8, 0);
    mcp_core::DateTime nextAt = *mcp_core::DateTime::fromFields(2026, 3, 6, 8, 0);

    WorkflowTask onto(const WorkflowTask& t) const {
        auto run = t.execution().options();
        run.runCount += 1;
        run.lastRun = ranAt;
        run.nextRun = nextAt;
        run.history.insert(run.history.begin(), norbrel_api::TaskRunRecord(ranAt, true));
        std::vector<Agent> agents = t.agents();
        agents[0] = agents[0].copyWith({.lastRun = ranAt, .nextRun = nextAt});
        return t.copyWith({.execution = norbrel_api::TaskExecution(run), .agents = agents});
    }
    // The run as it left the task, whatever was added or deleted since.
    void expectKeptBy(const WorkflowTask& t) const {
        EXPECT_EQ(t.execution().runCount(), 1);
        ASSERT_EQ(t.execution().history().size(), 1u);
        EXPECT_EQ(t.execution().history()[0].timestamp(), ranAt);
        EXPECT_EQ(t.execution().lastRun(), ranAt);
        EXPECT_EQ(t.execution().nextRun(), nextAt);
        ASSERT_FALSE(t.agents().empty());
        EXPECT_EQ(t.agents()[0].lastRun(), ranAt);
        EXPECT_EQ(t.agents()[0].nextRun(), nextAt);
    }
};

class Ui_VisualBuilderScreen : public ::testing::Test {
protected:
    void SetUp() override {
        L::setActiveLocale(QStringLiteral("en"));
        scope = std::make_unique<AppScope>();
    }
    void TearDown() override {
        if (screen && screen->isExecuting()) {
            await(screen->_cancelTaskExecution());
            await(screen->runFinished());
        }
        if (window)
            for (auto* d : window->findChildren<AdaptiveDialogFrame*>()) d->done();
        QCoreApplication::processEvents();
        delete window;
        window = nullptr;
        await(scope->taskList().reload());
        scope.reset();
    }

    VisualBuilderScreen& open(const WorkflowTask& t, QSize size = QSize(1280, 800)) {
        window = new QWidget;
        window->resize(size);
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(0, 0, 0, 0);
        screen = new VisualBuilderScreen(*scope, t, window);
        column->addWidget(screen);
        window->show();
        QCoreApplication::processEvents();
        return *screen;
    }

    QString snackText() const { return SnackBar::of(window).currentText(); }

    run_test::RunRig rig;
    std::unique_ptr<AppScope> scope;
    QWidget* window = nullptr;
    VisualBuilderScreen* screen = nullptr;
};

// ---- cards ----

TEST_F(Ui_VisualBuilderScreen, LlmInfoFollowsTheAgentThenTheSettings) {
    LlmSettingsService::instance().applyRemoteState(Json{
        {"provider", "openai_compatible"}, {"model", "qwen2.5"}, {"provider2", "gemini"}, {"model2", "gemini-flash"}});
    struct Case {
        const char* what;
        std::optional<norbrel_api::TaskLlmConfig> config;
        const char* label;
        const char* model;
    };
    using norbrel_api::TaskLlmConfig;
    const std::vector<Case> cases{
        {"llm2 without a model: the second model's", TaskLlmConfig(QStringLiteral("LLM2"), QString()), "Gemini",
         "gemini-flash"},
        {"llm2 with its own model", TaskLlmConfig(QStringLiteral("llm2"), QStringLiteral("mine")), "Gemini", "mine"},
        {"no config: the first model's", std::nullopt, "OpenAI-Compatible", "qwen2.5"},
        {"empty provider: the first model replaces the agent's", TaskLlmConfig(QString(), QStringLiteral("x")),
         "OpenAI-Compatible", "qwen2.5"},
        {"unknown key upper-cased", TaskLlmConfig(QStringLiteral("acme"), QStringLiteral("a1")), "ACME", "a1"},
        {"no model: default", TaskLlmConfig(QStringLiteral("openai"), QString()), "OpenAI", "default"},
    };
    for (const auto& c : cases) {
        Agent::Options o;
        o.llmConfig = c.config;
        const auto [label, model] = VisualBuilderScreen::_resolveLlmInfo(agent(QStringLiteral("a"), false, o));
        EXPECT_EQ(label, QString::fromLatin1(c.label)) << c.what;
        EXPECT_EQ(model, QString::fromLatin1(c.model)) << c.what;
    }
}

TEST_F(Ui_VisualBuilderScreen, OutputChannelIsTheFirstConfiguredAndSubAgentsAreTagged) {
    using namespace norbrel_api;
    TaskNotification::Options both;
    both.download = DownloadNotification();
    both.email = EmailNotification({QStringLiteral("a@example.com")});
    TaskNotification::Options mailOnly;
    mailOnly.email = EmailNotification({QStringLiteral("a@example.com"), QStringLiteral("b@example.com")});
    const auto channel = [](TaskNotification::Options n) {
        Agent::Options o;
        o.notification = TaskNotification(n);
        return VisualBuilderScreen::outputChannelOf(agent(QStringLiteral("a"), false, o));
    };
    EXPECT_EQ(channel(both).first, "File Output");
    EXPECT_EQ(channel(both).second.value(0), "Download Path: (Default downloads folder)");
    EXPECT_EQ(channel(mailOnly).first, "Email");
    EXPECT_EQ(channel(mailOnly).second.value(0), "Send to: a@example.com, b@example.com");
    EXPECT_EQ(channel({}).first, "Local Only");

    SubAgentConfig::Options model;
    model.modelProfileId = QStringLiteral("p1");
    model.key = QStringLiteral("clone");
    SubAgentConfig::Options clone;
    clone.key = QStringLiteral("clone");
    SubAgentConfig::Options turns;
    turns.key = QStringLiteral("researcher");
    turns.maxTurns = 5;
    EXPECT_EQ(visual_builder::subAgentTag(SubAgentConfig(model)), "model");
    EXPECT_EQ(visual_builder::subAgentTag(SubAgentConfig(clone)), "clone");
    EXPECT_EQ(visual_builder::subAgentTag(SubAgentConfig(turns)), "5t");
}

// ---- editing ----

TEST_F(Ui_VisualBuilderScreen, AddAndDeleteAgentsSaveToTheStore) {
    const auto t = task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))});
    rig.store(t);
    auto& s = open(t);
    await(s._addAgent());
    const auto stored = rig.stored(QStringLiteral("t1"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->agents().size(), 3u);
    const Agent& added = stored->agents()[2];
    EXPECT_EQ(added.name(), "Agent 3");
    EXPECT_EQ(added.memoryScope(), "workflow_shared");
    ASSERT_EQ(stored->edges().size(), 1u);
    EXPECT_EQ(stored->edges()[0].sourceAgentId(), "b");
    EXPECT_EQ(stored->edges()[0].op(), "sequential");
    EXPECT_EQ(stored->edges()[0].targetAgentId(), added.id());
    EXPECT_EQ(s.task().agents().size(), 3u);
    EXPECT_EQ(snackText(), "Added new agent: Agent 3");
    // The new agent hangs below B: no disconnected banner.
    EXPECT_TRUE(s.canvas()->graph().disconnected.empty());

    // Delete the second agent: the question, then the store without it and its edges.
    auto deleting = s._deleteAgent(1);
    ASSERT_TRUE(waitUntil([&] { return !window->findChildren<ConfirmDialog*>().isEmpty(); }));
    auto* dialog = window->findChildren<ConfirmDialog*>().front();
    EXPECT_TRUE(dialog->findChildren<QWidget*>().size() > 0);
    dialog->confirmButton()->click();
    await(std::move(deleting));
    const auto after = rig.stored(QStringLiteral("t1"));
    ASSERT_TRUE(after);
    ASSERT_EQ(after->agents().size(), 2u);
    EXPECT_EQ(after->agents()[1].id(), added.id());
    EXPECT_TRUE(after->edges().empty()) << "the edge into and out of B went with it";
    // The next one is named by the count again.
    await(s._addAgent());
    EXPECT_EQ(s.task().agents().back().name(), "Agent 3");
}

// One click on a card's bin asks to delete it, at once: the click that
// gives the card the focus does not move the graph under the pointer first.
// Three agents in a row, on a wide window and on one where the graph is
// shown from its root.
TEST_F(Ui_VisualBuilderScreen, TheBinsFirstClickAsksAndDeletesWithoutMovingTheGraph) {
    const int count = 3;
    for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
        SCOPED_TRACE(size.width());
        std::vector<Agent> agents;
        for (int i = 0; i < count; ++i) agents.push_back(agent(QStringLiteral("a%1").arg(i)));
        const auto t = task(agents, {"a0>a1", "a1>a2"});
        rig.store(t);
        auto& s = open(t, size);
        QCoreApplication::processEvents();
        auto* canvas = s.canvas();
        const QString last = QStringLiteral("a%1").arg(count - 1);
        QRectF card;
        for (const auto& [id, r] : canvas->nodeSceneRects())
            if (id == last) card = r;
        ASSERT_FALSE(card.isEmpty());
        // The bin: the middle of the card's action row.
        const QPointF bin = card.topLeft() + QPointF(card.width() / 2, 172);
        const QPoint at = canvas->mapFromScene(bin);
        ASSERT_TRUE(canvas->viewport()->rect().contains(at)) << "the bin is in view";
        QTest::mouseClick(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(canvas->mapFromScene(bin), at) << "the click moved the graph";
        ASSERT_TRUE(waitUntil([&] { return !window->findChildren<ConfirmDialog*>().isEmpty(); }, 5000))
            << "the first click did not ask to delete";
        window->findChildren<ConfirmDialog*>().front()->confirmButton()->click();
        ASSERT_TRUE(waitUntil([&] {
            const auto stored = rig.stored(QStringLiteral("t1"));
            return stored && int(stored->agents().size()) == count - 1;
        }));
        EXPECT_EQ(rig.stored(QStringLiteral("t1"))->agents().back().id(), QStringLiteral("a%1").arg(count - 2));
        delete window;
        window = nullptr;
        screen = nullptr;
    }
}

// The page's copy of the task is older than a run the scheduler records
// while it is open: an added and a deleted agent are written over the task
// as stored, never with the page's copy of the run state.
TEST_F(Ui_VisualBuilderScreen, ARunRecordedWhileOpenSurvivesAnAddAndADelete) {
    const auto t = task(builder_test::abc());
    rig.store(t);
    auto& s = open(t);
    const RecordedRun run;
    await(TaskDatabaseService::instance().updateExecutionWith(
        QStringLiteral("t1"), [&run](WorkflowTask stored) { return run.onto(stored); }));

    await(s._addAgent());
    auto stored = rig.stored(QStringLiteral("t1"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->agents().size(), 4u);
    EXPECT_EQ(stored->agents()[3].name(), "Agent 4");
    run.expectKeptBy(*stored);
    run.expectKeptBy(s.task());

    auto deleting = s._deleteAgent(1);
    ASSERT_TRUE(waitUntil([&] { return !window->findChildren<ConfirmDialog*>().isEmpty(); }));
    window->findChildren<ConfirmDialog*>().front()->confirmButton()->click();
    await(std::move(deleting));
    stored = rig.stored(QStringLiteral("t1"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->agents().size(), 3u);
    EXPECT_EQ(stored->agents()[1].id(), "c");
    run.expectKeptBy(*stored);
}

// A first read that fails is no proof that the task is gone: the page says
// it could not read it and offers Reload, which then brings the task.
TEST_F(Ui_VisualBuilderScreen, AFailedFirstReadSaysSoAndReloadBringsTheTask) {
    rig.store(task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}));
    // The task server's repository on a port nobody listens on.
    TaskRepositoryProvider provider(TaskDatabaseService::instance());
    ServerModeSnapshot remote;
    remote.status = ServerModeSnapshot::Status::Ready;
    remote.remote = true;
    remote.serverUrl = QStringLiteral("http://127.0.0.1:1");
    provider.setServerMode(remote);
    scope = std::make_unique<AppScope>(provider);
    ScreenRegistry::resetInstance();
    registerAppScreens(ScreenRegistry::instance());
    ScreenArgs args;
    args.scope = scope.get();
    args.options.insert(QStringLiteral("taskId"), QStringLiteral("t1"));
    window = new QWidget;
    window->resize(1280, 800);
    auto* column = new QVBoxLayout(window);
    auto* page = qobject_cast<VisualBuilderScreen*>(
        ScreenRegistry::instance().create(QString::fromLatin1(screens::kVisualBuilderScreen), args, window));
    ASSERT_TRUE(page);
    column->addWidget(page);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return snackText().startsWith(L::of().vbReadFailed()); })) << snackText().toStdString();
    EXPECT_EQ(SnackBar::of(window).currentKind(), SnackKind::error);
    EXPECT_EQ(SnackBar::of(window).currentActionLabel(), L::of().reload());
    EXPECT_NE(snackText(), L::of().vbTaskGone());
    // A save meanwhile writes nothing and says the same, not "gone".
    SnackBar::of(window).dismiss();
    await(page->_addAgent());
    EXPECT_EQ(snackText(), L::of().vbReadFailedNoCause());
    EXPECT_EQ(rig.stored(QStringLiteral("t1"))->agents().size(), 2u);

    // The store answers again: Reload shows the task.
    provider.setServerMode(ServerModeSnapshot{});
    SnackBar::of(window).triggerAction();
    ASSERT_TRUE(waitUntil([&] { return page->task().agents().size() == 2; }));
    await(page->_addAgent());
    EXPECT_EQ(rig.stored(QStringLiteral("t1"))->agents().size(), 3u);
    delete window;
    window = nullptr;
    scope.reset();
    scope = std::make_unique<AppScope>();
    ScreenRegistry::resetInstance();
}

TEST_F(Ui_VisualBuilderScreen, AFailingStoreLeavesTheTaskAndSaysSo) {
    // The task server's repository on a port nobody listens on.
    TaskRepositoryProvider provider(TaskDatabaseService::instance());
    ServerModeSnapshot remote;
    remote.status = ServerModeSnapshot::Status::Ready;
    remote.remote = true;
    remote.serverUrl = QStringLiteral("http://127.0.0.1:1");
    provider.setServerMode(remote);
    scope = std::make_unique<AppScope>(provider);
    const auto t = task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))});
    auto& s = open(t);
    await(s._addAgent());
    EXPECT_EQ(s.task(), t);
    EXPECT_TRUE(snackText().startsWith("Could not save the workflow: ")) << snackText().toStdString();
    EXPECT_EQ(SnackBar::of(window).currentKind(), SnackKind::error);
    delete window;
    window = nullptr;
    screen = nullptr;
    scope.reset();
    scope = std::make_unique<AppScope>();
    window = new QWidget;
}

TEST_F(Ui_VisualBuilderScreen, ATaskThatIsGoneIsNotSavedAnewUnderItsId) {
    // Deleted elsewhere while the page is open, then read again.
    const auto t = task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))});
    rig.store(t);
    auto& s = open(t);
    await(TaskDatabaseService::instance().deleteTask(QStringLiteral("t1")));
    await(s._reloadTask());
    await(s._addAgent());
    EXPECT_FALSE(rig.stored(QStringLiteral("t1")));
    EXPECT_EQ(snackText(), L::of().vbTaskGone());
    EXPECT_EQ(SnackBar::of(window).currentKind(), SnackKind::error);
    EXPECT_EQ(s.task().agents().size(), 2u);
    delete window;
    window = nullptr;
    screen = nullptr;

    // Opened on an id that neither the list nor the store holds.
    ScreenRegistry::resetInstance();
    registerAppScreens(ScreenRegistry::instance());
    ScreenArgs args;
    args.scope = scope.get();
    args.options.insert(QStringLiteral("taskId"), QStringLiteral("gone"));
    window = new QWidget;
    auto* page = qobject_cast<VisualBuilderScreen*>(
        ScreenRegistry::instance().create(QString::fromLatin1(screens::kVisualBuilderScreen), args, window));
    ASSERT_TRUE(page);
    await(page->_reloadTask());
    await(page->_addAgent());
    EXPECT_FALSE(rig.stored(QStringLiteral("gone")));
    EXPECT_EQ(snackText(), L::of().vbTaskGone());
    ScreenRegistry::resetInstance();
}

// ---- log ----

TEST_F(Ui_VisualBuilderScreen, CopyingTheLogTakesTheBuildersForm) {
    auto& s = open(task({agent(QStringLiteral("a"))}));
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    s._copyLogsToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept") << "an empty copy leaves the clipboard";
    EXPECT_EQ(snackText(), "No log entries to copy");
    SnackBar::of(window).dismiss();

    s._addEntry(QStringLiteral("info"), QStringLiteral("[A] Initializing task…"));
    s._addEntry(QStringLiteral("system"), QStringLiteral("[A] System prompt: be brief"),
                QStringLiteral("be brief\nand kind"));
    s._addEntry(QStringLiteral("success"), QStringLiteral("Execution completed."), QString());
    s._copyLogsToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "[08:30:00] [A] Initializing task…\n\n"
              "[08:30:00] [A] System prompt: be brief\nDetails:\nbe brief\nand kind\n\n"
              "[08:30:00] Execution completed.");
}

TEST_F(Ui_VisualBuilderScreen, AgentLinesAreThoseNamingItInBrackets) {
    std::vector<LogEntry> entries;
    for (const char* text : {"[writer] Sending prompt to AI…", "The Writer agent is next", "Executing step \"Writer\"",
                             "[WRITER] done", "[Editor] ok"}) {
        LogEntry e;
        e.text = QString::fromUtf8(text);
        entries.push_back(e);
    }
    QStringList picked;
    for (const auto& e : VisualBuilderScreen::agentEntries(entries, QStringLiteral("Writer"))) picked << e.text;
    EXPECT_EQ(picked, (QStringList{"[writer] Sending prompt to AI…", "Executing step \"Writer\"", "[WRITER] done"}));
}

TEST_F(Ui_VisualBuilderScreen, LogWindowDragStaysInsideTheWindow) {
    using visual_builder::LogWindow;
    EXPECT_EQ(LogWindow::clampedPosition({5000, 5000}, {1280, 800}), QPoint(880, 320));
    EXPECT_EQ(LogWindow::clampedPosition({-50, -50}, {1280, 800}), QPoint(0, 0));
    // A window lower than the card: the top stays 0.
    EXPECT_EQ(LogWindow::clampedPosition({100, 200}, {1280, 400}), QPoint(100, 0));
}

// A page beside a sidebar: the log window measured against the main window.
TEST_F(Ui_VisualBuilderScreen, LogWindowOpensInsideTheMainWindowBesideTheCanvas) {
    struct Case {
        QSize size;
        int logWidth; // narrower on a narrow page, so the canvas keeps its room beside it
    };
    for (const Case& c : {Case{{1440, 900}, 400}, Case{{1024, 700}, 400}, Case{{800, 500}, 344}}) {
        SCOPED_TRACE(c.size.width());
        window = new QWidget;
        window->resize(c.size);
        auto* row = new QHBoxLayout(window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* sidebar = new QWidget(window);
        sidebar->setFixedWidth(80);
        row->addWidget(sidebar);
        screen = new VisualBuilderScreen(
            *scope, task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}, {"a>b"}), window);
        row->addWidget(screen, 1);
        window->show();
        QCoreApplication::processEvents();
        screen->_addEntry(QStringLiteral("info"), QStringLiteral("first"));
        screen->_showLogWindow();
        QCoreApplication::processEvents();
        auto* logWindow = screen->logWindow();
        ASSERT_TRUE(logWindow->isVisible());
        const QRect placed(logWindow->mapTo(window, QPoint(0, 0)), logWindow->size());
        EXPECT_TRUE(window->rect().contains(placed))
            << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        QWidget* viewport = screen->canvas()->viewport();
        const QRect view(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
        EXPECT_EQ(placed.width(), c.logWidth);
        EXPECT_FALSE(view.intersects(placed));
        EXPECT_GE(view.width(), VisualBuilderScreen::kMinCanvasWidth);
        // The graph moved out from under the window: no card lies under it, and where the
        // canvas keeps room enough to read them, both stand whole in the view beside it.
        const bool readable = c.size.width() > 800;
        for (const auto& [id, r] : screen->canvas()->nodeSceneRects()) {
            const QRect card = screen->canvas()->mapFromScene(r).boundingRect().translated(view.topLeft());
            EXPECT_FALSE(card.intersected(view).intersects(placed)) << id.toStdString();
            if (readable) {
                EXPECT_TRUE(view.contains(card)) << id.toStdString();
            }
        }
        // Dragged far beyond the page, it stops inside it.
        logWindow->onDragged(QPoint(5000, 5000), true);
        const QRect dragged(logWindow->mapTo(window, QPoint(0, 0)), logWindow->size());
        EXPECT_TRUE(window->rect().contains(dragged));
        // Put away and shown again, it holds what it held.
        screen->_showLogWindow();
        screen->_showLogWindow();
        EXPECT_TRUE(logWindow->isVisible());
        EXPECT_EQ(screen->logModel().entries().size(), 1u);
        delete window;
        window = nullptr;
        screen = nullptr;
    }
}

// The grid lies under the whole view, not only under the padded box round
// the graph: a one-agent graph in a wide window leaves the view's left strip
// outside that box, and the grid's lines run through it too.
TEST_F(Ui_VisualBuilderScreen, TheGridRunsUnderTheWholeView) {
    auto& s = open(task({agent(QStringLiteral("a"))}), QSize(1440, 900));
    QCoreApplication::processEvents();
    const QRect box = s.canvas()->mapFromScene(QRectF(QPointF(0, 0), s.canvas()->layout().boxSize)).boundingRect();
    ASSERT_GT(box.left(), 60) << "the box starts inside the view";
    const QImage picture = s.canvas()->viewport()->grab().toImage();
    bool lines = false;
    for (int y = 10; y < 13 && !lines; ++y) {
        QSet<QRgb> colours;
        for (int x = 0; x < 60; ++x) colours.insert(picture.pixel(x, y));
        lines = colours.size() > 1;
    }
    EXPECT_TRUE(lines) << "no grid line left of the box";
}

// With the run log window docked at the right, the cards stand beside it and
// the grid still runs under it, to the view's right edge.
TEST_F(Ui_VisualBuilderScreen, TheGridRunsUnderTheDockedLogWindow) {
    auto& s = open(task({agent(QStringLiteral("a"))}), QSize(1440, 900));
    s._showLogWindow();
    QCoreApplication::processEvents();
    auto* canvas = s.canvas();
    ASSERT_GT(canvas->reservedRight(), 100) << "the log window is docked";
    const QImage picture = canvas->grab().toImage();
    const int from = canvas->viewport()->geometry().right() + 1;
    ASSERT_LT(from + 60, picture.width());
    bool lines = false;
    for (int y = 10; y < 13 && !lines; ++y) {
        QSet<QRgb> colours;
        for (int x = from; x < from + 60; ++x) colours.insert(picture.pixel(x, y));
        lines = colours.size() > 1;
    }
    EXPECT_TRUE(lines) << "no grid line under the log window";
}

// Until the user moves the view, every resize shows the whole graph: two
// agents never run off the edge, a long chain starts at its root and is
// shrunk no further than it can be read.
TEST_F(Ui_VisualBuilderScreen, TheGraphIsShownWholeOrFromItsRootAtEverySize) {
    std::vector<Agent> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(agent(QStringLiteral("a%1").arg(i)));
    auto& s = open(task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}), QSize(1440, 900));
    auto* canvas = s.canvas();
    for (const QSize size : {QSize(1440, 900), QSize(1024, 700), QSize(800, 600), QSize(700, 560)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QCoreApplication::processEvents();
        EXPECT_TRUE(canvas->graphFitsInView());
        EXPECT_LE(canvas->scale(), 1.0);
    }
    window->resize(1440, 900);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas->scale(), 1.0) << "at its own size where it fits";

    await(TaskDatabaseService::instance().saveTask(task(ten)));
    await(s._reloadTask());
    QCoreApplication::processEvents();
    EXPECT_FALSE(canvas->graphFitsInView());
    EXPECT_DOUBLE_EQ(canvas->scale(), visual_builder::BuilderCanvas::kReadableScale);
    const auto rects = canvas->nodeSceneRects();
    ASSERT_FALSE(rects.empty());
    const QRect root = canvas->mapFromScene(rects.front().second).boundingRect();
    EXPECT_TRUE(canvas->viewport()->rect().contains(root)) << "the root card in view";

    // Zoomed by the user, a resize keeps the user's scale.
    canvas->zoomBy(1.25);
    const qreal chosen = canvas->scale();
    window->resize(1024, 700);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas->scale(), chosen);
}

// The zoom keys keep the view's centre and the graph inside the view; Ctrl+wheel keeps the point under the pointer.
TEST_F(Ui_VisualBuilderScreen, ZoomKeepsTheGraphInViewAndCtrlWheelZoomsAroundThePointer) {
    auto& s = open(task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))}, {"a>b"}), QSize(1280, 800));
    auto* canvas = s.canvas();
    canvas->centerContent();
    QCoreApplication::processEvents();
    const auto allInside = [&]() -> ::testing::AssertionResult {
        const QRect view = canvas->viewport()->rect();
        for (const auto& [id, r] : canvas->nodeSceneRects()) {
            const QRect card = canvas->mapFromScene(r).boundingRect();
            if (!view.contains(card))
                return ::testing::AssertionFailure() << id.toStdString() << " leaves the view at " << canvas->scale();
        }
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(allInside());
    // Panned until half the graph is out on the left: every key brings it back whole.
    const auto panHalfOut = [&] {
        const QRect g = canvas->mapFromScene(canvas->graphRect()).boundingRect();
        canvas->horizontalScrollBar()->setValue(canvas->horizontalScrollBar()->value() + g.right() - g.width() / 2);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        double scale;
    };
    const std::vector<Step> steps{
        {"Ctrl+-", [&] { canvas->zoomBy(0.8); }, 0.8},
        {"Ctrl+0", [&] { canvas->setScale(1.0); }, 1.0},
        {"Ctrl++", [&] { canvas->zoomBy(1.25); }, 1.25},
        {"fit after 2.0",
         [&] {
             canvas->setScale(2.0);
             canvas->fitGraph();
         },
         1.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        canvas->setScale(1.0);
        panHalfOut();
        ASSERT_FALSE(allInside());
        step.act();
        EXPECT_NEAR(canvas->scale(), step.scale, 1e-9);
        EXPECT_TRUE(allInside());
    }
    // On the left quarter of B's card: the scene point there stays under the pointer.
    QRectF b;
    for (const auto& [id, r] : canvas->nodeSceneRects())
        if (id == QLatin1String("b")) b = r;
    const QPoint at = canvas->mapFromScene(b.topLeft() + QPointF(b.width() / 4, b.height() / 3));
    const QPointF before = canvas->mapToScene(at);
    const auto wheel = [&](Qt::KeyboardModifiers modifiers) {
        QWheelEvent e(QPointF(at), QPointF(canvas->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas->viewport(), &e);
    };
    wheel(Qt::ControlModifier);
    EXPECT_NEAR(canvas->scale(), 1.25, 1e-9);
    const QPointF after = canvas->mapToScene(at);
    EXPECT_NEAR(after.x(), before.x(), 2.0);
    EXPECT_NEAR(after.y(), before.y(), 2.0);
    // Without Ctrl the wheel leaves the scale.
    wheel(Qt::NoModifier);
    EXPECT_NEAR(canvas->scale(), 1.25, 1e-9);
}

TEST_F(Ui_VisualBuilderScreen, ShowLogTogglesTheWindowFrom800AndOpensADialogBelow) {
    {
        auto& s = open(task({agent(QStringLiteral("a"))}), QSize(800, 700));
        EXPECT_TRUE(s.canvas()->isHorizontal());
        s._showLogWindow();
        EXPECT_TRUE(s.isLogWindowVisible());
        EXPECT_TRUE(s.logWindow()->isVisible());
        EXPECT_TRUE(window->findChildren<AdaptiveDialogFrame*>().isEmpty());
        s._showLogWindow();
        EXPECT_FALSE(s.logWindow()->isVisible());
        delete window;
        window = nullptr;
    }
    auto& s = open(task({agent(QStringLiteral("a"))}), QSize(799, 700));
    EXPECT_FALSE(s.canvas()->isHorizontal());
    s._showLogWindow();
    EXPECT_FALSE(s.isLogWindowVisible());
    ASSERT_TRUE(waitUntil([&] { return !window->findChildren<AdaptiveDialogFrame*>().isEmpty(); }));
    auto* empty = window->findChild<QWidget*>(QStringLiteral("emptyLog"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(qobject_cast<QLabel*>(empty)->text(), "No log entries yet.");
}

// ---- registration and keys ----

TEST_F(Ui_VisualBuilderScreen, RegisteredUnderItsNameAndOpensTheTaskById) {
    ScreenRegistry::resetInstance();
    registerAppScreens(ScreenRegistry::instance());
    ASSERT_TRUE(ScreenRegistry::instance().contains(QString::fromLatin1(screens::kVisualBuilderScreen)));
    const auto t = task({agent(QStringLiteral("a"))});
    rig.store(t);
    await(scope->taskList().reload());
    ScreenArgs args;
    args.scope = scope.get();
    args.options.insert(QStringLiteral("taskId"), QStringLiteral("t1"));
    window = new QWidget;
    auto* page = qobject_cast<VisualBuilderScreen*>(
        ScreenRegistry::instance().create(QString::fromLatin1(screens::kVisualBuilderScreen), args, window));
    ASSERT_TRUE(page);
    // The listed name at once, the whole stored task once it is read.
    EXPECT_EQ(page->task().name(), "Builder task");
    EXPECT_EQ(page->header()->title(), "Visual Builder: Builder task");
    await(page->_reloadTask());
    EXPECT_EQ(page->task().agents(), t.agents());
    ScreenRegistry::resetInstance();
}

TEST_F(Ui_VisualBuilderScreen, TabWalksCardsInTreeOrderAndArrowsFollowTheTree) {
    auto& s = open(task(builder_test::abc(), {"a>b", "a>c"}));
    auto* canvas = s.canvas();
    canvas->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(canvas->focusedNode(), "orchestrator");
    QStringList order;
    for (int i = 0; i < 3; ++i) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(canvas, &tab);
        order << canvas->focusedNode();
    }
    EXPECT_EQ(order, (QStringList{"a", "b", "c"}));
    const auto press = [&](int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(canvas, &e);
        return canvas->focusedNode();
    };
    EXPECT_EQ(press(Qt::Key_Up), "b");    // sibling above
    EXPECT_EQ(press(Qt::Key_Left), "a");  // parent
    EXPECT_EQ(press(Qt::Key_Right), "b"); // first child
    // Zoom stays within 0.2 and 2.0.
    for (int i = 0; i < 20; ++i) canvas->zoomBy(1.25);
    EXPECT_DOUBLE_EQ(canvas->scale(), 2.0);
    for (int i = 0; i < 40; ++i) canvas->zoomBy(0.8);
    EXPECT_DOUBLE_EQ(canvas->scale(), 0.2);
}

// ---- runs ----

TEST_F(Ui_VisualBuilderScreen, LocalRunMarksNodesAndEndsAt50WithSuccess) {
    // A and B send each other back and forth without end.
    const auto t = task({agent(QStringLiteral("a")), agent(QStringLiteral("b")), agent(QStringLiteral("c"))},
                        {"a>b:always", "b>a:always"});
    rig.store(t);
    rig.provider.enqueueRepeated(run_test::reply("fine"), 50);
    auto& s = open(t);
    // A second start while the first runs is ignored.
    auto first = s._executeTask();
    auto second = s._executeTask();
    EXPECT_TRUE(s.isExecuting());
    EXPECT_EQ(s.runAction()->text(), "Cancel execution");
    EXPECT_FALSE(s.addAction_()->isEnabled());
    EXPECT_FALSE(s.refreshAction()->isEnabled());
    await(std::move(second));
    await(std::move(first));
    EXPECT_EQ(rig.provider.requestCount(), 50) << "one run of 50 agent runs";
    EXPECT_EQ(s.nodeStates().value("a"), "success");
    EXPECT_EQ(s.nodeStates().value("b"), "success");
    EXPECT_EQ(s.nodeStates().value("c"), "inactive");
    QStringList texts;
    for (const auto& e : s.logModel().entries()) texts << e.text;
    EXPECT_TRUE(texts.contains("Execution completed.")) << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains("[A] Evaluating routing condition: \"\""));
    EXPECT_TRUE(texts.contains("[A] Routing condition met. Routing to b"));
    EXPECT_FALSE(texts.join('\n').contains("AGENT RUNNING"));
    EXPECT_FALSE(s.isExecuting());
    EXPECT_EQ(s.runAction()->text(), "Execute task");
    // The run wrote no run record: the builder's run is not the scheduler's.
    EXPECT_EQ(rig.stored(QStringLiteral("t1"))->execution().runCount(), 0);
}

TEST_F(Ui_VisualBuilderScreen, CancelMidAnswerEndsTheRunAndKeepsTheWindowLive) {
    const auto t = task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))});
    rig.store(t);
    rig.provider.enqueueHang();
    auto& s = open(t);
    s.runAction()->trigger();
    ASSERT_TRUE(rig.provider.waitForRequests(1, 30000));
    ASSERT_TRUE(waitUntil([&] { return s.nodeStates().value("a") == "running"; }));
    // The cancel and the clean-up it sets off (bundle, session end) keep the window live.
    test_support::UiStallMeter meter;
    meter.start();
    s.runAction()->trigger(); // Ctrl+R while running cancels
    await(s.runFinished());
    meter.stop();
    EXPECT_LT(meter.longestStall().count(), 100);
    EXPECT_EQ(s.nodeStates().value("a"), "error");
    EXPECT_EQ(s.nodeStates().value("b"), "inactive");
    QStringList texts;
    for (const auto& e : s.logModel().entries()) texts << e.text;
    EXPECT_TRUE(texts.contains("Cancellation requested..."));
    EXPECT_TRUE(texts.contains("Execution cancelled by user."));
    // The cancel ends the request itself: the provider sees its connection close.
    EXPECT_TRUE(rig.provider.server().waitForClosedConnections(1, 30000));
    // The bundle is still written.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& x) {
        return x.startsWith("Saved: ") && x.endsWith("output_log.md");
    })) << texts.join('\n').toStdString();
}

TEST_F(Ui_VisualBuilderScreen, LeavingThePageDuringARunCancelsItAndAwaitsTheCleanUp) {
    const auto t = task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))});
    rig.store(t);
    rig.provider.enqueueHang();
    window = new QWidget;
    window->resize(1280, 800);
    auto* column = new QVBoxLayout(window);
    auto* navigator = new Navigator(window);
    column->addWidget(navigator);
    navigator->setRootPage(new QLabel(QStringLiteral("list")));
    screen = new VisualBuilderScreen(*scope, t);
    navigator->pushPage(screen);
    window->show();
    QCoreApplication::processEvents();
    screen->runAction()->trigger();
    ASSERT_TRUE(rig.provider.waitForRequests(1, 30000));
    ASSERT_TRUE(waitUntil([&] { return screen->nodeStates().value("a") == "running"; }));
    QPointer<VisualBuilderScreen> page(screen);
    QStringList texts;
    QObject::connect(page, &VisualBuilderScreen::runEnded, page, [&] {
        for (const auto& e : page->logModel().entries()) texts << e.text;
    });

    await(navigator->requestPop());
    EXPECT_TRUE(page.isNull() || navigator->topPage() != page) << "the page was left";
    EXPECT_EQ(navigator->depth(), 1);
    // The run had ended, with its clean-up, before the page went.
    EXPECT_TRUE(texts.contains("Execution cancelled by user.")) << texts.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& x) { return x.startsWith("Saved: "); }))
        << texts.join('\n').toStdString();
    EXPECT_TRUE(rig.provider.server().waitForClosedConnections(1, 30000));
    screen = nullptr;
}

// A server-mode run whose server never ends it and never answers the cancel:
// Back stops following the run and goes within a few seconds, saying what
// it waits for meanwhile.
class Ui_VisualBuilderServerRun : public Ui_VisualBuilderScreen {
protected:
    void SetUp() override {
        Ui_VisualBuilderScreen::SetUp();
        ASSERT_TRUE(test_support::KeyringSession::ensure());
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerConnectionsKey));
        await(SecureStorage::instance()->remove(ServerModeNotifier::kServerApiKeyKey));
        ServerModeNotifier::ScheduleControl quiet;
        quiet.cancelAll = []() -> QCoro::Task<void> { co_return; };
        quiet.syncAllTasks = [](std::vector<norbrel_api::TaskSummary>) -> QCoro::Task<void> { co_return; };
        scope->serverMode().setScheduleControl(quiet);
        server.requireApiKey("k1");
    }
    void TearDown() override {
        if (scope && scope->serverMode().isRemote()) await(scope->serverMode().disconnect());
        Ui_VisualBuilderScreen::TearDown();
    }
    test_support::FakeTaskServer server;
};

TEST_F(Ui_VisualBuilderServerRun, BackDuringARunTheServerNeverEndsReturnsWithinFiveSeconds) {
    const auto t = task({agent(QStringLiteral("a")), agent(QStringLiteral("b"))});
    server.putTask(t.toJson());
    server.http().enqueue("POST", "/api/v1/tasks/t1/cancel", test_support::FakeResponse{.noResponse = true});
    ASSERT_TRUE(await(scope->serverMode().connect(ServerConnectionConfig{"Fake", server.baseUrl(), "k1"})));
    ASSERT_TRUE(scope->serverMode().isRemote());
    window = new QWidget;
    window->resize(1280, 800);
    auto* column = new QVBoxLayout(window);
    auto* navigator = new Navigator(window);
    column->addWidget(navigator);
    navigator->setRootPage(new QLabel(QStringLiteral("list")));
    screen = new VisualBuilderScreen(*scope, t);
    navigator->pushPage(screen);
    window->show();
    QCoreApplication::processEvents();
    screen->runAction()->trigger();
    const auto polled = [&] {
        int n = 0;
        for (const auto& r : server.http().requests())
            if (r.path.endsWith("/tasks/t1/run-status")) ++n;
        return n;
    };
    // The poll keeps the pace of the rig's clock, which stands until moved.
    ASSERT_TRUE(waitUntil([&] {
        rig.clock->advance(RemoteRun::kPollInterval);
        return polled() >= 1;
    }));
    ASSERT_TRUE(screen->isExecuting());

    QElapsedTimer clock;
    clock.start();
    QStringList shown;
    QTimer::singleShot(100, window, [&] { shown << SnackBar::of(window).currentText(); });
    await(navigator->requestPop());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(shown, QStringList{L::of().vbLeavingAfterStop().arg(4)}) << "the window says what it waits for";
    bool cancelSent = false;
    for (const auto& r : server.http().requests())
        if (r.method == "POST" && r.path.endsWith("/tasks/t1/cancel")) cancelSent = true;
    EXPECT_TRUE(cancelSent);
    // Nothing follows the run any longer, however far the clock moves.
    const int before = polled();
    for (int i = 0; i < 4; ++i) {
        rig.clock->advance(RemoteRun::kPollInterval);
        QTest::qWait(250);
    }
    EXPECT_EQ(polled(), before);
    screen = nullptr;
}

// The same run recorded by the task server while the page is open: the add
// and the delete go through the server's task as it is then.
TEST_F(Ui_VisualBuilderServerRun, ARunTheServerRecordedSurvivesAnAddAndADelete) {
    const auto t = task(builder_test::abc());
    server.putTask(t.toJson(norbrel_api::ParamsForm::Plain));
    ASSERT_TRUE(await(scope->serverMode().connect(ServerConnectionConfig{"Fake", server.baseUrl(), "k1"})));
    ASSERT_TRUE(scope->serverMode().isRemote());
    auto& s = open(t);
    const RecordedRun run;
    server.putTask(run.onto(t).toJson(norbrel_api::ParamsForm::Plain));
    const auto onServer = [&] {
        const std::optional<Json> json = server.task(QStringLiteral("t1"));
        EXPECT_TRUE(json);
        return WorkflowTask::fromJson(json.value_or(Json::object()));
    };

    await(s._addAgent());
    ASSERT_EQ(onServer().agents().size(), 4u);
    run.expectKeptBy(onServer());

    auto deleting = s._deleteAgent(2);
    ASSERT_TRUE(waitUntil([&] { return !window->findChildren<ConfirmDialog*>().isEmpty(); }));
    window->findChildren<ConfirmDialog*>().front()->confirmButton()->click();
    await(std::move(deleting));
    const WorkflowTask after = onServer();
    ASSERT_EQ(after.agents().size(), 3u);
    for (const Agent& a : after.agents()) EXPECT_NE(a.id(), "c");
    run.expectKeptBy(after);
}

// The same add against a task server over plain http on another computer
// (the fake behind the net that catches on loopback what would leave for
// 203.0.113.5): a task that holds no secret goes, the recorded run kept; once
// its model holds a key of its own the add is refused, the page says why, and
// the key reaches no request.
TEST_F(Ui_VisualBuilderServerRun, AnAddGoesToAPlainHttpServerElsewhereUnlessTheTaskHoldsASecret) {
    const std::string canary = "sk-test-CANARY-7731";
    const auto t = task(builder_test::abc());
    const RecordedRun run;
    server.putTask(run.onto(t).toJson(norbrel_api::ParamsForm::Plain));
    test_support::OffHostNet net(server.http());
    ASSERT_TRUE(await(scope->serverMode().connect(ServerConnectionConfig{"Fake", "http://203.0.113.5:8000", "k1"})));
    ASSERT_TRUE(scope->serverMode().isRemote());
    const auto onServer = [&] {
        const std::optional<Json> json = server.task(QStringLiteral("t1"));
        EXPECT_TRUE(json);
        return WorkflowTask::fromJson(json.value_or(Json::object()));
    };
    auto& s = open(t);
    await(s._addAgent());
    ASSERT_EQ(onServer().agents().size(), 4u) << snackText().toStdString();
    run.expectKeptBy(onServer());

    Json keyed = *server.task(QStringLiteral("t1"));
    keyed["llm_config"] = Json{{"provider", "openai"}, {"model", "gpt-x"}, {"api_key", canary}};
    server.putTask(keyed);
    SnackBar::of(window).dismiss();
    await(s._addAgent());
    EXPECT_EQ(onServer().agents().size(), 4u);
    EXPECT_EQ(snackText(), L::of().vbSaveFailed() + L::of().serverSecretsRefused());
    EXPECT_EQ(SnackBar::of(window).currentKind(), SnackKind::error);
    EXPECT_EQ(net.requestsHolding(QByteArray::fromStdString(canary)), 0);
    await(scope->serverMode().disconnect());
}

// ---- mail ----

// The runs' mail through a real SMTP server on loopback.
class Ui_VisualBuilderMail : public Ui_VisualBuilderScreen {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test_support::KeyringSession::ensure());
        peer = new test_support::SmtpPeer();
        ASSERT_TRUE(peer->start()) << peer->error().toStdString();
    }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    void SetUp() override {
        Ui_VisualBuilderScreen::SetUp();
        SmtpClient::setExtraCasForTesting(peer->extraCas());
        firstMessage = static_cast<int>(peer->messages().size());
        EmailSaveArgs args;
        args.provider = EmailProvider::imap;
        args.enabled = true;
        args.imapHost = QStringLiteral("127.0.0.1");
        args.imapUsername = peer->user();
        args.imapPassword = peer->password();
        args.smtpHost = QStringLiteral("127.0.0.1");
        args.smtpPort = peer->startTlsPort();
        await(DataSourcesSettingsService::instance().saveEmail(args));
    }
    void TearDown() override {
        Ui_VisualBuilderScreen::TearDown();
        SmtpClient::setExtraCasForTesting(std::nullopt);
    }
    std::vector<Json> received() const {
        auto all = peer->messages();
        return {all.begin() + firstMessage, all.end()};
    }

    static test_support::SmtpPeer* peer;
    int firstMessage = 0;
};
test_support::SmtpPeer* Ui_VisualBuilderMail::peer = nullptr;

norbrel_api::TaskNotification mailTo(const QString& address) {
    norbrel_api::TaskNotificationOptions n;
    n.email = norbrel_api::EmailNotification({address});
    return norbrel_api::TaskNotification(n);
}

TEST_F(Ui_VisualBuilderMail, OneMailPerRunAndAFailureOneAfterACancel) {
    struct Case {
        const char* what;
        int agents;
        bool agentMails; // the agents' own notification mails too
        bool cancel;
        const char* to;
        const char* status; // the mail body's status line
    };
    const std::vector<Case> cases{
        // The agent's own delivery already said it all: the run's mail stays home.
        {"one agent mails once", 1, true, false, "agent@peer.test", "Status: Success"},
        {"a cancel mails the run's failure", 2, false, true, "task@peer.test", "Status: Failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Agent> agents;
        for (int i = 0; i < c.agents; ++i) {
            Agent::Options o;
            if (c.agentMails) o.notification = mailTo(QStringLiteral("agent@peer.test"));
            agents.push_back(agent(QString(QChar('a' + i)), false, o));
        }
        WorkflowTask::Options o;
        o.agents = agents;
        o.notification = mailTo(QStringLiteral("task@peer.test"));
        const WorkflowTask t(QStringLiteral("t1"), QStringLiteral("Builder task"), QStringLiteral("Task prompt"),
                             norbrel_api::ExecutionPlan(QStringLiteral("@manual")), o);
        rig.store(t);
        firstMessage = static_cast<int>(peer->messages().size());
        if (c.cancel) rig.provider.enqueueHang();
        else rig.provider.enqueueRepeated(run_test::reply("Alles gut."), 4);
        auto& s = open(t);
        auto running = s._executeTask();
        if (c.cancel) {
            ASSERT_TRUE(rig.provider.waitForRequests(1, 30000));
            ASSERT_TRUE(waitUntil([&] { return s.nodeStates().value("a") == "running"; }));
            await(s._cancelTaskExecution());
        }
        await(std::move(running));
        const auto messages = received();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0]["rcpt_tos"], Json::array({c.to}));
        const QString body = QString::fromUtf8(test_support::partBytes(messages[0]["parts"][0])).replace("\r\n", "\n");
        EXPECT_TRUE(body.contains(QString::fromLatin1(c.status))) << body.toStdString();
        delete window;
        window = nullptr;
        screen = nullptr;
    }
}

} // namespace
