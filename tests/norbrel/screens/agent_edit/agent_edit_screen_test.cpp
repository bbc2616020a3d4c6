// The agent editor page offscreen over a real database file: what a save
// writes into the stored task (the save table), a run recorded while the
// page is open, a task deleted meanwhile, a failing store, the two layouts
// and a keyboard-only run in English and German.
#include "norbrel/screens/agent_edit/agent_edit_screen.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/agent_edit/agent_edit_save.h"
#include "norbrel/screens/skills/skill_wizard_dialog.h"
#include "norbrel/screens/workflow_edit/editor_skills.h"
#include "norbrel/screens/workflow_edit/tools_tab.h"
#include "norbrel/services/storage/skill_def_database_service.h"
#include "norbrel/screens/workflow_edit/agent_sections.h"
#include "norbrel/screens/agent_edit/agent_output_tab.h"
#include "norbrel/screens/workflow_edit/system_prompt_section.h"
#include "norbrel/screens/workflow_edit/tools_tab_rules.h"
#include "norbrel/widgets/cards.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/page_header.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"
#include "norbrel/screens/workflows/local_run.h"
#include "tests/norbrel/screens/visual_builder/builder_fixtures.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/screenshot.h"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace norbrel;
using builder_test::agent;
using builder_test::task;
using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::Edge;
using norbrel_api::ExecutionPlan;
using norbrel_api::TaskNotification;
using norbrel_api::WorkflowTask;
using test_support::await;
using RoutingMode = agent_rules::RoutingMode;

namespace {

// Fixture for both suites. A test calls open() to store a task and put the editor on a navigator,
// changes fields, then saves with saveAndClose() and reads the database back with stored(). The
// navigator and the pending result in opened are shared between these helpers, so a test has one
// editor open at a time and settles it before opening the next.
class Ui_AgentEditorSave : public ui_test::UiFixture {
protected:
    // English is set before the scope is made, so a test that names no language starts from a
    // known one. The tests that loop over languages set their own before they open the page.
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage("en");
        scope = std::make_unique<AppScope>();
    }
    void TearDown() override {
        // Order matters here. Open dialogs are ended first and the event loop runs once, so that
        // they can finish while their window still exists; only then does the window go. The list
        // reload is awaited while the scope it is reached through is alive, and the scope is
        // dropped last.
        if (_window) {
            for (auto* d : dialogs()) d->done();
            QCoreApplication::processEvents();
        }
        _window.reset();
        await(scope->taskList().reload());
        scope.reset();
        UiFixture::TearDown();
    }

    // Stores the task and opens the editor for one of its agents over a stand-in first page.
    AgentEditScreen* open(const WorkflowTask& t, const QString& agentId, QSize size = QSize(1000, 800)) {
        QWidget& w = window(size);
        // The pointer is null before the first open and again once the navigator has been
        // destroyed. A further open in the same test skips this block and pushes its page onto the
        // existing navigator, over the same root page.
        if (!navigator) {
            auto* column = new QVBoxLayout(&w);
            column->setContentsMargins(0, 0, 0, 0);
            navigator = new Navigator(&w);
            w.layout()->addWidget(navigator);
            // Shown now: a layout shows a child of a visible window only on a later
            // turn of the event loop, and until then the whole page counts as hidden.
            navigator->show();
            auto* root = new QWidget;
            root->setObjectName("builder");
            navigator->setRootPage(root);
        }
        // The task has to be in the database before the page can save into it: a save whose task
        // or agent is gone is refused. This also means that open() itself rewrites the row, so a
        // test that compares stored bytes must read them after this call.
        await(taskDatabaseService().saveTask(t));
        // Needs a task with at least one agent, since front() of an empty vector is undefined. An
        // id that matches no agent opens the first one instead of failing.
        Agent chosen = t.agents().front();
        for (const Agent& a : t.agents())
            if (a.id() == agentId) chosen = a;
        // The call returns a pending result that is settled when the page closes. It is kept in
        // the member so that saveAndClose() or the test can await it later.
        opened = AgentEditScreen::open(navigator->rootPage(), chosen, t);
        // An EXPECT, because a gtest ASSERT can't be used in a function that returns a value. On a
        // timeout the result is null, which is why callers check the returned pointer before they
        // use it.
        EXPECT_TRUE(waitUntil([&] { return editor() != nullptr; }));
        QCoreApplication::processEvents();
        return editor();
    }
    // Null when the top page is another kind of widget, such as the plain root page left after the
    // editor closes. Tests compare the result with their own pointer to show that the page is
    // still on top.
    AgentEditScreen* editor() const {
        return navigator ? qobject_cast<AgentEditScreen*>(navigator->topPage()) : nullptr;
    }
    // Saves and waits until the page closed; the task it handed back.
    std::optional<WorkflowTask> saveAndClose(AgentEditScreen* e) {
        // The save finishes later, and its success shows as the page closing, which leaves depth 1
        // for the root page alone. A refused save keeps the page open, so the wait runs out and
        // nullopt comes back.
        e->save();
        if (!waitUntil([&] { return navigator->depth() == 1; })) return std::nullopt;
        // Awaiting moves the pending result out, so it can be taken once for each open().
        return await(std::move(opened));
    }
    // A missing task is recorded as a failure, and an empty task is returned so that the caller
    // can go on without touching an empty optional.
    WorkflowTask stored(const QString& id = "t1") {
        const auto t = await(taskDatabaseService().getTask(id));
        EXPECT_TRUE(t);
        return t ? *t : task({});
    }
    // The reference points into the given task, so that task must outlive it. Within one
    // expression a temporary from stored() is enough; for longer use, copy the agent or keep the
    // task in a local.
    static const Agent& agentOf(const WorkflowTask& t, const QString& id) {
        for (const Agent& a : t.agents())
            if (a.id() == id) return a;
        // Static, so that the reference returned for an unknown id stays valid after the call.
        static const Agent none("", "", "");
        return none;
    }
    // Writes each edge as source>target:op, with :value added when there is one, in stored order.
    // A conditional edge reads b>c:llm_eval:hot, and a stop edge has no target, as in b>:stop.
    // Comparing two lists therefore checks the order of the edges too.
    static QStringList edgesOf(const WorkflowTask& t) {
        QStringList out;
        for (const Edge& e : t.edges())
            out << e.sourceAgentId() + ">" + e.targetAgentId() + ":" + e.op() +
                       (e.value().isEmpty() ? "" : ":" + e.value());
        return out;
    }

    std::unique_ptr<AppScope> scope;
    // Watches the navigator without owning it; the window is its parent and deletes it.
    QPointer<Navigator> navigator;
    // Result of the latest open(): the saved task, or nothing when the page was left without a
    // save.
    QCoro::Task<std::optional<WorkflowTask>> opened;
};

