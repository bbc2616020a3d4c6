// The task list page over a real database file in a temporary home (and the
// loopback task server for server mode): the store's writes, the list's
// actions with the real scheduler, the layouts, and the keyboard.
#include "norbrel/screens/server/server_status_banner.h"
#include "norbrel/screens/workflows/workflow_list_screen.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/config/credential_cipher.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/workflows/execution_flow_dialog.h"
#include "norbrel/screens/workflows/workflow_detail_screen.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "norbrel/services/runner/scheduler_service.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel_api/services/api_exception.h"
#include "tests/norbrel/screens/workflows/workflow_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace norbrel;
using namespace workflow_test;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::InternalMcpEntry;
using test_support::await;

namespace {

// A test seeds tasks, opens the page, acts on it and waits for the result, because loads, dialogs
// and page changes finish on later turns of the event loop. Results are then checked in the page,
// in the database or on the loopback server.
class Ui_TaskList : public ui_test::UiFixture {
protected:
    void SetUp() override {
        // The base fixture comes up before the scope and goes down after it, so the scope lives
        // wholly inside the environment the base prepares.
        UiFixture::SetUp();
        scope = std::make_unique<AppScope>();
    }
    void TearDown() override {
        if (_window) {
            // Dialogs a test left open are ended first, and one turn of the event loop lets their
            // pending work run while the window and the scope still exist.
            for (auto* d : dialogs()) d->done();
            QCoreApplication::processEvents();
        }
        // The page was built with a reference to the scope, so the window that holds it must go
        // before the scope does.
        _window.reset();
        // Let a reload still reading the database finish before it closes.
        await(scope->taskList().reload());
        scope.reset();
        UiFixture::TearDown();
    }

    // Can be called more than once in a test: the window's layout is made by the first call and
    // reused, while the navigator and the page are new each time.
    WorkflowListScreen* open(QSize size = QSize(1200, 800)) {
        QWidget& w = window(size);
        if (!w.layout()) {
            auto* column = new QVBoxLayout(&w);
            column->setContentsMargins(0, 0, 0, 0);
        }
        navigator = new Navigator(&w);
        w.layout()->addWidget(navigator);
        // Shown now: a layout shows a child of a visible window only on a later
        // turn of the event loop, and until then the whole page counts as hidden.
        navigator->show();
        screen = new WorkflowListScreen(*scope, navigator);
        navigator->setRootPage(screen);
        QCoreApplication::processEvents();
        // Waits for both sides: the notifier may be done before the page has taken over its list.
        // A timeout is recorded as a failure, but the page is still returned.
        EXPECT_TRUE(waitUntil([&] {
            return !scope->taskList().isLoading() && screen->bodyState() != WorkflowListScreen::BodyState::loading;
        }));
        return screen;
    }

    // Writes straight to the local database, past the notifier, which is why the list has to be
    // reloaded afterwards.
    void seed(const std::vector<WorkflowTask>& tasks) {
        for (const auto& t : tasks) await(taskDatabaseService().saveTask(t));
        await(scope->taskList().reload());
    }

    // Reads the local database afresh, so it shows what was persisted and not what the list holds.
    // Tasks in server mode are looked up on the fake server instead.
    std::optional<WorkflowTask> stored(const QString& id) { return await(taskDatabaseService().getTask(id)); }

    // The mode switch itself starts the reload that is awaited here. The ASSERT leaves only this
    // helper: after a failure the calling test carries on with the failure recorded.
    void goRemote(test_support::FakeTaskServer& server, const QString& key = "k1") {
        scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, server.baseUrl(), key});
        ASSERT_TRUE(waitUntil([&] { return !scope->taskList().isLoading(); }));
    }

    // Null while another kind of page, such as the list, is on top, so it can be polled until the
    // editor arrives.
    WorkflowEditScreen* editor() { return qobject_cast<WorkflowEditScreen*>(navigator->topPage()); }
    bool waitForEditor() {
        return waitUntil([&] { return editor() != nullptr; });
    }
    // The first open dialog of type T, or null when there is none. Null is an expected answer,
    // since the tests call this repeatedly while a dialog is still on its way.
    template <class T>
    T* dialogOf() {
        for (auto* d : dialogs())
            if (auto* t = qobject_cast<T*>(d)) return t;
        return nullptr;
    }

    std::unique_ptr<AppScope> scope;
    // Guarded pointers: both belong to the widget tree and turn null when that is destroyed, for
    // instance when a test deletes the navigator to open the page again.
    QPointer<Navigator> navigator;
    QPointer<WorkflowListScreen> screen;
};

// A task with something in every part that a copy has to carry over or renew: agents, an edge
// between them, servers at both levels, a sub-agent, tags and a chain. Each call builds it anew
// with the same fixed ids, so a test can compare against a second instance.
WorkflowTask multiAgentTask() {
    WorkflowTask::Options o;
    Agent::Options first;
    InternalMcpEntry::Options server;
    server.label = "Files";
    // One ordinary and one secret parameter: the root stays readable in the store, while the
    // password has to be decrypted before it can be compared. The same options serve the agent's
    // server and the task's.
    server.initParams = mcp_core::Json{{"root", "/srv/data"}, {"password", "s3cret"}};
    first.internalMcps = {InternalMcpEntry("entry-a", "filesystem", server)};
    o.agents = {Agent("agent-1", "Researcher", "Find it", first), Agent("agent-2", "Writer", "Write it")};
    o.edges = {Edge("edge-1", "agent-1", "result", "contains", "done", "agent-2")};
    o.internalMcps = {InternalMcpEntry("entry-t", "web_search", server)};
    norbrel_api::SubAgentConfig::Options sub;
    sub.key = "critic";
    sub.name = "Critic";
    o.subAgents = {norbrel_api::SubAgentConfig(sub)};
    o.tags = {"team"};
    o.description = "Two agents";
    norbrel_api::TaskChainConfig::Options chain;
    // Names a task that is never stored. The tests need only the presence of a chain, not a target
    // that can be followed.
    chain.onMatchTaskId = "elsewhere";
    o.chainConfig = norbrel_api::TaskChainConfig(chain);
    return WorkflowTask("multi", "Report", "Prompt", norbrel_api::ExecutionPlan("0 8 * * *"), std::move(o));
}

} // namespace

