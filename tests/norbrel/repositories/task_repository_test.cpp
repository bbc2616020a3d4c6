// The screens' task repository: chosen from the server-mode state, local over
// the real database file, remote against the loopback task server.
#include "norbrel/providers/task_providers.h"

#include "norbrel/database/task_database_service.h"
#include "norbrel/repositories/local_task_repository.h"
#include "norbrel/repositories/remote_task_repository.h"
#include "norbrel_api/services/api_exception.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/off_host_net.h"

#include <QTest>

using norbrel::ServerModeSnapshot;
using norbrel::TaskListNotifier;
using norbrel::TaskRepositoryProvider;
using norbrel_api::WorkflowTask;
using storage_test::Json;
using test_support::await;

namespace {

// The store is built over the DuckDbService singleton, while localRows reads through the fixture's
// own db(). Comparing the two tells something only as long as both reach the same database file.
class Storage_TaskRepository : public storage_test::StorageFixture {
protected:
    norbrel::TaskDatabaseService store{norbrel::DuckDbService::instance()};

    // Flattens each row to "id:json" text, so two snapshots compare with a plain == and any
    // changed field in the stored JSON shows up. The ORDER BY matters: without it equal tables
    // could come back in different row orders.
    std::vector<QString> localRows() {
        std::vector<QString> out;
        for (const auto& r : await(db().query("SELECT id || ':' || data::VARCHAR FROM tasks ORDER BY id")))
            out.push_back(r[0].text());
        return out;
    }
};

// The remote test later expects the prompt "Prompt" and exactly one agent from a task built here,
// so changing these arguments changes what it must check.
WorkflowTask task(const QString& id, const QString& name) {
    return WorkflowTask(id, name, "Prompt", norbrel_api::ExecutionPlan("@manual"));
}

ServerModeSnapshot state(ServerModeSnapshot::Status status, bool remote, const QString& url, const QString& key = {}) {
    return {status, remote, url, key};
}

// A template because the list's elements need not be WorkflowTask; only id() is required. The
// order is kept, so comparing the result also checks sorting.
template <class Task>
QStringList ids(const std::vector<Task>& tasks) {
    QStringList out;
    for (const auto& t : tasks) out << t.id();
    return out;
}

} // namespace

TEST_F(Storage_TaskRepository, ServerModeStatePicksTheRepository) {
    using S = ServerModeSnapshot::Status;
    // Remote needs all three at once: status Ready, the remote flag and a URL that is more than
    // blanks. Each of the first four rows breaks just one of these, for example "   " is not empty
    // yet still selects the local repository.
    const struct {
        ServerModeSnapshot state;
        bool remote;
    } cases[] = {
        {state(S::Loading, true, "http://127.0.0.1:1"), false},
        {state(S::Error, true, "http://127.0.0.1:1"), false},
        {state(S::Ready, false, "http://127.0.0.1:1"), false},
        {state(S::Ready, true, "   "), false},
        {state(S::Ready, true, "http://127.0.0.1:1/", "key"), true},
    };
    for (const auto& c : cases) {
        auto repo = norbrel::taskRepositoryFor(c.state, store);
        // A dynamic_cast of a pointer gives null on a mismatch, so the two expectations together
        // require the one wanted type and exclude the other.
        auto* remote = dynamic_cast<norbrel::RemoteTaskRepository*>(repo.get());
        EXPECT_EQ(remote != nullptr, c.remote) << c.state.serverUrl.toStdString();
        EXPECT_EQ(dynamic_cast<norbrel::LocalTaskRepository*>(repo.get()) != nullptr, !c.remote);
    }
    // The key here is an empty but non-null QString, unlike the null default of state().
    const auto client = norbrel::serverApiClientFor(state(S::Ready, true, "http://h", ""));
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->apiKey()) << "an empty key counts as none";
}

TEST_F(Storage_TaskRepository, LocalModeWritesGoThroughTheListToTheTable) {
    TaskRepositoryProvider provider(store);
    TaskListNotifier list(provider);
    // While the server-mode state is loading the local repository serves.
    provider.setServerMode(state(ServerModeSnapshot::Status::Loading, true, "http://127.0.0.1:1"));
    await(list.saveTask(task("l1", "Local one")));
    await(list.saveTask(task("l2", "Local two")));
    EXPECT_FALSE(list.isLoading());
    // The later save comes first: l1 and then l2 were saved, so the list reads l2, l1.
    EXPECT_EQ(ids(list.tasks()), (QStringList{"l2", "l1"}));

    await(list.toggleTask("l1", false));
    // Read from the store, not the list, to show that the switch reached the table.
    EXPECT_FALSE(await(store.getTask("l1"))->enabled());
    // Toggling moves l1 from second place to first, so the new order can only appear if the list
    // was read again after the write.
    EXPECT_EQ(ids(list.tasks()).first(), "l1") << "the list did not reload after the toggle";
    await(list.deleteTask("l2"));
    EXPECT_EQ(ids(list.tasks()), QStringList{"l1"});
    EXPECT_EQ(localRows().size(), 1u);
}

