// The task server client's special rules: the task transport and normalised
// forms, the create fallback of saveTask, statuses turned into values, the
// operations without a status check, list reading, and identifiers that must
// stay one path segment. What may leave for the server: server_api_client_secrets_test.cpp.

#include "mcp_core/utils/http_error.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel_api/models/records_fixtures.h"
#include "tests/norbrel_api/services/server_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace server_test;
using mcp_core::HttpError;
using mcp_core::JsonReadError;
using norbrel_api::WorkflowTask;
using test_support::FakeResponse;
using test_support::FakeTaskServer;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

namespace {

// Malformed text throws here, so a typo in a literal fails the test that uses it instead of
// comparing as some other value.
Json J(const char* text) { return Json::parse(text); }

// The path starts at the source directory given at compile time, so the working directory does not
// matter. The open is checked with EXPECT because ASSERT cannot be used in a function that returns
// a value; after a failed open the empty text makes the parse throw, and the test still stops
// here.
Json fixtureTask() {
    QFile f(QStringLiteral(NORBREL_SOURCE_DIR "/tests/fixtures/tasks/current_task.json"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return Json::parse(f.readAll().toStdString());
}

// A small task whose agents tell which list it was built from.
Json taskWith(const char* id, Json agents, std::optional<Json> executors) {
    Json t{{"id", id},
           {"name", "Task " + std::string(id)},
           {"execution_plan", {{"cron_expression", "@manual"}}},
           {"created_at", "2025-01-02T03:04:05.000"},
           {"updated_at", "2025-01-02T03:04:05.000"},
           {"agents", std::move(agents)}};
    // No executors and an empty executors list are two different inputs for the reading side, so
    // the key is written only when the caller passes a value, even an empty list.
    if (executors) t["executors"] = *executors;
    return t;
}
// The id is derived from the name: agent("A") has the id "id-A" and the name "A". The name is what
// the tests look at to see which list was read.
Json agent(const char* name) { return Json{{"id", std::string("id-") + name}, {"name", name}, {"prompt", "p"}}; }

// encodeURIComponent, written out independently of the client.
QByteArray encodedSegment(const QString& id) {
    // Works on the UTF-8 bytes and not on characters, so "ü" gives two escapes, "%C3%BC". Hex
    // digits are upper case and padded to two places: a line feed, 0x0A, becomes "%0A" and not
    // "%A".
    QByteArray out;
    // The bytes are read as unsigned: from 0x80 up a signed char would be negative, which isalnum
    // does not accept and which would print as a negative number.
    for (unsigned char ch : id.toUtf8()) {
        // The test for a zero byte comes first because strchr also finds the terminator of its
        // text; without it a zero byte would count as one of the unescaped marks.
        if (std::isalnum(ch) || (ch && std::strchr("-_.!~*'()", ch))) out += static_cast<char>(ch);
        else out += "%" + QByteArray::number(ch, 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Tasks

TEST(Server_ClientTasks, SaveTaskSendsPlainParametersAndTheAgentListTwice) {
    records_test::ScopedFakeCipherHooks hooks; // the stored form encrypts apiKey
    const WorkflowTask task = WorkflowTask::fromJson(fixtureTask());
    FakeTaskServer server;
    // An entry with nothing but the id is enough for the PUT to find the task, so the save ends
    // after one request and the create fallback stays out of this test.
    server.putTask(Json{{"id", task.id().toStdString()}});
    ServerApiClient client(server.baseUrl());

    test_support::await(client.saveTask(task));

    const auto reqs = server.http().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[0].target, "/api/v1/tasks/" + task.id().toUtf8());
    const Json sent = reqs[0].json();
    const Json stored = task.toJson();
    // Looking backwards from position 0 can match only at the very start, so this is a prefix
    // check. It has to hold before the rest means anything: if the stored form were not sealed,
    // finding "wk" in the sent form would not show that the two differ.
    ASSERT_EQ(stored["internal_mcps"][0]["init_params"]["apiKey"].get<std::string>().rfind("enc_v1:", 0), 0u);

    // Every key of the stored form in its order, then executors.
    std::vector<std::string> keys;
    for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected;
    for (auto it = stored.begin(); it != stored.end(); ++it) expected.push_back(it.key());
    expected.push_back("executors");
    EXPECT_EQ(keys, expected);
    // These two keys are left out because both hold parameters of built-in servers, directly or
    // inside an agent, and those differ between the stored and the sent form. They are compared
    // with written-out values below.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        if (it.key() != "internal_mcps" && it.key() != "agents") {
            EXPECT_EQ(sent[it.key()], it.value()) << it.key();
        }

    // The key goes out as the readable "wk", although the stored form of the same entry begins
    // with "enc_v1:".
    EXPECT_EQ(sent["internal_mcps"], J(R"([{"id":"im-1","mcp_type":"weather","label":"Weather",
        "init_params":{"city":"Berlin","apiKey":"wk"},"enabled":true}])"));
    ASSERT_EQ(sent["agents"].size(), 2u);
    // The reading side prefers a non-empty executors list over agents, so the two must be equal
    // when sent; otherwise a task could come back with other agents than were saved.
    EXPECT_EQ(sent["executors"], sent["agents"]);
    // The agents' own server entries go through the same conversion. A label without a value is
    // written as null and empty parameters as an empty object, so neither key disappears.
    EXPECT_EQ(sent["agents"][0]["internal_mcps"], J(R"([{"id":"im-2","mcp_type":"weather","label":null,
        "init_params":{},"system_prompt":"Use metric units.","enabled":false}])"));
    // An agent without built-in servers still sends the key, with an empty list.
    EXPECT_EQ(sent["agents"][1]["internal_mcps"], Json::array());
    // Ties the static helper to what really went over the wire, so tests that call the helper
    // alone speak for the request as well.
    EXPECT_EQ(sent, ServerApiClient::_taskTransportJson(task));
}

// The fake starts without tasks, so its answer to the PUT is a 404, and that is what sends the
// client on to the POST.
TEST(Server_ClientTasks, SaveTaskCreatesWhenTheServerDoesNotKnowTheTask) {
    records_test::ScopedFakeCipherHooks hooks;
    const WorkflowTask task = WorkflowTask::fromJson(fixtureTask());
    FakeTaskServer server;
    ServerApiClient client(server.baseUrl());

    test_support::await(client.saveTask(task));

    const auto reqs = server.http().requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method + " " + reqs[0].target, "PUT /api/v1/tasks/" + task.id().toUtf8());
    EXPECT_EQ(reqs[1].method + " " + reqs[1].target, "POST /api/v1/tasks");
    // The create sends the same bytes as the update did; the task's id is therefore in the body,
    // since the POST path no longer names it.
    EXPECT_EQ(reqs[1].body, reqs[0].body);

    // What the server keeps reads back as the same task.
    const std::optional<WorkflowTask> back = test_support::await(client.getTask(task.id()));
    ASSERT_TRUE(back);
    // Covers the whole round trip: record to transport form, the fake's storage, and the
    // normalised answer back to a record. A field lost or changed on the way makes the records
    // differ.
    EXPECT_EQ(*back, task);
}

TEST(Server_ClientTasks, SaveTaskRaisesTheFinalAnswersError) {
    const WorkflowTask task = WorkflowTask::fromJson(taskWith("t1", Json::array({agent("A")}), std::nullopt));
    // This server gives back queued answers and keeps no tasks, so each step of the save can be
    // given a status that the stateful fake would not produce by itself.
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    struct Case {
        const char* name;
        std::vector<std::pair<QByteArray, FakeResponse>> answers; // method and answer, in order
        int requests;
        std::optional<QString> error; // the ApiException text, none: success
    };
    // Only the 404 leads to a second request. When the create then fails, its own status and text
    // are reported, 500 and "disk full", and not the 404 before it. The 409 ends the save after
    // the PUT, with no attempt to create.
    const Case cases[] = {
        {"update accepted", {{"PUT", FakeResponse::json(Json{{"success", true}})}}, 1, std::nullopt},
        {"created after 404",
         {{"PUT", FakeResponse::json(Json{{"error", "Task not found: t1"}}, 404)},
          {"POST", FakeResponse::json(Json{{"id", "t1"}}, 201)}},
         2,
         std::nullopt},
        {"create fails",
         {{"PUT", FakeResponse::json(Json{{"error", "Task not found: t1"}}, 404)},
          {"POST", FakeResponse::json(Json{{"error", "disk full"}}, 500)}},
         2,
         QStringLiteral("ApiException(500): disk full")},
        {"update fails",
         {{"PUT", FakeResponse::json(Json{{"error", "locked"}}, 409)}},
         1,
         QStringLiteral("ApiException(409): locked")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by the cases, so the record is emptied first; otherwise the count
        // at the end would include requests of earlier cases.
        http.clearRequests();
        // An answer is queued for a method and a path together: the PUT goes to the task's own
        // path, the POST to the collection.
        for (const auto& [method, answer] : c.answers)
            http.enqueue(method, method == "PUT" ? "/api/v1/tasks/t1" : "/api/v1/tasks", answer);
        if (c.error) {
            auto e = apiErrorOf([&] { test_support::await(client.saveTask(task)); });
            ASSERT_TRUE(e);
            EXPECT_EQ(e->toString(), *c.error);
        } else {
            EXPECT_NO_THROW(test_support::await(client.saveTask(task)));
        }
        // The text alone would not show a needless POST after an accepted or refused update; the
        // count does.
        EXPECT_EQ(http.requestCount(), c.requests);
    }
}

TEST(Server_ClientTasks, TasksReadFromTheServerTakeANonEmptyExecutorsList) {
    FakeTaskServer server;
    server.putTask(taskWith("both", Json::array({agent("fromAgents")}), Json::array({agent("fromExecutors")})));
    server.putTask(taskWith("emptyExecutors", Json::array({agent("fromAgents")}), Json::array()));
    // A value that is no list is treated like an empty one: agents is used, and the task still
    // loads.
    server.putTask(taskWith("executorsNotAList", Json::array({agent("fromAgents")}), Json("x")));
    server.putTask(taskWith("agentsOnly", Json::array({agent("fromAgents")}), std::nullopt));
    ServerApiClient client(server.baseUrl());

    const auto tasks = test_support::await(client.getAllTasks());
    ASSERT_EQ(tasks.size(), 4u);
    // Matched by position with the putTask calls above, so it relies on the list answer keeping
    // the order in which the tasks were put.
    const char* expected[] = {"fromExecutors", "fromAgents", "fromAgents", "fromAgents"};
    for (size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(tasks[i].id().toStdString());
        ASSERT_EQ(tasks[i].agents().size(), 1u);
        EXPECT_EQ(tasks[i].agents()[0].name(), expected[i]);
    }
    // Reading one task must choose between the two lists in the same way as reading all of them.
    const auto one = test_support::await(client.getTask("both"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->agents()[0].name(), "fromExecutors");

    // The normalised copy keeps the key order: agents is replaced where it stands.
    const Json normalised =
        ServerApiClient::_normalizeTaskTransportJson(J(R"({"id":"t","agents":[{"id":"a"}],"executors":[{"id":"e"}]})"));
    // Compared as text, because the order of the keys is part of what is checked. The agent "a"
    // gives way to "e", and executors itself stays in the copy.
    EXPECT_EQ(normalised.dump(), R"({"id":"t","agents":[{"id":"e"}],"executors":[{"id":"e"}]})");
}

TEST(Server_ClientTasks, TaskListAnswersAreReadAsTheirShapeAllows) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    const Json good = taskWith("t1", Json::array({agent("A")}), std::nullopt);

    // An object without a tasks key means no tasks, not an error. The null value below is read the
    // same way.
    http.enqueue("GET", "/api/v1/tasks", FakeResponse::json(Json{{"count", 0}}));
    EXPECT_TRUE(test_support::await(client.getAllTasks()).empty());

    http.enqueue("GET", "/api/v1/tasks", FakeResponse::json(Json{{"tasks", nullptr}}));
    EXPECT_TRUE(test_support::await(client.getAllTasks()).empty());

    // Entries that are no objects are dropped without an error: of these four only the third is
    // left.
    http.enqueue("GET", "/api/v1/tasks", FakeResponse::json(Json{{"tasks", Json::array({1, "x", good, nullptr})}}));
    const auto tasks = test_support::await(client.getAllTasks());
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].id(), "t1");