// ---- the store ----

TEST_F(Ui_TaskList, StoreWritesReloadAndAFailingWriteKeepsTheList) {
    TaskListNotifier& list = scope->taskList();
    await(list.saveTask(makeTask({.id = "a", .name = "First"})));
    await(list.saveTask(makeTask({.id = "b", .name = "Second"})));
    ASSERT_EQ(list.tasks().size(), 2u);
    await(list.saveTask(makeTask({.id = "a", .name = "First, renamed"})));
    ASSERT_EQ(list.tasks().size(), 2u) << "a known id replaces its task";
    EXPECT_EQ(list.tasks().front().name(), "First, renamed");

    const auto before = stored("b")->updatedAt();
    clock->advance(std::chrono::minutes(5));
    QTest::qWait(5); // the store stamps with the wall clock
    await(list.toggleTask("b", false));
    // Looked up by id, because the test makes no claim about where "b" stands in the list.
    const auto toggled = std::find_if(list.tasks().begin(), list.tasks().end(), [](auto& t) { return t.id() == "b"; });
    ASSERT_NE(toggled, list.tasks().end());
    EXPECT_FALSE(toggled->enabled());
    EXPECT_TRUE(toggled->updatedAt().isAfter(before));

    // Deleting an unknown id is no error and leaves the two tasks in place.
    EXPECT_NO_THROW(await(list.deleteTask("never-stored")));
    EXPECT_EQ(list.tasks().size(), 2u);

    // A refusing store: the error reaches the caller and the list stays.
    test_support::FakeTaskServer server;
    // The server accepts only "k1", so a later switch to another key makes it refuse reads and
    // writes while it stays reachable.
    server.requireApiKey("k1");
    server.putTask(makeTask({.id = "srv", .name = "On the server"}).toJson());
    goRemote(server, "k1");
    ASSERT_EQ(list.tasks().size(), 1u) << "the mode switch did not reload from the server";
    // A copy, not a reference: the list may be replaced by the load that follows, and the
    // comparison needs the state before it.
    const auto shown = list.tasks();
    scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, server.baseUrl(), "wrong"});
    ASSERT_TRUE(waitUntil([&] { return !list.isLoading(); }));
    const auto afterFailedLoad = list.tasks();
    EXPECT_EQ(afterFailedLoad.size(), shown.size()) << "a failed load keeps the last list for the watchers";
    EXPECT_THROW(await(list.saveTask(makeTask({.id = "x", .name = "x"}))), norbrel_api::ApiException);
    // The error checked here comes from the refused load before the write, and it must still be
    // standing.
    EXPECT_TRUE(list.error()) << "the failed write must not have reloaded";

    // Back to local without a write: the local tasks again.
    scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, false, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return !list.isLoading(); }));
    // The two tasks are "a" and "b" from the start of the test; the server's "srv" must be gone
    // from the list.
    EXPECT_EQ(list.tasks().size(), 2u);
    // While the mode is loading, writes go to the local database.
    scope->repositories().setServerMode({ServerModeSnapshot::Status::Loading, true, server.baseUrl(), "k1"});
    await(list.saveTask(makeTask({.id = "c", .name = "Third"})));
    EXPECT_TRUE(stored("c"));
    // Checked on the server too, because the mode given above already carries its address and a
    // valid key.
    EXPECT_FALSE(server.task("c"));
}

// ---- actions ----

