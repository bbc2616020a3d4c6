/*
 * Formats workflow, model and tool events as tagged info lines and hands them to logBridge.
 */
#include "norbrel/utils/app_logger.h"

namespace norbrel {

mcp_core::logging::LoggerCore& loggerCore() { return mcp_core::logging::LoggerCore::instance(); }

void ServiceLogging::logWorkflowStep(const QString& stepName, const QString& message) {
    logBridge.info(QStringLiteral("[Workflow: ") + stepName + QStringLiteral("] ") + message);
}

// The request text is logged whole, while responses and tool results go through truncate first.
void ServiceLogging::logLLMRequest(const QString& text) { logBridge.info(QStringLiteral("[LLM Request] ") + text); }

void ServiceLogging::logLLMResponse(const QString& text, std::optional<int> toolCallCount) {
    QString line = QStringLiteral("[LLM Response] ") + mcp_core::truncate(text);
    // A count of 0 still prints " (tools: 0)"; only an absent count drops the suffix.
    if (toolCallCount) line += QStringLiteral(" (tools: ") + QString::number(*toolCallCount) + QLatin1Char(')');
    logBridge.info(line);
}

void ServiceLogging::logToolResult(const QString& toolName, const QString& result, bool isError) {
    // isError changes only the leading mark; a failed tool is still logged at info level.
    logBridge.info((isError ? QStringLiteral("❌") : QStringLiteral("✅")) + QStringLiteral(" [Tool Result: ") +
                   toolName + QStringLiteral("] ") + mcp_core::truncate(result));
}

} // namespace norbrel
