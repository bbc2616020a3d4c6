// The Python bridge with the real Python tool library (a DuckDB file in a
// temporary home, the default tools seeded) and the real runtime (python3):
// published names, listings, per-tool calls and run_py_tool, time limits that
// end the tool's process, and the refusals.
#include "norbrel/mcp/servers/py_bridge_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "tests/support/coro.h"
#include "tests/support/process_gone.h"
#include "tests/support/temp_home.h"

#include <QElapsedTimer>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::PyBridgeMcpServer;
using norbrel::PyToolDefinition;
using norbrel::PyToolLibraryService;
using test_support::await;
using namespace std::chrono_literals;

// Answers with the arguments it was given.
const char* kEchoArgs =
    "import json, sys\n"
    "request = json.loads(sys.stdin.readline())\n"
    "print(json.dumps({'success': True, 'result': {'got': request['args']}}))\n";

// GoogleTest builds a new fixture for each test, so every test starts with its own home and its
// own server. The tool library is reached through its shared instance.
class Hub_PyBridge : public ::testing::Test {
protected:
    // Waits until the library has stored the tool and returns the library's result, whose id the
    // tests use. The tests save their tools before they initialise the server, so none relies on a
    // running server noticing a later change.
    PyToolDefinition save(const QString& name, const QString& code = kEchoArgs, bool active = true,
                          Json schema = Json::object()) {
        auto made = PyToolDefinition::create(
            {.code = code, .description = {}, .inputSchema = std::move(schema), .name = name, .isActive = active});
        return await(PyToolLibraryService::instance().save(made));
    }
    // Blocks until the tool has finished. Tests that must act while a tool runs call executeTool
    // themselves and await the result later.
    Json call(const QString& tool, const Json& arguments = Json::object()) {
        return await(server.executeTool(tool, arguments));
    }
    QStringList names() const {
        QStringList out;
        for (const auto& t : server.tools()) out << t.name;
        return out;
    }
    // Looks a tool up by its published name, such as py_echo_args, not by the name it has in the
    // library.
    std::optional<norbrel::McpToolDescriptor> published(const QString& name) const {
        for (const auto& t : server.tools())
            if (t.name == name) return t;
        return std::nullopt;
    }

    // Declared before the server, so it is created first and removed last: the server never
    // outlives the home it works in.
    test_support::TempHome home;
    PyBridgeMcpServer server;
};

} // namespace

TEST_F(Hub_PyBridge, PublishedNamesFollowTheSanitisingRulesAndSkipInactiveTools) {
    const auto first = save("Report Builder");
    const auto second = save("report-builder");
    save("list py tools");
    save("!!! ???");
    save("Switched Off", kEchoArgs, false);
    await(server.initialize(Json::object()));

    // The library's order decides which of the two names is taken first.
    QString later;
    // The last match wins, so this ends as the id of whichever of the two tools the library lists
    // second. That one gets the suffix, the first six characters of its id.
    for (const auto& t : PyToolLibraryService::instance().tools())
        if (t.id() == first.id() || t.id() == second.id()) later = t.id();
    const QStringList all = names();
    ASSERT_GE(all.size(), 3);
    EXPECT_EQ(all.mid(0, 3), QStringList({"list_py_tools", "init_py_tool", "run_py_tool"}));
    struct Case {
        QString published;
        bool present;
    };
    for (const Case& c : std::vector<Case>{{"py_report_builder", true},
                                           {"py_report_builder_" + later.left(6), true},
                                           {"py_list_py_tools", true},
                                           {"py_tool", true},
                                           {"py_run_python", true}, // a default tool
                                           {"py_switched_off", false}}) {
        EXPECT_EQ(all.contains(c.published), c.present)
            << c.published.toStdString() << " in " << all.join(',').toStdString();
    }
    const auto report = published("py_report_builder");
    ASSERT_TRUE(report);
    // The description carries the library's name and so tells who got the unsuffixed name: if the
    // second tool comes later in the library, it is the first one, "Report Builder".
    EXPECT_EQ(report->description,
              later == second.id() ? "Python tool: Report Builder" : "Python tool: report-builder");
    // The tool was saved with an empty schema. The published one is still a full object schema,
    // with the time limit added as a property.
    EXPECT_EQ(report->inputSchema.dump(),
              R"({"type":"object","properties":{"timeoutSeconds":{"type":"integer","description":"Override )"
              R"(execution timeout in seconds for this call."}}})");
    EXPECT_NE(first.id(), second.id());

    // Listing: the same tools, inactive ones left out, with their state.
    const Json listing = call("list_py_tools");
    EXPECT_EQ(listing["count"], listing["tools"].size());
    QStringList listed;
    for (const auto& t : listing["tools"]) listed << QString::fromStdString(t["name"]);
    // The listing gives the names as saved, not the published ones.
    EXPECT_TRUE(listed.contains("report-builder"));
    EXPECT_FALSE(listed.contains("Switched Off"));
    const Json& entry = listing["tools"][0];
    QStringList keys;
    for (const auto& [k, v] : entry.items()) keys << QString::fromStdString(k);
    EXPECT_EQ(keys, QStringList({"id", "name", "description", "venvReady", "isActive", "inputSchema"}));
}