    // One entry the task model cannot read fails the whole call.
    http.enqueue("GET", "/api/v1/tasks", FakeResponse::json(Json{{"tasks", Json::array({good, Json{{"id", 5}}})}}));
    // The second entry is an object, so it is not skipped like the number and the text above; its
    // numeric id then fails in the model. The good entry before it is not returned either.
    EXPECT_THROW(test_support::await(client.getAllTasks()), JsonReadError);

    // The outermost value must be an object. A bare list is refused even though its one entry is a
    // readable task.
    http.enqueue("GET", "/api/v1/tasks", FakeResponse::json(Json::array({good})));
    EXPECT_THROW(test_support::await(client.getAllTasks()), JsonReadError);
}

// ---------------------------------------------------------------------------
// Statuses, values and special answers

TEST(Server_ClientRules, A404BecomesAnEmptyResultWhereTheOperationSaysSo) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    struct Case {
        const char* name;
        QByteArray path;
        // Gives true when the awaited result holds no value, so operations with different result
        // types fit into one table.
        std::function<bool()> callGivesEmpty;
    };
    const Case cases[] = {
        {"getTask", "/api/v1/tasks/t1", [&] { return !test_support::await(client.getTask("t1")); }},
        {"getTaskOutput", "/api/v1/tasks/t1/output", [&] { return !test_support::await(client.getTaskOutput("t1")); }},
        {"getTaskExecutionLogs", "/api/v1/tasks/t1/execution-logs",
         [&] { return !test_support::await(client.getTaskExecutionLogs("t1", std::chrono::seconds(5))); }},
        {"getTaskOutputFiles", "/api/v1/tasks/t1/output-files",
         [&] { return !test_support::await(client.getTaskOutputFiles("t1")); }},
        {"getTaskRunStatus", "/api/v1/tasks/t1/run-status",
         [&] { return !test_support::await(client.getTaskRunStatus("t1")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http.enqueue("GET", c.path, FakeResponse::json(Json{{"error", "Task not found: t1"}}, 404));
        EXPECT_TRUE(c.callGivesEmpty());
        // The same call is made again with a 500. It must raise, which shows that the 404 alone is
        // turned into an empty result and other failures are not hidden behind it.
        http.enqueue("GET", c.path, FakeResponse::json(Json{{"error", "boom"}}, 500));
        auto e = apiErrorOf([&] { c.callGivesEmpty(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->toString(), "ApiException(500): boom");
    }
}

TEST(Server_ClientRules, RunStatusIsTrueOnlyForTheJsonValueTrue) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    const std::pair<const char*, bool> cases[] = {
        {R"({"running":true})", true},    {R"({"running":false})", false}, {R"({})", false},
        {R"({"running":"true"})", false}, {R"({"running":1})", false},     {R"({"running":null})", false},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        // Sent as raw text under the JSON content type, so the client gets the body exactly as it
        // stands in the table.
        http.enqueue("GET", "/api/v1/tasks/t1/run-status", FakeResponse::text(body, 200, "application/json"));
        // An empty result would equal neither true nor false, so the false cases are a definite
        // "not running" and differ from the empty result that a 404 gives.
        EXPECT_EQ(test_support::await(client.getTaskRunStatus("t1")), expected);
    }
}

TEST(Server_ClientRules, RunTaskGivesAnEmptyTextWithoutARunId) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    http.enqueue("POST", "/api/v1/tasks/t1/run", FakeResponse::json(Json{{"status", "started"}}));
    // In Qt a null QString equals an empty one, so this fixes that the text is empty, not which of
    // the two kinds it is.
    EXPECT_EQ(test_support::await(client.runTask("t1")), QString());
    http.enqueue("POST", "/api/v1/tasks/t1/run", FakeResponse::json(Json{{"run_id", "r-9"}}));
    EXPECT_EQ(test_support::await(client.runTask("t1")), "r-9");
}

TEST(Server_ClientRules, DownloadGivesTheRawBytesAndItsOwnErrors) {
    FakeTaskServer server;
    server.putTask(Json{{"id", "t1"}});
    // The length is given because the data starts with a zero byte: without it the array would end
    // there and be empty. The ten bytes are four binary ones, a space, "PNG", CR and LF.
    const QByteArray binary("\x00\x01\xff\xfe PNG\r\n", 10);
    server.putOutputFile("t1", "2025-01-02_0700", "charts/day 1.png", binary);
    ServerApiClient client(server.baseUrl());

    EXPECT_EQ(test_support::await(client.downloadTaskOutputFile("t1", "2025-01-02_0700", "charts/day 1.png")), binary);
    // The slash in the file name goes out as %2F and the space as %20, so a file in a subfolder is
    // still named by one path segment.
    EXPECT_EQ(server.http().lastRequest().target, "/api/v1/tasks/t1/output/2025-01-02_0700/charts%2Fday%201.png");

    auto missing =
        apiErrorOf([&] { test_support::await(client.downloadTaskOutputFile("t1", "2025-01-02_0700", "a/b.txt")); });
    // Here a 404 raises, unlike the reads that turn it into an empty result: the caller asked for
    // bytes, and an empty answer could be taken for an empty file.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->toString(), "ApiException(404): File not found: a/b.txt");

    auto invalid =
        apiErrorOf([&] { test_support::await(client.downloadTaskOutputFile("t1", "run", "../../etc/passwd")); });
    // This name is escaped and sent like others; the 400 and its text reach the caller unchanged.
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->toString(), "ApiException(400): Invalid filename");

    // The queued answer is used in place of the fake's own handling of this path, which gives a
    // status that the fake would not choose here.
    server.http().enqueue("GET", "/api/v1/tasks/t1/output/run/x", FakeResponse::json(Json{{"error", "disk"}}, 500));
    auto other = apiErrorOf([&] { test_support::await(client.downloadTaskOutputFile("t1", "run", "x")); });
    ASSERT_TRUE(other);
    EXPECT_EQ(other->toString(), "ApiException(500): disk");
}

TEST(Server_ClientRules, SampleSubagentCountIsTheWholePartOfAdded) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    // The fraction is cut off towards zero: 3.7 gives 3 and -2.5 gives -2, where rounding down
    // would give -3. A missing or null count is 0.
    const std::pair<const char*, std::int64_t> cases[] = {{R"({"added":3.7})", 3},
                                                          {R"({"added":5})", 5},
                                                          {R"({})", 0},
                                                          {R"({"added":null})", 0},
                                                          {R"({"added":-2.5})", -2}};
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        http.enqueue("POST", "/api/v1/subagents/sample", FakeResponse::text(body, 200, "application/json"));
        EXPECT_EQ(test_support::await(client.seedSampleSubagents()), expected);
    }
    // A number written as text is not converted. It raises, while a missing or null value quietly
    // counts as none.
    http.enqueue("POST", "/api/v1/subagents/sample", FakeResponse::json(Json{{"added", "3"}}));
    EXPECT_THROW(test_support::await(client.seedSampleSubagents()), JsonReadError);
}