// ---- schedule and routing: what the save writes ----

TEST_F(Ui_AgentEditorSave, SchedulesFollowTheRoutingAsSaved) {
    // One row of the save table: the edges the task starts with, the agent opened, the change made
    // on the page, and the edges and crons expected in the database afterwards.
    struct Case {
        const char* name;
        QStringList edges;
        // Handed to the builder of the three agents. It is true in the two cases where agent c has
        // to lose a plan, since a plan that was never there could not show the loss.
        bool cScheduled;
        QString edited;
        std::function<void(AgentEditScreen*)> change;
        QStringList wantEdges;
        QString wantTaskCron;
        // Agents left out of the map are not checked, so an empty map says nothing about plans.
        std::map<QString, std::optional<QString>> wantPlans; // agent id: its own cron, none for no plan
    };
    const std::vector<Case> cases = {
        {"first agent writes the task plan, not its own",
         {"a>b", "b>c"},
         false,
         "a",
         [](AgentEditScreen* e) {
             // setText alone doesn't emit textEdited, the signal Qt keeps for user input. The End
             // key that follows is a real key press which leaves the text unchanged.
             e->scheduleSection()->cronField()->setText("0 6 * * *");
             QTest::keyClick(e->scheduleSection()->cronField(), Qt::Key_End);
         },
         {"a>b:sequential", "b>c:sequential"},
         "0 6 * * *",
         {{"a", std::nullopt}}},
        {"a free non-first agent keeps following the one before it",
         {"a>:stop"},
         false,
         "c",
         [](AgentEditScreen*) {},
         {"a>:stop"},
         "@manual",
         {{"c", std::nullopt}}},
        {"a free non-first agent gets the plan typed on its Schedule tab",
         {"a>:stop"},
         false,
         "c",
         [](AgentEditScreen* e) {
             // Typed over the shown default, which is the same text: typing is what counts, not a new value.
             QLineEdit* cron = e->scheduleSection()->cronField();
             // With everything selected, the first typed character replaces the old text; without
             // this the cron would be typed next to it.
             cron->selectAll();
             QTest::keyClicks(cron, "0 8 * * *");
         },
         {"a>:stop"},
         "@manual",
         {{"c", QString("0 8 * * *")}}},
        {"a routed non-first agent loses its plan with the next edit",
         {"a>c:always"},
         true,
         "c",
         [](AgentEditScreen* e) { e->nameField()->setText("Third"); },
         {"a>c:always"},
         "@manual",
         {{"c", std::nullopt}}},
        {"mode none writes one stop edge",
         {"a>b", "b>c:llm_eval:hot", "b>a:llm_eval:cold"},
         false,
         "b",
         [](AgentEditScreen* e) { e->routingSection()->pickMode(RoutingMode::none); },
         {"a>b:sequential", "b>:stop"},
         "@manual",
         {}},
        {"a sequential target loses its other source, and its plan",
         {"a>:stop", "b>c"},
         true,
         "a",
         [](AgentEditScreen* e) {
             // The mode comes first, because the target list exists only while the routing section
             // offers a target to choose.
             e->routingSection()->pickMode(RoutingMode::sequential);
             QComboBox* target = e->routingSection()->targetList();
             // Looks the row up by agent id, so the case doesn't depend on the order in which
             // targets are listed.
             const int c = target->findData("c");
             target->setCurrentIndex(c);
             // setCurrentIndex from code doesn't emit activated, which Qt sends for a user's
             // choice. It is emitted by hand so that the page treats the new row as picked.
             Q_EMIT target->activated(c);
         },
         {"a>c:sequential"},
         "@manual",
         {{"c", std::nullopt}}},
        {"a sequential edge picked as conditional is stored as llm_eval",
         {"a>b:sequential"},
         false,
         "a",
         [](AgentEditScreen* e) { e->routingSection()->pickMode(RoutingMode::conditional); },
         {"a>b:llm_eval"},
         "@manual",
         {}},
        {"conditional without branches writes no edge",
         {"a>b:llm_eval:x"},
         false,
         "a",
         [](AgentEditScreen* e) { e->routingSection()->branchDeleteButtons().front()->click(); },
         {},
         "@manual",
         {}},
    };
    // The cases share one task id, so each round deletes its task at the end and the next starts
    // from a fresh row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkflowTask t = task(builder_test::abc(c.cScheduled), c.edges);
        AgentEditScreen* e = open(t, c.edited);
        ASSERT_TRUE(e);
        c.change(e);
        const auto back = saveAndClose(e);
        ASSERT_TRUE(back);
        const WorkflowTask s = stored();
        EXPECT_EQ(edgesOf(s), c.wantEdges);
        EXPECT_EQ(s.executionPlan().cronExpression(), c.wantTaskCron);
        // Presence is compared first, which catches both a plan that should be gone and one that
        // was never written. The values are read only when both sides have one, so a mismatch is
        // reported without reading an empty optional.
        for (const auto& [id, cron] : c.wantPlans) {
            const auto& plan = agentOf(s, id).executionPlan();
            EXPECT_EQ(plan.has_value(), cron.has_value()) << id.toStdString();
            if (plan && cron) {
                EXPECT_EQ(plan->cronExpression(), *cron);
                // The case types nothing but the cron, so the 3 retries and the 15 minutes are
                // what the editor supplies for a new plan.
                EXPECT_EQ(plan->maxRetries(), 3);
                EXPECT_EQ(plan->retryDelayMinutes(), 15);
            }
        }
        // The task handed to the page's caller must carry the same edges as the database, or the
        // caller would go on with routing that was not stored.
        EXPECT_EQ(back->toJson(norbrel_api::ParamsForm::Plain)["edges"],
                  s.toJson(norbrel_api::ParamsForm::Plain)["edges"]);
        await(taskDatabaseService().deleteTask("t1"));
    }
}