TEST_F(Hub_PyBridge, APerToolCallKeepsItsTimeLimitArgumentToItself) {
    save("Echo Args");
    await(server.initialize(Json::object()));
    // The script returns the arguments it received: timeoutSeconds is taken out before they are
    // passed on, and x arrives alone.
    EXPECT_EQ(call("py_echo_args", Json{{"x", 1}, {"timeoutSeconds", 5}}).dump(),
              R"({"success":true,"result":{"got":{"x":1}}})");
    // run_py_tool passes "args" as they are, by name or id.
    EXPECT_EQ(
        call("run_py_tool", Json{{"toolName", " ECHO ARGS "}, {"args", {{"y", "z"}}}, {"timeoutSeconds", 30}}).dump(),
        R"({"success":true,"result":{"got":{"y":"z"}}})");
    // A default tool, with the system interpreter.
    const Json ran = call("run_py_tool", Json{{"toolName", "run_python"}, {"args", {{"code", "print(6 * 7)"}}}});
    // The message prints the whole answer, so a failure of the interpreter can be read from the
    // test's output.
    EXPECT_EQ(ran["success"], true) << ran.dump();
    EXPECT_EQ(ran["result"]["output"], "42\n") << ran.dump();
}

TEST_F(Hub_PyBridge, AToolPastItsLimitFailsAndItsProcessIsGone) {
    // The child process inherits the variable, and the unique value tells this test's processes
    // from those of any other run. It must be set before the tool starts, since a process gets its
    // environment at launch.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv marked("NORBREL_TEST_TAG", tag);
    const auto sleeper = save("Sleeper", "import time\ntime.sleep(300)\n");
    await(server.initialize(Json::object()));
    // The script sleeps for 300 seconds, so a result after a limit of 1 can come from the timeout
    // alone.
    const Json result = call("run_py_tool", Json{{"toolId", sleeper.id().toStdString()}, {"timeoutSeconds", 1}});
    EXPECT_EQ(result["success"], false);
    EXPECT_EQ(result["error"], "Tool \"Sleeper\" timed out after 1s") << result.dump();
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
}

TEST_F(Hub_PyBridge, DisposeEndsARunningToolsGroupAndRefusesLaterCalls) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv marked("NORBREL_TEST_TAG", tag);
    // The tool starts a child of its own, so that ending the Python process alone would leave a
    // tagged process behind and fail the last check.
    save("Sleeper", "import subprocess, time\nsubprocess.Popen(['sleep', '600'])\ntime.sleep(600)\n");
    await(server.initialize(Json::object()));
    // The model asks for a day; the call keeps to the server's maximum.
    auto running = server.executeTool("py_sleeper", Json{{"timeoutSeconds", 86400}});
    // Waits for both the interpreter and its child. Disposing earlier could end the tool before
    // the child exists, and the test would no longer show that the group is ended.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return test_support::processesWithEnv("NORBREL_TEST_TAG", tag).size() >= 2; }, 30000));
    await(server.dispose());
    // The call that was under way still gets an answer, as a cancelled tool rather than a timeout.
    // Later calls get a plain error without a "success" key.
    const Json result = await(std::move(running));
    EXPECT_EQ(result, (Json{{"success", false}, {"error", "Tool \"Sleeper\" was cancelled"}}));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
    EXPECT_EQ(call("py_sleeper"), (Json{{"error", "The Python tools server has been disposed"}}));
}

