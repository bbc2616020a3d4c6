// The run dialog on the offscreen platform: a run to its end against the
// scripted model, the log's copy and details, and a cancel of a slow answer.
#include "norbrel/screens/workflows/execution_flow_dialog.h"

#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/providers/server_mode_notifier.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/log_view.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using norbrel::ExecutionFlowDialog;
using norbrel_api::WorkflowTask;
using test_support::await;
namespace openai = test_support::openai;

// Builds one scripted model reply, streamed event by event with delayMs between the parts. The
// usage figures agree with each other: 10 + 5 = 15. With the default delay of 0 the reply arrives
// at once, while a large value keeps the request pending.
test_support::FakeResponse answer(const std::string& text, int delayMs = 0) {
    openai::Reply r;
    r.content = text;
    r.usage = openai::Usage{10, 5, 15};
    return openai::streamResponse(openai::streamChunks(r), test_support::Chunking::perEvent(delayMs));
}

// Points the process-wide LLM settings at the fixture's own fake provider and stores one task, so
// a run started by the dialog reaches only scripted replies.
class Ui_ExecDialog : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        norbrel::LlmSettingsService::instance().applyRemoteState(
            mcp_core::Json{{"provider", "openai_compatible"},
                           {"model", "qwen2.5"},
                           {"api_key", "lk"},
                           {"base_url", provider.url("/v1").toStdString()},
                           {"enable_2nd_stage_tool_filtering", false},
                           {"inject_tool_calling_rules", false}});
        // The id "t1" is relied on later: the cancel test reads the task back by it, and the
        // server test expects it in the request paths.
        task = WorkflowTask("t1", "Morning digest", "Summarise the news", norbrel_api::ExecutionPlan("@manual"));
        await(norbrel::TaskDatabaseService::instance().saveTask(task));
    }
    // Returns null if the dialog doesn't appear in time. A gtest ASSERT can't be used in a
    // function that returns a value, so callers must check the pointer themselves.
    ExecutionFlowDialog* open(QSize size = QSize(1000, 760)) {
        QWidget& w = window(size);
        auto showing = ExecutionFlowDialog::show(&w, task);
        // The flag is set when the awaited show() completes, so waiting for it proves that the
        // caller of the dialog gets control back, not merely that a widget was hidden. The window
        // is the context object of the connection.
        QCoro::connect(std::move(showing), &w, [this] { closed = true; });
        EXPECT_TRUE(waitUntil([&] { return dialogOf() != nullptr; }));
        return dialogOf();
    }
    // Confirm and details dialogs fail the cast and are skipped. The null result makes this usable
    // as a polling condition.
    ExecutionFlowDialog* dialogOf() {
        for (auto* d : dialogs())
            if (auto* e = qobject_cast<ExecutionFlowDialog*>(d)) return e;
        return nullptr;
    }
    // Keeps log order and duplicates, so a count of 1 or a comparison with a whole list also
    // catches an entry logged twice.
    QStringList texts(ExecutionFlowDialog* d, norbrel::LogKind kind) {
        QStringList out;
        for (const auto& e : d->log()->model().entries())
            if (e.kind == kind) out << e.text;
        return out;
    }

    test_support::FakeLlmProvider provider;
    // Only a filler value; SetUp assigns the real task before a test body runs.
    WorkflowTask task{"x", "x", "x", norbrel_api::ExecutionPlan("@manual")};
    bool closed = false;
};