// The list holds summaries; what an action opens is the whole task as stored
// now, locally and on the server, and a task deleted meanwhile opens nothing.
TEST_F(Ui_TaskList, OpeningAListedTaskReadsItWholeAndOneDeletedMeanwhileReloadsTheList) {
    // Built-in server parameters are stored encrypted: a real keyring holds the key.
    ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
    // Both singletons are dropped before init(), so the cipher starts on the session's keyring and
    // not with state kept from an earlier test. The storage goes first because the cipher's key is
    // kept there.
    SecureStorage::resetInstance();
    CredentialCipher::resetInstance();
    await(CredentialCipher::instance().init());
    ASSERT_TRUE(CredentialCipher::instance().hasKey());
    const WorkflowTask whole = multiAgentTask();
    seed({whole});
    open(QSize(1200, 900));
    // Taken by value, because it is used again below, after the task and its row are gone.
    const norbrel_api::TaskSummary listed = screen->model().tasks().front();
    await(screen->_openDetails(listed));
    ASSERT_TRUE(waitUntil([&] { return !dialogs().isEmpty(); }));
    auto* detail = topDialog()->findChild<WorkflowDetailScreen*>();
    ASSERT_TRUE(detail);
    // The dialog was opened from a summary, yet it must show exactly what the database holds for
    // that id.
    EXPECT_EQ(detail->task(), *stored("multi"));
    EXPECT_EQ(detail->task().agents().size(), 2u);
    ASSERT_EQ(detail->task().internalMcps().size(), 1u);
    // Sealed as the task model holds it while its hooks are unbound, and opened with the store's key.
    const auto& params = detail->task().internalMcps()[0].initParams();
    EXPECT_EQ(CredentialCipher::instance().decrypt(QString::fromStdString(params["password"].get<std::string>())),
              "s3cret");
    topDialog()->done();
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));

    // Deleted behind the notifier's back: the list still shows the task, which is the stale state
    // the next call has to cope with.
    await(taskDatabaseService().deleteTask("multi"));
    await(screen->_openDetails(listed));
    EXPECT_TRUE(dialogs().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return screen->bodyState() == WorkflowListScreen::BodyState::empty; }))
        << "the list did not catch up";

    test_support::FakeTaskServer server;
    // The same task now lives only on the server, since the local row was deleted above. Finding
    // two agents and an edge shows that the remote path reads the whole task as well.
    server.putTask(whole.toJson(norbrel_api::ParamsForm::Plain));
    goRemote(server, {});
    ASSERT_EQ(scope->taskList().tasks().size(), 1u);
    await(screen->_openDetails(scope->taskList().tasks().front()));
    ASSERT_TRUE(waitUntil([&] { return !dialogs().isEmpty(); }));
    detail = topDialog()->findChild<WorkflowDetailScreen*>();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->task().agents().size(), 2u);
    EXPECT_EQ(detail->task().edges().size(), 1u);
}

// Runs the copy action three times: once to inspect the copy and cancel, once for the German name,
// and once to save. The two cancelled rounds must leave only the source in the database.
TEST_F(Ui_TaskList, CopyOpensTheEditorWithTheWholeWorkflowAndCancelStoresNothing) {
    // Built-in server parameters are stored encrypted: a real keyring holds the key.
    ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
    SecureStorage::resetInstance();
    CredentialCipher::resetInstance();
    await(CredentialCipher::instance().init());
    ASSERT_TRUE(CredentialCipher::instance().hasKey());
    seed({multiAgentTask()});
    open();
    // The copy's name is translated, so the language is fixed to English for the texts expected
    // below; this value restores it after the German round.
    const QString language = norbrel::L::activeLanguage();
    norbrel::L::setActiveLocale(QStringLiteral("en"));
    screen->runAction(0, RowAction::copy);
    ASSERT_TRUE(waitForEditor());
    // Copied out of the editor, which goes away with Cancel. This is the task the editor was
    // given, not what its fields would produce.
    const WorkflowTask copy = *editor()->sourceTask();
    const WorkflowTask& source = multiAgentTask();
    // The name carries the interface language's suffix.
    EXPECT_EQ(copy.name(), "Report (Copy)");
    EXPECT_NE(copy.id(), source.id());
    // The schedule is carried over, so a copy that arrived enabled would fall due at the same 0 8
    // * * * times as its source. It also starts without the source's chain and run history.
    EXPECT_FALSE(copy.enabled());
    EXPECT_FALSE(copy.chainConfig());
    EXPECT_EQ(copy.execution(), norbrel_api::TaskExecution());
    EXPECT_EQ(copy.description(), source.description());
    EXPECT_EQ(copy.tags(), source.tags());
    EXPECT_EQ(copy.executionPlan(), source.executionPlan());
    ASSERT_EQ(copy.agents().size(), 2u);
    // The agents get ids of their own but keep their order, which the index-based checks of names
    // and edges below rely on.
    EXPECT_NE(copy.agents()[0].id(), "agent-1");
    EXPECT_NE(copy.agents()[1].id(), "agent-2");
    EXPECT_EQ(copy.agents()[0].name(), "Researcher");
    ASSERT_EQ(copy.edges().size(), 1u);
    EXPECT_EQ(copy.edges()[0].sourceAgentId(), copy.agents()[0].id()) << "edges follow the new agent ids";
    EXPECT_EQ(copy.edges()[0].targetAgentId(), copy.agents()[1].id());
    EXPECT_EQ(copy.edges()[0].value(), "done");
    ASSERT_EQ(copy.subAgents().size(), 1u);
    EXPECT_EQ(copy.subAgents()[0].name(), "Critic");
    ASSERT_EQ(copy.internalMcps().size(), 1u);
    // Server entries are renewed like agents, at the task's level here and inside the agent
    // further down.
    EXPECT_NE(copy.internalMcps()[0].id(), "entry-t");
    // Parameters come as the store holds them (secrets encrypted) and are carried over.
    const auto secret = [](const WorkflowTask& t) {
        // Reads the entry inside the first agent, the deepest place a secret can sit in this task.
        // The value is stored encrypted, so it is decrypted before the comparison.
        const auto& params = t.agents()[0].internalMcps()[0].initParams();
        return CredentialCipher::instance().decrypt(QString::fromStdString(params["password"].get<std::string>()));
    };
    EXPECT_EQ(copy.internalMcps()[0].initParams()["root"], "/srv/data");
    ASSERT_EQ(copy.agents()[0].internalMcps().size(), 1u);
    EXPECT_NE(copy.agents()[0].internalMcps()[0].id(), "entry-a");
    EXPECT_EQ(secret(copy), "s3cret");
    EXPECT_EQ(editor()->nameField()->text(), "Report (Copy)");
    EXPECT_FALSE(editor()->enabledField()->isChecked());

    click(editor()->cancelButton());
    // Depth 1 means that only the list page is left, so the editor has been closed.
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_EQ(await(taskDatabaseService().getAllTasks()).size(), 1u) << "Cancel stored the copy";

    norbrel::L::setActiveLocale(QStringLiteral("de"));
    screen->runAction(0, RowAction::copy);
    ASSERT_TRUE(waitForEditor());
    EXPECT_EQ(editor()->nameField()->text(), "Report (Kopie)");
    click(editor()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    norbrel::L::setActiveLocale(language);

    // Saving stores the copy with its agents and resynchronises the scheduler.
    screen->runAction(0, RowAction::copy);
    ASSERT_TRUE(waitForEditor());
    // A copy starts disabled, and the wait below is for an armed task, so it has to be switched on
    // before saving.
    editor()->enabledField()->setChecked(true);
    // Read before the click, because a successful save closes the editor and the id is needed
    // afterwards to find the task.
    const QString newId = editor()->editedTask().id();
    click(editor()->saveButton());
    // Closing the page and arming the scheduler are separate results of the save, so the wait asks
    // for both at once.
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1 && appScheduler().isArmed(newId); }));
    const auto saved = stored(newId);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->agents().size(), 2u);
    EXPECT_EQ(secret(*saved), "s3cret") << "the saved copy lost its server's secret";
    EXPECT_TRUE(waitUntil([&] { return screen->model().rowCount() == 2; }));
}

