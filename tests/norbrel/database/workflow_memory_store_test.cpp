// Workflow memory written through the library's store tool into the real
// table, and loaded back as the run's blackboard.
#include "norbrel/services/storage/workflow_memory_service.h"

#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"

#include <QFile>
#include <QTest>

#include <optional>
#include <string>
#include <vector>

using norbrel::WorkflowMemoryService;
using storage_test::Json;
using test_support::await;

namespace {

// A store call returns once the tool has answered, which may be before its row is in the table.
// Tests therefore read the table through rows(), which queues behind the pending writes.
class Storage_WorkflowMemory : public storage_test::StorageFixture {
protected:
    WorkflowMemoryService service{norbrel::DuckDbService::instance()};

    // Waits until the background writes have reached the table: the worker runs
    // jobs in order, so a query started now runs after them.
    norbrel::DbRows rows(const QString& runId) {
        return await(
            db().query("SELECT memory_key, memory_value, scope, created_by FROM workflow_memory_store "
                       "WHERE run_id = ? ORDER BY memory_key",
                       {runId}));
    }
    mcp_core::MCPToolResult store(mcp_core::StoreMemoryTool& tool, const Json& args) {
        return await(tool.execute(args));
    }
};

} // namespace

TEST_F(Storage_WorkflowMemory, StoreToolWritesThroughAndTheNextLoadDecodes) {
    auto blackboard = await(service.createMemoryStoreForRun("run-1", "wf"));
    EXPECT_TRUE(blackboard->isEmpty());
    // The last two arguments end up in the created_by and scope columns, as the row checks below
    // show.
    auto tool = service.createStoreTool(blackboard, "wf", "run-1", "Researcher", "workflow_shared");

    const struct {
        // Strings are stored bare and other values as JSON text, so the type of a string is not
        // kept. The string "42" is stored as 42 and loads as a number, while "just words" is no
        // valid JSON and loads as the same string.
        const char* key;
        Json value;
        const char* text; // as stored
        Json loaded;      // as the next load gives it
    } cases[] = {
        {"plain", "just words", "just words", "just words"},
        {"looks-like-bool", "true", "true", true},
        {"looks-like-number", "42", "42", 42},
        {"number", 3.5, "3.5", 3.5},
        {"flag", false, "false", false},
        {"list", Json::array({"a", 1, nullptr}), R"(["a",1,null])", Json::array({"a", 1, nullptr})},
        {"object", Json({{"k", "v"}}), R"({"k":"v"})", Json({{"k", "v"}})},
        {"nothing", nullptr, "null", nullptr},
    };
    for (const auto& c : cases) {
        // Keys are sent with blanks around them, yet looked up below without, so the tool has to
        // trim them before storing.
        const auto r = store(*tool, {{"key", std::string("  ") + c.key + " "}, {"value", c.value}});
        EXPECT_FALSE(r.isError()) << c.key;
    }
    const auto stored = rows("run-1");
    // A count equal to the cases shows that no key was stored twice or lost.
    ASSERT_EQ(stored.size(), std::size(cases));
    std::map<QString, QString> byKey;
    for (const auto& row : stored) {
        byKey[row[0].text()] = row[1].text();
        EXPECT_EQ(row[2].text(), "workflow_shared");
        EXPECT_EQ(row[3].text(), "Researcher");
    }
    for (const auto& c : cases) EXPECT_EQ(byKey[c.key], c.text) << c.key;

    const Json loaded = await(service.loadRunMemories("run-1", "wf"));
    for (const auto& c : cases) EXPECT_EQ(loaded.at(c.key), c.loaded) << c.key;
    const auto next = await(service.createMemoryStoreForRun("run-1", "wf"));
    EXPECT_EQ(next->size(), qsizetype(std::size(cases)));
    // A load needs both the run and the workflow to match; these two lines change one of them at a
    // time.
    EXPECT_TRUE(await(service.createMemoryStoreForRun("run-2", "wf"))->isEmpty()) << "another run's memory leaked in";
    EXPECT_TRUE(await(service.createMemoryStoreForRun("run-1", "other-wf"))->isEmpty());
}

