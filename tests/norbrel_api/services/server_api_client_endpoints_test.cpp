// Every endpoint of the task server client against the loopback fake server:
// the method, the encoded target, the headers and the exact body (key order
// included) that go out, and what the client makes of the answer.

#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel_api/services/server_fixtures.h"
#include "tests/support/fake_task_server.h"

#include <gtest/gtest.h>

#include <functional>

using namespace server_test;
using test_support::FakeTaskServer;

namespace {

// A malformed literal raises here. In an expected value that happens while endpointCases() builds
// the table and ends the whole test; inside a call lambda it happens when the case runs and is
// reported as that case's failure.
Json J(const char* text) { return Json::parse(text); }

// The toJ overloads bring the client's different return types to one Json value, so a single table
// and a single comparison can serve them.
Json toJ(const Json& v) { return v; }
Json toJ(const std::vector<Json>& v) { return Json(v); }
Json toJ(const std::optional<Json>& v) { return v ? *v : Json("<none>"); }
Json toJ(bool v) { return v; }
// Bool and std::int64_t are matched exactly. A plain int argument would convert equally well to
// either and fail to compile as ambiguous.
Json toJ(std::int64_t v) { return v; }
Json toJ(const QString& v) { return v.toStdString(); }
// The bytes are taken over unchanged as a JSON string. Only a later dump() cares whether they are
// valid UTF-8.
Json toJ(const QByteArray& v) { return v.toStdString(); }

// Wraps a client task in one that yields Json, with toJ chosen by T. The task is taken by value so
// that it lives in this coroutine's frame until it has finished. A toJ overload for a type such as
// bool has to be declared above this template, or the call in its body will not find it.
template <class T>
QCoro::Task<Json> asJson(QCoro::Task<T> task) {
    // QCoro tasks can be moved but not copied, hence the std::move. An exception raised by the
    // client passes through this await to whoever awaits the wrapper.
    co_return toJ(co_await std::move(task));
}
// A void task has no value to hand to toJ, so it needs its own overload, which the compiler
// prefers to the template for Task<void>.
QCoro::Task<Json> asJson(QCoro::Task<void> task) {
    co_await std::move(task);
    // Null stands for "finished without a value". Rows for void operations expect Json() and so
    // check just that the call completed without raising.
    co_return Json();
}

using Call = std::function<QCoro::Task<Json>(const ServerApiClient&)>;
using After = std::function<void(const Json& result, FakeTaskServer& server)>;

// One row of the table: the call to make, the request it must produce and what must come of it.
// Rows are filled by position, so reordering the fields means reordering the rows. The last field
// has a default and may be left out.
struct EndpointCase {
    const char* name;
    // Run by the test with a client of its own, not while the table is built, so the lambdas
    // capture nothing.
    Call call;
    QByteArray method;
    // Compared byte for byte with what arrived, so percent escapes and the order of query
    // parameters count.
    QByteArray target;
    // An empty JSON object is still a body: "{}" and nullptr are different expectations, as the
    // start and stop rows of the tool servers show.
    const char* body;           // the exact JSON text sent; nullptr: no body
    // Json() and std::nullopt differ: Json() demands a null result, while std::nullopt skips the
    // comparison, which suits answers holding values the server makes up.
    std::optional<Json> result; // compared when given
    After after = {};
};

// Gives a new fake server the data that the rows below name by id. The expected results repeat
// these values, so a change here usually needs a matching change in the table.
void seed(FakeTaskServer& s) {
    s.editState([](Json& st) {
        // One task is enough to tell the effects apart: deleting t1 must leave the list empty, and
        // toggling it must leave its name alone.
        st["tasks"] = J(R"([{"id":"t1","name":"Daily report","enabled":true}])");
        // The task is already running with one run recorded. The status row therefore sees true,
        // the cancel row has something to switch off, and a new run lands at index 1, behind r0.
        st["runs"]["t1"] = J(R"({"running":true,"run_ids":["r0"]})");
        st["outputs"]["t1"] = J(R"({"text":"done"})");
        st["execution_logs"]["t1"] = J(R"({"live_logs":["step 1"],"execution_history":[]})");
        // The sync row uploads js2 and then expects to find js2 alone, so js1 is here to show that
        // an upload replaces the list and does not add to it.
        st["sync"]["js_tools"] = J(R"([{"id":"js1"}])");
        st["sync"]["py_tools"] = J(R"([{"id":"py1","name":"Py"}])");
        st["sync"]["ssh_scripts"] = J(R"([{"id":"sh1"}])");
        st["scheduler_log"] = J(
            R"([{"task_id":"t1","task_name":"Daily report","started_at":"2025-01-02T03:04:05.000","success":true,"message":"ok"}])");
        // One hint, h1: saving h2 must bring the count to two, and deleting h1 must bring it to
        // zero.
        st["skills"] = J(R"([{"id":"h1","tool_name":"fetch"}])");
        st["skill_defs"] = J(R"([{"id":"sd1","name":"Summarise"}])");
        // Sub-agents are identified by "key", where most of the other seeded records use "id".
        st["subagents"] = J(R"([{"key":"sa1","name":"Helper"}])");
        // Only srv exists beforehand. The start rows use "web", which is not seeded, so its entry
        // in the state comes from the start request itself.
        st["mcp_servers"]["srv"] = J(R"({"running":true,"tools":[{"name":"echo","description":"Echo"}]})");
        st["registry"] = J(R"([{"id":"reg1","name":"Reg","env_vars":{},"is_active":true,"tools":[{"name":"t"}]}])");
        st["settings"]["llm"] = J(R"({"provider":"openai","model":"gpt-4o"})");
        st["settings"]["data_sources"] = J(R"({"email":{},"output_retention_days":30})");
        // Several members are seeded so that a partial update can be checked: the put row sends
        // catalog_source alone and expects catalog_base_url to survive.
        st["settings"]["external_tools"] = J(
            R"({"selected_servers":[],"catalog_base_url":"https://catalog.example","catalog_source":"official","smithery_api_key":""})");
        // Two documents of different types, and just the PDF contains "budget". The unfiltered
        // list must give 2 entries, the list by type 1, and the search for "budget" among PDFs 1.
        st["document_index"]["entries"] = J(R"([{"file_path":"/docs/a.pdf","file_type":"pdf","content":"budget 2025"},
                                                {"file_path":"/docs/b.txt","file_type":"txt","content":"notes"}])");
        st["website_index"]["pages"] =
            J(R"([{"url":"https://a.example/x","domain":"a.example","content":"hello budget"}])");
        st["models"]["files"] = J(R"([{"filename":"m.gguf","size_bytes":100}])");
        st["models"]["custom"] = J(R"([{"id":"c0"}])");
        // A job caught halfway: the cancel row expects the status to change while the progress
        // stays at 0.5.
        st["models"]["downloads"]["job1"] =
            J(R"({"job_id":"job1","status":"downloading","progress":0.5,"error":null})");
    });
    // The names are chosen for their awkward characters: a space in the run folder and a slash in
    // the file name, both of which must be escaped in the download target. The five bytes of
    // "hello" are the size 5 in the file listing.
    s.putOutputFile("t1", "run 1", "a/b.txt", "hello");
    // Must be the key the endpoint test gives its client. With another one the fake answers 401
    // outside the health check.
    s.requireApiKey("k1");
}

// Builds the table the endpoint test walks through. A new client operation gets a row here, plus
// seed data if it reads something. The order of arguments in a call says nothing about the order
// in the body: startDocumentIndex takes the file types first, yet root_paths is sent first, and
// the exact text comparison holds the client to that.
std::vector<EndpointCase> endpointCases() {
    // Short name for "no body" in the rows; it converts to the null const char* that the test
    // checks for.
    const auto none = nullptr;
    using C = const ServerApiClient&;
    std::vector<EndpointCase> v;
    // --- tasks and runs ---
    v.push_back({"getAllTaskObjects", [](C c) { return asJson(c.getAllTaskObjects()); }, "GET", "/api/v1/tasks", none,
                 J(R"([{"id":"t1","name":"Daily report","enabled":true}])")});
    v.push_back({"getTaskObject", [](C c) { return asJson(c.getTaskObject("t1")); }, "GET", "/api/v1/tasks/t1", none,
                 J(R"({"id":"t1","name":"Daily report","enabled":true})")});
    // The call passes no separate id: the t1 in the target comes from the object, which is still
    // sent whole, id included.
    v.push_back({"saveTaskTransportJson",
                 [](C c) { return asJson(c.saveTaskTransportJson(J(R"({"id":"t1","name":"Renamed"})"))); }, "PUT",
                 "/api/v1/tasks/t1", R"({"id":"t1","name":"Renamed"})", Json(),
                 [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.task("t1")->at("name"), "Renamed"); }});
    v.push_back({"deleteTask", [](C c) { return asJson(c.deleteTask("t1")); }, "DELETE", "/api/v1/tasks/t1", none,
                 Json(), [](const Json&, FakeTaskServer& s) { EXPECT_TRUE(s.tasks().empty()); }});
    // Only the changed member goes out. The check on the name below proves that the server merged
    // it into the task and did not replace the task with it.
    v.push_back({"toggleTask", [](C c) { return asJson(c.toggleTask("t1", false)); }, "PUT", "/api/v1/tasks/t1",
                 R"({"enabled":false})", Json(),
                 [](const Json&, FakeTaskServer& s) {
                     EXPECT_EQ(s.task("t1")->at("enabled"), false);
                     EXPECT_EQ(s.task("t1")->at("name"), "Daily report");
                 }});
    // The server invents the run id, so no fixed result can be given. Instead the returned id is
    // compared with the one the server recorded, run_ids[1], since r0 was seeded at index 0.
    v.push_back({"runTask", [](C c) { return asJson(c.runTask("t1")); }, "POST", "/api/v1/tasks/t1/run", none,
                 std::nullopt,
                 [](const Json& r, FakeTaskServer& s) { EXPECT_EQ(r, s.state()["runs"]["t1"]["run_ids"][1]); }});
    // The expected result is a bare true: the client reduces the server's status answer to whether
    // the task is running.
    v.push_back({"getTaskRunStatus", [](C c) { return asJson(c.getTaskRunStatus("t1")); }, "GET",
                 "/api/v1/tasks/t1/run-status", none, Json(true)});
    v.push_back({"cancelTask", [](C c) { return asJson(c.cancelTask("t1")); }, "POST", "/api/v1/tasks/t1/cancel", none,
                 Json(), [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.state()["runs"]["t1"]["running"], false); }});
    v.push_back({"getTaskOutput", [](C c) { return asJson(c.getTaskOutput("t1")); }, "GET", "/api/v1/tasks/t1/output",
                 none, J(R"({"text":"done"})")});
    // The 20 seconds appear in neither the target nor the body, so the argument concerns the
    // client's side of the call only.
    v.push_back({"getTaskExecutionLogs",
                 [](C c) { return asJson(c.getTaskExecutionLogs("t1", std::chrono::seconds(20))); }, "GET",
                 "/api/v1/tasks/t1/execution-logs", none, J(R"({"live_logs":["step 1"],"execution_history":[]})")});
    // The file's own path, "a/b.txt", stays in one name member, with the run folder beside it. The
    // timestamp expected here is the folder name again, "run 1".
    v.push_back({"getTaskOutputFiles", [](C c) { return asJson(c.getTaskOutputFiles("t1")); }, "GET",
                 "/api/v1/tasks/t1/output-files", none,
                 J(R"({"files":[{"name":"a/b.txt","run_folder":"run 1","size":5,"timestamp":"run 1"}]})")});
    // Folder and file name are escaped separately: "run 1" becomes run%201 and "a/b.txt" becomes
    // a%2Fb.txt. With a bare slash the file name would split into two path segments and address
    // something else.
    v.push_back({"downloadTaskOutputFile",
                 [](C c) { return asJson(c.downloadTaskOutputFile("t1", "run 1", "a/b.txt")); }, "GET",
                 "/api/v1/tasks/t1/output/run%201/a%2Fb.txt", none, Json("hello")});
    // --- synchronised libraries ---
    v.push_back({"getJsTools", [](C c) { return asJson(c.getJsTools()); }, "GET", "/api/v1/sync/js_tools", none,
                 J(R"([{"id":"js1"}])")});
    // The list travels inside an object under "tools". The count of 1 in the answer is the number
    // of tools sent.
    v.push_back({"syncJsTools", [](C c) { return asJson(c.syncJsTools({J(R"({"id":"js2","name":"J"})")})); }, "POST",
                 "/api/v1/sync/js_tools", R"({"tools":[{"id":"js2","name":"J"}]})", J(R"({"success":true,"count":1})"),
                 [](const Json&, FakeTaskServer& s) {
                     EXPECT_EQ(s.state()["sync"]["js_tools"], J(R"([{"id":"js2","name":"J"}])"));
                 }});
    v.push_back({"getPyTools", [](C c) { return asJson(c.getPyTools()); }, "GET", "/api/v1/sync/py_tools", none,
                 J(R"([{"id":"py1","name":"Py"}])")});
    // An empty list is still sent, as an explicit empty array, and the answer counts 0.
    v.push_back({"syncPyTools", [](C c) { return asJson(c.syncPyTools({})); }, "POST", "/api/v1/sync/py_tools",
                 R"({"tools":[]})", J(R"({"success":true,"count":0})")});
    v.push_back({"getShellScripts", [](C c) { return asJson(c.getShellScripts()); }, "GET", "/api/v1/sync/ssh_scripts",
                 none, J(R"([{"id":"sh1"}])")});
    // Same shape as the tool uploads, but the wrapping member is "scripts".
    v.push_back({"syncShellScripts", [](C c) { return asJson(c.syncShellScripts({J(R"({"id":"sh2"})")})); }, "POST",
                 "/api/v1/sync/ssh_scripts", R"({"scripts":[{"id":"sh2"}]})", J(R"({"success":true,"count":1})")});
    // The client fills an empty agents list from executors before sending. Task t9 has agents []
    // and executors [a1], so it goes out with a1 in both. Task t8 has agents [a2] and executors
    // [], and goes out unchanged, so nothing is copied the other way. The filled member keeps its
    // place in the key order.
    v.push_back(
        {"syncTasks",
         [](C c) {
             return asJson(c.syncTasks({J(R"({"id":"t9","name":"N","agents":[],"executors":[{"id":"a1"}]})"),
                                        J(R"({"id":"t8","agents":[{"id":"a2"}],"executors":[]})")}));
         },
         "POST", "/api/v1/sync/tasks",
         R"({"tasks":[{"id":"t9","name":"N","agents":[{"id":"a1"}],"executors":[{"id":"a1"}]},{"id":"t8","agents":[{"id":"a2"}],"executors":[]}]})",
         J(R"({"success":true,"count":2})")});
    // --- scheduler log ---
    v.push_back({"getSchedulerLog", [](C c) { return asJson(c.getSchedulerLog()); }, "GET",
                 "/api/v1/scheduler/log?limit=100&offset=0", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["entries"].size(), 1u); }});
    // --- skills: usage hints ---
    v.push_back({"getAllSkills", [](C c) { return asJson(c.getAllSkills()); }, "GET", "/api/v1/skills", none,
                 J(R"([{"id":"h1","tool_name":"fetch"}])")});
    // The PUT goes to the collection, with the id in the body only. As h2 is new, the list grows
    // from one to two.
    v.push_back({"saveSkill",
                 [](C c) { return asJson(c.saveSkill(J(R"({"id":"h2","tool_name":"search","mcp_type":"web"})"))); },
                 "PUT", "/api/v1/skills", R"({"id":"h2","tool_name":"search","mcp_type":"web"})", Json(),
                 [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.state()["skills"].size(), 2u); }});
    v.push_back({"deleteSkill", [](C c) { return asJson(c.deleteSkill("h1")); }, "DELETE", "/api/v1/skills/h1", none,
                 Json(), [](const Json&, FakeTaskServer& s) { EXPECT_TRUE(s.state()["skills"].empty()); }});
    // The three flags are sent even when they are false, while the unset tool name and type are
    // left out altogether.
    v.push_back({"buildServerSkills defaults", [](C c) { return asJson(c.buildServerSkills(true)); }, "POST",
                 "/api/v1/skills/build", R"({"add_missing_only":true,"clear_before_build":false,"clear_custom":false})",
                 J(R"({"started":true})")});
    // With every option set, the two names follow the flags, tool_name before mcp_type, whatever
    // order the options were assigned in.
    v.push_back(
        {"buildServerSkills all members",
         [](C c) {
             ServerApiClient::BuildSkillsOptions o;
             o.clearBeforeBuild = true;
             o.clearCustom = true;
             o.mcpType = "web_search";
             o.toolName = "search";
             return asJson(c.buildServerSkills(false, o));
         },
         "POST", "/api/v1/skills/build",
         R"({"add_missing_only":false,"clear_before_build":true,"clear_custom":true,"tool_name":"search","mcp_type":"web_search"})",
         J(R"({"started":true})")});
    // No build has been started on this case's own server, so the answer is the idle one, with
    // zero counts.
    v.push_back({"getServerSkillsBuildStatus", [](C c) { return asJson(c.getServerSkillsBuildStatus()); }, "GET",
                 "/api/v1/skills/build/status", none,
                 J(R"({"running":false,"total":0,"processed":0,"current_tool":null})")});
    // --- skill definitions ---
    v.push_back({"getAllSkillDefs", [](C c) { return asJson(c.getAllSkillDefs()); }, "GET", "/api/v1/skill-defs", none,
                 J(R"([{"id":"sd1","name":"Summarise"}])")});
    v.push_back({"getSkillDef", [](C c) { return asJson(c.getSkillDef("sd1")); }, "GET", "/api/v1/skill-defs/sd1", none,
                 J(R"({"id":"sd1","name":"Summarise"})")});
    // A definition with an id is updated in place, by PUT to its own address. The next row shows
    // the other branch.
    v.push_back({"saveSkillDef with id",
                 [](C c) { return asJson(c.saveSkillDef(J(R"({"id":"sd1","name":"Renamed"})"))); }, "PUT",
                 "/api/v1/skill-defs/sd1", R"({"id":"sd1","name":"Renamed"})", Json(),
                 [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.state()["skill_defs"][0]["name"], "Renamed"); }});
    // An id of null counts as no id, so the definition is created by POST to the collection. The
    // null member is not stripped from the body. The list then holds two definitions.
    v.push_back({"saveSkillDef without id",
                 [](C c) { return asJson(c.saveSkillDef(J(R"({"name":"New","id":null})"))); }, "POST",
                 "/api/v1/skill-defs", R"({"name":"New","id":null})", Json(),
                 [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.state()["skill_defs"].size(), 2u); }});
    v.push_back({"deleteSkillDef", [](C c) { return asJson(c.deleteSkillDef("sd1")); }, "DELETE",
                 "/api/v1/skill-defs/sd1", none, Json()});
    // --- sub-agent definitions ---
    v.push_back({"getAllSubagents", [](C c) { return asJson(c.getAllSubagents()); }, "GET", "/api/v1/subagents", none,
                 J(R"([{"key":"sa1","name":"Helper"}])")});
    v.push_back({"saveSubagent", [](C c) { return asJson(c.saveSubagent(J(R"({"key":"sa2","name":"Second"})"))); },
                 "POST", "/api/v1/subagents", R"({"key":"sa2","name":"Second"})", Json()});
    v.push_back({"deleteSubagent", [](C c) { return asJson(c.deleteSubagent("sa1")); }, "DELETE",
                 "/api/v1/subagents/sa1", none, Json(),
                 [](const Json&, FakeTaskServer& s) { EXPECT_TRUE(s.state()["subagents"].empty()); }});
    // The result is the plain number 2, not the server's whole answer object.
    v.push_back({"seedSampleSubagents", [](C c) { return asJson(c.seedSampleSubagents()); }, "POST",
                 "/api/v1/subagents/sample", none, Json(2)});
    // --- python tools ---
    v.push_back({"runPyTool", [](C c) { return asJson(c.runPyTool("py1", J(R"({"x":1})"))); }, "POST",
                 "/api/v1/py_tools/py1/run", R"({"args":{"x":1},"timeoutSeconds":60})",
                 J(R"({"success":true,"output":"{\"x\":1}","error":null})")});
    v.push_back({"initPyTool", [](C c) { return asJson(c.initPyTool("py1")); }, "POST", "/api/v1/py_tools/py1/init",
                 none, J(R"({"success":true,"message":"Environment ready","error":null,"log":""})")});
    // --- tool servers on the server ---
    v.push_back({"startMcpServer", [](C c) { return asJson(c.startMcpServer("web")); }, "POST",
                 "/api/v1/mcp/servers/web/start", "{}", J(R"({"success":true,"id":"web","tools":[]})")});
    // The parameters are nested under initParams, and the state check below shows that they
    // reached the server.
    v.push_back({"startMcpServer with parameters",
                 [](C c) { return asJson(c.startMcpServer("web", J(R"({"api_key":"x"})"))); }, "POST",
                 "/api/v1/mcp/servers/web/start", R"({"initParams":{"api_key":"x"}})", std::nullopt,
                 [](const Json&, FakeTaskServer& s) {
                     EXPECT_EQ(s.state()["mcp_servers"]["web"]["init_params"]["api_key"], "x");
                 }});
    // An empty object is treated like absent parameters: initParams is left out and the body is
    // "{}", the same as when nothing is passed.
    v.push_back({"startMcpServer with empty parameters",
                 [](C c) { return asJson(c.startMcpServer("web", Json::object())); }, "POST",
                 "/api/v1/mcp/servers/web/start", "{}", std::nullopt});
    v.push_back({"stopMcpServer", [](C c) { return asJson(c.stopMcpServer("srv")); }, "POST",
                 "/api/v1/mcp/servers/srv/stop", none, Json()});
    v.push_back({"getMcpServerTools", [](C c) { return asJson(c.getMcpServerTools("srv")); }, "GET",
                 "/api/v1/mcp/servers/srv/tools", none, J(R"([{"name":"echo","description":"Echo"}])")});
    // The fake's echo answers with the arguments as JSON text inside a string, hence the doubled
    // level of quoting in the expected value.
    v.push_back({"callMcpServerTool",
                 [](C c) { return asJson(c.callMcpServerTool("srv", "echo", J(R"({"text":"hi"})"))); }, "POST",
                 "/api/v1/mcp/servers/srv/tools/echo/call", R"({"arguments":{"text":"hi"}})",
                 J(R"({"content":[{"type":"text","text":"echo {\"text\":\"hi\"}"}],"isError":false})")});
    // --- tool-server registry ---
    v.push_back({"listRegistryServers", [](C c) { return asJson(c.listRegistryServers()); }, "GET",
                 "/api/v1/mcp/registry", none,
                 J(R"([{"id":"reg1","name":"Reg","env_vars":{},"is_active":true,"tools":[{"name":"t"}]}])")});
    v.push_back({"installRegistryServer",
                 [](C c) { return asJson(c.installRegistryServer(J(R"({"id":"reg2","name":"Second"})"))); }, "POST",
                 "/api/v1/mcp/registry", R"({"id":"reg2","name":"Second"})", std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["success"], true); }});
    // This row and the next two cover the optional members: a value that is given is sent, and one
    // that is not given is left out instead of being sent as null.
    v.push_back({"updateRegistryServer both",
                 [](C c) { return asJson(c.updateRegistryServer("reg1", J(R"({"TOKEN":"t"})"), false)); }, "PUT",
                 "/api/v1/mcp/registry/reg1", R"({"env_vars":{"TOKEN":"t"},"is_active":false})", std::nullopt,
                 [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.state()["registry"][0]["is_active"], false); }});
    v.push_back({"updateRegistryServer active only",
                 [](C c) { return asJson(c.updateRegistryServer("reg1", std::nullopt, true)); }, "PUT",
                 "/api/v1/mcp/registry/reg1", R"({"is_active":true})", std::nullopt});
    // With nothing to change, the request still goes out, carrying an empty object.
    v.push_back({"updateRegistryServer nothing", [](C c) { return asJson(c.updateRegistryServer("reg1")); }, "PUT",
                 "/api/v1/mcp/registry/reg1", "{}", std::nullopt});
    v.push_back({"removeRegistryServer", [](C c) { return asJson(c.removeRegistryServer("reg1")); }, "DELETE",
                 "/api/v1/mcp/registry/reg1", none, Json()});
    v.push_back({"testRegistryServer", [](C c) { return asJson(c.testRegistryServer("reg1")); }, "POST",
                 "/api/v1/mcp/registry/reg1/test", none, J(R"({"success":true,"tools":[{"name":"t"}],"error":null})")});
    // --- settings ---
    v.push_back({"getLlmSettings", [](C c) { return asJson(c.getLlmSettings()); }, "GET", "/api/v1/settings/llm", none,
                 J(R"({"provider":"openai","model":"gpt-4o"})")});
    v.push_back({"putLlmSettings",
                 [](C c) { return asJson(c.putLlmSettings(J(R"({"provider":"claude","model":"c","api_key":"sk"})"))); },
                 "PUT", "/api/v1/settings/llm", R"({"provider":"claude","model":"c","api_key":"sk"})", Json(),
                 [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.settings("llm")["provider"], "claude"); }});
    v.push_back({"getDataSourcesSettings", [](C c) { return asJson(c.getDataSourcesSettings()); }, "GET",
                 "/api/v1/settings/data-sources", none, J(R"({"email":{},"output_retention_days":30})")});
    v.push_back(
        {"putDataSourcesSettings",
         [](C c) { return asJson(c.putDataSourcesSettings(J(R"({"email":{"host":"h"},"output_retention_days":7})"))); },
         "PUT", "/api/v1/settings/data-sources", R"({"email":{"host":"h"},"output_retention_days":7})", Json()});
    v.push_back({"getExternalToolsSettings", [](C c) { return asJson(c.getExternalToolsSettings()); }, "GET",
                 "/api/v1/settings/external-tools", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["catalog_source"], "official"); }});
    // A partial update: one member is sent, and the checks below cover both the changed member and
    // one that must be kept.
    v.push_back({"putExternalToolsSettings",
                 [](C c) { return asJson(c.putExternalToolsSettings(J(R"({"catalog_source":"smithery"})"))); }, "PUT",
                 "/api/v1/settings/external-tools", R"({"catalog_source":"smithery"})", Json(),
                 [](const Json&, FakeTaskServer& s) {
                     EXPECT_EQ(s.settings("external_tools")["catalog_source"], "smithery");
                     EXPECT_EQ(s.settings("external_tools")["catalog_base_url"], "https://catalog.example");
                 }});
    // --- document index ---
    v.push_back({"startDocumentIndex", [](C c) { return asJson(c.startDocumentIndex("pdf,txt", "/docs")); }, "POST",
                 "/api/v1/index/document/start", R"({"root_paths":"/docs","file_types":"pdf,txt"})",
                 J(R"({"success":true,"documentsIndexed":2,"error":null})")});
    v.push_back({"stopDocumentIndex", [](C c) { return asJson(c.stopDocumentIndex()); }, "POST",
                 "/api/v1/index/document/stop", none, Json()});
    v.push_back({"getDocumentIndexStatus", [](C c) { return asJson(c.getDocumentIndexStatus()); }, "GET",
                 "/api/v1/index/document/status", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["running"], false); }});
    // Without a type the file_type parameter is missing from the query altogether, and both seeded
    // documents come back. When it is given, as in the next row, it follows the limit.
    v.push_back({"listDocumentIndexEntries", [](C c) { return asJson(c.listDocumentIndexEntries(std::nullopt, 5)); },
                 "GET", "/api/v1/index/document/list?limit=5", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["entries"].size(), 2u); }});
    v.push_back({"listDocumentIndexEntries by type", [](C c) { return asJson(c.listDocumentIndexEntries("pdf", 5)); },
                 "GET", "/api/v1/index/document/list?limit=5&file_type=pdf", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["entries"].size(), 1u); }});
    v.push_back({"listDocumentIndexEntries empty type", [](C c) { return asJson(c.listDocumentIndexEntries("", 5)); },
                 "GET", "/api/v1/index/document/list?limit=5", none, std::nullopt});
    // The path is a query value, so its slashes are escaped: /docs/a.pdf becomes %2Fdocs%2Fa.pdf.
    v.push_back({"getDocumentIndexEntry", [](C c) { return asJson(c.getDocumentIndexEntry("/docs/a.pdf")); }, "GET",
                 "/api/v1/index/document/entry?file_path=%2Fdocs%2Fa.pdf", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["entry"]["file_type"], "pdf"); }});
    v.push_back({"searchDocumentIndex", [](C c) { return asJson(c.searchDocumentIndex("pdf", 3, "budget", "hybrid")); },
                 "POST", "/api/v1/index/document/search",
                 R"({"query":"budget","file_type":"pdf","limit":3,"search_mode":"hybrid"})", std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["results"].size(), 1u); }});
    // The file type is optional here too: without it the body goes straight from query to limit.
    v.push_back({"searchDocumentIndex without type",
                 [](C c) { return asJson(c.searchDocumentIndex(std::nullopt, 3, "notes", "keyword")); }, "POST",
                 "/api/v1/index/document/search", R"({"query":"notes","limit":3,"search_mode":"keyword"})",
                 std::nullopt});
    v.push_back({"purgeStaleDocumentIndex", [](C c) { return asJson(c.purgeStaleDocumentIndex()); }, "POST",
                 "/api/v1/index/document/purge-stale", none, J(R"({"removed":0})")});
    // --- website index ---
    v.push_back({"startWebsiteIndex", [](C c) { return asJson(c.startWebsiteIndex(20, "https://a.example")); }, "POST",
                 "/api/v1/index/website/start", R"({"urls":"https://a.example","max_pages":20})",
                 J(R"({"success":true,"indexedPages":1})")});
    v.push_back({"stopWebsiteIndex", [](C c) { return asJson(c.stopWebsiteIndex()); }, "POST",
                 "/api/v1/index/website/stop", none, Json()});
    // The count is 0 although a page is seeded, so this status does not count the stored pages.
    v.push_back({"getWebsiteIndexStatus", [](C c) { return asJson(c.getWebsiteIndexStatus()); }, "GET",
                 "/api/v1/index/website/status", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["indexedPages"], 0); }});
    v.push_back({"listWebsiteIndexPages", [](C c) { return asJson(c.listWebsiteIndexPages("a.example", 10)); }, "GET",
                 "/api/v1/index/website/pages?limit=10&domain=a.example", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["pages"].size(), 1u); }});
    v.push_back({"listWebsiteIndexPages all", [](C c) { return asJson(c.listWebsiteIndexPages(std::nullopt, 10)); },
                 "GET", "/api/v1/index/website/pages?limit=10", none, std::nullopt});
    // The whole address is one parameter value, so its colon and slashes are escaped as well.
    v.push_back({"getWebsiteIndexPage", [](C c) { return asJson(c.getWebsiteIndexPage("https://a.example/x")); }, "GET",
                 "/api/v1/index/website/page?url=https%3A%2F%2Fa.example%2Fx", none, std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["page"]["domain"], "a.example"); }});
    v.push_back({"searchWebsiteIndex",
                 [](C c) { return asJson(c.searchWebsiteIndex("a.example", 4, "hello", "semantic")); }, "POST",
                 "/api/v1/index/website/search",
                 R"({"query":"hello","domain":"a.example","limit":4,"search_mode":"semantic"})", std::nullopt,
                 [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["results"].size(), 1u); }});
    v.push_back({"searchWebsiteIndex empty domain",
                 [](C c) { return asJson(c.searchWebsiteIndex("", 4, "hello", "semantic")); }, "POST",
                 "/api/v1/index/website/search", R"({"query":"hello","limit":4,"search_mode":"semantic"})",
                 std::nullopt});
    v.push_back({"purgeStaleWebsiteIndex", [](C c) { return asJson(c.purgeStaleWebsiteIndex()); }, "POST",
                 "/api/v1/index/website/purge-stale", none, J(R"({"removed":0})")});
    // --- on-device models ---
    v.push_back({"listServerModelFiles", [](C c) { return asJson(c.listServerModelFiles()); }, "GET",
                 "/api/v1/models/files", none, J(R"([{"filename":"m.gguf","size_bytes":100}])")});
    v.push_back({"deleteServerModelFile", [](C c) { return asJson(c.deleteServerModelFile("m.gguf")); }, "DELETE",
                 "/api/v1/models/files/m.gguf", none, Json()});
    v.push_back({"getServerCustomModels", [](C c) { return asJson(c.getServerCustomModels()); }, "GET",
                 "/api/v1/models/custom", none, J(R"([{"id":"c0"}])")});
    // Saving replaces the list: the first entry afterwards is c1, where c0 had been seeded.
    v.push_back({"saveServerCustomModels",
                 [](C c) { return asJson(c.saveServerCustomModels({J(R"({"id":"c1","displayName":"C"})")})); }, "POST",
                 "/api/v1/models/custom", R"({"models":[{"id":"c1","displayName":"C"}]})", Json(),
                 [](const Json&, FakeTaskServer& s) { EXPECT_EQ(s.state()["models"]["custom"][0]["id"], "c1"); }});
    // The arguments run name, file, size, address, but the body starts with the address and ends
    // with the size. Only the status is checked in the answer.
    v.push_back(
        {"startServerModelDownload",
         [](C c) {
             return asJson(c.startServerModelDownload("Tiny", "tiny.gguf", 1234, "https://h.example/tiny.gguf"));
         },
         "POST", "/api/v1/models/downloads",
         R"({"url":"https://h.example/tiny.gguf","filename":"tiny.gguf","display_name":"Tiny","size_bytes":1234})",
         std::nullopt, [](const Json& r, FakeTaskServer&) { EXPECT_EQ(r["status"], "queued"); }});
    // A size of 0 is treated as unknown, so size_bytes is not sent.
    v.push_back(
        {"startServerModelDownload minimal",
         [](C c) { return asJson(c.startServerModelDownload("", "tiny.gguf", 0, "https://h.example/tiny.gguf")); },
         "POST", "/api/v1/models/downloads", R"({"url":"https://h.example/tiny.gguf","filename":"tiny.gguf"})",
         std::nullopt});
    // An absent size drops size_bytes alone; the display name is still sent.
    v.push_back(
        {"startServerModelDownload no size",
         [](C c) { return asJson(c.startServerModelDownload("T", "tiny.gguf", std::nullopt, "https://h.example/t")); },
         "POST", "/api/v1/models/downloads",
         R"({"url":"https://h.example/t","filename":"tiny.gguf","display_name":"T"})", std::nullopt});
    v.push_back({"getServerModelDownloadJob", [](C c) { return asJson(c.getServerModelDownloadJob("job1")); }, "GET",
                 "/api/v1/models/downloads/job1", none,
                 J(R"({"job_id":"job1","status":"downloading","progress":0.5,"error":null})")});
    v.push_back({"cancelServerModelDownload", [](C c) { return asJson(c.cancelServerModelDownload("job1")); }, "POST",
                 "/api/v1/models/downloads/job1/cancel", none,
                 J(R"({"job_id":"job1","status":"cancelled","progress":0.5,"error":null})")});
    v.push_back({"getServerGpuCapabilities", [](C c) { return asJson(c.getServerGpuCapabilities()); }, "GET",
                 "/api/v1/models/gpu", none, J(R"({"supported":false,"vram_free":0,"vram_total":0})")});
    v.push_back({"getServerLoadedModel", [](C c) { return asJson(c.getServerLoadedModel()); }, "GET",
                 "/api/v1/models/loaded", none, J(R"({"loaded":false,"filename":null})")});
    // This body spells gpuLayers in camel case, unlike the snake case of the download request; the
    // text comparison holds the client to it.
    v.push_back({"loadServerModel", [](C c) { return asJson(c.loadServerModel("m.gguf", 12)); }, "POST",
                 "/api/v1/models/load", R"({"filename":"m.gguf","gpuLayers":12})",
                 J(R"({"success":true,"loaded":true,"filename":"m.gguf"})")});
    v.push_back({"unloadServerModel", [](C c) { return asJson(c.unloadServerModel()); }, "POST",
                 "/api/v1/models/unload", none, J(R"({"success":true,"loaded":false})")});
    // --- probes ---
    v.push_back({"ping", [](C c) { return asJson(c.ping()); }, "GET", "/health", none, Json(true)});
    // The key is tested by reading the language model settings, and the outcome is reduced to true
    // or false. The health check could not serve for this, as it accepts any key.
    v.push_back({"validateAuthorization", [](C c) { return asJson(c.validateAuthorization()); }, "GET",
                 "/api/v1/settings/llm", none, Json(true)});
    return v;
}

} // namespace

