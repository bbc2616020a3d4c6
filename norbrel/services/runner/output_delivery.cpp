// The delivery of a run's output files. Filled in step by step; until then
// each entry point says plainly that it is missing instead of doing nothing.
#include "norbrel/services/runner/task_runner_service.h"

#include <stdexcept>

namespace norbrel {

namespace {
[[noreturn]] void notAvailable(const char* what) {
    throw std::runtime_error(std::string(what) + " is not available yet");
}
} // namespace

QCoro::Task<QStringList> TaskRunnerService::_deliverCombinedOutput(std::vector<ExecutorOutput>,
                                                                   norbrel_api::TaskNotification, TaskRunResult,
                                                                   WorkflowTask) {
    notAvailable("The combined output delivery");
    co_return {};
}

QCoro::Task<QStringList> TaskRunnerService::deliverExecutorOutput(std::vector<norbrel_api::ChatMessage>, Agent,
                                                                  std::shared_ptr<LLMService>, TaskRunResult,
                                                                  mcp_core::DateTime, WorkflowTask) {
    notAvailable("The agent output delivery");
    co_return {};
}

std::optional<QString> TaskRunnerService::_extractHtmlFromOutput(const QString&) { notAvailable("HTML extraction"); }
QString TaskRunnerService::_buildCombinedOutputLog(const WorkflowTask&, const std::vector<ExecutorOutput>&) {
    notAvailable("The output log");
}
QString TaskRunnerService::_buildCombinedExecutionLog(const WorkflowTask&, const std::vector<ExecutorOutput>&) {
    notAvailable("The execution log");
}
QString TaskRunnerService::_pad(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }
std::vector<EmailAttachmentPayload> TaskRunnerService::_extractEmailAttachments(
    const std::vector<norbrel_api::ChatMessage>&) {
    notAvailable("Attachment extraction");
}
void TaskRunnerService::_tryAddFromJsonMap(const mcp_core::Json&, const AddFile&) {
    notAvailable("Attachment extraction");
}
QString TaskRunnerService::_extensionForMime(const QString&) { notAvailable("Attachment extraction"); }
QCoro::Task<QStringList> TaskRunnerService::_saveToDiskOutputFolder(std::vector<EmailAttachmentPayload>, QString,
                                                                    WorkflowTask) {
    notAvailable("The disk output folder");
    co_return {};
}
bool TaskRunnerService::_shouldSendPush(const QString&, bool) { notAvailable("The push condition"); }
QString TaskRunnerService::_buildRawOutput(const LLMService&, const std::vector<norbrel_api::ChatMessage>&,
                                           const mcp_core::DateTime&, const WorkflowTask&) {
    notAvailable("The execution log");
}
QString TaskRunnerService::_prettyPrintIfJson(const QString&) { notAvailable("JSON formatting"); }
std::optional<QString> TaskRunnerService::_extractHtmlFileName(const QString&) { notAvailable("HTML file names"); }

} // namespace norbrel
