/*
 * Offers the saved JavaScript tools in two ways: through two fixed tools that list and run them,
 * and as a separate tool for each active library entry. `initialize` has to come first, since it
 * loads the library and builds the dynamic descriptors along with the map from published name to
 * tool id. Both ways of running meet in `_runTool`, which checks the active flag, runs the stored
 * code and shapes the answer. Definitions are fetched from the library at call time, while
 * published names and schemas stay as they were at the last rebuild.
 */
#include "norbrel/mcp/servers/js_bridge_mcp_server.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/mcp/servers/script_bridge_support.h"
#include "norbrel/mcp/servers/shell_tool_support.h"
#include "norbrel/models/js_tool_definition.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"
#include "norbrel/services/storage/local_script_libraries.h"

#include <QSet>

#include <algorithm>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;
using script_bridge::emptyObjectSchema;
using shell_schema::errorMap;
using shell_schema::property;

namespace {

// executeTool compares against these two names before it looks at the dynamic ones, so they are
// reserved when dynamic names are chosen.
const QString kList = u"list_js_tools"_s;
const QString kRun = u"run_js_tool"_s;

// Gives a caller the id, name and schema needed to fill in a run_js_tool call; `isActive` shows
// beforehand which tools `_runTool` would refuse.
Json listingEntry(const JsToolDefinition& tool) {
    const auto& f = tool.fields();
    Json entry = Json::object();
    entry["id"] = mcp_core::toStd(f.id);
    entry["name"] = mcp_core::toStd(f.name);
    entry["description"] = mcp_core::toStd(f.description);
    entry["isActive"] = f.isActive;
    entry["inputSchema"] = f.inputSchema;
    entry["updatedAt"] = mcp_core::toStd(f.updatedAt.toIso8601());
    return entry;
}

// The clamp works on 64 bits before the narrowing, so a request of 5000000000 becomes the maximum
// instead of wrapping round in an int. Zero and negative requests are raised to the minimum.
int clampedMs(std::int64_t requested) {
    return static_cast<int>(
        std::clamp<std::int64_t>(requested, JsToolRuntimeService::kMinTimeoutMs, JsToolRuntimeService::kMaxTimeoutMs));
}

} // namespace

QString JsBridgeMcpServer::type() const { return u"js_bridge"_s; }
QString JsBridgeMcpServer::displayName() const { return u"JavaScript bridge"_s; }
QString JsBridgeMcpServer::description() const {
    return u"Run user-defined JavaScript MCP tools from the local JS tool library."_s;
}
QString JsBridgeMcpServer::iconName() const { return u"javascript"_s; }

Json JsBridgeMcpServer::initParamSchema() const {
    Json allow = property("boolean",
                          u"Include inactive tools in list_js_tools output. Execution still requires active status."_s);
    allow["default"] = false;
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json{{"allowInactive", std::move(allow)}};
    schema["required"] = Json::array();
    return schema;
}

Json JsBridgeMcpServer::defaultInitParams() const { return Json{{"allowInactive", false}}; }

QString JsBridgeMcpServer::defaultSystemPrompt() const {
    return u"You can call user-created JavaScript tools. First use list_js_tools to discover available tool names "
           "and schemas. Then call either run_js_tool (by name/id) or the dynamic tool directly. Always pass "
           "arguments as a JSON object."_s;
}

// The dynamic tools follow the two fixed ones; before `initialize` has run, the fixed ones are all
// there is.
std::vector<McpToolDescriptor> JsBridgeMcpServer::tools() const {
    std::vector<McpToolDescriptor> list;
    McpToolDescriptor listing;
    listing.name = kList;
    listing.description = u"List saved JavaScript bridge tools currently available for execution."_s;
    listing.inputSchema = emptyObjectSchema();
    list.push_back(std::move(listing));

    McpToolDescriptor run;
    run.name = kRun;
    run.description = u"Run a JavaScript bridge tool by toolId or toolName."_s;
    run.inputSchema = emptyObjectSchema();
    // Neither toolId nor toolName is marked as required here, because either one is enough;
    // `_runByExplicitCall` checks that. The times in the timeoutMs text are typed by hand, so a
    // change to the timeout constants has to be carried over to it.
    run.inputSchema["properties"] =
        Json{{"toolId", property("string", u"Saved JS tool id."_s)},
             {"toolName", property("string", u"Saved JS tool name."_s)},
             {"args", property("object", u"Arguments passed to generatedTool.execute(args)."_s)},
             {"timeoutMs", property("integer", u"Execution timeout in milliseconds (default 8000, max 15000)."_s)}};
    run.riskLevel = mcp_core::ToolRiskLevel::execute;
    list.push_back(std::move(run));
    for (const auto& tool : _dynamicTools) list.push_back(tool);
    return list;
}

QCoro::Task<void> JsBridgeMcpServer::initialize(Json) {
    auto loading = JsToolLibraryService::instance().load();
    // The load must finish before the rebuild, which reads the active tools out of the library.
    co_await std::move(loading);
    _rebuildDynamicTools();
}

void JsBridgeMcpServer::_rebuildDynamicTools() {
    _dynamicTools.clear();
    _nameMap.clear();
    // The same set goes into every publishedName call of the loop, starting with the fixed names.
    // A dynamic tool published under one of those could never be reached through executeTool.
    QSet<QString> taken{kList, kRun};
    for (const JsToolDefinition& tool : JsToolLibraryService::instance().activeTools()) {
        const auto& f = tool.fields();
        const QString name = script_bridge::publishedName(u"js_"_s, f.name, f.id, taken);
        // The map holds the id and not the definition, so a later call looks up what the library
        // has at that moment.
        _nameMap.insert(name, f.id);
        McpToolDescriptor descriptor;
        descriptor.name = name;
        descriptor.description = f.description.isEmpty() ? u"User-defined JS tool: "_s + f.name : f.description;
        // A missing, empty or non-object schema is replaced, so each published tool still
        // describes its arguments as an object.
        descriptor.inputSchema =
            f.inputSchema.is_object() && !f.inputSchema.empty() ? f.inputSchema : emptyObjectSchema();
        descriptor.riskLevel = mcp_core::ToolRiskLevel::execute;
        _dynamicTools.push_back(std::move(descriptor));
    }
}