// Runs the rows one by one, each against its own server: call, then compare the recorded request,
// then the result, then the server's state. A call that raises costs only its own case, but the
// ASSERT on the request count ends the whole test and leaves the later rows unrun.
TEST(Server_ClientEndpoints, EachOperationSendsItsRequestAndMapsTheAnswer) {
    for (const EndpointCase& c : endpointCases()) {
        SCOPED_TRACE(c.name);
        // A new server per case keeps the rows independent: deleting t1 in one must not take it
        // away from the next, and the request log must start empty.
        FakeTaskServer server;
        seed(server);
        ServerApiClient client(server.baseUrl(), QStringLiteral("k1"));

        Json result;
        try {
            // The argument-building part of the lambda runs inside the try as well, so a failure
            // there is also pinned to the case named in the trace.
            result = test_support::await(c.call(client));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
            continue;
        }
        const auto reqs = server.http().requests();
        // Exactly one request also means no silent retry and no preparatory call. It must be
        // checked first, because reqs[0] does not exist when nothing was sent.
        ASSERT_EQ(reqs.size(), 1u);
        const auto& r = reqs[0];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        // Expected on requests without a body too, GET and DELETE included.
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("Authorization"), "Bearer k1");
        // The branch is needed because a std::string must not be built from a null pointer.
        // Comparing as std::string makes a mismatch print as readable text.
        if (c.body) {
            EXPECT_EQ(r.body.toStdString(), std::string(c.body));
        } else EXPECT_TRUE(r.body.isEmpty()) << r.body.toStdString();
        // Tests whether an expectation was given, not whether it is null: an expected Json() is
        // compared like any other value.
        if (c.result) {
            EXPECT_EQ(result, *c.result) << result.dump();
        }
        // An empty std::function must not be called, hence the test. The hook runs last, while the
        // server is still alive, so it sees the state the request left behind.
        if (c.after) c.after(result, server);
    }
}

// Shows that the key check in the fake really bites; without that, the endpoint test would prove
// little about authorization. It also fixes how the client reports a refusal: a probe returns
// false, while an ordinary operation raises.
TEST(Server_ClientEndpoints, TheFakeServerRefusesAWrongKeyExceptOnTheHealthCheck) {
    FakeTaskServer server;
    server.requireApiKey("right");
    // A missing key and a wrong one must be refused alike.
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>("wrong")}) {
        ServerApiClient client(server.baseUrl(), key);
        EXPECT_TRUE(test_support::await(client.ping()));
        EXPECT_FALSE(test_support::await(client.validateAuthorization()));
        auto e = apiErrorOf([&] { test_support::await(client.getAllSkills()); });
        // Has to be an ASSERT, since the next line reads through e, which is empty if no API error
        // was raised.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->toString(), "ApiException(401): Unauthorized");
    }
    // The counterpart on the same server: the right key is accepted, so the refusals above came
    // from the key. The temporary client lives until the end of the full expression, and so
    // outlasts the awaited call.
    EXPECT_TRUE(
        test_support::await(ServerApiClient(server.baseUrl(), QStringLiteral("right")).validateAuthorization()));
}
