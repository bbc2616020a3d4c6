// The migration of stored tasks on real files: single prompts become agents,
// older chains become agents and edges of their root, and the outcome does
// not depend on the order of the rows or on how often it runs.
#include "norbrel/database/duck_db_schema.h"
#include "tests/norbrel/database/storage_fixtures.h"
#include "tests/support/log_capture.h"

#include <map>

using storage_test::Json;
using storage_test::legacyTask;
using test_support::await;
namespace json = mcp_core::json;

namespace {

// Old rows are written through a raw connection before the service first opens the file, so init()
// is the step that finds and converts them. Results are then read back in two ways: as parsed JSON
// to judge content, and as plain text to prove that a later run wrote nothing.
class Storage_TaskMigration : public storage_test::StorageFixture {
protected:
    // Writes the rows, in this order, into a file that has only the tasks table, then opens it.
    void seedAndOpen(const std::vector<Json>& rows) {
        {
            // The inner block drops the raw connection before init() opens the same file through
            // the service.
            auto raw = rawOpen();
            raw->execute(norbrel::schema::kCreateTasks);
            // Insertion follows the vector, which is what lets a test reverse the rows and so
            // change the order the migration meets them in.
            for (const Json& r : rows)
                raw->execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))",
                             {json::textOr(r, "id"), json::textOr(r, "name"), json::dump(r)});
        }
        await(db().init());
    }

    // The map sorts by id, so expectations can list ids alphabetically whatever order the query
    // returns.
    std::map<QString, Json> stored() {
        std::map<QString, Json> out;
        for (const auto& row : await(db().query("SELECT id, data FROM tasks")))
            out[row[0].text()] = json::parse(row[1].text());
        return out;
    }

    // The text joins data with updated_at, so a rewrite that leaves the JSON equal but touches the
    // time still shows up as a difference.
    std::map<QString, QString> storedTexts() {
        std::map<QString, QString> out;
        for (const auto& row : await(db().query("SELECT id, data::VARCHAR || updated_at::VARCHAR FROM tasks")))
            out[row[0].text()] = row[1].text();
        return out;
    }

    // Opens again with the migration level forgotten, so the second run really scans.
    void reopen() {
        // This has to run while the database is still open. Without it, init() could skip the
        // migration by its stored level and the comparison after it would prove nothing.
        await(db().execute("DELETE FROM _sys_meta"));
        await(db().close());
        await(db().init());
    }
};

// Takes the task by value and replaces its agents with a single one called "Own", whose id the
// test knows. A later check for that id or name shows that an existing agent was kept and not
// built anew.
Json withAgent(Json task, const QString& agentId, const QString& prompt) {
    task["agents"] = Json::array({{{"id", agentId.toStdString()},
                                   {"name", "Own"},
                                   {"prompt", prompt.toStdString()},
                                   {"notification", Json::object()}}});
    return task;
}

// The agents' names and the edges as "source-name -> target-name : operator value".
struct Shape {
    // Agents are held by name and not by id, so expectations need not know the ids given to
    // converted agents.
    std::vector<std::string> agents;
    std::vector<std::string> edges;
    // The defaulted comparison goes element by element, so the order of agents and of edges counts
    // too.
    bool operator==(const Shape&) const = default;
};

// Names are collected first because the edges refer to agents by id. An edge to an id that is not
// among the agents prints an empty name, since operator[] adds a blank entry, and so fails the
// comparison instead of throwing.
Shape shapeOf(const Json& task) {
    Shape s;
    std::map<std::string, std::string> names;
    for (const Json& a : task.at("agents")) {
        s.agents.push_back(a.at("name").get<std::string>());
        names[a.at("id").get<std::string>()] = a.at("name").get<std::string>();
    }
    // A task without edges counts as having none, while one without agents makes at() above throw.
    for (const Json& e : task.value("edges", Json::array()))
        s.edges.push_back(names[e.at("source_agent_id").get<std::string>()] + " -> " +
                          names[e.at("target_agent_id").get<std::string>()] + " : " +
                          e.at("operator").get<std::string>() + " " + e.at("value").get<std::string>());
    return s;
}

