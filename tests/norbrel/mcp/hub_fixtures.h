/*
 * Stands in for the two kinds of tool provider the hub deals with: sources, which offer tools and
 * take calls, and built-in servers, which are also initialized and disposed. Their state is
 * public, so a test sets the answers beforehand and reads the recorded calls and counters
 * afterwards. The coroutines never suspend, so their effects are in place as soon as the call
 * returns. FreshRegistry keeps the shared server registry from carrying over between tests.
 */
#pragma once
// Small tool sources and built-in servers for the tool hub's tests: each
// records what reached it and answers what the test scripted.

#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/mcp/tool_source.h"
#include "norbrel/utils/change_notifier.h"

#include "mcp_core/tools/mcp_local_tool.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace hub_test {

using Json = mcp_core::Json;
using norbrel_api::MCPContent;
using norbrel_api::MCPTool;
using norbrel_api::MCPToolResult;

// Each tool's description derives from its name: "a" gets "Tool a".
inline std::vector<MCPTool> toolsNamed(const QStringList& names) {
    std::vector<MCPTool> tools;
    for (const auto& name : names) tools.emplace_back(name, QStringLiteral("Tool ") + name);
    return tools;
}

struct RecordedCall {
    QString tool;
    Json arguments;
};

// A source with every optional member: connect, disconnect, isConnected and
// change notification. A call answers "<label>:<tool>".
class FakeSource : public norbrel::ToolSource, public norbrel::ChangeNotifier {
public:
    // Starts out connected without connect() having run, so connects is still 0. Pass false to see
    // whether the hub connects it.
    FakeSource(QString label, std::vector<MCPTool> tools, bool connected = true)
        : label(std::move(label)), tools(std::move(tools)), connected(connected) {}

    QCoro::Task<void> connect() override {
        // Counts every call, even when already connected, so a needless second connect shows up.
        ++connects;
        connected = true;
        co_return;
    }
    QCoro::Task<void> disconnect() override {
        ++disconnects;
        connected = false;
        co_return;
    }
    bool isConnected() const override { return connected; }
    std::vector<MCPTool> availableTools() const override { return tools; }
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override {
        // Recorded without looking at connected, so a call that reaches a disconnected source is
        // still seen.
        calls.push_back({toolName, arguments});
        co_return MCPToolResult({MCPContent::textBlock(label + QLatin1Char(':') + toolName)});
    }
    // The source is its own notifier, so the pointer is valid only as long as the source lives.
    norbrel::ChangeNotifier* changeNotifier() override { return this; }

    QString label;
    std::vector<MCPTool> tools;
    bool connected;
    int connects = 0;
    int disconnects = 0;
    std::vector<RecordedCall> calls;
};

// A source with none of the optional members.
class BareSource : public norbrel::ToolSource {
public:
    // Overrides just the tool list and the call, so everything else falls back to the ToolSource
    // defaults. The fixed "bare:" prefix tells its answers from those of a FakeSource.
    explicit BareSource(std::vector<MCPTool> tools) : tools(std::move(tools)) {}
    std::vector<MCPTool> availableTools() const override { return tools; }
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override {
        calls.push_back({toolName, arguments});
        co_return MCPToolResult({MCPContent::textBlock(QStringLiteral("bare:") + toolName)});
    }
    std::vector<MCPTool> tools;
    std::vector<RecordedCall> calls;
};

// A local tool that answers "<name> <arguments as JSON>".
class EchoLocalTool : public mcp_core::McpLocalTool {
public:
    // The answer repeats the arguments as they arrived: a tool "echo" called with {"a":1} answers
    // echo {"a":1}, so a test can see from the text alone what was passed on.
    EchoLocalTool(QString name, QString description = QStringLiteral("Echoes its arguments"))
        : _name(std::move(name)), _description(std::move(description)) {}
    QString name() const override { return _name; }
    QString description() const override { return _description; }
    Json inputSchema() const override { return mcp_core::tool_schema::object(Json::object()); }
    QCoro::Task<mcp_core::MCPToolResult> execute(Json arguments) override {
        co_return mcp_core::MCPToolResult(
            {mcp_core::MCPContent::textBlock(_name + QLatin1Char(' ') + QString::fromStdString(arguments.dump()))},
            false, true);
    }

private:
    QString _name;
    QString _description;
};

// A built-in server with scripted tools and answers, counting what reached it.
class FakeServer : public norbrel::InternalMcpServer {
public:
    // Without tool names the server offers no tools. Each named one gets an empty object as its
    // schema.
    explicit FakeServer(QString type = QStringLiteral("fake"), QStringList toolNames = {}) : typeId(std::move(type)) {
        for (const auto& name : toolNames)
            descriptors.push_back({name, QStringLiteral("Tool ") + name, Json::object()});
    }

    QString type() const override { return typeId; }
    QString displayName() const override { return QStringLiteral("Fake ") + typeId; }
    QString description() const override { return QStringLiteral("A scripted server"); }
    QString iconName() const override { return QStringLiteral("build"); }
    std::vector<norbrel::McpToolDescriptor> tools() const override { return descriptors; }

    QCoro::Task<void> initialize(Json params) override {
        // One entry per call, so the size tells how often the server was initialized and the
        // entries tell with what.
        initializedWith.push_back(params);
        co_return;
    }
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override {
        // Recorded before the throw, so a call that fails still counts as having arrived.
        calls.push_back({toolName, arguments});
        if (raise) throw std::runtime_error("server broke");
        co_return answer;
    }
    QCoro::Task<void> dispose() override {
        ++disposals;
        co_return;
    }

    QString typeId;
    std::vector<norbrel::McpToolDescriptor> descriptors;
    // Given for every tool alike until a test changes it.
    Json answer = Json::object();
    bool raise = false;
    std::vector<Json> initializedWith;
    std::vector<RecordedCall> calls;
    int disposals = 0;
};

// The process-wide registry starts anew for a test and is dropped after it,
// so factories a test registers never reach the next one.
class FreshRegistry {
public:
    // Reset at both ends: the first clears what earlier code registered, the second what this test
    // registers.
    FreshRegistry() { norbrel::InternalMcpRegistry::resetInstance(); }
    ~FreshRegistry() { norbrel::InternalMcpRegistry::resetInstance(); }
    // The instance is fetched on each use and not kept, so no reference goes stale after a reset.
    norbrel::InternalMcpRegistry& operator*() const { return norbrel::InternalMcpRegistry::instance(); }
    norbrel::InternalMcpRegistry* operator->() const { return &norbrel::InternalMcpRegistry::instance(); }
};

// An item without text adds an empty part and is not skipped: "a", no text and "b" give "a", a
// blank line and "b".
inline QString textOf(const MCPToolResult& result) {
    QStringList parts;
    for (const auto& item : result.content()) parts << item.text().value_or(QString());
    return parts.join(QLatin1Char('\n'));
}

} // namespace hub_test
