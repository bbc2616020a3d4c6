// The tool loop: one batch of tool calls of a model answer, run one after the
// other (name cleaning, the repeat test, the argument pipeline, the call, the
// shaped copy for the failure test and the size guard, the tool message),
// and how the request goes on after the batch.
#include "norbrel/services/conversation/chat_service.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_tool_arguments.h"
#include "norbrel/services/conversation/chat_tool_result_text.h"
#include "norbrel/services/settings/llm_settings_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"

#include <cmath>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;
namespace json = mcp_core::json;

namespace {

void logLoop(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

const QString kListTools = QStringLiteral("mcp_list_tools");
const QString kCallTool = QStringLiteral("mcp_call_tool");
const QString kDownloadFile = QStringLiteral("download_file");

const char* const kToolCodeError =
    "ERROR: You used the WRONG format! \n\nFORBIDDEN FORMAT (what you did):\n{\"tool_code\": "
    "\"print(matplotlib_create_line_plot(...))\"}\n\nREQUIRED FORMAT (what you must use):\n{\n  \"tool_call\": {\n    "
    "\"name\": \"matplotlib_create_line_plot\",\n    \"arguments\": {\"datasets\": [...], ...}\n  }\n}\n\nCRITICAL "
    "RULES:\n1. NEVER use \"tool_code\" - it does NOT work\n2. NEVER use print() statements\n3. ALWAYS use "
    "\"tool_call\" with \"name\" and \"arguments\"\n4. Execute the tool call again using the CORRECT format shown "
    "above";

const char* const kIterationLimitText =
    "⚠️ **Maximum Tool Iteration Limit Reached**\n\nThe AI attempted too many tool calls in a row (limit: 10 "
    "iterations).\n\nThis usually happens when:\n- The request is too complex and needs to be broken down\n- The AI "
    "is stuck in a loop calling the same tools repeatedly\n- Missing required data prevents the AI from completing the "
    "task\n\nPlease try:\n- Breaking your request into smaller, simpler steps\n- Providing more specific "
    "information\n- Asking for help with a different approach";

MCPToolResult errorResult(const QString& text) { return MCPToolResult({MCPContent::textBlock(text)}, true); }

// One entry of the batch results; never sent to the model.
struct BatchEntry {
    MCPToolResult result;
    bool parameterValidation = false;
};

// The argument as a trimmed text; empty when absent or not a text.
QString trimmedTextArgument(const Json& arguments, const char* key) {
    const Json* value = json::find(arguments, key);
    if (!value || !value->is_string()) return {};
    return mcp_core::toQ(value->get<std::string>()).trimmed();
}

// The name without one leading "Ostrel." and then one leading "matplotlib.".
QString cleanedToolName(QString name) {
    for (const char* prefix : {"Ostrel.", "matplotlib."}) {
        if (!name.startsWith(QLatin1String(prefix))) continue;
        const QString old = name;
        name.remove(0, static_cast<qsizetype>(qstrlen(prefix)));
        logLoop(QStringLiteral("Removed %1 prefix from tool name: %2 -> %3")
                    .arg(QString::fromLatin1(prefix).chopped(1), old, name));
    }
    return name;
}

QString cutForLog(const Json& arguments) {
    const QString text = json::dump(arguments);
    return text.size() > 80 ? text.left(80) + QStringLiteral("...") : text;
}

bool hasId(const LLMToolCall& call) { return call.id() && !call.id()->isEmpty(); }

} // namespace

QString ChatService::_toolMessageText(const QString& toolName, const Json& arguments) {
    const QString args = QStringLiteral("\nArguments: ") + json::dump(arguments);
    const auto search = [&](const char* where) {
        const QString query = trimmedTextArgument(arguments, "query");
        if (query.isEmpty()) return QStringLiteral("Search in indexed %1").arg(QLatin1String(where)) + args;
        return QStringLiteral("Search for \"%1\" in indexed %2").arg(query, QLatin1String(where)) + args;
    };
    if (toolName == QLatin1String("search_documents")) return search("documents");
    if (toolName == QLatin1String("search_indexed_websites")) return search("websites");
    if (toolName == QLatin1String("get_document_content")) {
        static const QRegularExpression separators(QStringLiteral(R"([/\\])"));
        const QString last = trimmedTextArgument(arguments, "filePath").split(separators).last();
        if (!last.isEmpty()) return QStringLiteral("Reading document: ") + last + args;
        return QStringLiteral("Reading document content") + args;
    }
    return QStringLiteral("Called tool: ") + toolName + args;
}

QCoro::Task<void> ChatService::_handleToolCalls(LLMResponse response) {
    const auto self = shared_from_this();
    const auto manager = _mcpManager;
    const auto gateway = _llmService;
    const auto notify = [this] {
        if (!_isDisposed) notifyListeners();
    };
    const auto endRequest = [this, &notify] {
        _processingType = ProcessingType::none;
        _toolIterationCount = 0;
        notify();
    };

    // 1. Entry.
    ++_toolIterationCount;
    if (_toolIterationCount > maxToolIterations) {
        logLoop(QStringLiteral("Tool iteration limit of %1 exceeded").arg(maxToolIterations));
        endRequest();
        _addMessage(_newMessage(
            QStringLiteral("Maximum tool iteration limit reached. Please refine your request or ask for help."),
            ChatRole::assistant));
        co_return;
    }
    // 2.
    _processingType = ProcessingType::mcp;
    notify();

    // 3. A call written in the "tool_code" form runs nothing.
    if (response.content().contains(QLatin1String("\"tool_code\""))) {
        _addMessage(_newMessage(QStringLiteral("Invalid tool format detected. Please retry with correct \"tool_call\" "
                                               "format."),
                                ChatRole::tool)
                        .withToolResult(errorResult(QString::fromUtf8(kToolCodeError))));
        co_await _processLLMResponse();
        co_return;
    }

    // 4. The calls.
    std::vector<BatchEntry> batch;
    const bool autoRecovery = LlmSettingsService::instance().enableToolParameterAutoRecovery();
    for (const LLMToolCall& call : response.toolCalls()) {
        // A stop ends the batch: no further tool starts after it.
        if (_stopRequested || _isDisposed) co_return;
        const QString sentName = call.name();
        Json arguments = call.arguments().is_object() ? call.arguments() : Json::object();
        logLoop(QStringLiteral("Tool call: ") + sentName + QStringLiteral(" ") + cutForLog(arguments));
        QString name = cleanedToolName(sentName);
        const QString messageId = hasId(call) ? *call.id() : mcp_core::newUuidV4();

        std::exception_ptr failure;
        try {
            // The meta call runs as a direct call of the tool it names, so the
            // checks below see the tool that really runs.
            const bool metaOffered = _metaToolsDelivered();
            if (name == kCallTool && metaOffered) {
                if (const Json* target = json::find(arguments, "tool_name"); target && target->is_string()) {
                    const QString requested = mcp_core::toQ(target->get<std::string>());
                    const QString resolved = manager ? manager->_resolveToolName(requested) : requested;
                    const Json* inner = json::find(arguments, "arguments");
                    arguments = inner && inner->is_object() ? *inner : Json::object();
                    logLoop(QStringLiteral("mcp_call_tool runs \"%1\" (asked for \"%2\")").arg(resolved, requested));
                    name = resolved;
                }
            }

            // 4.3 Normalise.
            const auto lastUser = std::find_if(_messages.rbegin(), _messages.rend(),
                                               [](const ChatMessage& m) { return m.role() == ChatRole::user; });
            const ToolArgumentContext context{lastUser != _messages.rend() ? lastUser->content() : QString(),
                                              _lastWebSearchQuery, &_messages};
            arguments = ChatToolArguments::_normalizeToolArguments(name, arguments, context).arguments;

            // 4.4 Repeated call.
            const QString signature = name + QStringLiteral("|") + json::dump(arguments);
            const bool duplicateId = hasId(call) && _executedToolCallIds.contains(*call.id());
            const bool duplicateSignature = _executedToolSignatures.contains(signature);
            if (duplicateId || duplicateSignature) {
                logLoop(QStringLiteral("⚠️ Repeated tool call detected for \"%1\" (duplicate ID: %2, duplicate "
                                       "signature: %3). Intercepting and forcing finalization turn.")
                            .arg(name, duplicateId ? QStringLiteral("true") : QStringLiteral("false"),
                                 duplicateSignature ? QStringLiteral("true") : QStringLiteral("false")));
                _forceNoToolCallsNextTurn = true;
                _forcedNoToolHintNextTurn =
                    QStringLiteral(
                        "The tool \"%1\" has already been successfully executed with these parameters. Do "
                        "NOT call this tool or any other tool again. Use the tool results in the history to "
                        "write your final response now.")
                        .arg(name);
                const QString repeatText =
                    QStringLiteral(
                        "The tool \"%1\" was already executed successfully and its return data is already "
                        "in the conversation above. Do NOT call \"%1\" with identical parameters again. If "
                        "you need another tool to complete the task, call the next tool now. Otherwise, use "
                        "the existing results in context to formulate your final response immediately.")
                        .arg(name);
                Json note = Json::object();
                note["tool"] = name.toStdString();
                note["id"] = messageId.toStdString();
                note["tool_executed"] = true;
                note["tool_result"] = repeatText.toStdString();
                _addMessage(_newMessage(json::dump(note), ChatRole::tool)
                                .withId(messageId)
                                .withLastCalledToolName(name)
                                .withToolResult(MCPToolResult({MCPContent::textBlock(repeatText)}, false)));
                std::exception_ptr turnFailure;
                try {
                    co_await _processLLMResponse();
                } catch (...) {
                    turnFailure = std::current_exception();
                }
                if (turnFailure && !_isDisposed) {
                    logLoop(QStringLiteral("Forced loop finalization turn failed: ") + errorText(turnFailure));
                    _addMessage(
                        _newMessage(QStringLiteral("⚠️ **Stopped a repeated tool loop**\n\nThe tool `%1` was "
                                                   "requested repeatedly. A forced finalization attempt "
                                                   "failed.")
                                        .arg(name),
                                    ChatRole::system));
                    endRequest();
                }
                co_return;
            }

            // 4.5 Record, before the existence test: a second call of a tool
            // that is not offered is a repeat too.
            if (hasId(call)) _executedToolCallIds.insert(*call.id());
            _executedToolSignatures.insert(signature);

            // 4.6 Existence. While a step names its tools only those are
            // offered; the meta tools only when this turn's delivery had them.
            const auto all = _allTools();
            std::vector<MCPTool> offered;
            for (const auto& tool : *all)
                if (!_stepToolFilter || _stepToolFilter->contains(tool.name())) offered.push_back(tool);
            const bool meta = (name == kListTools || name == kCallTool) && metaOffered;
            const auto found = std::find_if(offered.begin(), offered.end(),
                                            [&name](const MCPTool& tool) { return tool.name() == name; });
            if (!meta && found == offered.end()) {
                QStringList names;
                for (std::size_t i = 0; i < offered.size() && i < 10; ++i) names << offered[i].name();
                const QString text = QStringLiteral("Error: Tool \"%1\" does not exist. Available tools: ").arg(name) +
                                     names.join(QStringLiteral(", ")) +
                                     (offered.size() > 10 ? QStringLiteral("...") : QString());
                const auto result = errorResult(text);
                batch.push_back({result, false});
                _addMessage(_newMessage(QStringLiteral("Tool error: \"%1\" is not available. Please use one of the "
                                                       "available tools.")
                                            .arg(name),
                                        ChatRole::tool)
                                .withToolResult(result));
                continue;
            }

            // 4.7 Descriptor, 4.8 the rest of the pipeline.
            const MCPTool descriptor = name == kListTools  ? MultiMCPManager::mcpListToolsDef()
                                       : name == kCallTool ? MultiMCPManager::mcpCallToolDef()
                                                           : *found;
            arguments = ChatToolArguments::_remapPythonKeywordAliases(arguments, descriptor).arguments;
            arguments = ChatToolArguments::_coerceToolArgumentsToSchema(name, arguments, descriptor).arguments;
            arguments = ChatToolArguments::_repairMissingRequiredToolArgs(name, arguments, context).arguments;

            // 4.9 Validation failed.
            if (const auto error =
                    ChatToolArguments::_validateToolParameters(name, arguments, descriptor, autoRecovery)) {
                logLoop(QStringLiteral("Parameter validation failed for %1: %2").arg(name, *error));
                const auto result = errorResult(*error);
                batch.push_back({result, true});
                _addMessage(_newMessage(*error, ChatRole::tool).withToolResult(result));
                if (autoRecovery) _paramRecoveryAttempts = 1;
                continue;
            }

            // 4.10 The call.
            if (!manager) throw std::runtime_error("No tool manager");
            MCPToolResult result;
            if (name == kDownloadFile && json::has(arguments, "path") && !json::has(arguments, "file_path")) {
                const QString path = json::optionalText(arguments, "path").value_or(QString());
                auto called = manager->callTool(name, arguments);
                MCPToolResult remote = co_await std::move(called);
                if (_isDisposed) co_return;
                auto saving = _handleSftpDownloadResult(std::move(remote), path);
                result = co_await std::move(saving);
            } else if (name == kDownloadFile) {
                auto downloading = _executeChunkedDownload(arguments);
                result = co_await std::move(downloading);
            } else {
                auto called = manager->callTool(name, arguments);
                result = co_await std::move(called);
            }
            if (_isDisposed) co_return;

            // 4.11
            logLoop(QStringLiteral("Result of %1: %2 content items").arg(name).arg(result.content().size()));
            for (const auto& item : result.content())
                logLoop(QStringLiteral("  item type=%1 mime=%2 data=%3 (%4) text=%5 (%6)")
                            .arg(item.type(), item.mimeType().value_or(QStringLiteral("-")),
                                 item.data() ? QStringLiteral("yes") : QStringLiteral("no"))
                            .arg(item.data() ? item.data()->size() : 0)
                            .arg(item.text() ? QStringLiteral("yes") : QStringLiteral("no"))
                            .arg(item.text() ? item.text()->size() : 0));

            // 4.12 The shaped copy.
            const auto shaped = ChatToolResultText::shapeForToolLoop(name, result.content(), arguments);
            if (shaped.empty())
                batch.push_back({MCPToolResult({MCPContent::textBlock(
                                                   QStringLiteral("Tool \"%1\" executed successfully. Result "
                                                                  "contained binary/non-text data that was filtered "
                                                                  "out for LLM processing.")
                                                       .arg(name))},
                                               false),
                                 false});
            else batch.push_back({MCPToolResult(shaped, result.isError()), false});
            logToolResult(name, QStringLiteral("Success: %1 content items").arg(result.content().size()));

            // 4.13 Size.
            qsizetype total = 0;
            for (const auto& item : shaped) total += item.text() ? item.text()->size() : 0;
            const std::int64_t limit = gateway ? gateway->maxToolOutputSize() : 0;
            if (limit >= 1 && total > limit) {
                // 4.14 Too large: the request ends here.
                const auto tokens = std::llround(static_cast<double>(limit) / 4.0);
                const QString text =
                    QStringLiteral(
                        "TOOL OUTPUT TOO LARGE\n\nThe tool \"%1\" returned %2 characters, which exceeds the configured "
                        "limit of %3 characters.\n\nCONVERSATION CANCELLED\n\nThis prevents sending excessive data to "
                        "the LLM, which would:\n- Consume unnecessary tokens and increase cost\n- Slow down processing "
                        "significantly\n- Likely get truncated anyway\n\nRECOMMENDED ACTIONS:\n1. Use more specific "
                        "query parameters to reduce result size\n2. Request data for a shorter time period\n3. "
                        "Increase the limit in Settings > LLM Configuration > Advanced Settings > Max Tool Output "
                        "Size\n4. Process data in smaller chunks\n\nCurrent limit: %3 characters (~%4 tokens)")
                        .arg(name)
                        .arg(total)
                        .arg(limit)
                        .arg(tokens);
                logLoop(QStringLiteral("Tool output of %1 too large: %2 > %3").arg(name).arg(total).arg(limit));
                _addMessage(_newMessage(QStringLiteral("WARNING: Tool output too large (%1 chars, limit: %2 chars). "
                                                       "Conversation cancelled to prevent excessive token usage.")
                                            .arg(total)
                                            .arg(limit),
                                        ChatRole::assistant)
                                .withToolResult(errorResult(text)));
                _processingType = ProcessingType::none;
                notify();
                co_return;
            }

            // 4.15 Remember.
            _lastCalledToolName = name;
            if (name == QLatin1String("search_gmail")) {
                if (const QString q = trimmedTextArgument(arguments, "q"); !q.isEmpty()) _lastGmailQuery = q;
            } else if (name == QLatin1String("web_search")) {
                if (const QString q = trimmedTextArgument(arguments, "query"); !q.isEmpty()) _lastWebSearchQuery = q;
            }

            // 4.16 A file came back: the next turn only confirms it.
            const bool binary =
                std::any_of(result.content().begin(), result.content().end(),
                            [](const MCPContent& item) { return item.data() && !item.data()->isEmpty(); });
            if (binary) {
                logLoop(QStringLiteral("Binary file returned by \"%1\" - forcing no-tool final turn").arg(name));
                _forceNoToolCallsNextTurn = true;
                _forcedNoToolHintNextTurn = QStringLiteral(
                    "The file was created successfully and is available to the user. Provide a short "
                    "confirmation message only. Do NOT call any more tools.");
            }

            // 4.17 The tool message keeps the result as returned; a download
            // has its own messages.
            if (name != kDownloadFile)
                _addMessage(_newMessage(_toolMessageText(name, arguments), ChatRole::tool)
                                .withId(messageId)
                                .withLastCalledToolName(name)
                                .withToolResult(result));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (_isDisposed) co_return;
            const QString error = errorText(failure);
            logToolResult(name, error, true);
            const bool validation = error.contains(QLatin1String("Parameter validation"));
            const auto result = errorResult(QStringLiteral("Error calling %1: %2").arg(name, error));
            batch.push_back({result, validation});
            _addMessage(
                _newMessage(QStringLiteral("Tool error: %1 failed with: %2").arg(sentName, error), ChatRole::tool)
                    .withId(messageId)
                    .withToolResult(result));
            if (validation) _paramRecoveryAttempts = 1;
        }
    }
    if (_stopRequested || _isDisposed) co_return;

    // 5. The end of the batch.
    const bool failed = std::any_of(batch.begin(), batch.end(), [this](const BatchEntry& entry) {
        return entry.result.isError() && !(entry.parameterValidation && _paramRecoveryAttempts == 1);
    });
    if (failed) {
        QStringList errors;
        for (const auto& entry : batch) {
            if (!entry.result.isError()) continue;
            const auto& items = entry.result.content();
            errors << (!items.empty() && items.front().text() ? *items.front().text()
                                                              : QStringLiteral("Unknown tool error"));
        }
        const QString text = QStringLiteral("❌ **Tool execution failed**\n\n") + errors.join(QLatin1Char('\n'));
        const auto placeholder = std::find_if(_messages.rbegin(), _messages.rend(), [](const ChatMessage& m) {
            if (m.role() != ChatRole::assistant && m.role() != ChatRole::system) return false;
            return m.actionType() == QStringLiteral("tool_calling_placeholder") ||
                   m.content().contains(QLatin1String("Calling tools to retrieve the requested information...")) ||
                   m.content().contains(QLatin1String("in indexed documents"));
        });
        if (placeholder != _messages.rend()) {
            // Replaced in place: nothing is added, the list is published anew.
            *placeholder = ChatMessage(placeholder->id(), text, ChatRole::system, placeholder->timestamp());
            _publishMessages();
        } else {
            _addMessage(_newMessage(text, ChatRole::system));
        }
        _paramRecoveryAttempts = 0;
        endRequest();
        co_return;
    }

    if (_toolIterationCount < maxToolIterations) {
        for (const auto& entry : batch)
            logLoop(QStringLiteral("Batch result: error=%1, %2 items")
                        .arg(entry.result.isError() ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(entry.result.content().size()));
        const bool goOn = (!stopAfterToolCall || _stepContextStart != -1) && !_stepStopAfterToolCall;
        if (!goOn) {
            logLoop(QStringLiteral("Stopping after the tool calls"));
            endRequest();
            co_return;
        }
        std::exception_ptr turnFailure;
        try {
            co_await _processLLMResponse();
        } catch (...) {
            turnFailure = std::current_exception();
        }
        if (turnFailure) {
            if (_isDisposed) std::rethrow_exception(turnFailure);
            const QString error = errorText(turnFailure);
            logLoop(QStringLiteral("Next model turn after the tools failed: ") + error);
            _addMessage(_newMessage(QStringLiteral("⚠️ **Error During Tool Processing Chain**\n\nAn error occurred "
                                                   "while continuing the conversation after tool execution:\n\n") +
                                        error +
                                        QStringLiteral("\n\nThe conversation has been stopped. Please try again or "
                                                       "rephrase your request."),
                                    ChatRole::system));
            endRequest();
            std::rethrow_exception(turnFailure);
        }
        co_return;
    }

    endRequest();
    _addMessage(_newMessage(QString::fromUtf8(kIterationLimitText), ChatRole::system));
}

} // namespace norbrel
