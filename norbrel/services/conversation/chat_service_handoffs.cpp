// Where a request hands over to the tool loop, to a step sequence or to a
// direct action. These bodies stand until those parts are built: a request
// that reaches one fails with a plain error (the answer handling turns it
// into a message), and no prompt is taken as a direct action.
#include "norbrel/services/conversation/chat_service.h"

#include <stdexcept>

namespace norbrel {

QCoro::Task<void> ChatService::_handleToolCalls(LLMResponse) {
    throw std::logic_error("Running tool calls is not available in this build");
    co_return;
}

QCoro::Task<void> ChatService::_processSubPrompts(QList<norbrel_api::Step>) {
    throw std::logic_error("Multi-step prompts are not available in this build");
    co_return;
}

std::optional<DirectAction> ChatService::_getDirectActionForPrompt(const QString&) { return std::nullopt; }

QCoro::Task<void> ChatService::executeDirectToolCall(QString, mcp_core::Json, QString) {
    throw std::logic_error("Direct tool calls are not available in this build");
    co_return;
}

} // namespace norbrel
