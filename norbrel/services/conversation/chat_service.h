#pragma once
// One conversation of one model gateway with the tools of one tool manager:
// the system prompt, the tools offered on each model turn (step tools, the
// two meta tools, all tools or a preselection), the model turn with its
// streamed placeholder, token and cost counters, the handling of the answer
// (corrections, native and text tool calls, forced calls, the final answer)
// and the start-up work that prepares a fresh conversation.
//
// Ownership: a ChatService lives in a std::shared_ptr (make it with create())
// and holds its gateway, location service and tool manager by shared_ptr,
// without disposing them: they belong to whoever made the conversation. Every
// coroutine of the service holds the service while it runs and checks the
// disposed flag after each wait. Whoever made the service disposes it;
// dispose() cancels both timers and the model call in flight.
//
// Requests: one at a time. A request is in flight from the moment
// sendMessage or sendChatMessage accepts it until its coroutine has ended;
// stopProcessing cancels it (the model call under way is aborted and no
// further model turn starts) but a new request is refused until the cancelled
// one has ended.
//
// The tool loop (_handleToolCalls, chat_tool_loop.cpp), step sequences
// (_processSubPrompts, chat_step_prompts.cpp), direct actions
// (_getDirectActionForPrompt and executeDirectToolCall,
// chat_direct_actions.cpp) and downloads (chat_downloads.cpp) are virtual, so
// tests can stop a request where it hands over to them.
//
// All calls come from the UI thread.

#include "norbrel/services/delivery/file_download_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/broadcast_stream.h"
#include "norbrel/utils/change_notifier.h"
#include "norbrel/utils/tool_router.h"
#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"
#include "norbrel_api/models/step.h"

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class LocationService;
class MultiMCPManager;

// The caller's system-prompt text for a conversation (a workflow run passes
// the prompt it built for the agent).
struct ProjectPrompts {
    QString systemPrompt;
};

// What a conversation is doing; only none accepts a request.
enum class ProcessingType { none, llm, mcp };
// "ProcessingType." and the value's name.
QString processingTypeText(ProcessingType type);

// The failure of the last request's model turn, beside the text the
// conversation showed for it.
struct ChatTurnError {
    bool failed = false;
    QString text; // the raw error text ("Exception: ..."); empty when none
    bool operator==(const ChatTurnError&) const = default;
};

// A tool a prompt asks for so plainly that it runs without the model.
struct DirectAction {
    QString toolName;
    mcp_core::Json arguments;
};

// A save dialog that download_file opened for the user: `waiting` while it is
// open; afterwards the path the file was saved to, or none when it was not saved.
struct SaveDialogEvent {
    QString fileName;
    bool waiting = false;
    std::optional<QString> savedPath;
};

struct ChatServiceOptions {
    bool chatMode = false;                                           // plain chat: no system prompt
    std::function<std::optional<ProjectPrompts>()> getPluginPrompts; // may be empty
    bool stopAfterToolCall = false;                                  // end after the first batch of tool calls
    // Where download_file saves: the save dialog only for a conversation a
    // user watches (the interactive task context sets it); scheduled, chained
    // and background runs keep the default and never open a dialog.
    SaveTarget saveTarget = SaveTarget::none;
    // The download service to use instead of the one the conversation makes.
    std::shared_ptr<FileDownloadService> fileDownloadService;
};

class ChatService : public ChangeNotifier, public ServiceLogging, public std::enable_shared_from_this<ChatService> {
public:
    using MessageList = std::vector<norbrel_api::ChatMessage>;
    using MessageListPtr = std::shared_ptr<const MessageList>;
    using ChatMessage = norbrel_api::ChatMessage;
    using MCPTool = norbrel_api::MCPTool;

    // The refusal of an overlapping request and the note a stop leaves.
    static constexpr const char* kAlreadyProcessing = "Already processing a message";
    static constexpr const char* kCancelNote = "**Task Canceled**\n\nProcessing was stopped by user.";
    static constexpr int maxToolIterations = 10;

