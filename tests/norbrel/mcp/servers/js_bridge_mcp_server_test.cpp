// The JavaScript bridge with the real tool library (preferences in a
// temporary home) and the real runtime (the embedded interpreter through its
// test run): published names, the listing, how a tool is found, arguments,
// the clamped time limits and the result maps.
#include "norbrel/mcp/servers/js_bridge_mcp_server.h"

#include "norbrel/models/js_tool_definition.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "tests/support/coro.h"
#include "tests/support/temp_home.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace {

using mcp_core::Json;
using norbrel::JsBridgeMcpServer;
using norbrel::JsToolDefinition;
using norbrel::JsToolLibraryService;
using test_support::await;

// Wraps a function body into the source of a complete tool. The body can use args and its return
// value becomes the tool's result. The name inside the source is the same for all tools; they are
// told apart by the name given to add().
QString toolReturning(const QString& body) {
    return "const generatedTool = { name: 't', description: 'd', inputSchema: {type: 'object'},\n"
           "  execute: (args) => { " +
           body + " } };";
}

// Returns its arguments unchanged, so the result shows exactly what the bridge passed on.
const QString kEcho = toolReturning("return args;");

// Keeps the map's own order, so the comparisons check the order of the keys too.
QStringList keysOf(const Json& map) {
    QStringList keys;
    for (const auto& [k, v] : map.items()) keys << QString::fromStdString(k);
    return keys;
}

class Hub_JsBridge : public ::testing::Test {
protected:
    // Returns the stored definition, which the tests need for its generated id. Tools are added
    // before initialize(), which the tests call before looking at published names.
    JsToolDefinition add(const QString& name, const QString& code = kEcho, bool active = true,
                         Json schema = Json::object(), const QString& description = {}) {
        return await(
            JsToolLibraryService::instance().addTool(name, description, std::move(schema), code, {}, {}, {}, active));
    }
    Json call(const QString& tool, const Json& arguments = Json::object()) {
        return await(server.executeTool(tool, arguments));
    }
    QStringList names() const {
        QStringList out;
        for (const auto& t : server.tools()) out << t.name;
        return out;
    }

    // Declared before the server, so the temporary home exists when the server is built and is
    // removed only after the server is gone.
    test_support::TempHome home;
    JsBridgeMcpServer server;
};

} // namespace

TEST_F(Hub_JsBridge, ActiveToolsArePublishedAndEveryToolIsListed) {
    // Both names lead to the same published name, js_weather_report. A blank sorts before a
    // hyphen, so "Weather Report" comes first and keeps it, and the twin is extended by the first
    // six characters of its id.
    const auto weather = add("Weather Report", kEcho, true,
                             Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}}, "Weather now");
    const auto twin = add("weather-report");
    add("Switched Off", kEcho, false);
    await(server.initialize(Json::object()));

    // Sorted by lower-cased name: "Weather Report" before "weather-report"; the second gets the id suffix.
    EXPECT_EQ(names(), QStringList({"list_js_tools", "run_js_tool", "js_weather_report",
                                    "js_weather_report_" + twin.id().left(6)}));
    const auto tools = server.tools();
    EXPECT_EQ(tools[2].description, "Weather now");
    EXPECT_EQ(tools[2].inputSchema, weather.fields().inputSchema) << "the schema gains no time-limit property";
    EXPECT_EQ(tools[3].description, "User-defined JS tool: weather-report");

    const Json listing = call("list_js_tools");
    // The listing counts the inactive tool as well, so 3 are listed but only 2 are active. It is
    // sorted by name too, which puts "Switched Off" first.
    EXPECT_EQ(listing["count"], 3);
    EXPECT_EQ(listing["activeCount"], 2);
    EXPECT_EQ(keysOf(listing), QStringList({"count", "activeCount", "tools"}));
    EXPECT_EQ(listing["tools"][0]["name"], "Switched Off");
    EXPECT_EQ(listing["tools"][0]["isActive"], false);
    EXPECT_EQ(keysOf(listing["tools"][0]),
              QStringList({"id", "name", "description", "isActive", "inputSchema", "updatedAt"}));
}

