#pragma once
// fetch_web: one HTTP or HTTPS GET, answered with the status line and the body
// as text. Every call uses its own network access manager. The body is read
// up to a cap, so a huge answer cannot exhaust memory.

#include "mcp_core/tools/base_coding_tool.h"

#include <chrono>

namespace mcp_core {

class FetchWebTool : public BaseCodingTool {
public:
    struct Timeouts {
        std::chrono::milliseconds connect{15000};   // until the request has gone out
        std::chrono::milliseconds response{20000};  // until the response headers are in
    };

    explicit FetchWebTool(QString workspace) : BaseCodingTool(std::move(workspace)) {}

    QString name() const override;
    QString description() const override;
    Json inputSchema() const override;
    ToolRiskLevel riskLevel() const override { return ToolRiskLevel::network; }
    QCoro::Task<MCPToolResult> execute(Json arguments) override;

    // Shorter waits let tests see the time-outs without waiting for them.
    void setTimeouts(Timeouts timeouts) { _timeouts = timeouts; }
    const Timeouts& timeouts() const { return _timeouts; }

    // Bytes of body read at most; what lies beyond is not downloaded.
    static constexpr qint64 bodyCapBytes = 10 * 1024 * 1024;
    static QString userAgent();

private:
    Timeouts _timeouts;
};

} // namespace mcp_core
