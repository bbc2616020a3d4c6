#pragma once
// fetch_web: one HTTP or HTTPS GET through the shared HTTP client, answered
// with the status line and the body as text. Every call uses a client of its
// own. The body is read up to a cap, so a huge answer cannot exhaust memory.

#include "mcp_core/tools/base_coding_tool.h"

#include <chrono>

namespace mcp_core {

class FetchWebTool : public BaseCodingTool {
public:
    explicit FetchWebTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::network; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    // The longest wait from sending until the response head has arrived
    // (connecting included); the body is then read without a time limit.
    // Shorter waits let tests see the time-out without waiting for it.
    void setResponseTimeout(std::chrono::milliseconds timeout) { _responseTimeout = timeout; }
    std::chrono::milliseconds responseTimeout() const { return _responseTimeout; }

    // Bytes of body read at most; what lies beyond is not downloaded.
    static constexpr qint64 bodyCapBytes = 10 * 1024 * 1024;
    // "Norbrel-Agent/1.1.1 (...)"
    static QString userAgent();

private:
    std::chrono::milliseconds _responseTimeout{20000};
};

} // namespace mcp_core
