// Direct actions: a few prompts name their tool so plainly that the
// conversation runs it itself and asks the model only to summarise the result.
#include "norbrel/services/conversation/chat_service.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_answer_text.h"
#include "norbrel/services/conversation/chat_tool_result_text.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;
using norbrel_api::MCPToolResult;

namespace {

void logDirect(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

const QString kDownloadPrefix = QStringLiteral("Download file: ");

} // namespace

std::optional<DirectAction> ChatService::_getDirectActionForPrompt(const QString& prompt) {
    const QString lowered = prompt.trimmed().toLower();
    logDirect(QStringLiteral("Direct action check: ") + lowered);
    if (prompt.startsWith(kDownloadPrefix)) {
        Json arguments = Json::object();
        arguments["file_path"] = prompt.mid(kDownloadPrefix.size()).trimmed().toStdString();
        arguments["as_base64"] = true;
        return DirectAction{QStringLiteral("download_file"), std::move(arguments)};
    }
    if (lowered == QLatin1String("get all active devices") ||
        lowered == QStringLiteral("alle aktiven geräte abrufen")) {
        Json arguments = Json::object();
        arguments["onlyActives"] = "1";
        return DirectAction{QStringLiteral("get_all_devices"), std::move(arguments)};
    }
    return std::nullopt;
}

QCoro::Task<void> ChatService::executeDirectToolCall(QString toolName, Json arguments, QString prompt) {
    const auto self = shared_from_this();
    const auto manager = _mcpManager;
    const auto notify = [this] {
        if (!_isDisposed) notifyListeners();
    };
    // 1.
    if (_processingType != ProcessingType::none) throw std::runtime_error(kAlreadyProcessing);
    _processingType = ProcessingType::mcp;
    notify();
    const bool download = toolName == QLatin1String("download_file");

    std::exception_ptr failure;
    try {
        // 2.
        if (!download) _addMessage(_newMessage(prompt, ChatRole::user).withSharedAvailableTools(_toolsForMessage()));
        // 3.
        MCPToolResult result;
        if (download) {
            auto downloading = _executeChunkedDownload(arguments);
            result = co_await std::move(downloading);
        } else {
            if (!manager) throw std::runtime_error("No tool manager");
            auto called = manager->callTool(toolName, arguments);
            result = co_await std::move(called);
        }
        if (_isDisposed) co_return;
        if (result.isError()) {
            // 4.
            const auto& items = result.content();
            const QString text = !items.empty() && items.front().text() ? *items.front().text()
                                                                        : QStringLiteral("Tool execution failed");
            _addMessage(_newMessage(QStringLiteral("Error executing %1: %2").arg(toolName, text), ChatRole::assistant));
        } else if (!download && !_stopRequested) {
            // 5.
            if (_showToolMessages)
                _addMessage(_newMessage(_toolMessageText(toolName, arguments), ChatRole::tool).withToolResult(result));
            auto followUp = _generateDirectToolFollowUp(toolName, result, prompt, arguments);
            co_await std::move(followUp);
            if (_isDisposed) co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (_isDisposed) co_return;
    if (failure) {
        // 7.
        const QString error = errorText(failure);
        logDirect(QStringLiteral("Direct tool call failed: ") + error);
        try {
            _addMessage(_newMessage(QStringLiteral("Error executing tool: ") + error, ChatRole::assistant));
        } catch (...) {
            _processingType = ProcessingType::none;
            notify();
            throw;
        }
    }
    // 6.
    _processingType = ProcessingType::none;
    notify();
}

QCoro::Task<void> ChatService::_generateDirectToolFollowUp(QString toolName, MCPToolResult result, QString prompt,
                                                           Json arguments) {
    const auto self = shared_from_this();
    const auto gateway = _llmService;
    std::exception_ptr failure;
    try {
        if (!gateway) throw std::runtime_error("LLM service not configured");
        // 1. Three messages for the model alone.
        QStringList texts;
        for (const QString& text : ChatToolResultText::shapeForFollowUp(result.content(), arguments)) texts << text;
        std::vector<ChatMessage> messages{
            _newMessage(QStringLiteral("User requested: ") + prompt, ChatRole::user),
            _newMessage(QStringLiteral("I executed the tool \"%1\" and got the following result data. Please provide a "
                                       "comprehensive and user-friendly summary of this information.")
                            .arg(toolName),
                        ChatRole::assistant),
            _newMessage(QStringLiteral("Tool result data:\n") + texts.join(QLatin1Char('\n')), ChatRole::user)};
        // 2. No system prompt, history or tools; the counters stay. A stop
        // aborts the call.
        _turnCancel = mcp_core::CancelToken();
        ChatCompletionOptions options;
        options.cancel = _turnCancel;
        auto call = gateway->generateChatCompletion(std::move(messages), std::move(options));
        const LLMResponse response = co_await std::move(call);
        if (_isDisposed || _stopRequested) co_return;
        // 3.
        const bool fileList = std::any_of(result.content().begin(), result.content().end(), [](const auto& item) {
            return ChatToolResultText::_checkFileList(item).isFileList;
        });
        // 4.
        const QString answer = ChatAnswerText::_cleanAssistantResponse(
            response.content(), AnswerCleaningContext{gateway->hideThinkBlocks(), _lastCalledToolName});
        auto summary = _newMessage(answer, ChatRole::assistant);
        if (!fileList) summary = summary.withToolResult(result);
        _addMessage(std::move(summary));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || _isDisposed || _stopRequested) co_return;
    // 5.
    logDirect(QStringLiteral("Failed to generate LLM follow-up for direct tool: ") + errorText(failure));
    _addMessage(_newMessage(QStringLiteral("Tool executed successfully. The results are available in the expandable "
                                           "section below."),
                            ChatRole::assistant)
                    .withToolResult(result));
}

} // namespace norbrel