// Comes out in ascending order, as the map iterates by key.
std::vector<QString> ids(const std::map<QString, Json>& m) {
    std::vector<QString> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

// R -> B -> C, B a link of the chain; C without a name.
std::vector<Json> chainRows(bool innerRoot) {
    // R has its own agent and an empty prompt, so "Own" has to stay the first agent of the chain.
    Json r = withAgent(legacyTask("R", "Root", "", {{"on_match_task_id", "B"}, {"trigger_condition", "found"}}),
                       "r-agent", "Start");
    Json bChain = {{"on_match_task_id", "C"}, {"trigger_condition", "more"}};
    // Left unmarked, B looks like the start of a chain of its own, B -> C, besides being a link of
    // R. Both forms must end in the same single task, even when B's row comes first.
    if (!innerRoot) bChain["is_subtask"] = true;
    Json b = legacyTask("B", "Second", "Do B", bChain);
    b["system_prompt"] = "You are B";
    // C names no next task, so the chain ends here. Its empty name is what calls for a made-up
    // one, "Agent 3" for the third place.
    Json c = legacyTask("C", "", "Do C", {{"is_subtask", true}});
    return {r, b, c};
}

} // namespace

TEST_F(Storage_TaskMigration, ChainBecomesAgentsAndEdgesOfItsRootInAnyRowOrder) {
    // Two flags give four passes: B marked or unmarked as a subtask, each with the rows forwards
    // and backwards.
    for (bool innerRoot : {false, true}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "inner root " << innerRoot << ", reversed " << reversed);
            // The framework calls SetUp once per test, so each pass tears down and sets up by hand
            // to get a fresh file. The framework's own TearDown then closes the last pass.
            TearDown();
            SetUp();
            auto rows = chainRows(innerRoot);
            if (reversed) std::reverse(rows.begin(), rows.end());
            // Has to exist before the database opens, because the migration logs during init().
            test_support::LogCapture logs;
            seedAndOpen(rows);

            const auto after = stored();
            // Stops here if R is not the only task left, as the lines below read R without
            // checking again.
            ASSERT_EQ(ids(after), std::vector<QString>{"R"}) << "B and C were not taken into R";
            const Json& root = after.at("R");
            EXPECT_FALSE(json::has(root, "chain_config"));
            // Each edge takes the condition of the task it leaves: R's "found" leads to Second,
            // and B's "more" leads to Agent 3.
            EXPECT_EQ(shapeOf(root), (Shape{{"Own", "Second", "Agent 3"},
                                            {"Own -> Second : contains found", "Second -> Agent 3 : contains more"}}));
            EXPECT_EQ(root["agents"][0]["id"], "r-agent");
            EXPECT_EQ(root["agents"][1]["prompt"], "Do B");
            EXPECT_EQ(root["agents"][1]["system_prompt"], "You are B");
            EXPECT_EQ(root["agents"][1]["memory_scope"], "workflow_shared");
            EXPECT_EQ(root["agents"][2]["prompt"], "Do C");
            EXPECT_TRUE(logs.contains("[DuckDB Migration] Migrating legacy chains for root task R..."));
            EXPECT_TRUE(logs.contains("[DuckDB Migration] Deleting legacy subtask B"));
            EXPECT_TRUE(logs.contains("[DuckDB Migration] Deleting legacy subtask C"));

            // Taken after the first migration, so the comparison is between migrated and migrated
            // again, not with the old rows.
            const auto texts = storedTexts();
            reopen();
            EXPECT_EQ(storedTexts(), texts) << "a second run changed the migrated task";
        }
    }
}