// Follows an example from the empty page's button through the picker into the editor. Nothing is
// stored on the way, so Cancel must leave the database empty.
TEST_F(Ui_TaskList, AnExampleBecomesADisabledManualTaskWithOneEntryPerTool) {
    open();
    ASSERT_EQ(screen->bodyState(), WorkflowListScreen::BodyState::empty);
    ExampleTask example;
    example.title = "Weather digest";
    example.tools = {"weather", "email_sender"};
    example.prompt = "Tell me the weather";
    example.systemPrompt = "Be brief";
    // Replaces the source of the examples with one fixed entry. A coroutine lambda reads its
    // captures from the lambda object and not from its own frame, so that object has to live as
    // long as a load is running.
    screen->setExampleLoader([example]() -> QCoro::Task<std::vector<ExampleTask>> { co_return {example}; });
    click(screen->findChild<QPushButton*>("emptyBrowse"));
    ExamplePickerDialog* picker = nullptr;
    // The picker can be open before its examples have arrived; choosing index 0 needs both, so the
    // wait covers the dialog and a list that is not empty.
    ASSERT_TRUE(waitUntil([&] { return (picker = dialogOf<ExamplePickerDialog>()) && !picker->shown().empty(); }));
    picker->choose(0);
    ASSERT_TRUE(waitForEditor());
    const WorkflowTask t = *editor()->sourceTask();
    EXPECT_EQ(t.name(), "Weather digest");
    EXPECT_EQ(t.prompt(), "Tell me the weather");
    EXPECT_EQ(t.systemPrompt(), QString("Be brief"));
    EXPECT_FALSE(t.enabled());
    EXPECT_EQ(t.executionPlan().cronExpression(), "@manual");
    // The retry numbers are filled in although retrying itself is off, so they take effect only
    // once it is switched on.
    EXPECT_EQ(t.executionPlan().maxRetries(), 3);
    EXPECT_EQ(t.executionPlan().retryDelayMinutes(), 15);
    EXPECT_FALSE(t.executionPlan().retryOnFailure());
    EXPECT_FALSE(t.executionPlan().executeImmediately());
    ASSERT_EQ(t.internalMcps().size(), 2u);
    // Entries keep the order of the example's tools: index 0 is "weather" and index 1
    // "email_sender", each name serving as both type and label.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& e = t.internalMcps()[i];
        EXPECT_EQ(e.mcpType(), example.tools[static_cast<int>(i)]);
        EXPECT_EQ(e.label(), example.tools[static_cast<int>(i)]);
        EXPECT_TRUE(e.enabled());
        // An empty object, not null: the two are different JSON values and would not compare
        // equal.
        EXPECT_EQ(e.initParams(), mcp_core::Json::object());
    }
    EXPECT_NE(t.internalMcps()[0].id(), t.internalMcps()[1].id());
    click(editor()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_TRUE(await(taskDatabaseService().getAllTasks()).empty());
}

TEST_F(Ui_TaskList, ToggleArmsOrCancelsTheSchedulerOnlyInLocalMode) {
    seed({makeTask({.id = "t", .name = "Daily", .cron = "0 8 * * *", .enabled = false})});
    open();
    // The task is read again before each toggle, so the argument carries the current state:
    // disabled the first time, enabled the second.
    await(screen->_toggleTask(*stored("t")));
    EXPECT_TRUE(stored("t")->enabled());
    EXPECT_TRUE(appScheduler().isArmed("t"));
    await(screen->_toggleTask(*stored("t")));
    EXPECT_FALSE(stored("t")->enabled());
    EXPECT_FALSE(appScheduler().isArmed("t"));

    test_support::FakeTaskServer server;
    // Same schedule and same disabled state as the local task, so the mode is the only thing that
    // can explain a different outcome for the scheduler.
    server.putTask(makeTask({.id = "r", .name = "Remote", .cron = "0 8 * * *", .enabled = false}).toJson());
    goRemote(server, {});
    const norbrel_api::TaskSummary remote = scope->taskList().tasks().front();
    await(screen->_toggleTask(remote));
    EXPECT_EQ(server.task("r")->at("enabled"), true);
    EXPECT_FALSE(appScheduler().isArmed("r")) << "server mode must leave the local scheduler alone";
}