// A save with no edit: the stored task stays as it was, and a run of the
// default-routed chain still reaches the agent that was saved.
TEST_F(Ui_AgentEditorSave, AnUntouchedSaveOfALaterAgentKeepsTheTaskAndTheChain) {
    // Stands in for the model, so the run at the end gets its answers from the queue filled below.
    test_support::FakeLlmProvider provider;
    norbrel_test::useFakeModel(provider);
    // The agents carry an entry for every offered built-in, as a first save in the editor writes them.
    auto withOffered = [](Agent a) {
        // The counter starts anew for each call, so both agents get the ids e1, e2 and so on.
        // Within one agent they are distinct.
        int n = 0;
        const auto entries = tools_tab::withOfferedEntries({}, InternalMcpRegistry::instance().availableServers(),
                                                           false, [&] { return QString("e%1").arg(++n); });
        return a.copyWith({.internalMcps = entries});
    };
    // No edges are given, so the order of the two agents alone makes the chain.
    const WorkflowTask t = task({withOffered(agent("a")), withOffered(agent("b"))});
    AgentEditScreen* e = open(t, "b");
    ASSERT_TRUE(e);
    // Reads the raw column text instead of a parsed task, so a difference that parsing would even
    // out still shows. No row gives an empty string.
    const auto storedData = [] {
        const auto rows =
            await(DuckDbService::instance().query("SELECT data::VARCHAR FROM tasks WHERE id = ?", {QString("t1")}));
        return rows.empty() ? QString() : rows[0][0].text();
    };
    const QString before = storedData();
    // Guards the comparison below: two missing rows would both read as empty and count as equal.
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(saveAndClose(e));
    EXPECT_EQ(storedData(), before) << "the stored task is byte for byte as it was";
    EXPECT_FALSE(agentOf(stored(), "b").executionPlan());

    // The answers are queued in the order of the chain, the first for a and the second for b.
    provider.enqueue(run_test::reply("first answer"));
    provider.enqueue(run_test::reply("second answer"));
    // Declared before the run that receives it, so it is destroyed after the local handle on that
    // run.
    norbrel::RunLogSink sink;
    auto run = std::make_shared<LocalRun>(stored(), sink);
    EXPECT_TRUE(await(run->run()));
    // Two steps and two requests mean that both agents ran once. A chain that ended at a would
    // give one of each.
    EXPECT_EQ(run->steps().size(), 2u);
    EXPECT_EQ(provider.requestCount(), 2);
}

// ---- the agent's own fields ----