TEST_F(Ui_ExecDialog, ARunGoesToItsEndAndOnlyThenCanBeClosed) {
    // The reply has to be queued before the dialog opens, because opening it starts the run
    // without a further click.
    provider.enqueue(answer("Three headlines today."));
    ExecutionFlowDialog* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->closeButton()->isEnabled());
    EXPECT_TRUE(d->cancelButton()->isVisible());
    EXPECT_EQ(d->stateIcon()->property("runState").toString(), "running");
    ASSERT_TRUE(waitUntil([&] { return d->isFinished(); }, 60000));
    EXPECT_TRUE(d->succeeded());
    EXPECT_TRUE(d->closeButton()->isEnabled());
    EXPECT_FALSE(d->cancelButton()->isVisible());
    EXPECT_EQ(d->stateIcon()->property("runState").toString(), "succeeded");
    EXPECT_EQ(texts(d, norbrel::LogKind::success).count("Execution completed."), 1);
    EXPECT_TRUE(texts(d, norbrel::LogKind::info).contains("Configuring LLM…"));
    EXPECT_EQ(texts(d, norbrel::LogKind::info).count("Configuring LLM…"), 1);
    EXPECT_TRUE(texts(d, norbrel::LogKind::assistant).contains("[Morning digest] Three headlines today."));
    test_support::Screenshot::save(d->window(), "run_dialog_finished", d->window()->size());

    // The copy: "[HH:mm:ss] text", details on the lines after their entry.
    norbrel::Clipboard::setText(QString());
    // The clipboard was emptied just before, so whatever is read back comes from this click.
    click(d->copyButton());
    const QString copied = norbrel::Clipboard::text();
    // One stamp serves for both the first entry and the answer, which holds only while the
    // fixture's clock stands still during the run. At 09:05:03 it would be "[09:05:03] ".
    const QString stamp = "[" + clock->now().toQDateTime().toString("HH:mm:ss") + "] ";
    EXPECT_TRUE(copied.startsWith(stamp + "Initializing task…\n")) << copied.left(80).toStdString();
    // The newline on each side shows that the entry fills a line of its own.
    EXPECT_TRUE(copied.contains("\n" + stamp + "[Morning digest] Three headlines today.\n"));
    EXPECT_EQ(norbrel::SnackBar::of(d).currentText(), "Execution log copied to clipboard");

    // The system prompt entry opens its details, by keyboard.
    const auto& entries = d->log()->model().entries();
    // Stays -1 when there is no system entry, which the assertion below catches before the value
    // is used as a row. With several, the last one wins.
    int systemRow = -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == norbrel::LogKind::system) systemRow = static_cast<int>(i);
    ASSERT_GE(systemRow, 0);
    QListView* list = d->log()->list();
    // Focus and current row come first, since the Return key acts on the list's current entry.
    list->setFocus();
    list->setCurrentIndex(d->log()->model().index(systemRow));
    key(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != d; }));
    auto* title = topDialog()->findChild<QLabel*>("detailsTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "System Prompt");
    test_support::Screenshot::save(d->window(), "run_dialog_details", d->window()->size());
    click(topDialog()->findChild<QPushButton*>("detailsClose"));
    // The run dialog must be on top again before its own close button is clicked.
    ASSERT_TRUE(waitUntil([&] { return topDialog() == d; }));

    click(d->closeButton());
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

TEST_F(Ui_ExecDialog, CancelStopsASlowAnswerWhileTheWindowStaysResponsive) {
    provider.enqueue(answer("too late", 30000));
    ExecutionFlowDialog* d = open(QSize(500, 700));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isFilling()) << "a narrow window is filled";
    // Waiting for the request to reach the provider makes sure the cancel hits a pending answer
    // and not the preparation before it.
    ASSERT_TRUE(waitUntil([&] { return provider.requestCount() >= 1; }, 60000));
    // While the answer is pending, the window's loop keeps turning.
    test_support::UiStallMeter meter;
    meter.start();
    // Thirty ticks show that the loop really turned, so the longest stall is measured over a real
    // stretch of time.
    ASSERT_TRUE(waitUntil([&] { return meter.ticks() >= 30; }));
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_FALSE(d->isFinished());

    // Cancel asks first; keeping the run changes nothing. The question, its
    // answer and the run's end keep the window turning too.
    meter.start();
    click(d->cancelButton());
    norbrel::ConfirmDialog* question = nullptr;
    // The lambda stores the cast result in question as it polls, so the pointer is set once the
    // wait succeeds. The run dialog itself casts to null.
    ASSERT_TRUE(waitUntil([&] { return (question = qobject_cast<norbrel::ConfirmDialog*>(topDialog())) != nullptr; }));
    click(question->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return topDialog() == d; }));
    EXPECT_FALSE(d->isFinished());

    click(d->cancelButton());
    // A second click opens a new question, so the pointer is fetched again instead of reusing the
    // dismissed one.
    ASSERT_TRUE(waitUntil([&] { return (question = qobject_cast<norbrel::ConfirmDialog*>(topDialog())) != nullptr; }));
    click(question->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return d->isFinished(); }));
    // The dialogs' closing and the last entries' paint.
    QTest::qWait(300);
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_FALSE(d->succeeded());
    // Comparing the whole list demands exactly one error entry.
    EXPECT_EQ(texts(d, norbrel::LogKind::error), QStringList{"Run cancelled."});
    EXPECT_TRUE(texts(d, norbrel::LogKind::success).isEmpty());
    // Seen from the provider's side: the connection must close within 20 s, a shorter time than
    // the 30 s delay given to the answer.
    EXPECT_TRUE(provider.server().waitForClosedConnections(1, 20000)) << "the model request was not aborted";
    test_support::Screenshot::save(d->window(), "run_dialog_cancelled", d->window()->size());

    const auto stored = await(norbrel::TaskDatabaseService::instance().getTask("t1"));
    ASSERT_TRUE(stored);
    // The cancelled run is still recorded, as one failed entry. The size is asserted first because
    // the next line indexes element 0.
    ASSERT_EQ(stored->execution().history().size(), 1u);
    EXPECT_FALSE(stored->execution().history()[0].success());
    EXPECT_EQ(stored->execution().lastError(), "Run cancelled.");
    click(d->closeButton());
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