TEST(Server_ClientRules, SkillDefinitionAnswersAndRequests) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());

    // This list is expected as a bare array, so an object gives an empty result even with a list
    // inside it. That is the reverse of the task list, where the object is required and the bare
    // array raises.
    http.enqueue("GET", "/api/v1/skill-defs", FakeResponse::json(Json{{"skills", Json::array({Json{{"id", "s"}}})}}));
    EXPECT_TRUE(test_support::await(client.getAllSkillDefs()).empty());
    // An entry that is no object fails the whole call here; it is not skipped as in the task and
    // subagent lists.
    http.enqueue("GET", "/api/v1/skill-defs", FakeResponse::json(Json::array({Json{{"id", "s"}}, 3})));
    EXPECT_THROW(test_support::await(client.getAllSkillDefs()), JsonReadError);

    // An answer of the wrong shape gives no value, but the 404 below raises. A caller must
    // therefore handle both, other than with getTask, where the 404 itself is the empty result.
    http.enqueue("GET", "/api/v1/skill-defs/s1", FakeResponse::json(Json::array()));
    EXPECT_FALSE(test_support::await(client.getSkillDef("s1")));
    http.enqueue("GET", "/api/v1/skill-defs/s1", FakeResponse::json(Json{{"error", "Skill not found: s1"}}, 404));
    auto e = apiErrorOf([&] { test_support::await(client.getSkillDef("s1")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->statusCode(), 404);

    // An id that is neither text nor absent stops the save before any request.
    http.clearRequests();
    EXPECT_THROW(test_support::await(client.saveSkillDef(Json{{"id", 7}, {"name", "x"}})), JsonReadError);
    EXPECT_EQ(http.requestCount(), 0);
}

TEST(Server_ClientRules, ListsKeepTheirObjectEntries) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    http.enqueue("GET", "/api/v1/subagents",
                 FakeResponse::json(J(R"({"subagents":[{"key":"a"},3,"x",null,[],{"key":"b"}]})")));
    // Wrapped into one JSON array so that the content and order are compared together. Of the six
    // entries the two objects remain; the inner empty list is dropped like the number, the text
    // and the null.
    EXPECT_EQ(Json(test_support::await(client.getAllSubagents())), J(R"([{"key":"a"},{"key":"b"}])"));
    http.enqueue("GET", "/api/v1/subagents", FakeResponse::json(Json::object()));
    EXPECT_TRUE(test_support::await(client.getAllSubagents()).empty());
    http.enqueue("GET", "/api/v1/models/files", FakeResponse::json(J(R"({"files":null})")));
    EXPECT_TRUE(test_support::await(client.listServerModelFiles()).empty());

    // Registry entries are all taken as objects: another kind is an error, not skipped.
    http.enqueue("GET", "/api/v1/mcp/registry", FakeResponse::json(J(R"({"servers":[{"id":"r"},"x"]})")));
    EXPECT_THROW(test_support::await(client.listRegistryServers()), JsonReadError);
    // The strictness applies to the entries only: a missing servers key still means an empty list.
    http.enqueue("GET", "/api/v1/mcp/registry", FakeResponse::json(Json::object()));
    EXPECT_TRUE(test_support::await(client.listRegistryServers()).empty());
}

