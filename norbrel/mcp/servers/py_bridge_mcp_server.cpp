#include "norbrel/mcp/servers/py_bridge_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/mcp/servers/script_bridge_support.h"
#include "norbrel/mcp/servers/shell_tool_support.h"
#include "norbrel/models/py_tool_definition.h"
#include "norbrel/services/scripts/py_tool_runtime_service.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/utils/app_logger.h"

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

const QString kList = u"list_py_tools"_s;
const QString kInit = u"init_py_tool"_s;
const QString kRun = u"run_py_tool"_s;

McpToolDescriptor fixedTool(const QString& name, const QString& description, Json properties) {
    McpToolDescriptor tool;
    tool.name = name;
    tool.description = description;
    tool.inputSchema = Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", Json::array()}};
    return tool;
}

Json listingEntry(const PyToolDefinition& tool) {
    Json entry = Json::object();
    entry["id"] = mcp_core::toStd(tool.id());
    entry["name"] = mcp_core::toStd(tool.name());
    entry["description"] = mcp_core::toStd(tool.description());
    entry["venvReady"] = tool.venvReady();
    entry["isActive"] = tool.isActive();
    entry["inputSchema"] = tool.inputSchema();
    return entry;
}

// The limit of one call in whole seconds, never below one.
int secondsOf(std::int64_t requested) { return static_cast<int>(std::clamp<std::int64_t>(requested, 1, 24 * 3600)); }
// The limit a call asks for, within the server's own maximum.
int callSecondsOf(std::int64_t requested) {
    return static_cast<int>(std::clamp<std::int64_t>(requested, 1, PyBridgeMcpServer::kMaxCallTimeoutSeconds));
}

} // namespace

QString PyBridgeMcpServer::type() const { return u"py_bridge"_s; }
QString PyBridgeMcpServer::displayName() const { return u"Python tools"_s; }
QString PyBridgeMcpServer::description() const { return u"Run user-generated Python tools on this desktop machine."_s; }
QString PyBridgeMcpServer::iconName() const { return u"terminal"_s; }

Json PyBridgeMcpServer::initParamSchema() const {
    Json allow = property("boolean", u"Include inactive tools in list_py_tools output."_s);
    allow["default"] = false;
    Json timeout = property("integer", u"Execution timeout per tool call in seconds (default 60)."_s);
    timeout["default"] = kDefaultTimeoutSeconds;
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json{{"allowInactive", std::move(allow)}, {"timeoutSeconds", std::move(timeout)}};
    schema["required"] = Json::array();
    return schema;
}

Json PyBridgeMcpServer::defaultInitParams() const {
    return Json{{"allowInactive", false}, {"timeoutSeconds", kDefaultTimeoutSeconds}};
}

QString PyBridgeMcpServer::defaultSystemPrompt() const {
    return u"You can run Python code on this machine. Use run_py_tool with toolName: \"run_python\" to execute ANY "
           "ad-hoc Python script — great for one-off data processing, file generation (PDF, CSV, JSON), "
           "calculations, or scripts from skill instructions. First call list_py_tools to see all available tools. "
           "Use init_py_tool before first run of a tool to create its virtualenv. To create a reusable named tool: "
           "ask the user to describe it, generate the code, and store it via the Norbrel Python tool generator. "
           "IMPORTANT: When a skill or instruction provides Python code examples, DO NOT just output them as text — "
           "EXECUTE them via run_py_tool!"_s;
}