TEST_F(Ui_AgentEditorSave, TheAgentsFieldsReadBackAsEdited) {
    // One row: the options agent a is stored with, a change on the page, and a check of the agent
    // read back from the database.
    struct Case {
        const char* name;
        Agent::Options stored;
        std::function<void(AgentEditScreen*)> change;
        std::function<void(const Agent&)> check;
    };
    Agent::Options withPrompt;
    // Prompt text and tool hints share one stored string, with a blank line between them. The
    // three cases that use it cover both parts kept, the text alone and the hints alone; a part
    // left on its own must keep no blank lines from the join.
    withPrompt.systemPrompt = "Be brief.\n\nTool Hints:\n• fetch: use it";
    norbrel_api::TaskLlmConfig::Options llm;
    // Starts with thinking on, so that its absence after the save is the work of the change.
    llm.extraParams = Json{{"thinking", true}};
    Agent::Options custom;
    custom.llmConfig = norbrel_api::TaskLlmConfig("openai", "gpt-x", llm);
    Agent::Options toolbox;
    // The agent's own entry. Its place at the front of the saved list shows that the disabled
    // marker is added behind it.
    toolbox.internalMcps = {norbrel_api::InternalMcpEntry("x1", "pdf")};
    const std::vector<Case> cases = {
        {"name trimmed, prompt trimmed",
         {},
         [](AgentEditScreen* e) {
             // The name goes in through its field and the prompt straight into the state. Both
             // must be stored without their outer spaces, while the space inside "Step one" stays.
             e->nameField()->setText("  Renamed  ");
             e->state().fields().prompt = "  Step one  ";
         },
         [](const Agent& a) {
             EXPECT_EQ(a.name(), "Renamed");
             EXPECT_EQ(a.prompt(), "Step one");
         }},
        {"a stored hints block comes back unchanged", withPrompt,
         [](AgentEditScreen* e) { e->nameField()->setText("A2"); },
         [](const Agent& a) { EXPECT_EQ(a.systemPrompt().value_or(""), "Be brief.\n\nTool Hints:\n• fetch: use it"); }},
        {"hints cleared: the system prompt alone", withPrompt,
         [](AgentEditScreen* e) { e->systemPromptSection()->setParts("Be brief.  ", QString()); },
         [](const Agent& a) { EXPECT_EQ(a.systemPrompt().value_or(""), "Be brief."); }},
        {"no system prompt: the hints alone", withPrompt,
         [](AgentEditScreen* e) { e->systemPromptSection()->setParts(QString(), "Tool Hints:\n• fetch: use it"); },
         [](const Agent& a) { EXPECT_EQ(a.systemPrompt().value_or(""), "Tool Hints:\n• fetch: use it"); }},
        {"thinking off leaves no thinking key", custom,
         [](AgentEditScreen* e) {
             // The state is changed without a widget, so nothing reports the edit. The flag for
             // the model settings and the dirty mark are set by hand, since a save without an edit
             // writes nothing.
             e->state().fields().llm.thinking = false;
             e->state().fields().llmEdited = true;
             e->state().markEdited();
         },
         [](const Agent& a) {
             // Protects the dereference on the next line. Inside a lambda an ASSERT leaves the
             // lambda only, and the loop below still goes on to delete the task.
             ASSERT_TRUE(a.llmConfig());
             EXPECT_FALSE(a.llmConfig()->extraParams().contains("thinking"));
         }},
        {"toolbox off ends the list with its disabled marker", toolbox,
         [](AgentEditScreen* e) {
             e->state().fields().toolboxEnabled = false;
             e->state().markEdited();
         },
         [](const Agent& a) {
             // back() and front() are undefined on an empty list, so this check has to come first.
             ASSERT_FALSE(a.internalMcps().empty());
             // The switched-off toolbox is stored as one extra entry at the very end, disabled and
             // with a fixed type and label, not as a field of the agent.
             const auto& last = a.internalMcps().back();
             EXPECT_EQ(last.mcpType(), "toolbox");
             EXPECT_EQ(last.label().value_or(""), "Toolbox");
             EXPECT_FALSE(last.enabled());
             EXPECT_EQ(a.internalMcps().front().id(), "x1");
         }},
        {"toolbox on stores no marker", toolbox, [](AgentEditScreen* e) { e->nameField()->setText("A"); },
         [](const Agent& a) {
             // The rename makes this a real write, so a missing marker can't be put down to a save
             // that was skipped.
             for (const auto& entry : a.internalMcps()) EXPECT_NE(entry.mcpType(), "toolbox");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Agent b and the edge to it give the edited agent a normal place in a chain; only a
        // carries the options under test.
        std::vector<Agent> agents = {Agent("a", "A", "Prompt", c.stored), agent("b")};
        AgentEditScreen* e = open(task(agents, {"a>b"}), "a");
        ASSERT_TRUE(e);
        c.change(e);
        ASSERT_TRUE(saveAndClose(e));
        c.check(agentOf(stored(), "a"));
        await(taskDatabaseService().deleteTask("t1"));
    }
}

// ---- delivery: what the editor cannot show comes back as it was ----

TEST_F(Ui_AgentEditorSave, AnUntouchedDeliveryComesBackByteIdentical) {
    const Json notification = Json::parse(R"({
        "email": {"recipients": ["a@example.org"], "subject": "Daily", "send_condition": "conditional",
                  "condition_expression": "the result mentions rain", "with_attachment": false, "provider": "gmail"},
        "slack": {"send_condition": "on_error", "override_channel": "#ops", "with_attachment": true},
        "sftp_output": {"use_configured_ssh_server": false, "host": "files.example.org", "port": 2222,
                        "username": "u", "remote_path": "/in", "notify_by_email": true,
                        "notify_email_address": "n@example.org", "notify_email_subject": "Up",
                        "notify_email_body": "Done"},
        "add_execution_log": true, "zip_output_files": false})");
    Agent::Options o;
    o.notification = TaskNotification::fromJson(notification);
    AgentEditScreen* e = open(task({Agent("a", "A", "P", o), agent("b")}, {"a>b"}), "a");
    ASSERT_TRUE(e);
    // The reference is what the database holds before the edit, not the literal above. Anything
    // that parsing and storing normalize is then the same on both sides, and only a change made by
    // the editor can differ.
    const Json before = agentOf(stored(), "a").notification().toJson();
    // An edit elsewhere on the page is needed: an untouched save writes nothing and would pass
    // without testing the delivery.
    e->nameField()->setText("A renamed");
    ASSERT_TRUE(saveAndClose(e));
    const Agent saved = agentOf(stored(), "a");
    EXPECT_EQ(saved.name(), "A renamed");
    EXPECT_EQ(mcp_core::json::dump(saved.notification().toJson()), mcp_core::json::dump(before));
    ASSERT_TRUE(saved.notification().email());
    // Checked by value as well, because the comparison above would also pass if the expression had
    // been lost before the first read.
    EXPECT_EQ(saved.notification().email()->conditionExpression().value_or(""), "the result mentions rain");
}

TEST_F(Ui_AgentEditorSave, ChoosingAnOutputTypeWritesThatTypeAlone) {
    Agent::Options o;
    // Two channels are stored, so picking a third shows that both are removed and not just the one
    // on display.
    o.notification = TaskNotification::fromJson(Json::parse(
        R"({"email": {"recipients": ["a@example.org"], "send_condition": "always"},
            "download": {"download_path": "/tmp/out"}})"));
    AgentEditScreen* e = open(task({Agent("a", "A", "P", o)}), "a");
    ASSERT_TRUE(e);
    QComboBox* type = e->outputTab()->channelBox();
    const int sftp = type->findData("sftp");
    type->setCurrentIndex(sftp);
    // As with the routing target, the signal for a user's choice has to be emitted by hand after
    // the row is set from code.
    Q_EMIT type->activated(sftp);
    ASSERT_TRUE(saveAndClose(e));
    const TaskNotification saved = agentOf(stored(), "a").notification();
    EXPECT_FALSE(saved.email());
    EXPECT_FALSE(saved.download());
    EXPECT_TRUE(saved.sftpOutput());
}

// ---- tools: every offered built-in server is recorded ----

// The page offers every built-in server with an entry of its own; an agent
// stored without them is written only once the user edits something.
TEST_F(Ui_AgentEditorSave, AnUntouchedSaveWritesNothingAndTheFirstEditStoresTheOfferedEntries) {
    // The agent starts with a fetch entry alone, so each further entry found later was added by
    // the editor.
    Agent::Options o;
    norbrel_api::InternalMcpEntryOptions fetch;
    fetch.label = "Fetch";
    o.internalMcps = {norbrel_api::InternalMcpEntry("f1", "fetch", fetch)};
    const auto storedData = [] {
        const auto rows =
            await(DuckDbService::instance().query("SELECT data::VARCHAR FROM tasks WHERE id = ?", {QString("t1")}));
        return rows.empty() ? QString() : rows[0][0].text();
    };
    AgentEditScreen* e = open(task({Agent("a", "A", "P", o)}), "a");
    ASSERT_TRUE(e);
    // Read after open(), which stores the task itself; a value read earlier would not be the row
    // the save has to leave alone.
    const QString before = storedData();
    // The time stamp is compared too, since a rewrite with equal content could still move it.
    const auto updatedBefore = stored().updatedAt();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(saveAndClose(e));
    EXPECT_EQ(storedData(), before) << "an untouched save writes nothing";
    EXPECT_EQ(stored().updatedAt(), updatedBefore);
    // Although the page shows the other servers, the stored agent still has its single entry.
    ASSERT_EQ(agentOf(stored(), "a").internalMcps().size(), 1u);

    // The first edit stores, after the agent's own entry, the other offered types in the registry's order.
    e = open(stored(), "a");
    ASSERT_TRUE(e);
    // The name has nothing to do with tools; an edit anywhere on the page is enough to have the
    // offered entries stored.
    e->nameField()->setText("Edited");
    ASSERT_TRUE(saveAndClose(e));
    const auto all = InternalMcpRegistry::instance().availableServers();
    // The offered types as a set for lookup. The loop below walks the whole registry, so that the
    // expected order is the registry's own.
    QSet<QString> offered;
    for (const auto& info : tools_tab::offeredServers(all, false)) offered.insert(info.type);
    // The agent's own entry stays in front, and the contains check keeps it from being added
    // twice. If the registry listed X, fetch, Y, the expected order would be fetch, X, Y.
    QStringList expected{"fetch"};
    QMap<QString, QString> names;
    for (const auto& info : all)
        if (offered.contains(info.type) && !expected.contains(info.type)) {
            expected << info.type;
            names.insert(info.type, info.displayName);
        }
    // At least two entries must have been added, or the check of their order would mean nothing.
    ASSERT_GT(expected.size(), 2);
    const WorkflowTask first = stored();
    EXPECT_NE(storedData(), before);
    const auto saved = agentOf(first, "a").internalMcps();
    QStringList types;
    QStringList ids;
    for (const auto& entry : saved) {
        types << entry.mcpType();
        ids << entry.id();
        // The checks below describe added entries; fetch belonged to the agent before and is
        // looked at separately after the loop.
        if (entry.mcpType() == "fetch") continue;
        SCOPED_TRACE(entry.mcpType().toStdString());
        // An added entry records that the server is offered without switching it on, so the first
        // edit gives the agent no new tools.
        EXPECT_FALSE(entry.enabled());
        EXPECT_EQ(entry.label().value_or(""), names.value(entry.mcpType()));
        EXPECT_EQ(entry.initParams(), Json::object());
        EXPECT_FALSE(entry.systemPrompt());
    }
    EXPECT_EQ(types, expected);
    EXPECT_TRUE(saved.front().enabled());

    // A second opening adds none and keeps the ids; saved untouched, the bytes stay.
    e = open(stored(), "a");
    ASSERT_TRUE(e);
    // Read again after reopening for the same reason as before: open() writes the row.
    const QString afterEdit = storedData();
    ASSERT_TRUE(saveAndClose(e));
    EXPECT_EQ(storedData(), afterEdit);
    QStringList again;
    // Kept in a local because the loop runs over a reference into it; a temporary task could be
    // gone before the first pass.
    const WorkflowTask reopened = stored();
    for (const auto& entry : agentOf(reopened, "a").internalMcps()) again << entry.id();
    // Equal ids show that the entries were recognized on reopening and not made anew.
    EXPECT_EQ(again, ids);
}

// ---- what others wrote meanwhile ----

TEST_F(Ui_AgentEditorSave, ARunAndAnotherAgentsEditMadeMeanwhileSurvive) {
    // The page now holds b as it was at opening. What follows changes the stored task behind its
    // back, in b itself and in c.
    AgentEditScreen* e = open(task(builder_test::abc(), {"a>b", "b>c"}), "b");
    ASSERT_TRUE(e);
    const auto ranAt = *mcp_core::DateTime::fromFields(2026, 3, 5, 8, 0);
    // Records a run the way one would finish while the page is open: the task's counter, time and
    // history, and the last run of b. That last value sits on the very agent being edited, so a
    // save that wrote back the page's old copy of b would lose it.
    await(taskDatabaseService().updateExecutionWith("t1", [ranAt](WorkflowTask t) {
        auto run = t.execution().options();
        run.runCount += 1;
        run.lastRun = ranAt;
        // The new record goes to the front, so the history has its latest run first.
        run.history.insert(run.history.begin(), norbrel_api::TaskRunRecord(ranAt, true));
        std::vector<Agent> agents = t.agents();
        agents[1] = agents[1].copyWith({.lastRun = ranAt});
        return t.copyWith({.execution = norbrel_api::TaskExecution(run), .agents = agents});
    }));
    // The task editor in another window changes agent C.
    {
        // Read anew, so that this write keeps the run recorded just before it.
        WorkflowTask t = stored();
        std::vector<Agent> agents = t.agents();
        agents[2] = agents[2].copyWith({.prompt = QString("Changed in another window")});
        await(taskDatabaseService().saveTask(t.copyWith({.agents = agents})));
    }
    e->nameField()->setText("Middle");
    ASSERT_TRUE(saveAndClose(e));
    const WorkflowTask s = stored();
    // The three sources have to meet in one task: the run, the name typed on the page and the
    // prompt changed elsewhere. Writing the whole task as it was at opening would fail on the
    // first and the last.
    EXPECT_EQ(s.execution().runCount(), 1);
    EXPECT_EQ(s.execution().history().size(), 1u);
    EXPECT_EQ(agentOf(s, "b").name(), "Middle");
    EXPECT_EQ(agentOf(s, "b").lastRun(), ranAt);
    EXPECT_EQ(agentOf(s, "c").prompt(), "Changed in another window");
}

TEST_F(Ui_AgentEditorSave, AGoneTaskOrAgentSavesNothingAndTheEditsStay) {
    // Both ways of losing the agent must end in the same message: the whole row deleted, or the
    // task still there without the agent.
    for (const bool wholeTask : {true, false}) {
        SCOPED_TRACE(wholeTask ? "task deleted" : "agent deleted");
        // Agent c is last in the list and no edge names it, so pop_back below removes just that
        // agent and leaves the edge a>b intact.
        AgentEditScreen* e = open(task(builder_test::abc(), {"a>b"}), "c");
        ASSERT_TRUE(e);
        if (wholeTask) {
            await(taskDatabaseService().deleteTask("t1"));
        } else {
            WorkflowTask t = stored();
            std::vector<Agent> agents = t.agents();
            agents.pop_back();
            await(taskDatabaseService().saveTask(t.copyWith({.agents = agents})));
        }
        e->nameField()->setText("Kept on screen");
        e->save();
        // isHidden reports whether the label itself was hidden, whatever its parents or the
        // current tab do, so the check works in both layouts.
        ASSERT_TRUE(waitUntil([&] { return !e->saveError()->isHidden(); }));
        EXPECT_EQ(e->saveError()->text(), L::of().aeAgentGone());
        EXPECT_EQ(editor(), e);
        EXPECT_EQ(e->nameField()->text(), "Kept on screen");
        const auto now = await(taskDatabaseService().getTask("t1"));
        // The save must not bring a deleted task back: there is no row after the first round and
        // still one after the second.
        EXPECT_EQ(now.has_value(), !wholeTask);
        if (now) {
            // Agent c must not be added back to the remaining a and b either.
            EXPECT_EQ(now->agents().size(), 2u);
        }
        // Clears the dirty mark, as edits left on the page make it ask before it closes. The pop
        // can then go through, and the pending result is nothing because no save succeeded.
        e->state().markSaved();
        navigator->pop();
        ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
        EXPECT_FALSE(await(std::move(opened)));
        await(taskDatabaseService().deleteTask("t1"));
    }
}

TEST_F(Ui_AgentEditorSave, AFailingStoreShowsTheErrorAndASecondSaveWorks) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        // Set before the page opens, so that the page is built in this language.
        setLanguage(language);
        AgentEditScreen* e = open(task(builder_test::abc(), {"a>b"}), "b");
        ASSERT_TRUE(e);
        e->nameField()->setText("Edited while the server is away");
        // In server mode the save goes to the given address instead of the local database. The
        // test counts on getting no answer there, which makes the save fail.
        scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, true, "http://127.0.0.1:9", {}});
        e->save();
        // A wait of up to 60 seconds, since a request that gets no answer can take long to give
        // up.
        ASSERT_TRUE(waitUntil([&] { return !e->saveError()->isHidden(); }, 60000));
        // Only the start is compared, because the details of the failure may follow the translated
        // text.
        EXPECT_TRUE(e->saveError()->text().startsWith(L::of().aeSaveFailed())) << e->saveError()->text().toStdString();
        EXPECT_EQ(editor(), e);
        EXPECT_EQ(e->nameField()->text(), "Edited while the server is away");
        // Back to the local database with the same page still open. The second save then proves
        // that the failed one left the edits unsaved and the page able to try again.
        scope->repositories().setServerMode({ServerModeSnapshot::Status::Ready, false, {}, {}});
        ASSERT_TRUE(saveAndClose(e));
        EXPECT_EQ(agentOf(stored(), "b").name(), "Edited while the server is away");
        await(taskDatabaseService().deleteTask("t1"));
    }
}

