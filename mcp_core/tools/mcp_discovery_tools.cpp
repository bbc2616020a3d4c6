#include "mcp_core/tools/mcp_discovery_tools.h"

#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/utils/error_text.h"

#include <QSet>

#include <stdexcept>

namespace mcp_core {

namespace {

const QString kListName = QStringLiteral("mcp_list_tools");
const QString kCallName = QStringLiteral("mcp_call_tool");

std::shared_ptr<MultiMCPManager> required(std::shared_ptr<MultiMCPManager> manager) {
    if (!manager) throw std::invalid_argument("a tool registry is required");
    return manager;
}

// The argument lower-cased and trimmed; absent or blank is none.
std::optional<QString> filterValue(const Json& args, std::string_view key) {
    auto value = tool_args::optionalText(args, key);
    if (!value) return std::nullopt;
    QString v = value->toLower().trimmed();
    if (v.isEmpty()) return std::nullopt;
    return v;
}

QString listing(const std::vector<MCPTool>& tools) {
    QString text = QStringLiteral("Available tools (%1):\n\n").arg(tools.size());
    for (const auto& tool : tools) {
        text += QStringLiteral("• ") + tool.name() + QStringLiteral(": ") +
                tool.description().value_or(QStringLiteral("No description")) + QLatin1Char('\n');
        const Json* properties = tool.inputSchema() ? json::find(*tool.inputSchema(), "properties") : nullptr;
        if (properties && properties->is_object() && !properties->empty()) {
            QStringList names;
            for (const auto& [key, value] : properties->items()) names << QString::fromStdString(key);
            text += QStringLiteral("  Parameters: ") + names.join(QStringLiteral(", ")) + QLatin1Char('\n');
        }
    }
    return text.trimmed();
}

} // namespace

// ---------------------------------------------------------------- mcp_list_tools

McpListToolsTool::McpListToolsTool(std::shared_ptr<MultiMCPManager> manager, McpLocalToolList localTools)
    : _manager(required(std::move(manager))), _localTools(std::move(localTools)) {}

QString McpListToolsTool::name() const { return kListName; }

QString McpListToolsTool::description() const {
    return QStringLiteral(
        "List all available tools across connected MCP servers and local extensions with their descriptions and "
        "parameter summaries. Use this to discover specialized tools when needed without cluttering the initial "
        "context.");
}

Json McpListToolsTool::inputSchema() const {
    return tool_schema::object(
        {{"server_name", tool_schema::property("string", "Optional filter to list tools from a specific server only.")},
         {"query", tool_schema::property("string", "Optional search keyword or capability query to filter tools.")}});
}

QCoro::Task<MCPToolResult> McpListToolsTool::execute(Json arguments) {
    const auto server = filterValue(arguments, "server_name");
    const auto query = filterValue(arguments, "query");

    std::vector<MCPTool> all;
    QSet<QString> seen;
    auto take = [&](MCPTool tool) {
        if (seen.contains(tool.name())) return;
        seen.insert(tool.name());
        all.push_back(std::move(tool));
    };
    if (!server || *server == QLatin1String("local")) {
        for (const auto& local : _localTools) {
            const QString n = local->name();
            if (n == kListName || n == kCallName) continue;
            take(local->toMCPTool());
        }
    }
    for (const auto& def : _manager->clients()) {
        const auto tools = def->availableTools();
        const bool connected = def->client && def->client->isConnected();
        if (!connected && tools.empty()) continue;
        if (server && !def->id.toLower().contains(*server) && !def->name.toLower().contains(*server)) continue;
        for (const auto& tool : tools) take(tool);
    }

    if (all.empty()) co_return MCPToolResult::text(QStringLiteral("No MCP tools are currently available."));

    std::vector<MCPTool> matched;
    if (query) {
        for (const auto& tool : all)
            if (tool.name().toLower().contains(*query) ||
                tool.description().value_or(QString()).toLower().contains(*query))
                matched.push_back(tool);
    } else {
        matched = all;
    }
    if (matched.empty())
        // One pass over both values: a query holding "%1" must not be taken for a placeholder.
        co_return MCPToolResult::text(QStringLiteral("No tools matched query \"%1\". Total available tools: %2 (call "
                                                     "without query to view all).")
                                          .arg(*query, QString::number(all.size())));
    co_return MCPToolResult::text(listing(matched));
}

// ---------------------------------------------------------------- mcp_call_tool

McpCallToolTool::McpCallToolTool(std::shared_ptr<MultiMCPManager> manager, McpLocalToolList localTools)
    : _manager(required(std::move(manager))), _localTools(std::move(localTools)) {}

QString McpCallToolTool::name() const { return kCallName; }

QString McpCallToolTool::description() const {
    return QStringLiteral("Invoke an MCP or local tool by name using the parameters discovered from mcp_list_tools.");
}

Json McpCallToolTool::inputSchema() const {
    return tool_schema::object(
        {{"tool_name", tool_schema::property("string", "The exact name of the tool to invoke.")},
         {"arguments", tool_schema::property("object", "Key-value map of arguments to pass to the tool.")}},
        {"tool_name", "arguments"});
}

McpCallToolTool::Target McpCallToolTool::targetOf(const Json& arguments) const {
    Target target;
    target.toolName = tool_args::textOr(arguments, "tool_name");
    const Json* given = json::find(arguments, "arguments");
    target.arguments = given && given->is_object() ? *given : Json::object();
    target.localTool = findLocalTool(_localTools, target.toolName);
    return target;
}

ToolRiskLevel McpCallToolTool::riskLevelOfCall(const Json& arguments) const {
    const Target target = targetOf(arguments);
    if (target.toolName.trimmed().isEmpty() || !target.localTool) return riskLevel();
    return target.localTool->riskLevel();
}

QCoro::Task<MCPToolResult> McpCallToolTool::execute(Json arguments) {
    Target target = targetOf(arguments);
    const QString toolName = target.toolName;
    Json callArguments = std::move(target.arguments);
    if (toolName.trimmed().isEmpty())
        co_return MCPToolResult::error(QStringLiteral("tool_name parameter is required."));

    // Held here so the call survives this tool being dropped while it runs.
    auto manager = _manager;
    if (auto local = std::move(target.localTool)) {
        std::exception_ptr failure;
        try {
            co_return co_await local->execute(std::move(callArguments));
        } catch (...) {
            failure = std::current_exception();
        }
        co_return MCPToolResult::error(QStringLiteral("Failed to execute local tool \"%1\": ").arg(toolName) +
                                       errorText(failure));
    }
    std::exception_ptr failure;
    try {
        co_return co_await manager->callTool(toolName, std::move(callArguments));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return MCPToolResult::error(QStringLiteral("Failed to execute MCP tool \"%1\": ").arg(toolName) +
                                   errorText(failure));
}

} // namespace mcp_core