std::vector<McpToolDescriptor> PyBridgeMcpServer::tools() const {
    std::vector<McpToolDescriptor> list;
    McpToolDescriptor listing;
    listing.name = kList;
    listing.description = u"List all saved Python tools available on this machine."_s;
    listing.inputSchema = emptyObjectSchema();
    list.push_back(std::move(listing));
    list.push_back(fixedTool(kInit,
                             u"Initialise (or re-initialise) the virtual environment for a Python tool. Must be "
                             "called at least once before the first run_py_tool call."_s,
                             Json{{"toolId", property("string", u"Tool ID (from list_py_tools)."_s)},
                                  {"toolName", property("string", u"Tool name (alternative to toolId)."_s)}}));
    McpToolDescriptor run =
        fixedTool(kRun, u"Execute a Python tool by id or name, passing args as a JSON object."_s,
                  Json{{"toolId", property("string", u"Tool ID."_s)},
                       {"toolName", property("string", u"Tool name (alternative to toolId)."_s)},
                       {"args", property("object", u"Arguments forwarded to the Python execute(args) function."_s)},
                       {"timeoutSeconds", property("integer", u"Override timeout for this call."_s)}});
    run.riskLevel = mcp_core::ToolRiskLevel::execute;
    list.push_back(std::move(run));
    for (const auto& tool : _dynamicTools) list.push_back(tool);
    return list;
}

QCoro::Task<void> PyBridgeMcpServer::initialize(Json params) {
    _disposed = mcp_core::CancelToken(); // a server set up again runs again
    _allowInactive = script_bridge::optionalBool(params, "allowInactive").value_or(false);
    _timeoutSeconds =
        secondsOf(script_bridge::optionalInteger(params, "timeoutSeconds").value_or(kDefaultTimeoutSeconds));
    auto loading = PyToolLibraryService::instance().load();
    co_await std::move(loading);
    _rebuildDynamicTools();
}

std::vector<PyToolDefinition> PyBridgeMcpServer::visibleTools() const {
    auto& library = PyToolLibraryService::instance();
    return _allowInactive ? library.tools() : library.activeTools();
}

void PyBridgeMcpServer::_rebuildDynamicTools() {
    _dynamicTools.clear();
    _nameMap.clear();
    QSet<QString> taken{kList, kInit, kRun};
    for (const PyToolDefinition& tool : visibleTools()) {
        const QString name = script_bridge::publishedName(u"py_"_s, tool.name(), tool.id(), taken);
        _nameMap.insert(name, tool.id());

        Json schema = tool.inputSchema().empty() ? emptyObjectSchema() : tool.inputSchema();
        Json properties =
            schema.contains("properties") && schema["properties"].is_object() ? schema["properties"] : Json::object();
        properties["timeoutSeconds"] = property("integer", u"Override execution timeout in seconds for this call."_s);
        schema["properties"] = std::move(properties);

        McpToolDescriptor descriptor;
        descriptor.name = name;
        descriptor.description = tool.description().isEmpty() ? u"Python tool: "_s + tool.name() : tool.description();
        descriptor.inputSchema = std::move(schema);
        descriptor.riskLevel = mcp_core::ToolRiskLevel::execute;
        _dynamicTools.push_back(std::move(descriptor));
    }
}

QCoro::Task<void> PyBridgeMcpServer::dispose() {
    _disposed.cancel();
    co_return;
}

