#pragma once
// The application logger. Components hand it lines that begin with a
// bracketed component tag ("[TaskRunner] ...").

#include "mcp_core/utils/logging.h"
#include "mcp_core/utils/text_utils.h"

#include <QString>

#include <optional>

namespace norbrel {

using FilteredLog = mcp_core::logging::FilteredLog;

mcp_core::logging::LoggerCore& loggerCore();

// Stateless front ends, so they can be plain inline objects.
inline const FilteredLog log{};
inline const FilteredLog& _appLog = log;

// The thin object through which the gateway, the conversation service, the MCP
// client and the location service log.
class LogBridge {
public:
    void info(const QString& message) const { _appLog.info(message); }
};
inline const LogBridge logBridge{};

// Shared log lines of the model gateway and the conversation service.
class ServiceLogging {
public:
    virtual ~ServiceLogging() = default;

    static void logWorkflowStep(const QString& stepName, const QString& message);
    static void logLLMRequest(const QString& text);
    static void logLLMResponse(const QString& text, std::optional<int> toolCallCount = std::nullopt);
    static void logToolResult(const QString& toolName, const QString& result, bool isError = false);
};

} // namespace norbrel