TEST_F(Storage_TaskMigration, MissingTargetCycleAndSubtaskRoots) {
    // The link names an id that no row has. The task keeps its own agent, gains no edge and still
    // loses its chain_config.
    Json ghost = withAgent(legacyTask("G", "Ghost link", "", {{"on_match_task_id", "nowhere"}}), "g-agent", "x");
    // R -> S -> R: the walk ends where it began.
    Json r = withAgent(legacyTask("R", "Ring root", "", {{"on_match_task_id", "S"}}), "r-agent", "x");
    Json s = legacyTask("S", "Ring link", "Do S", {{"is_subtask", true}, {"on_match_task_id", "R"}});
    // Two roots naming each other: each takes the other in, neither is deleted.
    Json a = legacyTask("A", "Alpha", "Do A", {{"on_match_task_id", "B"}});
    // Only B carries a condition, so the two directions can be told apart: A -> B has an empty
    // value, B -> A has "back".
    Json b = legacyTask("B", "Beta", "Do B", {{"on_match_task_id", "A"}, {"trigger_condition", "back"}});
    // A chained-to task with its own link is never a root.
    Json sub =
        withAgent(legacyTask("Sub", "Sub", "", {{"is_subtask", true}, {"on_match_task_id", "G"}}), "s-agent", "x");
    // Sub points at G, yet G must survive, because a subtask does not take in what it links to.
    seedAndOpen({ghost, r, s, a, b, sub});

    const auto after = stored();
    // Six rows went in and five remain. Only S is gone, being both marked as a subtask and reached
    // from the root R.
    EXPECT_EQ(ids(after), (std::vector<QString>{"A", "B", "G", "R", "Sub"}));
    EXPECT_EQ(shapeOf(after.at("G")), (Shape{{"Own"}, {}}));
    EXPECT_FALSE(json::has(after.at("G"), "chain_config"));
    // The text ends in a space because shapeOf puts one between operator and value, and a link
    // without a condition has an empty value.
    EXPECT_EQ(shapeOf(after.at("R")), (Shape{{"Own", "Ring link"}, {"Own -> Ring link : contains "}}));
    // A and B had no agents, so each task's own prompt comes first as an agent named after the
    // task, followed by the one it links to.
    EXPECT_EQ(shapeOf(after.at("A")), (Shape{{"Alpha", "Beta"}, {"Alpha -> Beta : contains "}}));
    EXPECT_EQ(shapeOf(after.at("B")), (Shape{{"Beta", "Alpha"}, {"Beta -> Alpha : contains back"}}));
    // Sub is not walked as a root, so its link stays in place as it was.
    EXPECT_EQ(after.at("Sub").at("chain_config").at("on_match_task_id"), "G");
    EXPECT_EQ(shapeOf(after.at("Sub")), (Shape{{"Own"}, {}}));

    const auto texts = storedTexts();
    reopen();
    EXPECT_EQ(storedTexts(), texts);
}

TEST_F(Storage_TaskMigration, SinglePromptBecomesOneAgentAndEmptyTasksStayUntouched) {
    Json single = legacyTask("one", "Daily digest", "Summarise the news");
    single["system_prompt"] = "Be brief";
    Json empty = legacyTask("empty", "Nothing", "");
    // With an empty prompt and an agents list already present, there is nothing to convert, and
    // the row can be compared whole with what went in.
    empty["agents"] = Json::array();
    seedAndOpen({single, empty});
    // Read after the first migration, so it already holds the agent id that the second run must
    // keep.
    const auto before = storedTexts();

    const auto after = stored();
    ASSERT_EQ(after.at("one")["agents"].size(), 1u);
    const Json& agent = after.at("one")["agents"][0];
    EXPECT_EQ(agent["name"], "Daily digest");
    EXPECT_EQ(agent["prompt"], "Summarise the news");
    EXPECT_EQ(agent["system_prompt"], "Be brief");
    EXPECT_EQ(after.at("empty"), empty) << "a task with nothing to convert was rewritten";

    reopen();
    EXPECT_EQ(storedTexts(), before) << "the agent id changed on the second run";
}

TEST_F(Storage_TaskMigration, RowThatIsNoObjectStopsTheMigrationWithoutLoss) {
    {
        // Written by hand because seedAndOpen takes id and name from the row's JSON, and an array
        // has neither.
        auto raw = rawOpen();
        raw->execute(norbrel::schema::kCreateTasks);
        // Valid JSON, so the column accepts it, but an array where the migration needs an object.
        raw->execute("INSERT INTO tasks (id, name, data) VALUES ('bad', 'Bad', CAST('[1, 2]' AS JSON))");
        raw->execute("INSERT INTO tasks (id, name, data) VALUES (?, ?, CAST(? AS JSON))",
                     {"one", "One", json::dump(legacyTask("one", "One", "Do"))});
    }
    test_support::LogCapture logs;
    // The await must not throw: a failed migration is logged and the database still opens, as the
    // queries below need.
    await(db().init());
    EXPECT_TRUE(logs.contains("[DuckDB Migration] Failed to run orchestrator migration: JSON value is not an object"));
    const auto rows = await(db().query("SELECT data::VARCHAR FROM tasks WHERE id = 'bad'"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(json::parse(rows[0][0].text()), Json::array({1, 2}));
    EXPECT_EQ(await(db().query("SELECT count(*) FROM tasks"))[0][0].toInteger(), 2) << "a task was deleted";
}