QCoro::Task<Json> PyBridgeMcpServer::executeTool(QString toolName, Json arguments) {
    if (_disposed.isCancelled()) co_return errorMap(u"The Python tools server has been disposed"_s);
    if (!arguments.is_object()) arguments = Json::object();
    // Each call is a named task: g++ 12 destroys temporaries of an awaited expression twice.
    if (toolName == kList) {
        auto listing = listTools();
        co_return co_await std::move(listing);
    }
    if (toolName == kInit) {
        auto preparing = initTool(std::move(arguments));
        co_return co_await std::move(preparing);
    }

    if (toolName == kRun) {
        const Json* args = json::find(arguments, "args");
        if (args && !args->is_null() && !args->is_object()) json::requireObject(*args, "args");
        const auto timeout = script_bridge::optionalInteger(arguments, "timeoutSeconds");
        auto& library = PyToolLibraryService::instance();
        std::optional<PyToolDefinition> tool;
        if (const auto id = script_bridge::nonBlankText(arguments, "toolId")) tool = library.getById(*id);
        else if (const auto name = script_bridge::nonBlankText(arguments, "toolName")) tool = library.getByName(*name);
        if (!tool) co_return errorMap(u"Tool not found. Provide toolId or toolName."_s);
        Json toolArgs = args && args->is_object() ? *args : Json::object();
        auto running = runTool(tool->id(), std::move(toolArgs), timeout ? callSecondsOf(*timeout) : _timeoutSeconds);
        co_return co_await std::move(running);
    }

    const auto mapped = _nameMap.constFind(toolName);
    if (mapped != _nameMap.constEnd()) {
        const auto timeout = script_bridge::optionalInteger(arguments, "timeoutSeconds");
        Json args = arguments;
        args.erase("timeoutSeconds"); // the bridge's own argument, not the tool's
        auto running = runTool(*mapped, std::move(args), timeout ? callSecondsOf(*timeout) : _timeoutSeconds);
        co_return co_await std::move(running);
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

QCoro::Task<Json> PyBridgeMcpServer::listTools() {
    auto loading = PyToolLibraryService::instance().load();
    co_await std::move(loading);
    _rebuildDynamicTools();
    Json list = Json::array();
    for (const PyToolDefinition& tool : visibleTools()) list.push_back(listingEntry(tool));
    Json result = Json::object();
    const auto count = list.size();
    result["tools"] = std::move(list);
    result["count"] = count;
    co_return result;
}

QCoro::Task<Json> PyBridgeMcpServer::initTool(Json arguments) {
    auto& library = PyToolLibraryService::instance();
    std::optional<PyToolDefinition> tool;
    if (const auto id = script_bridge::nonBlankText(arguments, "toolId")) tool = library.getById(*id);
    else if (const auto name = script_bridge::nonBlankText(arguments, "toolName")) tool = library.getByName(*name);
    if (!tool) co_return errorMap(u"Tool not found. Provide toolId or toolName."_s);

    // Collected by a shared list: the set-up may report after this frame has moved on.
    auto messages = std::make_shared<QStringList>();
    const QString name = tool->name();
    auto preparing = PyToolRuntimeService::instance().initTool(
        *tool, [messages](const PyInitProgress& progress) { messages->append(progress.message); }, _disposed);
    const std::optional<QString> error = co_await std::move(preparing);

    Json log = Json::array();
    for (const QString& message : *messages) log.push_back(mcp_core::toStd(message));
    Json result = Json::object();
    if (error) {
        result["success"] = false;
        result["error"] = mcp_core::toStd(*error);
    } else {
        result["success"] = true;
        result["message"] = mcp_core::toStd(u"Venv ready for \""_s + name + u"\""_s);
    }
    result["log"] = std::move(log);
    co_return result;
}

QCoro::Task<Json> PyBridgeMcpServer::runTool(QString id, Json args, int timeoutSeconds) {
    const std::optional<PyToolDefinition> tool = PyToolLibraryService::instance().getById(id);
    if (!tool) co_return errorMap(u"Tool not found: "_s + id);
    if (!tool->isActive() && !_allowInactive)
        co_return Json{{"success", false}, {"error", mcp_core::toStd(u"Tool is disabled: "_s + tool->name())}};

    std::exception_ptr failure;
    Json result;
    try {
        auto running = PyToolRuntimeService::instance().execute(*tool, std::move(args),
                                                                std::chrono::seconds(timeoutSeconds), _disposed);
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return Json{{"success", true}, {"result", std::move(result)}};
    try {
        std::rethrow_exception(failure);
    } catch (const PyToolError& e) {
        log.info(u"[PyBridge] executeTool error: "_s + mcp_core::errorText(e));
        co_return Json{{"success", false}, {"error", mcp_core::toStd(e.message())}};
    } catch (...) {
        const QString text = mcp_core::errorText(std::current_exception());
        log.info(u"[PyBridge] executeTool unexpected: "_s + text);
        co_return Json{{"success", false}, {"error", mcp_core::toStd(text)}};
    }
}

} // namespace norbrel
