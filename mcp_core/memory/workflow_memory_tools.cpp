#include "mcp_core/memory/workflow_memory_tools.h"

#include "mcp_core/tools/tool_arguments.h"

#include <stdexcept>

namespace mcp_core {

namespace {
QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }
} // namespace

StoreMemoryTool::StoreMemoryTool(std::shared_ptr<WorkflowMemoryStore> store, OnStore onStore)
    : _store(std::move(store)), _onStore(std::move(onStore)) {
    if (!_store) throw std::invalid_argument("StoreMemoryTool needs a store");
    if (!_onStore) throw std::invalid_argument("StoreMemoryTool needs a persistence callback");
}

QString StoreMemoryTool::name() const { return QStringLiteral("store_memory"); }

QString StoreMemoryTool::description() const {
    return QStringLiteral(
        "Stores a key-value pair into the shared workflow blackboard / scratchpad memory. Use this "
        "to share findings, state, or results across workflow steps and sub-agents.");
}

Json StoreMemoryTool::inputSchema() const {
    Json props = Json::object();
    props["key"] = tool_schema::property(
        "string", QStringLiteral("Unique identifier/key for the memory entry (e.g. \"auth_vulnerabilities\")."));
    // Any JSON kind may be stored, so "value" declares no type.
    props["value"] = Json{{"description", "The value to store (can be a string, number, boolean, object, or array)."}};
    return tool_schema::object(std::move(props), {QStringLiteral("key"), QStringLiteral("value")});
}

QCoro::Task<MCPToolResult> StoreMemoryTool::execute(Json arguments) {
    const QString key = tool_args::textOr(arguments, "key").trimmed();
    if (key.isEmpty())
        co_return MCPToolResult::error(QStringLiteral("Parameter \"key\" is required and cannot be empty."));
    if (!tool_args::contains(arguments, "value"))
        co_return MCPToolResult::error(QStringLiteral("Parameter \"value\" is required."));

    const Json& value = arguments.at("value");
    _store->set(key, value);
    _onStore(key, value);
    co_return MCPToolResult::text(QStringLiteral("Stored ") + quoted(key) +
                                  QStringLiteral(" in workflow memory successfully."));
}

RecallMemoryTool::RecallMemoryTool(std::shared_ptr<WorkflowMemoryStore> store) : _store(std::move(store)) {
    if (!_store) throw std::invalid_argument("RecallMemoryTool needs a store");
}

QString RecallMemoryTool::name() const { return QStringLiteral("recall_memory"); }

QString RecallMemoryTool::description() const {
    return QStringLiteral(
        "Recalls a stored value from the shared workflow blackboard / scratchpad memory by key. If "
        "key is omitted or \"*\", lists all available keys in workflow memory.");
}

Json RecallMemoryTool::inputSchema() const {
    Json props = Json::object();
    props["key"] = tool_schema::property(
        "string", QStringLiteral("The key of the memory entry to recall. If omitted, empty, or \"*\", "
                                 "lists all stored keys."));
    return tool_schema::object(std::move(props));
}

QCoro::Task<MCPToolResult> RecallMemoryTool::execute(Json arguments) {
    const QString key = tool_args::textOr(arguments, "key").trimmed();
    const QStringList keys = _store->listKeys();

    if (!key.isEmpty() && key != QLatin1String("*")) {
        if (const auto value = _store->get(key)) {
            if (value->is_string()) co_return MCPToolResult::text(json::asText(*value));
            co_return MCPToolResult::text(json::dump(*value, 2));
        }
        QString message = QStringLiteral("Key ") + quoted(key) + QStringLiteral(" not found in workflow memory. ");
        message += keys.isEmpty() ? QStringLiteral("No keys currently stored.")
                                  : QStringLiteral("Available keys: ") + keys.join(QStringLiteral(", "));
        co_return MCPToolResult::error(message);
    }

    if (keys.isEmpty()) co_return MCPToolResult::text(QStringLiteral("Workflow memory is currently empty."));
    QStringList lines;
    lines.reserve(keys.size());
    for (const auto& k : keys) lines << QStringLiteral("- ") + k;
    co_return MCPToolResult::text(QStringLiteral("Available workflow memory keys (") + QString::number(keys.size()) +
                                  QStringLiteral("):\n") + lines.join(QLatin1Char('\n')));
}

} // namespace mcp_core
