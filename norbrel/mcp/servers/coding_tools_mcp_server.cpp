#include "norbrel/mcp/servers/coding_tools_mcp_server.h"

#include "mcp_core/tools/coding_tools.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

QString fallbackWorkspace() { return QDir(mcp_core::paths::homeDir()).filePath(u"norbrel-workspace"_s); }

// The fallback folder is ours to make; it holds what the model writes, so
// only the user may read it.
void ensureFallbackWorkspace(const QString& folder) {
    if (folder != fallbackWorkspace() || QFileInfo::exists(folder)) return;
    if (!QDir().mkpath(folder)) return; // the tool then reports what it cannot reach
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

mcp_core::Json failure(const QString& text) {
    mcp_core::Json item = mcp_core::Json::object();
    item["type"] = "text";
    item["text"] = json::text(text);
    mcp_core::Json result = mcp_core::Json::object();
    result["isError"] = true;
    result["content"] = mcp_core::Json::array({std::move(item)});
    return result;
}

} // namespace

CodingToolsMcpServer::CodingToolsMcpServer() { _bind(defaultWorkspace()); }

QString CodingToolsMcpServer::defaultWorkspace() {
    const QString current = QDir::currentPath();
    if (QDir(current).isRoot()) return fallbackWorkspace();
    return current;
}

void CodingToolsMcpServer::_bind(const QString& workspace) {
    _workspace = workspace;
    _tools = mcp_core::CodingTools::createAll(workspace);
}

QString CodingToolsMcpServer::type() const { return u"coding_tools"_s; }
QString CodingToolsMcpServer::displayName() const { return u"Coding Agent Tools"_s; }
QString CodingToolsMcpServer::description() const {
    return u"Workspace file search, read/write/edit files, directory management, and command execution."_s;
}
QString CodingToolsMcpServer::iconName() const { return u"terminal"_s; }

mcp_core::Json CodingToolsMcpServer::initParamSchema() const {
    Json schema = Json::object();
    schema["workspace"] = {{"type", "string"}, {"description", "Root working directory for the coding tools"}};
    return schema;
}

mcp_core::Json CodingToolsMcpServer::defaultInitParams() const {
    Json params = Json::object();
    params["workspace"] = json::text(defaultWorkspace());
    return params;
}

QString CodingToolsMcpServer::defaultSystemPrompt() const {
    return u"You are a desktop Coding Agent. You have full access to workspace file management (find, read, write, "
           "edit, replace) and terminal execution tools. Always verify file paths and inspect existing code before "
           "making changes.\nHOST OS: "_s +
           QSysInfo::kernelType() + u" ("_s + QSysInfo::kernelVersion() +
           u"). Terminal commands execute in standard POSIX shell."_s;
}

std::vector<McpToolDescriptor> CodingToolsMcpServer::tools() const {
    std::vector<McpToolDescriptor> descriptors;
    descriptors.reserve(_tools.size());
    for (const auto& tool : _tools) descriptors.push_back({tool->name(), tool->description(), tool->inputSchema()});
    return descriptors;
}

QCoro::Task<void> CodingToolsMcpServer::initialize(Json params) {
    QString workspace;
    if (const Json* given = json::find(params, "workspace"); given && given->is_string())
        workspace = mcp_core::trimWhitespace(json::asText(*given));
    _bind(workspace.isEmpty() ? defaultWorkspace() : workspace);
    co_return;
}

QCoro::Task<mcp_core::Json> CodingToolsMcpServer::executeTool(QString toolName, Json arguments) {
    const mcp_core::McpLocalToolPtr tool = mcp_core::findLocalTool(_tools, toolName);
    if (!tool) co_return failure(u"Unknown coding tool: "_s + toolName);
    ensureFallbackWorkspace(_workspace);

    std::optional<mcp_core::MCPToolResult> outcome;
    QString raised;
    try {
        auto running = tool->execute(std::move(arguments));
        outcome = co_await running;
    } catch (...) {
        raised = mcp_core::errorText(std::current_exception());
    }
    if (!outcome) co_return failure(u"Tool execution failed: "_s + raised);

    Json result = Json::object();
    result["isError"] = outcome->isError();
    result["requestStop"] = outcome->requestStop();
    if (const auto& metadata = outcome->metadata(); metadata && !metadata->empty()) result["metadata"] = *metadata;
    Json content = Json::array();
    for (const auto& item : outcome->content()) {
        Json reduced = Json::object();
        reduced["type"] = json::text(item.type());
        if (item.text()) reduced["text"] = json::text(*item.text());
        content.push_back(std::move(reduced));
    }
    result["content"] = std::move(content);
    co_return result;
}

} // namespace norbrel