TEST_F(Storage_WorkflowMemory, RepeatedKeyKeepsOneRowWithTheLaterValue) {
    auto blackboard = std::make_shared<mcp_core::WorkflowMemoryStore>();
    auto tool = service.createStoreTool(blackboard, "wf", "run", "Agent", "custom_scope");
    // Many writes of one key in quick succession, none awaited in between.
    std::vector<QCoro::Task<mcp_core::MCPToolResult>> calls;
    // Values run from 0 to 19, so 19 must win both in memory and in the table. A 20th row or an
    // earlier value would mean that writes were added or reordered.
    for (int i = 0; i < 20; ++i) calls.push_back(tool->execute({{"key", "k"}, {"value", i}}));
    for (auto& c : calls) await(std::move(c));

    EXPECT_EQ(blackboard->get("k"), Json(19));
    // This query is queued after all twenty writes, so it sees their final state.
    const auto stored = rows("run");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][1].text(), "19");
    EXPECT_EQ(stored[0][2].text(), "custom_scope");
}

TEST_F(Storage_WorkflowMemory, TheLoadGivesTheKeysInTheOrderTheyWereWritten) {
    // Written out of key and insertion order; a row without a time goes last.
    const struct {
        const char* key;
        std::optional<const char*> at;
    } rows[] = {
        {"b", "2026-03-01 10:00:02"}, {"undated", std::nullopt},    {"c", "2026-03-01 10:00:03"},
        {"a", "2026-03-01 10:00:01"}, {"z", "2026-02-28 23:59:59"},
    };
    for (const auto& r : rows) {
        // The missing time is bound as an explicit NULL, so a column default cannot fill it in.
        const norbrel::DbValue at = r.at ? norbrel::DbValue(QString::fromLatin1(*r.at)) : norbrel::DbValue();
        await(
            db().execute("INSERT INTO workflow_memory_store (workflow_id, run_id, memory_key, memory_value, "
                         "created_by, updated_at) VALUES ('wf', 'run', ?, '1', 'Agent', CAST(? AS TIMESTAMP))",
                         {QString::fromLatin1(r.key), at}));
    }
    // Sorted by key the result would be a, b, c, undated, z. Getting z first, from the day before,
    // shows that the load orders by time and that the Json type keeps insertion order.
    std::vector<std::string> keys;
    const Json loaded = await(service.loadRunMemories("run", "wf"));
    for (const auto& [key, value] : loaded.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "b", "c", "undated"}));
}

TEST_F(Storage_WorkflowMemory, WithoutDatabaseTheRunStillSeesItsValues) {
    // The application-support folder cannot be made: every open fails.
    QFile blocker(home->path() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test_support::ScopedEnv data("XDG_DATA_HOME", home->path() + "/not-a-folder");
    // Loading a run needs the database and passes the failure on, unlike storing, which is tested
    // next.
    EXPECT_ANY_THROW(await(service.createMemoryStoreForRun("run", "wf")));

    test_support::LogCapture logs;
    // Built directly, since the service cannot create a blackboard here.
    auto blackboard = std::make_shared<mcp_core::WorkflowMemoryStore>();
    auto tool = service.createStoreTool(blackboard, "wf", "run", "Agent", "workflow_shared");
    // The tool reports success because the value reached the blackboard; the failed write appears
    // only in the log.
    const auto r = store(*tool, {{"key", "finding"}, {"value", "kept in memory"}});
    EXPECT_FALSE(r.isError());
    EXPECT_EQ(r.text(), "Stored \"finding\" in workflow memory successfully.");
    EXPECT_EQ(blackboard->get("finding"), Json("kept in memory"));
    // The write fails in the background after the tool has answered, so the test keeps the event
    // loop turning for up to ten seconds until the line appears.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return logs.contains("[WorkflowMemory] Failed to persist key \"finding\" to DuckDB: "); }, 10000));
}