    // Use create(): the start-up work needs the service's shared owner.
    ChatService(std::shared_ptr<LLMService> llmService, std::shared_ptr<LocationService> locationService,
                std::shared_ptr<MultiMCPManager> mcpManager, ChatServiceOptions options = {});
    ~ChatService() override;
    ChatService(const ChatService&) = delete;
    ChatService& operator=(const ChatService&) = delete;

    // Makes the service (or a subclass with the same constructor) and starts
    // its start-up work in the background.
    template <class T = ChatService, class... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto service = std::make_shared<T>(std::forward<Args>(args)...);
        service->_startUp();
        return service;
    }

    // ---- requests ----
    // Throws std::runtime_error "Already processing a message" while a request
    // is in flight; failures of the model turn become assistant messages.
    QCoro::Task<void> sendMessage(QString text);
    QCoro::Task<void> sendChatMessage(ChatMessage message);
    void stopProcessing();
    QCoro::Task<void> softResetConversation();
    void dispose();

    // ---- state ----
    const MessageList& messages() const { return _messages; }
    ProcessingType processingType() const { return _processingType; }
    bool isRequestInFlight() const { return _requestInFlight; }
    bool isDisposed() const { return _isDisposed; }
    bool isConversationPrimed() const { return _isConversationPrimed; }
    bool isInitializingRouter() const { return _isInitializingRouter; }
    bool showToolMessages() const { return _showToolMessages; }
    const ChatTurnError& lastTurnError() const { return _lastTurnError; }
    // The 20 statistics keys, in their order.
    mcp_core::Json getChatStats() const;
    const std::shared_ptr<LLMService>& llmService() const { return _llmService; }
    const std::shared_ptr<LocationService>& locationService() const { return _locationService; }
    const std::shared_ptr<MultiMCPManager>& mcpManager() const { return _mcpManager; }

    // The whole conversation after each change; each added message; error
    // texts (nothing is emitted there: errors become assistant messages).
    BroadcastStream<MessageListPtr>& messagesStream() { return _messagesStream; }
    BroadcastStream<ChatMessage>& messageAddedStream() { return _messageAddedStream; }
    BroadcastStream<QString>& errorNotificationStream() { return _errorNotificationStream; }
    // Each save dialog of a download: once as it opens, once as it ends.
    // Only a conversation whose save target is the dialog emits anything.
    BroadcastStream<SaveDialogEvent>& saveDialogStream() { return _saveDialogStream; }

    // ---- pieces other members and tests use ----
    static bool _providerSupportsNativeTools(LLMProvider provider, bool useNativeToolCall);
    bool _providerSupportsNativeTools() const;
    QString _providerKeyForPricing() const;
    static QString _filterThinkBlocksForStreaming(const QString& text);
    // The assistant message for a failed model turn (`withOverloaded`: the
    // sendMessage table, which has the overload row).
    static QString _mapErrorText(const QString& failure, bool withOverloaded);
    static QString buildToolCallingStatus(const std::vector<LLMToolCall>& calls);
    // The system prompt for the conversation as it stands.
    QString _buildSystemPrompt();
    // The system prompt of one step: date, tool-call format or the no-tool
    // rules, and the step's project prompt section.
    static QString _buildStepPrompt(const QString& section, bool withTools);
    // "Tuesday, 3 March 2026, 09:05".
    static QString _dateText(const mcp_core::DateTime& time);

    std::function<std::optional<ProjectPrompts>()> getPluginPrompts;
    const bool chatMode;
    const bool stopAfterToolCall;
    const SaveTarget saveTarget;

    // The latest progress report of each download, by the id of its message.
    const QMap<QString, DownloadProgress>& downloadProgress() const { return _downloadProgress; }

    // The tool message text of a call: "Called tool: <name>\nArguments: <JSON>",
    // or the search and document variants, each ending in "Arguments: " and
    // the compact JSON of the arguments.
    static QString _toolMessageText(const QString& toolName, const mcp_core::Json& arguments);
    // A project prompt section with only the hint lines of the given tools.
    static QString _filterSkillsForStep(const QString& section, const QStringList& toolNames);