TEST_F(Ui_TaskList, DeleteAsksThenDeletesAndReportsAFailingStore) {
    seed({makeTask({.id = "t", .name = "Report", .cron = "0 8 * * *"})});
    // Armed explicitly, so the check after the delete has something to undo; otherwise a task that
    // was never armed would pass it too.
    await(appScheduler().scheduleTask(*stored("t")));
    open();
    screen->runAction(0, RowAction::remove);
    ConfirmDialog* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = dialogOf<ConfirmDialog>()) != nullptr; }));
    EXPECT_EQ(question->findChild<QLabel*>("dialogTitle")->text(), "Delete Workflow");
    // Declining comes first, while the task is still there to be kept.
    click(question->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    EXPECT_TRUE(stored("t"));

    screen->runAction(0, RowAction::remove);
    // The pointer is fetched again: the one from the first question belongs to a dialog that has
    // been closed.
    ASSERT_TRUE(waitUntil([&] { return (question = dialogOf<ConfirmDialog>()) != nullptr; }));
    click(question->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return SnackBar::of(&window()).isShowing(); }));
    EXPECT_EQ(SnackBar::of(&window()).currentText(), "Workflow \"Report\" deleted");
    EXPECT_EQ(SnackBar::of(&window()).currentKind(), SnackKind::success);
    EXPECT_FALSE(stored("t"));
    EXPECT_FALSE(appScheduler().isArmed("t"));
    EXPECT_TRUE(waitUntil([&] { return screen->bodyState() == WorkflowListScreen::BodyState::empty; }));
    // The next wait is for a snack bar that is showing. Left up, the success message would satisfy
    // it at once and its text would be read instead of the error's.
    SnackBar::of(&window()).dismiss();

    test_support::FakeTaskServer server;
    server.requireApiKey("k1");
    server.putTask(makeTask({.id = "r", .name = "Remote"}).toJson());
    goRemote(server, "k1");
    // The row has to be in the page before the key goes wrong. The load that then fails keeps the
    // last list, so row 0 is still there to delete.
    ASSERT_TRUE(waitUntil([&] { return screen->model().rowCount() == 1; }));
    // The key goes wrong after the list was read: the delete is refused.
    scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, server.baseUrl(), "wrong"});
    ASSERT_TRUE(waitUntil([&] { return !scope->taskList().isLoading(); }));
    screen->runAction(0, RowAction::remove);
    ASSERT_TRUE(waitUntil([&] { return (question = dialogOf<ConfirmDialog>()) != nullptr; }));
    click(question->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return SnackBar::of(&window()).isShowing(); }));
    EXPECT_TRUE(SnackBar::of(&window()).currentText().startsWith("Delete failed: "))
        << SnackBar::of(&window()).currentText().toStdString();
    EXPECT_EQ(SnackBar::of(&window()).currentKind(), SnackKind::error);
    // The refusal is checked at its source as well: the task is still on the server.
    EXPECT_TRUE(server.task("r"));
}

TEST_F(Ui_TaskList, ASecondExecuteNowWhileTheDialogIsOpenDoesNothing) {
    seed({makeTask({.id = "t", .name = "Report"})});
    open();
    screen->runAction(0, RowAction::execute);
    ASSERT_TRUE(waitUntil([&] { return dialogOf<ExecutionFlowDialog>() != nullptr; }));
    // The id counts as running from the moment the dialog is up, which is what the second request
    // below runs into.
    EXPECT_TRUE(screen->runningTaskIds().contains("t"));
    EXPECT_EQ(dialogOf<ExecutionFlowDialog>()->task().id(), "t");
    screen->runAction(0, RowAction::execute);
    // A click on the spinner is not taken either.
    auto* table = screen->table();
    // visualRect() gives viewport coordinates, so the click goes to the viewport and not to the
    // table. The same spot is clicked again at the end, when it does start a run, which proves
    // that the point hits the button.
    const QRect cell = table->visualRect(screen->model().index(0, TaskListModel::actions));
    click(table->viewport(), TaskTableDelegate::actionRect(cell, 1).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs().size(), 1);
    // Without a model the run ends at once with its error; then it can be closed.
    ASSERT_TRUE(waitUntil([&] { return dialogOf<ExecutionFlowDialog>()->isFinished(); }));
    // Behind the finished run's dialog the row no longer spins, and the row still takes no second run.
    EXPECT_TRUE(screen->runningTaskIds().isEmpty());
    // Two states are kept apart here: a run is running until it finishes, whereas its dialog
    // counts until it is closed. The second state is the one that still blocks a new run at this
    // point.
    EXPECT_FALSE(screen->model().anyRunning());
    EXPECT_TRUE(screen->hasRunDialogFor("t"));
    screen->runAction(0, RowAction::execute);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs().size(), 1);
    click(dialogOf<ExecutionFlowDialog>()->closeButton());
    // Waits for the page's own record as well as the dialog, since the next click is taken only
    // when both are gone.
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty() && !screen->hasRunDialogFor("t"); }));
    click(table->viewport(), TaskTableDelegate::actionRect(cell, 1).center());
    EXPECT_TRUE(waitUntil([&] { return dialogOf<ExecutionFlowDialog>() != nullptr; })) << "the button did not return";
}