// ---- the page ----

class Ui_AgentEditorPage : public Ui_AgentEditorSave {};

TEST_F(Ui_AgentEditorPage, TabsFromEightHundredSectionsBelow) {
    struct Case {
        const char* language;
        int width;
    };
    // Widths on both sides of the limit in both languages: 800 has to give tabs and 799 the
    // sections.
    for (const Case& c : {Case{"en", 800}, Case{"de", 799}, Case{"de", 800}, Case{"en", 799}}) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
        setLanguage(c.language);
        AgentEditScreen* e = open(task(builder_test::abc(), {"a>b"}), "b", QSize(c.width, 800));
        ASSERT_TRUE(e);
        const bool wide = c.width >= 800;
        EXPECT_EQ(e->isWideLayout(), wide);
        // The tab bar is present in both layouts, so its visibility is what tells them apart.
        EXPECT_EQ(e->tabBar()->isVisible(), wide);
        EXPECT_EQ(e->header()->title(), L::of().aeEditAgent() + "B");
        if (wide) {
            EXPECT_EQ(e->tabBar()->count(), AgentEditScreen::tabCount);
            EXPECT_EQ(e->tabBar()->tabText(AgentEditScreen::llm), L::of().wfDetailLlmOverride());
            // The name field sits on this tab, so in the wide layout it can be visible only after
            // the tab is shown.
            e->showTab(AgentEditScreen::prompts);
            QCoreApplication::processEvents();
            EXPECT_TRUE(e->nameField()->isVisible());
        } else {
            // Goes through each section, so one that is open by mistake fails as well as one that
            // is closed by mistake.
            for (int i = 0; i < AgentEditScreen::tabCount; ++i)
                EXPECT_EQ(e->narrowSection(i)->isExpanded(),
                          i == AgentEditScreen::tools || i == AgentEditScreen::prompts);
            EXPECT_TRUE(e->nameField()->isVisible());
        }
        test_support::Screenshot::save(e, QString("agent_editor_%1_%2").arg(c.language).arg(c.width),
                                       QSize(c.width, 800));
        e->state().markSaved();
        navigator->pop();
        waitUntil([&] { return navigator->depth() == 1; });
        await(taskDatabaseService().deleteTask("t1"));
    }
}