protected:
    // ---- where a request hands over ----
    // Runs the tool calls of `response` and every model turn that follows.
    virtual QCoro::Task<void> _handleToolCalls(LLMResponse response);
    // Runs the steps of a multi-step prompt one after another.
    virtual QCoro::Task<void> _processSubPrompts(QList<norbrel_api::Step> steps);
    // The tool a prompt asks for directly, or nothing.
    virtual std::optional<DirectAction> _getDirectActionForPrompt(const QString& prompt);
    virtual QCoro::Task<void> executeDirectToolCall(QString toolName, mcp_core::Json arguments, QString prompt);

    // ---- tool loop, downloads, direct actions ----
    // Whether this turn's delivery offered the two meta tools (never while a
    // step names its tools).
    bool _metaToolsDelivered() const;
    QCoro::Task<norbrel_api::MCPToolResult> _executeChunkedDownload(mcp_core::Json arguments);
    QCoro::Task<norbrel_api::MCPToolResult> _handleSftpDownloadResult(norbrel_api::MCPToolResult result, QString path);
    QCoro::Task<void> _generateDirectToolFollowUp(QString toolName, norbrel_api::MCPToolResult result, QString prompt,
                                                  mcp_core::Json arguments);
    // Runs one step's model turn and gives the step's output (none when it produced nothing).
    QCoro::Task<std::optional<QString>> _runStep(norbrel_api::Step step, QString text, bool autoStop);

    // ---- the model turn ----
    QCoro::Task<void> _processLLMResponseWithRetry();
    QCoro::Task<void> _processLLMResponse();
    // The tools to offer on this turn (none: no tool list).
    QCoro::Task<std::optional<std::vector<MCPTool>>> _chooseTools(QString queryText);
    QCoro::Task<void> _initializeToolRouter();
    void emitToolPreselectionLog(const QString& sourceLabel, int totalCount, const std::vector<MCPTool>& selectedTools,
                                 std::optional<int> initialTotalCount = std::nullopt);
    QCoro::Task<void> _handleAnswer(LLMResponse response, QString queryText, bool toolsOffered);

    // ---- conversation ----
    void _addMessage(ChatMessage message);
    ChatMessage _newMessage(const QString& content, norbrel_api::ChatRole role) const;
    void _publishMessages();
    QCoro::Task<void> _initializeChat();
    QCoro::Task<void> _sendPrimingMessage();
    void _warmUpIfModelChanged();
    // The merged tool list of the manager (empty without a manager), shared
    // with the manager's cache: a turn asks for it many times, and a copy of
    // every tool schema each time was most of the conversation's own cost.
    // Never null; the list never changes once handed out.
    std::shared_ptr<const std::vector<MCPTool>> _allTools() const;
    // The same list in the form a message holds it, made once per list.
    ChatMessage::SharedTools _toolsForMessage() const;

    // ---- plain setters (no notification) ----
    void _setProcessingType(ProcessingType type) { _processingType = type; }
    void _setToolIterationCount(int count) { _toolIterationCount = count; }
    void _setStreamingPlaceholderId(std::optional<QString> id) { _streamingPlaceholderId = std::move(id); }
    void _setConversationPrimed(bool primed) { _isConversationPrimed = primed; }
    void _setForceNoToolCallsNextTurn(bool value) { _forceNoToolCallsNextTurn = value; }
    void _setForcedNoToolHintNextTurn(std::optional<QString> hint) { _forcedNoToolHintNextTurn = std::move(hint); }

    // ---- collaborators ----
    std::shared_ptr<MultiMCPManager> _mcpManager;
    std::shared_ptr<LLMService> _llmService;
    std::shared_ptr<LocationService> _locationService;

    // ---- fields ----
    std::optional<ToolRouter> _toolRouter;
    MessageList _messages;
    std::optional<QString> _lastCalledToolName;
    std::optional<QString> _lastGmailQuery;
    std::optional<QString> _lastWebSearchQuery;
    ProcessingType _processingType = ProcessingType::none;
    bool _showToolMessages = true;
    mcp_core::ClockTimer _mcpToolsChangedTimer;
    bool _stopRequested = false;
    bool _stepStopAfterToolCall = false;
    int _stepContextStart = -1;
    std::optional<QStringList> _stepToolFilter;
    bool _isDisposed = false;
    int _currentRetryCount = 0;
    int _toolIterationCount = 0;
    bool _forceNoToolCallsNextTurn = false;
    std::optional<QString> _forcedNoToolHintNextTurn;
    QSet<QString> _executedToolSignatures;
    QSet<QString> _executedToolCallIds;
    std::optional<QString> _streamingPlaceholderId;
    std::int64_t _cumulativeTokens = 0;
    std::int64_t _cumulativePromptTokens = 0;
    std::int64_t _cumulativeCompletionTokens = 0;
    std::int64_t _lastRequestPromptTokens = 0;
    std::int64_t _lastRequestCompletionTokens = 0;
    std::int64_t _lastRequestTotalTokens = 0;
    bool _lastRequestUsageEstimated = false;
    int _estimatedUsageRequests = 0;
    double _lastRequestCostUsd = 0;
    double _sessionCostUsd = 0;
    std::int64_t _totalSentChars = 0;
    int _paramRecoveryAttempts = 0;
    int _capabilityRefusalRetryCount = 0;
    bool _isInitializingRouter = false;
    bool _isConversationPrimed = false;
    bool _pendingSoftReset = false;
    mcp_core::ClockTimer _providerChangedTimer;
    bool _lastLlmConfigured = false;
    std::optional<QString> _warmupModel;

    // Malformed tool-call corrections made in this request.
    int _malformedCorrectionCount = 0;
    // A request's coroutine is running (see the header comment).
    bool _requestInFlight = false;
    // The model call under way; cancelled by stopProcessing and dispose.
    mcp_core::CancelToken _turnCancel;
    ChatTurnError _lastTurnError;

    // The list _toolsForMessage made last, and the manager's list it was made from.
    mutable std::shared_ptr<const std::vector<MCPTool>> _messageToolsSource;
    mutable ChatMessage::SharedTools _messageTools;

    std::shared_ptr<FileDownloadService> _fileDownloadService;
    QMap<QString, DownloadProgress> _downloadProgress;

private:
    void _startUp();
    QCoro::Task<void> _loadPreferences();
    QCoro::Task<void> _loadWarmupAndInitialize();
    QCoro::Task<void> _fetchLocationOnStartup();
    void _onMcpToolsChanged();
    void _onLlmProviderChanged();
    // The common frame of sendMessage and sendChatMessage around one model turn.
    QCoro::Task<void> _runModelRequest(ChatMessage userMessage, bool withRetry, bool withOverloaded);
    void _beginRequest();
    void _endRequest();
    // The reset the previous prompt asked for, now that its answer has been
    // read. False when the service was disposed meanwhile.
    QCoro::Task<bool> _runPendingSoftReset();
    // Runs a prompt of several steps step by step; false when `text` is one step.
    QCoro::Task<bool> _runAsStepsIfSeparated(QString text);

    BroadcastStream<MessageListPtr> _messagesStream;
    BroadcastStream<ChatMessage> _messageAddedStream;
    BroadcastStream<QString> _errorNotificationStream;
    BroadcastStream<SaveDialogEvent> _saveDialogStream;
    int _mcpListenerId = 0;
    int _llmListenerId = 0;
};

} // namespace norbrel