// The table scrolls sideways only when its columns are wider than the view.
TEST_F(Ui_TaskList, TheTableShowsAHorizontalScrollBarOnlyWhenItsColumnsDoNotFit) {
    seed({makeTask({.id = "t", .name = "Report"})});
    // Summed from the model's own widths, so the wide case keeps fitting when a column is changed.
    int columns = 0;
    for (int width : TaskListModel::kWidths) columns += width;
    // The first window is 100 wider than all columns together and needs no bar. The second relies
    // on the columns adding up to more than 1200.
    const struct {
        int width;
        bool bar;
    } cases[] = {{columns + 100, false}, {1200, true}};
    for (const auto& c : cases) {
        open(QSize(c.width, 800));
        QTableView* table = screen->table();
        ASSERT_TRUE(waitUntil([&] { return table->isVisible(); }));
        QCoreApplication::processEvents();
        // Checks the premise of each case on the real viewport, whose width can differ from the
        // window's, before looking at the bar itself.
        EXPECT_EQ(table->viewport()->width() >= columns, !c.bar) << c.width;
        EXPECT_EQ(table->horizontalScrollBar()->isVisible(), c.bar) << c.width;
        // Takes the page with it, so the next round opens a fresh one in the same window. The
        // guarded pointers turn null by themselves.
        delete navigator.data();
    }
}

TEST_F(Ui_TaskList, AWideButLowWindowShowsCardsAndATapOpensTheDetailsDialog) {
    seed({makeTask({.id = "t", .name = "Report", .cron = "0 8 * * *"})});
    open(QSize(1200, 500));
    // At 1200 wide the height decides: 500 gives cards, while 800 gives the table further down.
    EXPECT_EQ(screen->bodyState(), WorkflowListScreen::BodyState::cards);
    auto* cards = screen->cards();
    const QRect card = cards->visualRect(screen->model().index(0, 0));
    // An offset inside the card that does not fall on one of its buttons.
    click(cards->viewport(), card.topLeft() + QPoint(40, 30));
    ASSERT_TRUE(waitUntil([&] { return !dialogs().isEmpty(); }));
    auto* detail = topDialog()->findChild<WorkflowDetailScreen*>();
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->isDialog());
    EXPECT_EQ(detail->task().id(), "t");
    // A button of the card is no tap on the card.
    topDialog()->done();
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));
    click(cards->viewport(), cards->buttonRect(0, RowAction::edit).center());
    EXPECT_TRUE(waitForEditor());
    EXPECT_TRUE(dialogs().isEmpty());

    // 1200 × 800 is the table; 700 wide pushes the details as a page.
    window(QSize(1200, 800));
    // The window was resized while the editor covered the list, so the list must show the right
    // layout when it comes back.
    click(editor()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_EQ(screen->bodyState(), WorkflowListScreen::BodyState::table);
    window(QSize(700, 800));
    EXPECT_EQ(screen->bodyState(), WorkflowListScreen::BodyState::cards);
    // The same call that opened a dialog in the wide window pushes a page here, which is why the
    // depth is checked instead of the dialogs.
    await(screen->_openDetails(screen->model().tasks().front()));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 2; }));
    auto* page = qobject_cast<WorkflowDetailScreen*>(navigator->topPage());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->isDialog());
}

// Checks identity, not just content: the model and the notifier share one list object, and a
// reload swaps in a new object without altering the old one.
TEST_F(Ui_TaskList, TheShownListIsTheNotifiersOwnAndARowOutlivesTheReloadThatReplacesIt) {
    seed({makeTask({.id = "a", .name = "Alpha"}), makeTask({.id = "b", .name = "Beta"})});
    open();
    TaskListNotifier& list = scope->taskList();
    ASSERT_EQ(screen->model().rowCount(), 2);
    EXPECT_EQ(&screen->model().tasks(), &list.tasks()) << "the model holds a second copy of every task";

    // An action takes its row's task while a reload makes a new list: the
    // one the row points into stays whole until the model lets it go.
    const TaskListModel::Tasks held = list.sharedTasks();
    // A raw pointer into the current list. The share taken in held keeps that list alive here, so
    // the name can still be read after the model has moved on.
    const norbrel_api::TaskSummary* row = screen->model().entry(0).task;
    await(taskDatabaseService().saveTask(makeTask({.id = "c", .name = "Gamma"})));
    await(list.reload());
    // The third row shows that the model has switched lists; only then does reading through the
    // old pointer prove anything.
    ASSERT_TRUE(waitUntil([&] { return screen->model().rowCount() == 3; }));
    EXPECT_NE(held.get(), &list.tasks()) << "a reload makes a new list";
    EXPECT_EQ(row->name(), "Alpha");
    EXPECT_EQ(&screen->model().tasks(), &list.tasks());
}