TEST_F(Storage_TaskRepository, RemoteModeTalksToTheServerAndLeavesTheLocalTableAlone) {
    // Written straight to the store before any remote mode is set, so the snapshot holds a real
    // row that a stray local write or delete would alter.
    await(store.saveTask(task("local", "Stays local")));
    const auto before = localRows();

    test_support::FakeTaskServer server;
    server.requireApiKey("k1");
    // Put on the server before the mode is set, because the mode change itself starts the load
    // that must find this task.
    server.putTask(task("srv", "On the server").toJson());
    TaskRepositoryProvider provider(store);
    TaskListNotifier list(provider);
    int changes = 0;
    QObject::connect(&list, &TaskListNotifier::changed, [&] { ++changes; });
    provider.setServerMode(state(ServerModeSnapshot::Status::Ready, true, server.baseUrl(), "k1"));
    // The load finishes asynchronously; qWaitFor keeps the event loop running until it does, for
    // at most ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isLoading(); }, 10000)) << "the mode change did not reload";
    EXPECT_GT(changes, 0);
    EXPECT_EQ(ids(list.tasks()), QStringList{"srv"});

    await(list.saveTask(task("new", "Made remotely")));
    ASSERT_TRUE(server.task("new"));
    EXPECT_EQ(QString::fromStdString(server.task("new")->at("name")), "Made remotely");
    EXPECT_EQ(ids(list.tasks()).size(), 2);

    await(list.toggleTask("srv", false));
    EXPECT_EQ(server.task("srv")->at("enabled"), false);
    await(list.deleteTask("new"));
    EXPECT_FALSE(server.task("new"));

    auto repo = provider.repository();
    // An unknown id gives an empty result, not an exception.
    EXPECT_FALSE(await(repo->getTask("missing")));
    EXPECT_EQ(await(repo->getTask("srv"))->name(), "On the server");
    // The list holds the server's tasks as summaries; opening one reads it whole from the server.
    const auto opened = await(list.readTask("srv"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name(), "On the server");
    EXPECT_EQ(opened->prompt(), "Prompt");
    EXPECT_EQ(opened->agents().size(), 1u);
    EXPECT_EQ(localRows(), before) << "remote mode touched the local table";

    // The client's errors reach the caller as they are.
    provider.setServerMode(state(ServerModeSnapshot::Status::Ready, true, server.baseUrl(), "wrong"));
    try {
        // The repository is asked for again after the mode change; the one held in repo was
        // obtained under the key "k1".
        await(provider.repository()->saveTask(task("x", "x")));
        FAIL() << "saved with a wrong key";
    } catch (const norbrel_api::ApiException& e) {
        EXPECT_EQ(e.statusCode(), 401);
    }
    EXPECT_EQ(localRows(), before);
}

// The list read after a stored save fails: the save is done and reports no
// failure; the list holds the read's error for its own page.
TEST_F(Storage_TaskRepository, AStoredSaveWhoseListReadFailsIsNotAFailedSave) {
    test_support::FakeTaskServer server;
    TaskRepositoryProvider provider(store);
    TaskListNotifier list(provider);
    provider.setServerMode(state(ServerModeSnapshot::Status::Ready, true, server.baseUrl()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isLoading(); }, 10000));
    // Both ways of saving are tried, under the separate ids "n" and "e", so the second pass cannot
    // succeed on the task stored by the first.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "saveEditedTask" : "saveTask");
        // Queued only after the first load has ended, which would otherwise use it up. It answers
        // the list read that follows the save, while the save itself goes through normally.
        server.http().enqueue("GET", "/api/v1/tasks", test_support::FakeResponse::text("down", 500));
        const WorkflowTask t = task(edited ? "e" : "n", "Stored");
        EXPECT_NO_THROW(await(edited ? list.saveEditedTask(t, false) : list.saveTask(t)));
        EXPECT_TRUE(server.task(t.id()));
        EXPECT_TRUE(list.error());
    }
    // No failure is queued any more, so this read succeeds and must clear the error left by the
    // loop.
    await(list.reload());
    EXPECT_FALSE(list.error());
}