TEST_F(Ui_AgentEditorPage, AProviderPickTakesItsModelAndNoOtherVendorsKey) {
    struct Case {
        const char* provider;
        const char* model;
    };
    // One provider that brings a model of its own and one that leaves the model empty. In both
    // cases the old gpt-x must not stay behind.
    for (const Case& c : {Case{"claude", "claude-sonnet-4.5"}, Case{"ollama", ""}}) {
        SCOPED_TRACE(c.provider);
        Agent::Options o;
        o.llmConfig = norbrel_api::TaskLlmConfig("openai", "gpt-x");
        AgentEditScreen* e = open(task({Agent("a", "A", "P", o)}), "a");
        ASSERT_TRUE(e);
        // A key typed for the first vendor.
        e->state().fields().llm.apiKey = "sk-openai-key";
        // Must run after the key is set, since the switch of provider is what has to drop it.
        e->llmSection()->pickProvider(c.provider);
        EXPECT_EQ(e->state().fields().llm.provider, c.provider);
        EXPECT_EQ(e->state().fields().llm.model, c.model);
        // Only the old key is ruled out. Which key the new provider gets, if any, is left open.
        EXPECT_NE(e->state().fields().llm.apiKey, "sk-openai-key");
        ASSERT_TRUE(saveAndClose(e));
        const Agent saved = agentOf(stored(), "a");
        const auto& config = saved.llmConfig();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->provider(), c.provider);
        EXPECT_EQ(config->model(), c.model);
        // An absent key counts as an empty one, which passes.
        EXPECT_NE(config->apiKey().value_or(""), "sk-openai-key");
        await(taskDatabaseService().deleteTask("t1"));
    }
}

TEST_F(Ui_AgentEditorPage, ABlankNameIsRefusedUnderTheField) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        setLanguage(language);
        AgentEditScreen* e = open(task(builder_test::abc()), "a");
        ASSERT_TRUE(e);
        // Spaces only: the name is trimmed before it is stored, so this would end up empty.
        e->nameField()->setText("   ");
        e->save();
        // The page stays open here, so its closing can't be waited for; the end of the saving
        // state is the signal instead.
        ASSERT_TRUE(waitUntil([&] { return !e->isSaving(); }));
        EXPECT_FALSE(e->nameError()->isHidden());
        EXPECT_EQ(e->nameError()->text(),
                  QString(language) == QString("en") ? "Agent name is required." : "Agentenname ist erforderlich.");
        EXPECT_EQ(editor(), e);
        EXPECT_EQ(agentOf(stored(), "a").name(), "A");
        e->state().markSaved();
        navigator->pop();
        waitUntil([&] { return navigator->depth() == 1; });
        await(taskDatabaseService().deleteTask("t1"));
    }
}

TEST_F(Ui_AgentEditorPage, TwoHundredAgentsAndAStoredLoopOpenWithTheDownstreamTargets) {
    std::vector<Agent> agents;
    QStringList chain;
    for (int i = 0; i < 200; ++i) agents.push_back(agent(QString("a%1").arg(i)));
    // Links a0 to a199 with 199 edges, each agent leading to the next.
    for (int i = 0; i < 199; ++i) chain << QString("a%1>a%2").arg(i).arg(i + 1);
    AgentEditScreen* e = open(task(agents, chain), "a100");
    ASSERT_TRUE(e);
    // Every agent before it reaches it, so only the ones after it are offered.
    QComboBox* target = e->routingSection()->targetList();
    ASSERT_TRUE(target);
    // From a100 the agents a101 to a199 remain, which is 199 - 100 = 99.
    EXPECT_EQ(target->count(), 99);
    EXPECT_EQ(target->currentData().toString(), "a101");
    EXPECT_EQ(target->findData("a99"), -1);
    // Nothing was edited, so the page closes without a question and hands back nothing.
    e->cancel();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_FALSE(await(std::move(opened)));

    // A stored loop: each other agent is upstream of B, so none is offered and the note says so.
    e = open(task(builder_test::abc(), {"a>b", "b>c", "c>a"}), "b");
    ASSERT_TRUE(e);
    // Without a target to offer there is no list at all, so code that uses it has to check for
    // null.
    EXPECT_FALSE(e->routingSection()->targetList());
    EXPECT_TRUE(e->routingSection()->note()->text().contains(L::of().agNoTarget()));
    e->cancel();
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_FALSE(await(std::move(opened)));
}