TEST_F(Ui_TaskList, SortHeadersFilterChipAndErrorState) {
    // The day is fixed and only the hour varies, which is enough to order the two tasks by time.
    const auto at = [](int h) { return *mcp_core::DateTime::fromFields(2026, 3, 5, h, 0); };
    seed({makeTask({.id = "1", .name = "Beta", .updatedAt = at(9)}),
          makeTask({.id = "2", .name = "Alpha", .cron = "0 8 * * *", .updatedAt = at(8)})});
    open();
    const auto firstName = [&] { return screen->model().entry(0).task->name(); };
    // Beta was seeded first, so Alpha on top shows that the page sorts by name from the start.
    EXPECT_EQ(firstName(), "Alpha");
    // The first call sorts by time ascending, which puts Alpha (8:00) before Beta (9:00); the
    // second reverses it and brings Beta to the top.
    screen->sortBy(1);
    screen->sortBy(1);
    EXPECT_EQ(firstName(), "Beta") << "Updated twice: newest first";
    screen->sortBy(0);
    EXPECT_EQ(firstName(), "Alpha");
    EXPECT_EQ(screen->model().headerData(TaskListModel::name, Qt::Horizontal).toString(), "Name  ↑");
    click(screen->scheduledChip());
    // Beta runs on @manual, so Alpha with its cron schedule is the one task left.
    EXPECT_EQ(screen->model().rowCount(), 1);
    // The chip stays on: a search that matches nothing leads to its own state, different from the
    // one for a list without tasks.
    screen->searchField()->setText("nothing like this");
    EXPECT_EQ(screen->bodyState(), WorkflowListScreen::BodyState::noMatch);

    // Below the app bar the server banner, which takes no space in local mode.
    ASSERT_NE(screen->serverBanner(), nullptr);
    EXPECT_FALSE(screen->serverBanner()->isShown());
    EXPECT_EQ(screen->serverBanner()->maximumHeight(), 0);

    // A server that cannot be reached: the error view with Reload.
    scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, "http://127.0.0.1:9", {}});
    // Sets its own limit for the wait, because the error appears only once the client has given up
    // on the connection.
    ASSERT_TRUE(waitUntil([&] { return screen->bodyState() == WorkflowListScreen::BodyState::error; }, 40000));
    EXPECT_TRUE(screen->errorView()->text().startsWith("Failed to load workflows: "));
}

// The task server answers with something that is no JSON: the error view
// shows the client's text in the interface language; the list keeps it in
// English for its callers.
TEST_F(Ui_TaskList, AServerAnswerThatIsNoJsonIsShownInTheInterfaceLanguage) {
    // Set before the page is opened, so that the page is built in German.
    setLanguage("de");
    test_support::FakeTaskServer server;
    open();
    // Several identical answers are queued, so a repeated request for the list meets the same bad
    // answer as the first.
    for (int i = 0; i < 3; ++i)
        server.http().enqueue("GET", "/api/v1/tasks",
                              test_support::FakeResponse::text("<html>bad gateway</html>", 200, "text/html"));
    goRemote(server);
    ASSERT_TRUE(waitUntil([&] { return screen->bodyState() == WorkflowListScreen::BodyState::error; }));
    ASSERT_TRUE(scope->taskList().error());
    const QString error = *scope->taskList().error();
    // The phrase may have other text in front of it, so its position is looked up; -1 would mean
    // it is missing, and the next check stops there.
    const qsizetype at = error.indexOf("the answer is not valid JSON: ");
    ASSERT_GE(at, 0) << error.toStdString();
    const QString shown = screen->errorView()->text();
    EXPECT_EQ(shown, "Laden der Workflows fehlgeschlagen: " + norbrel::shownError(norbrel::L::of(), error));
    // 30 is the length of "the answer is not valid JSON: " with its final space. What follows is
    // the detail, which must appear unchanged behind the translated phrase.
    EXPECT_TRUE(shown.contains("die Antwort ist kein gültiges JSON: " + error.mid(at + 30))) << shown.toStdString();
    EXPECT_FALSE(shown.contains("the answer is not valid JSON")) << shown.toStdString();
}

// ---- keyboard ----

TEST_F(Ui_TaskList, KeyboardOnlyCreatesFindsOpensAndDeletesATask) {
    open();
    // Key events go to a widget, so the page gets the focus before each of its shortcuts is tried.
    screen->setFocus();
    key(screen, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitForEditor());
    // The typing below goes to whichever widget has the focus. Without this wait the letters could
    // arrive before the name field has it.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == editor()->nameField(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    QTest::keyClicks(QApplication::focusWidget(), "Keyboard task");
    key(editor(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1 && screen->model().rowCount() == 1; }));
    // Kept by value, because the id is still needed after the task has been deleted and the list
    // is empty.
    const norbrel_api::TaskSummary created = screen->model().tasks().front();
    EXPECT_EQ(created.name(), "Keyboard task");
    EXPECT_EQ(created.cronExpression(), "0 8 * * *");
    // No agent was named in the form, so the editor supplied one.
    ASSERT_EQ(created.agents().size(), 1u);
    EXPECT_EQ(created.agents()[0].name, "Agent 1");
    EXPECT_TRUE(waitUntil([&] { return appScheduler().isArmed(created.id()); }))
        << "the save resynchronises the scheduler";

    screen->setFocus();
    key(screen, Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), screen->searchField());
    // Typed in capitals against "Keyboard task", so the one match also shows that case is ignored.
    QTest::keyClicks(screen->searchField(), "KEYBOARD");
    EXPECT_EQ(screen->model().rowCount(), 1);
    // Tab from the search leads to the list; its first Tab reaches the row's first button.
    screen->table()->setFocus(Qt::TabFocusReason);
    key(screen->table(), Qt::Key_Tab);
    EXPECT_EQ(screen->table()->rowFocus().row, 0);
    EXPECT_EQ(screen->table()->rowFocus().button, 0);
    // Going back from the first button leaves the row without a focused button, which is reported
    // as -1.
    key(screen->table(), Qt::Key_Backtab);
    EXPECT_EQ(screen->table()->rowFocus().button, -1);
    screen->table()->setFocus();
    key(screen->table(), Qt::Key_Return);
    // topDialog() is null until the dialog is open, so it is tested before its children are
    // searched.
    ASSERT_TRUE(waitUntil([&] { return topDialog() && topDialog()->findChild<WorkflowDetailScreen*>(); }));
    key(topDialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));

    screen->table()->setFocus();
    key(screen->table(), Qt::Key_Delete);
    ConfirmDialog* question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = dialogOf<ConfirmDialog>()) != nullptr; }));
    // Focused explicitly, so that Return confirms whatever button the dialog would focus by
    // itself.
    question->confirmButton()->setFocus();
    key(question->confirmButton(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return screen->bodyState() == WorkflowListScreen::BodyState::empty; }));
    EXPECT_FALSE(stored(created.id()));
}