TEST(Server_ClientRules, PythonRunsAndRegistryInstallsReadTheServersResultWhateverTheStatus) {
    FakeTaskServer server;
    // With "reg1" registered beforehand, installing it again below is answered with a conflict.
    server.editState([](Json& st) { st["registry"] = J(R"([{"id":"reg1"}])"); });
    ServerApiClient client(server.baseUrl());

    // The failure of the tool's own code comes as a 500 with a readable result. The client hands
    // that result on, and the caller has to look at "success" instead of waiting for an exception.
    server.http().enqueue("POST", "/api/v1/py_tools/p1/run",
                          FakeResponse::json(J(R"({"success":false,"error":"ZeroDivisionError"})"), 500));
    EXPECT_EQ(test_support::await(client.runPyTool("p1", Json::object())),
              J(R"({"success":false,"error":"ZeroDivisionError"})"));

    const Json init = test_support::await(client.initPyTool("unknown")); // the fake answers 404
    EXPECT_EQ(init["success"], false);
    EXPECT_EQ(init["error"], "Python tool not found: unknown");

    const Json install = test_support::await(client.installRegistryServer(J(R"({"id":"reg1"})"))); // 409
    EXPECT_EQ(install["success"], false);

    // Ignoring the status works only as long as the body is JSON. This page holds no result to
    // hand on, so the call raises a format error.
    server.http().enqueue("POST", "/api/v1/py_tools/p1/run", FakeResponse::text("<html>502</html>", 502, "text/html"));
    // Written as try and catch because the kind of the error is checked too, which EXPECT_THROW
    // cannot do.
    try {
        test_support::await(client.runPyTool("p1", Json::object()));
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), mcp_core::HttpErrorKind::Format);
    }
}