TEST_F(Ui_AgentEditorPage, KeyboardOnlyRoutesToATargetAndSaves) {
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        setLanguage(language);
        AgentEditScreen* e = open(task(builder_test::abc(), {"a>:stop"}), "a");
        ASSERT_TRUE(e);
        // Alt+4 shows the Routing tab; the mode list takes the keyboard there.
        key(QApplication::focusWidget() ? QApplication::focusWidget() : e, Qt::Key_4, Qt::AltModifier);
        ASSERT_EQ(e->currentTab(), AgentEditScreen::routing);
        QComboBox* mode = e->routingSection()->modeList();
        // Focus is set directly with the reason Tab would give. The choices themselves are made
        // with real keys.
        mode->setFocus(Qt::TabFocusReason);
        const int sequential = mode->findData(int(RoutingMode::sequential));
        // Also keeps the loops below finite: for a missing row the wanted index would be -1, and
        // Key_Up could never get below row 0.
        ASSERT_GE(sequential, 0);
        while (mode->currentIndex() < sequential) key(mode, Qt::Key_Down);
        while (mode->currentIndex() > sequential) key(mode, Qt::Key_Up);
        // Fetched only now, because the earlier stop routing had no target to choose.
        QComboBox* target = e->routingSection()->targetList();
        ASSERT_TRUE(target);
        target->setFocus(Qt::TabFocusReason);
        // A real key press on the combo box makes Qt emit activated, so nothing has to be emitted
        // by hand here.
        key(target, Qt::Key_Down); // from B to C
        key(target, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
        ASSERT_TRUE(await(std::move(opened)));
        // One edge is left: the stop edge of a was replaced, not joined by the new one.
        EXPECT_EQ(edgesOf(stored()), QStringList{"a>c:sequential"});
        await(taskDatabaseService().deleteTask("t1"));
    }
}

TEST_F(Ui_AgentEditorPage, EscWithEditsAsksAndKeepEditingStays) {
    AgentEditScreen* e = open(task(builder_test::abc()), "b");
    ASSERT_TRUE(e);
    // Untouched: Esc leaves at once.
    key(e->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_FALSE(await(std::move(opened)));

    // Edited: Back asks, and "Keep editing" stays; then Esc asks again.
    e = open(task(builder_test::abc()), "b");
    e->nameField()->setFocus();
    // Typed at the end of the stored name B, which gives Bx.
    QTest::keyClicks(e->nameField(), "x");
    click(e->header()->leadingButton());
    // The question appears on a later turn of the event loop, so it is waited for. The cast also
    // makes sure that it is this dialog and not another one.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<UnsavedChangesDialog*>(topDialog()) != nullptr; }, 5000));
    click(qobject_cast<UnsavedChangesDialog*>(topDialog())->keepEditingButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(editor(), e);
    // Declining to leave must keep the page as well as the typed text.
    EXPECT_EQ(e->nameField()->text(), "Bx");
    key(e->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<UnsavedChangesDialog*>(topDialog()) != nullptr; }, 5000));
    click(qobject_cast<UnsavedChangesDialog*>(topDialog())->discardButton());
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
    EXPECT_FALSE(await(std::move(opened)));
    EXPECT_EQ(agentOf(stored(), "b").name(), "B");
}

// ---- a skill applied in the editor ----

TEST_F(Ui_AgentEditorSave, AnAppliedSkillIsStoredAndItsToolChoicesComeBackOnReopening) {
    const auto offered = tools_tab::offeredServers(InternalMcpRegistry::instance().availableServers(), false);
    // Three different types are needed, one for each fate a tool can have when a skill is applied.
    ASSERT_GE(offered.size(), 3u);
    const QString kept = offered[0].type;    // chosen by the skill, with the agent's parameters
    const QString dropped = offered[1].type; // the agent's, not the skill's
    const QString added = offered[2].type;   // new with the skill
    Agent::Options o;
    norbrel_api::InternalMcpEntryOptions withParams;
    // Parameters the wizard knows nothing of; they must survive when the skill chooses the same
    // tool again.
    withParams.initParams = Json{{"root", "/data"}};
    o.internalMcps = {norbrel_api::InternalMcpEntry("k1", kept, withParams),
                      norbrel_api::InternalMcpEntry("d1", dropped)};
    AgentEditScreen* e = open(task({Agent("a", "A", "Prompt", o)}), "a");
    ASSERT_TRUE(e);

    click(e->saveAsSkillButton());
    SkillWizardDialog* wizard = nullptr;
    // The assignment inside the condition is meant: each poll casts the top dialog and keeps the
    // pointer once it is a wizard.
    ASSERT_TRUE(waitUntil([&] { return (wizard = qobject_cast<SkillWizardDialog*>(topDialog())) != nullptr; }, 5000));
    // It starts from the agent as opened.
    EXPECT_EQ(wizard->nameField()->text(), "A");
    EXPECT_TRUE(wizard->selectedMcpTypes().contains(kept));
    wizard->nameField()->setText("Invoice Reader");
    wizard->goalField()->setPlainText("Read invoices");
    wizard->skillField()->setPlainText("---\nname: invoice-reader\n---\nRead them.");
    // The tool in dropped is left out on purpose. The last argument is false, and the save below
    // ends the agent's list with the disabled toolbox marker.
    wizard->setSelection({kept, added}, {}, false);
    click(wizard->applyButton());
    ASSERT_TRUE(waitUntil([&] { return e->skillCard()->skill().has_value(); }, 5000));
    EXPECT_EQ(e->skillCard()->skill()->name(), "Invoice Reader");

    // The skill table holds it, with its text and its tools.
    std::optional<SkillDef> skill;
    // The table is read again on each poll until the skill shows up, so the test doesn't depend on
    // whether the card or the row comes first.
    ASSERT_TRUE(waitUntil([&] {
        for (const SkillDef& s : await(SkillDefDatabaseService::instance().getAllSkills()))
            if (s.name() == "Invoice Reader") skill = s;
        return skill.has_value();
    }));
    EXPECT_EQ(skill->goal(), "Read invoices");
    EXPECT_EQ(skill->skillDef(), "---\nname: invoice-reader\n---\nRead them.");
    EXPECT_EQ(skill->toolNames(), QStringList({kept, added}));
    ASSERT_TRUE(
        waitUntil([&] { return SnackBar::of(e).currentText() == L::of().aeSkillSaved() + "Invoice Reader"; }, 5000));
    ASSERT_TRUE(saveAndClose(e));

    // The agent keeps the tool choices: the kept entry with its id and parameters, the other one off.
    const Agent saved = agentOf(stored(), "a");
    std::map<QString, norbrel_api::InternalMcpEntry> byType;
    for (const auto& entry : saved.internalMcps()) byType.emplace(entry.mcpType(), entry);
    // at() throws for a missing key, so all three types are checked before they are read.
    ASSERT_TRUE(byType.count(kept) && byType.count(dropped) && byType.count(added));
    // The old id shows that the existing entry was switched on and not replaced by a new one.
    EXPECT_EQ(byType.at(kept).id(), "k1");
    EXPECT_TRUE(byType.at(kept).enabled());
    EXPECT_EQ(byType.at(kept).initParams(), (Json{{"root", "/data"}}));
    // A tool the skill doesn't name is switched off but keeps its entry and id, so it is not lost
    // to the agent.
    EXPECT_FALSE(byType.at(dropped).enabled());
    EXPECT_EQ(byType.at(dropped).id(), "d1");
    EXPECT_TRUE(byType.at(added).enabled());
    ASSERT_FALSE(saved.internalMcps().empty());
    EXPECT_EQ(saved.internalMcps().back().mcpType(), "toolbox");
    EXPECT_FALSE(saved.internalMcps().back().enabled());

    // Reopened: the Tools tab shows them applied; the skill itself is not carried by the agent.
    e = open(stored(), "a");
    ASSERT_TRUE(e);
    // Finds a control by object name, made of check_ and the server type. It gives null when there
    // is none, hence the check before the first use.
    const auto box = [e](const QString& name) { return e->toolsTab()->findChild<QAbstractButton*>(name); };
    ASSERT_TRUE(box("check_" + kept) && box("check_" + dropped) && box("check_" + added) && box("switch_toolbox"));
    EXPECT_TRUE(box("check_" + kept)->isChecked());
    EXPECT_FALSE(box("check_" + dropped)->isChecked());
    EXPECT_TRUE(box("check_" + added)->isChecked());
    EXPECT_FALSE(box("switch_toolbox")->isChecked());
    EXPECT_FALSE(e->skillCard()->skill().has_value());
}