// In server mode the run is the server's: the question says the server is
// asked to stop it, and the confirmed cancel asks it.
TEST_F(Ui_ExecDialog, InServerModeTheCancelQuestionSaysWhatHappensOnTheServerAndAsksIt) {
    test_support::FakeTaskServer server;
    server.requireApiKey("k1");
    server.putTask(task.toJson());
    norbrel::AppScope scope;
    // Both schedule callbacks are replaced by coroutines that finish at once, so connecting does
    // no scheduling work here.
    norbrel::ServerModeNotifier::ScheduleControl quiet;
    quiet.cancelAll = []() -> QCoro::Task<void> { co_return; };
    quiet.syncAllTasks = [](std::vector<norbrel_api::TaskSummary>) -> QCoro::Task<void> { co_return; };
    scope.serverMode().setScheduleControl(quiet);
    ASSERT_TRUE(await(scope.serverMode().connect(norbrel::ServerConnectionConfig{"Fake", server.baseUrl(), "k1"})));
    QWidget& w = window(QSize(1000, 760));
    // Opened by hand because open() passes no scope, and the scope is what carries the server
    // connection to the dialog.
    auto showing = ExecutionFlowDialog::show(&w, task, &scope);
    QCoro::connect(std::move(showing), &w, [this] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return dialogOf() != nullptr; }));
    ExecutionFlowDialog* d = dialogOf();
    // Searches the requests the fake server has recorded so far for a POST with exactly this path.
    const auto asked = [&](const QByteArray& path) {
        for (const auto& r : server.http().requests())
            if (r.method == "POST" && r.path == path) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return asked("/api/v1/tasks/t1/run"); }));

    // The order matters: the German pass dismisses the question and leaves the run going, the
    // English pass confirms it. The other way round, the run would be cancelled before the second
    // question.
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        setLanguage(QString::fromLatin1(language));
        click(d->cancelButton());
        norbrel::ConfirmDialog* question = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (question = qobject_cast<norbrel::ConfirmDialog*>(topDialog())) != nullptr; }));
        QStringList shown;
        for (const QLabel* label : question->findChildren<QLabel*>()) shown << label->text();
        // The expected text is looked up in the language just set, so each pass compares with its
        // own translation.
        EXPECT_TRUE(shown.contains(norbrel::L::of().runCancelQuestionServerText())) << shown.join('|').toStdString();
        EXPECT_FALSE(shown.contains(norbrel::L::of().runCancelQuestionText()));
        if (std::string(language) == "de") {
            click(question->cancelButton());
            ASSERT_TRUE(waitUntil([&] { return topDialog() == d; }));
        } else {
            click(question->confirmButton());
        }
    }
    ASSERT_TRUE(waitUntil([&] { return d->isFinished(); }));
    // The request and the log entry are polled for separately, so it doesn't matter whether they
    // come before or after the dialog reports its end.
    ASSERT_TRUE(waitUntil([&] { return asked("/api/v1/tasks/t1/cancel"); }));
    ASSERT_TRUE(waitUntil([&] { return texts(d, norbrel::LogKind::info).contains(norbrel::L::of().vbCancelSent()); }));
    // Asked to stop, the server's run is no longer said to go on.
    EXPECT_FALSE(texts(d, norbrel::LogKind::info).contains(norbrel::L::of().runStoppedFollowing()));
    EXPECT_FALSE(d->succeeded());
    test_support::Screenshot::save(d->window(), "run_dialog_server_cancelled", d->window()->size());
    click(d->closeButton());
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    // Disconnects only after the dialog has closed, while the scope and the fake server still
    // exist.
    await(scope.serverMode().disconnect());
}

} // namespace