TEST_F(Hub_JsBridge, FindingATool) {
    const auto weather = add("Weather Report");
    const auto off = add("Switched Off", kEcho, false);
    await(server.initialize(Json::object()));
    auto resultOf = [this](const Json& arguments) { return call("run_js_tool", arguments); };

    struct Case {
        const char* what;
        Json arguments;
        Json expected; // the "result", or the whole map for a refusal
        bool refusal;
    };
    // Every successful row passes a different value, so a result cannot be mistaken for that of
    // another row. In the row without args, timeoutMs steers the run and is not handed to the
    // tool, which is why only city comes back.
    const std::vector<Case> cases{
        {"by id", Json{{"toolId", weather.id().toStdString()}, {"args", {{"a", 1}}}}, Json{{"a", 1}}, false},
        {"by name, case and blanks aside", Json{{"toolName", "  weather REPORT "}, {"args", {{"a", 2}}}},
         Json{{"a", 2}}, false},
        {"by the published name through the name map", Json{{"toolName", "js_weather_report"}, {"args", {{"a", 3}}}},
         Json{{"a", 3}}, false},
        {"without args every other argument goes to the tool",
         Json{{"toolName", "Weather Report"}, {"city", "Berlin"}, {"timeoutMs", 5000}}, Json{{"city", "Berlin"}},
         false},
        {"an id is not retried by name", Json{{"toolId", "nope"}, {"toolName", "Weather Report"}},
         Json{{"error", "Tool not found. Provide toolId or toolName from list_js_tools."}}, true},
        {"an inactive tool is listed but not run", Json{{"toolId", off.id().toStdString()}},
         Json{{"error", "Tool is disabled: Switched Off"}}, true},
    };
    // A refusal is compared as a whole map, because it holds nothing but the error. A success also
    // carries a duration that changes from run to run, so only its "result" is compared.
    for (const Case& c : cases) {
        const Json r = resultOf(c.arguments);
        if (c.refusal) EXPECT_EQ(r, c.expected) << c.what;
        else EXPECT_EQ(r["result"], c.expected) << c.what << ": " << r.dump();
    }
    // An inactive tool is never published, so its name is unknown here, whereas run_js_tool finds
    // it and says that it is disabled.
    EXPECT_EQ(call("js_switched_off"), (Json{{"error", "Unknown tool: js_switched_off"}}));
    EXPECT_THROW(resultOf(Json{{"toolName", "Weather Report"}, {"timeoutMs", "100"}}), std::exception);

    // A published tool deleted from the library since.
    await(JsToolLibraryService::instance().deleteTool(weather.id()));
    // The published name still leads to the id after the deletion, so the error names that id and
    // is not the one for an unknown tool.
    EXPECT_EQ(call("js_weather_report"), (Json{{"error", ("Tool not found: " + weather.id()).toStdString()}}));
}

TEST_F(Hub_JsBridge, ResultMapsOfASuccessAndAFailure) {
    add("Logs And Answers", toolReturning("console.log('working'); return {n: 7};"));
    add("Throws", toolReturning("throw new Error('boom');"));
    await(server.initialize(Json::object()));

    // The tool does not use its argument, and the call succeeds all the same.
    const Json ok = call("js_logs_and_answers", Json{{"ignored", true}});
    EXPECT_EQ(keysOf(ok), QStringList({"success", "toolId", "toolName", "result", "logs", "durationMs"}));
    EXPECT_EQ(ok["result"], (Json{{"n", 7}}));
    EXPECT_EQ(ok["logs"], Json::array({"working"}));
    EXPECT_EQ(ok["toolName"], "Logs And Answers");

    const Json failed = call("js_throws");
    // A failure has "error" in place of "success" and no "result", but it keeps the logs and the
    // duration.
    EXPECT_EQ(keysOf(failed), QStringList({"error", "toolId", "toolName", "logs", "durationMs"}));
    EXPECT_TRUE(QString::fromStdString(failed["error"]).contains("boom")) << failed.dump();
}

TEST_F(Hub_JsBridge, TimeLimitsAreClampedToTheRuntimesRange) {
    // Runs until two seconds have passed, then answers: only a limit below that stops it.
    add("Busy Two Seconds", toolReturning("const t = Date.now(); while (Date.now() - t < 2000) {} return 'done';"));
    add("Endless", toolReturning("while (true) {}"));
    await(server.initialize(Json::object()));

    QElapsedTimer clock;
    clock.start();
    // 100 ms is raised to 250. With the default of 8 seconds the tool would answer 'done' after
    // two, so the timeout shows that the given limit was used; the elapsed time shows that it was
    // not used as low as 100.
    const Json quick = call("run_js_tool", Json{{"toolName", "Busy Two Seconds"}, {"timeoutMs", 100}});
    EXPECT_EQ(quick["error"], "Sandbox execution timed out.") << "100 ms runs with 250 ms, not the default 8 s";
    EXPECT_GE(clock.elapsed(), 250) << "and not with 100 ms";

    clock.restart();
    // Needs an endless tool, because one that ends by itself could finish before the limit. This
    // step alone takes at least 15 seconds.
    const Json ceiling = call("run_js_tool", Json{{"toolName", "Endless"}, {"timeoutMs", 60000}});
    EXPECT_EQ(ceiling["error"], "Sandbox execution timed out.");
    EXPECT_GE(clock.elapsed(), 15000) << "60 s runs with 15 s";
    // The bound sits far above 15 seconds to leave room for a slow machine, yet below the 60 that
    // an unclamped limit would take.
    EXPECT_LT(clock.elapsed(), 55000) << "and not with 60 s";
}
