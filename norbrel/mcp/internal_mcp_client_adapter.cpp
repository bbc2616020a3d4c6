#include "norbrel/mcp/internal_mcp_client_adapter.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"

#include <QSet>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
namespace json = mcp_core::json;

namespace {

// A text that is not blank, trimmed; else nothing. Values of other kinds give nothing.
std::optional<QString> nonBlankText(const mcp_core::Json& map, const char* key) {
    const mcp_core::Json* value = json::find(map, key);
    if (!value || !value->is_string()) return std::nullopt;
    QString text = mcp_core::trimWhitespace(json::asText(*value));
    if (text.isEmpty()) return std::nullopt;
    return text;
}

} // namespace

MCPToolResult toolResultFromMap(const mcp_core::Json& r) {
    const mcp_core::Json* flag = json::find(r, "isError");
    const bool isError = (flag && flag->is_boolean() && flag->get<bool>()) || json::has(r, "error");

    if (const mcp_core::Json* content = json::find(r, "content"); content && content->is_array()) {
        std::vector<MCPContent> items;
        for (const auto& element : *content) {
            if (!element.is_object()) continue;
            items.emplace_back(json::optionalText(element, "type").value_or(u"text"_s),
                               json::optionalText(element, "text"), json::optionalText(element, "data"),
                               json::optionalText(element, "mimeType"));
        }
        if (!items.empty()) return MCPToolResult(std::move(items), isError);
    }

    const QString mimeType = mcp_core::trimWhitespace(json::optionalText(r, "mimeType").value_or(QString()));
    const QString encoding = mcp_core::trimWhitespace(json::optionalText(r, "encoding").value_or(QString())).toLower();
    std::optional<QString> payload = nonBlankText(r, "content");
    if (!payload) payload = nonBlankText(r, "data");

    if (!isError && !mimeType.isEmpty() && encoding == u"base64"_s && payload) {
        std::vector<MCPContent> items;
        const QString fileName = mcp_core::trimWhitespace(json::optionalText(r, "fileName").value_or(QString()));
        if (!fileName.isEmpty()) {
            mcp_core::Json note = mcp_core::Json::object();
            note["fileName"] = json::text(fileName);
            note["message"] =
                json::text(mcp_core::trimWhitespace(json::optionalText(r, "message").value_or(QString())));
            items.push_back(MCPContent::textBlock(json::dump(note)));
        }
        items.emplace_back(u"file"_s, std::nullopt, *payload, mimeType);
        return MCPToolResult(std::move(items), false);
    }

    if (const mcp_core::Json* content = json::find(r, "content"); content && content->is_string()) {
        QString text = json::asText(*content);
        if (!mcp_core::trimWhitespace(text).isEmpty()) return MCPToolResult({MCPContent::textBlock(text)}, isError);
    }
    return MCPToolResult({MCPContent::textBlock(json::dump(r))}, isError);
}

InternalMcpClientAdapter::InternalMcpClientAdapter(InternalMcpServerPtr server) : _server(std::move(server)) {}

std::vector<norbrel_api::MCPTool> InternalMcpClientAdapter::_filteredTools() const {
    // The index-keeping tools of website search are run by the schedule, never by a model.
    static const QSet<QString> indexKeeping{u"index_websites"_s, u"reindex_websites"_s, u"purge_stale_index"_s};
    const bool websiteSearch = _server->type() == u"website_search"_s;
    std::vector<MCPTool> tools;
    for (const auto& descriptor : _server->tools()) {
        if (websiteSearch && indexKeeping.contains(descriptor.name)) continue;
        tools.emplace_back(descriptor.name, descriptor.description, descriptor.inputSchema);
    }
    return tools;
}

QCoro::Task<void> InternalMcpClientAdapter::connect() {
    _tools = _filteredTools();
    _connected = true;
    _notify();
    co_return;
}

QCoro::Task<void> InternalMcpClientAdapter::disconnect() {
    _connected = false;
    _notify();
    co_return;
}

QCoro::Task<norbrel_api::MCPToolResult> InternalMcpClientAdapter::callTool(QString toolName, Json arguments) {
    const InternalMcpServerPtr server = _server; // the adapter may be disposed while the call runs
    auto running = server->executeTool(std::move(toolName), std::move(arguments));
    const Json result = co_await running;
    co_return toolResultFromMap(result);
}

void InternalMcpClientAdapter::refreshTools() {
    auto tools = _filteredTools();
    if (tools == _tools) return;
    _tools = std::move(tools);
    _notify();
}

void InternalMcpClientAdapter::dispose() {
    _disposed = true;
    startDisposing(_server);
}

void InternalMcpClientAdapter::_notify() {
    if (!_disposed) notifyListeners();
}

} // namespace norbrel