// A request bigger than a pipe holds is still being written while a tool that
// never reads its input runs; a dispose then ends the call at once, not at its limit.
TEST_F(Hub_PyBridge, DisposeEndsACallWhoseRequestTheToolNeverReads) {
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces);
    test_support::ScopedEnv marked("NORBREL_TEST_TAG", tag);
    save("Deaf", "import time\ntime.sleep(600)\n");
    await(server.initialize(Json::object()));
    // 256 KiB is four times the 64 KiB that a pipe holds by default on Linux, so the write cannot
    // finish while nobody reads.
    auto running = server.executeTool("py_deaf", Json{{"blob", std::string(256 * 1024, 'x')}, {"timeoutSeconds", 120}});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !test_support::processesWithEnv("NORBREL_TEST_TAG", tag).empty(); }, 30000));
    // The process exists by now. The pause gives the write time to fill the pipe and get stuck,
    // which is the state the dispose has to deal with.
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    await(server.dispose());
    const Json result = await(std::move(running));
    // Covers the dispose and the pending call together. With a limit of 120 seconds, a call that
    // ended at its limit would be far above this bound.
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(result, (Json{{"success", false}, {"error", "Tool \"Deaf\" was cancelled"}}));
    EXPECT_TRUE(test_support::waitForTaggedProcessesGone("NORBREL_TEST_TAG", tag, 10s));
}

TEST_F(Hub_PyBridge, LookupsAndRefusals) {
    const auto off = save("Switched Off", kEchoArgs, false);
    save("Echo Args");
    await(server.initialize(Json::object()));
    struct Case {
        const char* what;
        const char* tool;
        Json arguments;
        const char* result;
    };
    // An id takes precedence, and if it is unknown the name beside it is not tried. Names here are
    // the library's own, so the published py_echo_args finds nothing. An inactive tool is found
    // but refused, with a message different from that for a missing one.
    const std::vector<Case> cases{
        {"an unknown id is not retried by name", "run_py_tool",
         Json{{"toolId", "no-such-id"}, {"toolName", "Echo Args"}},
         R"({"error":"Tool not found. Provide toolId or toolName."})"},
        {"neither id nor name", "init_py_tool", Json::object(),
         R"({"error":"Tool not found. Provide toolId or toolName."})"},
        {"a per-tool name is no tool name here", "run_py_tool", Json{{"toolName", "py_echo_args"}},
         R"({"error":"Tool not found. Provide toolId or toolName."})"},
        {"an inactive tool the user switched off", "run_py_tool", Json{{"toolId", off.id().toStdString()}},
         R"({"success":false,"error":"Tool is disabled: Switched Off"})"},
        {"an unknown tool", "py_nothing", Json::object(), R"({"error":"Unknown tool: py_nothing"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.tool, c.arguments).dump(), c.result) << c.what;

    // Values of the wrong type throw instead of giving an error result. The limit must be an
    // integer in the JSON: 5.0 is refused although its value is whole.
    for (const Json& wrong :
         {Json{{"toolName", "Echo Args"}, {"args", "x=1"}}, Json{{"toolName", "Echo Args"}, {"timeoutSeconds", "5"}},
          Json{{"toolName", "Echo Args"}, {"timeoutSeconds", 5.0}}}) {
        EXPECT_THROW(call("run_py_tool", wrong), std::exception) << wrong.dump();
    }
    EXPECT_THROW(call("py_echo_args", Json{{"timeoutSeconds", "5"}}), std::exception);
    // The temporary server lives to the end of the full expression, and so until the await is
    // over.
    EXPECT_THROW(await(PyBridgeMcpServer().initialize(Json{{"allowInactive", "yes"}})), std::exception);

    // With inactive tools allowed they are published, listed and run.
    PyBridgeMcpServer permissive;
    await(permissive.initialize(Json{{"allowInactive", true}, {"timeoutSeconds", 30}}));
    EXPECT_EQ(permissive.timeoutSeconds(), 30);
    EXPECT_EQ(await(permissive.executeTool("py_switched_off", Json{{"a", 1}})).dump(),
              R"({"success":true,"result":{"got":{"a":1}}})");
}

TEST_F(Hub_PyBridge, PreparingAToolMakesItsEnvironmentAndReportsEachStep) {
    const auto tool = save("Echo Args");
    await(server.initialize(Json::object()));
    // The answer's log holds one entry per step, in order, and the comparison of the whole text
    // fixes that order.
    const Json prepared = call("init_py_tool", Json{{"toolId", tool.id().toStdString()}});
    EXPECT_EQ(prepared.dump(),
              R"({"success":true,"message":"Venv ready for \"Echo Args\"","log":["Creating virtual environment…",)"
              R"("Python tool ready."]})");
    // Read back from the library, which shows that the state is recorded there and not just
    // reported in the answer.
    EXPECT_TRUE(PyToolLibraryService::instance().getById(tool.id())->venvReady());
    // The tool must still run and get its arguments once it has an environment of its own.
    EXPECT_EQ(call("py_echo_args", Json{{"k", true}}).dump(), R"({"success":true,"result":{"got":{"k":true}}})");
}