QCoro::Task<Json> JsBridgeMcpServer::executeTool(QString toolName, Json arguments) {
    // Later steps look up and erase keys, which needs an object, so null, a list or plain text is
    // treated as no arguments.
    if (!arguments.is_object()) arguments = Json::object();
    if (toolName == kList) co_return listTools();
    // Each call is a named task: g++ 12 destroys temporaries of an awaited expression twice.
    if (toolName == kRun) {
        auto running = _runByExplicitCall(std::move(arguments));
        co_return co_await std::move(running);
    }

    const auto mapped = _nameMap.constFind(toolName);
    if (mapped == _nameMap.constEnd()) co_return errorMap(u"Unknown tool: "_s + toolName);
    // A published name can outlast its tool: one removed from the library since the rebuild is
    // still in the map and ends in the second error, not the first.
    const std::optional<JsToolDefinition> tool = JsToolLibraryService::instance().findById(*mapped);
    if (!tool) co_return errorMap(u"Tool not found: "_s + *mapped);
    // The arguments go through whole, so a tool called by its own name may have a parameter named
    // "timeoutMs"; the time limit here is always the default.
    auto running = _runTool(*tool, std::move(arguments), kDefaultTimeoutMs);
    co_return co_await std::move(running);
}

// Inactive tools are listed too, so with three saved tools of which one is off, "count" is 3 and
// "activeCount" is 2.
Json JsBridgeMcpServer::listTools() const {
    auto& library = JsToolLibraryService::instance();
    const auto all = library.tools();
    Json list = Json::array();
    std::size_t active = 0;
    for (const JsToolDefinition& tool : all) {
        if (tool.fields().isActive) ++active;
        list.push_back(listingEntry(tool));
    }
    Json result = Json::object();
    result["count"] = all.size();
    result["activeCount"] = active;
    result["tools"] = std::move(list);
    return result;
}

QCoro::Task<Json> JsBridgeMcpServer::_runByExplicitCall(Json arguments) {
    const std::optional<QString> toolId = script_bridge::nonBlankText(arguments, "toolId");
    const std::optional<QString> toolName = script_bridge::nonBlankText(arguments, "toolName");
    const Json* given = json::find(arguments, "args");
    // Without an "args" object the tool's arguments are taken from the top level: {"toolName":
    // "sum", "a": 1, "b": 2} passes on {"a": 1, "b": 2}. The three control keys are erased in
    // either case, so this route cannot deliver a tool parameter with one of those names.
    Json args = given && given->is_object() ? *given : arguments;
    for (const char* key : {"toolId", "toolName", "timeoutMs"}) args.erase(key);
    const int limit = clampedMs(script_bridge::optionalInteger(arguments, "timeoutMs").value_or(kDefaultTimeoutMs));

    auto& library = JsToolLibraryService::instance();
    std::optional<JsToolDefinition> tool;
    // The id takes precedence: if it matches nothing, the call fails even when a valid toolName
    // was given with it.
    if (toolId) {
        tool = library.findById(*toolId);
    } else if (toolName) {
        tool = library.findByName(*toolName);
        // The saved name is tried first and the published one second, so a caller may also give
        // the name under which the dynamic tool is listed.
        if (!tool) {
            const auto mapped = _nameMap.constFind(*toolName);
            if (mapped != _nameMap.constEnd()) tool = library.findById(*mapped);
        }
    }
    if (!tool) co_return errorMap(u"Tool not found. Provide toolId or toolName from list_js_tools."_s);
    auto running = _runTool(*tool, std::move(args), limit);
    co_return co_await std::move(running);
}

// The definition is taken by value because `f` refers into it and is read again after the await,
// when the library may have changed.
QCoro::Task<Json> JsBridgeMcpServer::_runTool(JsToolDefinition tool, Json args, int timeoutMs) {
    const auto& f = tool.fields();
    // Checked here for both routes, since findById and findByName results are not filtered by
    // their callers and a tool may have been switched off after its name was published.
    if (!f.isActive) co_return errorMap(u"Tool is disabled: "_s + f.name);

    auto running = JsToolRuntimeService::instance().testExecute(std::move(args), f.jsCode, clampedMs(timeoutMs));
    const JsToolExecutionResult run = co_await std::move(running);
    Json logs = Json::array();
    for (const QString& line : run.logs) logs.push_back(mcp_core::toStd(line));

    Json result = Json::object();
    if (run.success) {
        result["success"] = true;
        result["toolId"] = mcp_core::toStd(f.id);
        result["toolName"] = mcp_core::toStd(f.name);
        // A run that gave no value yields null, so "result" is present on every success.
        result["result"] = run.result.value_or(Json());
    } else {
        // A failure carries "error" and no "success" key, and a blank reason is replaced so that
        // the text is never empty. Logs and duration are added below for both outcomes.
        const QString error = run.error && !run.error->isEmpty() ? *run.error : u"Execution failed"_s;
        result["error"] = mcp_core::toStd(error);
        result["toolId"] = mcp_core::toStd(f.id);
        result["toolName"] = mcp_core::toStd(f.name);
    }
    result["logs"] = std::move(logs);
    result["durationMs"] = run.durationMs;
    co_return result;
}

} // namespace norbrel