// ---- pictures ----

TEST_F(Ui_TaskList, Screenshots) {
    // Fixed dates keep the times in the seeded tasks the same from one run to the next.
    const auto at = [](int d, int h) { return *mcp_core::DateTime::fromFields(2026, 3, d, h, 12); };
    WorkflowTask::Options teamOptions;
    teamOptions.agents = {Agent("a1", "Researcher", "Find"), Agent("a2", "Writer", "Write")};
    teamOptions.description = "Collects the news and writes a digest";
    norbrel_api::TaskChainConfig::Options chain;
    chain.onMatchTaskId = "follow";
    teamOptions.chainConfig = norbrel_api::TaskChainConfig(chain);
    teamOptions.updatedAt = at(4, 18);
    // One finished run with costs and a duration, so the pictures have figures to show: 83000 ms
    // are 1 minute 23 seconds.
    norbrel_api::TaskRunRecord::Options run;
    run.lastRequestCostUsd = 0.004;
    run.sessionCostUsd = 0.12;
    run.durationMs = 83000;
    teamOptions.execution = norbrel_api::TaskExecution({.lastRun = at(5, 8),
                                                        .nextRun = at(6, 8),
                                                        .runCount = 12,
                                                        .history = {norbrel_api::TaskRunRecord(at(5, 8), true, run)}});
    // Each task stands for a different look: a chained team with a run behind it, the subtask its
    // chain points to, one with repeated failures, and a disabled one.
    seed({WorkflowTask("team", "Morning news digest", "Prompt", norbrel_api::ExecutionPlan("0 8 * * *"), teamOptions),
          makeTask({.id = "follow",
                    .name = "Send digest by mail",
                    .prompt = "Mail it",
                    .isSubtask = true,
                    .updatedAt = at(4, 19)}),
          withExecution(makeTask({.id = "w",
                                  .name = "Weekly backup check",
                                  .cron = "0 7 * * 1",
                                  .prompt = "Check the backup folder and tell me whether last night's backup of the "
                                            "photo library finished without errors",
                                  .updatedAt = at(3, 10)}),
                        {.lastError = "Timeout", .runCount = 4, .consecutiveFailures = 2}),
          makeTask({.id = "m", .name = "Translate clipboard", .enabled = false, .updatedAt = at(2, 9)})});
    open(QSize(1200, 800));
    // Only the last row carries the free space after the list, also after a reload.
    await(scope->taskList().saveTask(makeTask({.id = "z", .name = "Zebra report", .updatedAt = at(1, 9)})));
    // Four seeded tasks and the one just saved. The name "Zebra report" puts it last, so the save
    // also moves the free space to a new row.
    ASSERT_TRUE(waitUntil([&] { return screen->model().rowCount() == 5; }));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(screen->table()->rowHeight(row), TaskListModel::kRowHeight + 1);
    // Holds only while the window is taller than its five rows; otherwise there would be no free
    // space to add to the last one.
    EXPECT_GT(screen->table()->rowHeight(4), TaskListModel::kRowHeight + 1);
    test_support::Screenshot::save(&window(), "table", QSize(1200, 800));
    window(QSize(700, 800));
    test_support::Screenshot::save(&window(), "cards", QSize(700, 800));
    window(QSize(1200, 800));
    // Opened while the window is wide, so the details come up as a dialog; the window is narrowed
    // only afterwards, for the picture.
    await(screen->_openDetails(*screen->model().entry(0).task));
    ASSERT_TRUE(waitUntil([&] { return !dialogs().isEmpty(); }));
    window(QSize(800, 800));
    test_support::Screenshot::save(&window(), "detail_dialog", QSize(800, 800));
    topDialog()->done();
    ASSERT_TRUE(waitUntil([&] { return dialogs().isEmpty(); }));

    // All tasks are read before the first delete, so the deletes cannot disturb the loop. They go
    // past the notifier, hence the reload that follows.
    for (const auto& t : await(taskDatabaseService().getAllTasks())) await(taskDatabaseService().deleteTask(t.id()));
    await(scope->taskList().reload());
    window(QSize(1200, 800));
    ASSERT_TRUE(waitUntil([&] { return screen->bodyState() == WorkflowListScreen::BodyState::empty; }));
    test_support::Screenshot::save(&window(), "empty", QSize(1200, 800));
    scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, "http://127.0.0.1:9", {}});
    // Comes last because no later picture needs a list: the mode now points at an address that
    // gives no answer, and the wait again needs its own limit.
    ASSERT_TRUE(waitUntil([&] { return screen->bodyState() == WorkflowListScreen::BodyState::error; }, 40000));
    test_support::Screenshot::save(&window(), "error", QSize(1200, 800));
}