// A skill the store refuses is not taken on: no card, no tool change, and the
// wizard comes back with what was typed and why; once the store works, Apply stores it.
TEST_F(Ui_AgentEditorSave, ASkillTheStoreRefusesReopensTheWizardWithTheDraft) {
    const auto offered = tools_tab::offeredServers(InternalMcpRegistry::instance().availableServers(), false);
    ASSERT_FALSE(offered.empty());
    const QString chosen = offered[0].type;
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        setLanguage(language);
        AgentEditScreen* e = open(task({Agent("a", "A", "Prompt")}), "a");
        ASSERT_TRUE(e);
        const auto box = [e](const QString& name) { return e->toolsTab()->findChild<QAbstractButton*>(name); };
        ASSERT_TRUE(box("check_" + chosen));
        ASSERT_FALSE(box("check_" + chosen)->isChecked());
        // With its table renamed, storing the skill fails while the rest of the database, the
        // tasks included, goes on working.
        await(DuckDbService::instance().execute("ALTER TABLE skill_defs RENAME TO skill_defs_away"));

        click(e->saveAsSkillButton());
        // A guarded pointer, since the first wizard may be deleted once Apply has closed it.
        QPointer<SkillWizardDialog> first;
        ASSERT_TRUE(
            waitUntil([&] { return (first = qobject_cast<SkillWizardDialog*>(topDialog())) != nullptr; }, 5000));
        first->nameField()->setText("Invoice Reader");
        first->goalField()->setPlainText("Read invoices");
        first->skillField()->setPlainText("---\nname: invoice-reader\n---\nRead them.");
        first->setSelection({chosen}, {}, true);
        click(first->applyButton());

        SkillWizardDialog* again = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                again = qobject_cast<SkillWizardDialog*>(topDialog());
                // The first wizard is of the same class and may still be on top for a moment. The
                // visible error label is what marks the one that came back.
                return again && again->errorLabel()->isVisibleTo(again);
            },
            5000));
        EXPECT_EQ(again->nameField()->text(), "Invoice Reader");
        EXPECT_EQ(again->goalField()->toPlainText(), "Read invoices");
        EXPECT_EQ(again->skillField()->toPlainText(), "---\nname: invoice-reader\n---\nRead them.");
        EXPECT_EQ(again->selectedMcpTypes(), QStringList({chosen}));
        EXPECT_TRUE(again->errorLabel()->text().startsWith(L::of().aeSkillNotStored()))
            << again->errorLabel()->text().toStdString();
        EXPECT_FALSE(e->skillCard()->skill().has_value());
        EXPECT_FALSE(box("check_" + chosen)->isChecked()) << "the tools follow the stored skill only";
        // A refused skill is no edit, so leaving the page now would not ask about unsaved changes.
        EXPECT_FALSE(e->state().isDirty());

        // The table has to be back before Apply is clicked again, or the second try would fail
        // like the first.
        await(DuckDbService::instance().execute("ALTER TABLE skill_defs_away RENAME TO skill_defs"));
        // Turns null if the dialog is deleted on closing, so the later check works whether it was
        // deleted or just hidden.
        QPointer<SkillWizardDialog> wizard(again);
        click(again->applyButton());
        ASSERT_TRUE(waitUntil([&] { return e->skillCard()->skill().has_value(); }, 5000));
        EXPECT_TRUE(box("check_" + chosen)->isChecked());
        bool storedSkill = false;
        const std::vector<SkillDef> skills = await(SkillDefDatabaseService::instance().getAllSkills());
        // Compared by id and not by name: the skill from the English round is still in the table
        // during the German one, and both are called Invoice Reader.
        for (const SkillDef& s : skills) storedSkill = storedSkill || s.id() == e->skillCard()->skill()->id();
        EXPECT_TRUE(storedSkill);
        EXPECT_TRUE(waitUntil([&] { return !wizard || !wizard->isVisible(); }, 5000)) << "the wizard stays closed";
        // The tool the skill switched on has no hints here, so once its hints are read the
        // editor offers to make them: wait for that offer, the only dialog left, and dismiss it.
        ConfirmDialog* offer = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                offer = qobject_cast<ConfirmDialog*>(topDialog());
                return offer && offer->objectName() == QLatin1String("missingToolHints");
            },
            10000));
        click(offer->cancelButton());
        ASSERT_TRUE(waitUntil([&] { return topDialog() == nullptr; }, 5000));
        // The applied skill changed the tools, so the dirty mark is cleared to let the page close
        // without a question. Nothing was saved, and so the result is empty.
        e->state().markSaved();
        navigator->pop();
        ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; }));
        EXPECT_FALSE(await(std::move(opened)));
        await(taskDatabaseService().deleteTask("t1"));
    }
}

} // namespace