TEST(Server_ClientRules, StartingARunningToolServerRaises409) {
    FakeTaskServer server;
    ServerApiClient client(server.baseUrl());
    // The first start must succeed, since an error would leave the test here. It also puts the
    // fake into the running state that the second start runs into.
    test_support::await(client.startMcpServer("web_search"));
    auto e = apiErrorOf([&] { test_support::await(client.startMcpServer("web_search")); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->statusCode(), 409);
}

// ---------------------------------------------------------------------------
// Identifiers in paths

TEST(Server_ClientRules, IdentifiersReachTheServerAsOneEncodedPathSegment) {
    LoopbackHttpServer http;
    // Answers requests that have no queued answer. The empty tools list is there so that
    // getMcpServerTools can read the reply; what the other operations make of it is not looked at,
    // only their request paths.
    http.setFallback([](const RecordedRequest&) { return FakeResponse::json(Json{{"tools", Json::array()}}); });
    ServerApiClient client(http.baseUrl());
    using Op = std::function<void(const QString& id)>;
    struct Path {
        const char* name;
        Op op;
        QByteArray before;
        QByteArray after;
    };
    // Where a path holds several identifiers, each position has its own row with fixed values in
    // the others: the download appears three times, for the task, the run folder and the file.
    const Path paths[] = {
        {"getTask", [&](const QString& id) { test_support::await(client.getTaskObject(id)); }, "/api/v1/tasks/", ""},
        {"deleteTask", [&](const QString& id) { test_support::await(client.deleteTask(id)); }, "/api/v1/tasks/", ""},
        {"toggleTask", [&](const QString& id) { test_support::await(client.toggleTask(id, true)); }, "/api/v1/tasks/",
         ""},
        {"runTask", [&](const QString& id) { test_support::await(client.runTask(id)); }, "/api/v1/tasks/", "/run"},
        {"cancelTask", [&](const QString& id) { test_support::await(client.cancelTask(id)); }, "/api/v1/tasks/",
         "/cancel"},
        {"getTaskOutputFiles", [&](const QString& id) { test_support::await(client.getTaskOutputFiles(id)); },
         "/api/v1/tasks/", "/output-files"},
        {"download, task", [&](const QString& id) { test_support::await(client.downloadTaskOutputFile(id, "r", "f")); },
         "/api/v1/tasks/", "/output/r/f"},
        {"download, run folder",
         [&](const QString& id) { test_support::await(client.downloadTaskOutputFile("t", id, "f")); },
         "/api/v1/tasks/t/output/", "/f"},
        {"download, file", [&](const QString& id) { test_support::await(client.downloadTaskOutputFile("t", "r", id)); },
         "/api/v1/tasks/t/output/r/", ""},
        {"deleteSkill", [&](const QString& id) { test_support::await(client.deleteSkill(id)); }, "/api/v1/skills/", ""},
        {"getSkillDef", [&](const QString& id) { test_support::await(client.getSkillDef(id)); }, "/api/v1/skill-defs/",
         ""},
        {"saveSkillDef",
         [&](const QString& id) {
             // This operation has no id parameter; the path segment is taken from the "id" of the
             // definition.
             test_support::await(client.saveSkillDef(Json{{"id", id.toStdString()}}));
         },
         "/api/v1/skill-defs/", ""},
        {"deleteSkillDef", [&](const QString& id) { test_support::await(client.deleteSkillDef(id)); },
         "/api/v1/skill-defs/", ""},
        {"deleteSubagent", [&](const QString& id) { test_support::await(client.deleteSubagent(id)); },
         "/api/v1/subagents/", ""},
        {"runPyTool", [&](const QString& id) { test_support::await(client.runPyTool(id, Json::object())); },
         "/api/v1/py_tools/", "/run"},
        {"startMcpServer", [&](const QString& id) { test_support::await(client.startMcpServer(id)); },
         "/api/v1/mcp/servers/", "/start"},
        {"getMcpServerTools", [&](const QString& id) { test_support::await(client.getMcpServerTools(id)); },
         "/api/v1/mcp/servers/", "/tools"},
        {"callMcpServerTool, tool",
         [&](const QString& id) { test_support::await(client.callMcpServerTool("s", id, Json::object())); },
         "/api/v1/mcp/servers/s/tools/", "/call"},
        {"updateRegistryServer", [&](const QString& id) { test_support::await(client.updateRegistryServer(id)); },
         "/api/v1/mcp/registry/", ""},
        {"testRegistryServer", [&](const QString& id) { test_support::await(client.testRegistryServer(id)); },
         "/api/v1/mcp/registry/", "/test"},
        {"deleteServerModelFile", [&](const QString& id) { test_support::await(client.deleteServerModelFile(id)); },
         "/api/v1/models/files/", ""},
        {"cancelServerModelDownload",
         [&](const QString& id) { test_support::await(client.cancelServerModelDownload(id)); },
         "/api/v1/models/downloads/", "/cancel"},
    };
    // Slash, question mark and hash would split the path if left alone, and a bare percent sign
    // would read as the start of an escape: "50% off" must become "50%25%20off". Three dots are an
    // ordinary name, unlike one or two, and "../x" is accepted because its slash is escaped. The
    // last id consists of characters that must stay as they are.
    const QString ids[] = {"a/b", "x?y=1#z", "50% off", "...", "../x", "über", "a+b&c;d", "plain-id_1.2~(x)*!'"};
    for (const Path& p : paths) {
        for (const QString& id : ids) {
            SCOPED_TRACE(std::string(p.name) + " / " + id.toStdString());
            http.clearRequests();
            p.op(id);
            ASSERT_EQ(http.requestCount(), 1);
            // Compares the raw target, before a server decodes it. For cancelTask and "a/b" that
            // is "/api/v1/tasks/a%2Fb/cancel".
            EXPECT_EQ(http.lastRequest().target, p.before + encodedSegment(id) + p.after);
        }
    }
}

TEST(Server_ClientRules, AnIdWithSlashAndQuestionMarkNamesExactlyOneTask) {
    FakeTaskServer server;
    // Task "a" shares its beginning with the other id, so a request cut short at the slash would
    // find it, and the agent's name would be "A" instead of "B".
    server.putTask(taskWith("a", Json::array({agent("A")}), std::nullopt));
    server.putTask(taskWith("a/b?c", Json::array({agent("B")}), std::nullopt));
    ServerApiClient client(server.baseUrl());

    const auto task = test_support::await(client.getTask("a/b?c"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->agents()[0].name(), "B");
    EXPECT_EQ(server.http().lastRequest().target, "/api/v1/tasks/a%2Fb%3Fc");

    test_support::await(client.deleteTask("a/b?c"));
    // Deleting is where a wrong path would cost data: the task with the odd id is gone and its
    // neighbour "a" is still there.
    ASSERT_EQ(server.tasks().size(), 1u);
    EXPECT_EQ(server.tasks()[0]["id"], "a");
}

TEST(Server_ClientRules, AnEmptyOrDotIdentifierIsRefusedBeforeAnyRequest) {
    LoopbackHttpServer http;
    ServerApiClient client(http.baseUrl());
    // The value is refused wherever it would enter a path: as a parameter, as the run folder in
    // the middle, or as the id inside a transport object. An empty id would otherwise leave the
    // path of the whole collection, such as "/api/v1/tasks/".
    const std::function<void()> calls[] = {
        [&] { test_support::await(client.getTaskObject("")); },
        [&] { test_support::await(client.deleteTask("")); },
        [&] { test_support::await(client.deleteSkillDef("")); },
        [&] { test_support::await(client.downloadTaskOutputFile("t", "", "f")); },
        [&] {
            test_support::await(client.saveTaskTransportJson(Json{{"id", ""}}));
        },
        // "%2E%2E" is ".." to every URL parser: it would reach /api/v1/ itself.
        [&] { test_support::await(client.deleteTask("..")); },
        [&] { test_support::await(client.getSkillDef(".")); },
        [&] { test_support::await(client.downloadTaskOutputFile("t", "..", "f")); },
    };
    // The error is invalid_argument and not an API exception, because no server has answered; code
    // that catches only the latter does not see it.
    for (const auto& call : calls) EXPECT_THROW(call(), std::invalid_argument);
    EXPECT_EQ(http.requestCount(), 0);
}