// A task server over plain http on another computer: the task server's fake
// behind the net that catches on loopback what would leave for 203.0.113.5.
// Tasks without secrets are saved, switched and edited there (an added agent
// keeps the run the server recorded meanwhile); a task holding a key or a
// password is refused, says why, and its secret reaches no request.
TEST_F(Storage_TaskRepository, APlainHttpServerElsewhereGetsEveryTaskThatHoldsNoSecret) {
    const QString canary = QStringLiteral("sk-test-CANARY-7731");
    test_support::FakeTaskServer server;
    server.requireApiKey("k1");
    server.putTask(task("srv", "On the server").toJson());
    // Has to stand before the mode is set, since the first load already goes to the off-host
    // address.
    test_support::OffHostNet net(server.http());
    TaskRepositoryProvider provider(store);
    TaskListNotifier list(provider);
    provider.setServerMode(state(ServerModeSnapshot::Status::Ready, true, "http://203.0.113.5:8000", "k1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list.isLoading(); }, 10000));
    ASSERT_EQ(ids(list.tasks()), QStringList{"srv"}) << list.error().value_or(QString()).toStdString();

    await(list.saveTask(task("new", "Made remotely")));
    ASSERT_TRUE(server.task("new"));
    await(list.toggleTask("srv", false));
    EXPECT_EQ(server.task("srv")->at("enabled"), false);

    // The editor's copy gets a second agent while the server records a run.
    const std::optional<WorkflowTask> opened = await(list.readTask("srv"));
    ASSERT_TRUE(opened);
    // A copy of the server's JSON; the run becomes visible there only with putTask. The opened
    // task was read earlier and knows nothing of it.
    Json ran = *server.task("srv");
    ran["execution"]["run_count"] = 5;
    ran["execution"]["last_result"] = "Sunny";
    server.putTask(ran);
    std::vector<norbrel_api::Agent> agents = opened->agents();
    agents.emplace_back("a2", "Reviewer", "Review");
    // Only agents is set, so copyWith takes the rest from the opened copy, including its outdated
    // run data. The save must still leave run_count at 5 and bring the agents from one to two.
    WorkflowTask::Changes added;
    added.agents = agents;
    await(list.saveEditedTask(opened->copyWith(added), false));
    const Json saved = *server.task("srv");
    EXPECT_EQ(saved.at("agents").size(), 2u);
    EXPECT_EQ(saved.at("execution").at("run_count"), 5);
    EXPECT_EQ(saved.at("execution").at("last_result"), "Sunny");

    const std::string c = canary.toStdString();
    // The same secret is planted in three different places: the model settings, a tool server
    // entry and the SFTP output. Each has to be recognised on its own.
    Json modelKey = task("k1", "Model key").toJson();
    modelKey["llm_config"] = Json{{"provider", "openai"}, {"model", "gpt-x"}, {"api_key", c}};
    Json toolServerKey = task("k2", "Tool server key").toJson();
    toolServerKey["mcp_tools"] =
        Json::array({Json{{"server_url", "https://news.example"}, {"name", "News"}, {"api_key", c}}});
    Json sftpPassword = task("k3", "SFTP password").toJson();
    sftpPassword["notification"]["sftp_output"] =
        Json{{"use_configured_ssh_server", false}, {"host", "files.example"}, {"username", "u"}, {"password", c}};
    for (const Json& held : {modelKey, toolServerKey, sftpPassword}) {
        const WorkflowTask t = WorkflowTask::fromJson(held);
        SCOPED_TRACE(t.name().toStdString());
        for (const bool edited : {false, true}) {
            try {
                await(edited ? list.saveEditedTask(t, false) : list.saveTask(t));
                // ADD_FAILURE records the failure and carries on, where FAIL would return, so all
                // six combinations of task and save method are tried.
                ADD_FAILURE() << "sent";
            } catch (const norbrel_api::SecretsRefusedError& e) {
                EXPECT_EQ(mcp_core::errorText(e),
                          "Not sent: keys, passwords and tokens go to a task server only "
                          "over https or on this computer");
            }
            EXPECT_FALSE(server.task(t.id()));
        }
    }
    // Counted after the loop so that it covers the traffic of every refused attempt, beyond the
    // check that no task was stored.
    EXPECT_EQ(net.requestsHolding(canary.toUtf8()), 0);
    const auto requests = net.http().requests();
    for (const auto& r : requests) {
        // The Host header names the remote address and port even though the fake answers on
        // loopback, which shows the client really addressed another computer.
        EXPECT_EQ(r.header("Host"), "203.0.113.5:8000") << r.target.data();
    }
}
