// The conversation itself: construction and start-up work, how messages
// enter the conversation, the request entry points, the stop, the soft
// reset, priming, the two change listeners, statistics and disposal. The
// model turn, the tool choice and the answer handling live in
// chat_model_turn.cpp, the system prompt in chat_system_prompt.cpp.
#include "norbrel/services/conversation/chat_service.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/services/conversation/failed_turn_output.h"
#include "norbrel/services/settings/location_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"

#include <QDebug>

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;

namespace {

// Wait between a change in whether a provider is configured and the priming attempt that follows
// it.
constexpr std::chrono::milliseconds kProviderChangedDelay{500};
// Quiet time after a change of tools. Each further change restarts it, so changes at 0, 400 and
// 900 ms lead to one priming attempt at 1900 ms.
constexpr std::chrono::milliseconds kToolsChangedDelay{1000};

void logChat(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

// "<reset>" at the end of a prompt, after any trailing white space: the text
// without it and the white space before it, or nothing.
std::optional<QString> withoutResetMarker(const QString& text) {
    static const QLatin1String marker("<reset>");
    QString trimmedEnd = text;
    while (!trimmedEnd.isEmpty() && trimmedEnd.back().isSpace()) trimmedEnd.chop(1);
    // The match is case-sensitive and looks only at the end; a marker in mid-text stays in the
    // prompt. "Plan a trip <reset> " is first trimmed, then loses the 7 marker characters and the
    // space before them, leaving "Plan a trip". A bare "<reset>" gives an empty string, not
    // nullopt, so the caller still schedules the reset.
    if (!trimmedEnd.endsWith(marker)) return std::nullopt;
    trimmedEnd.chop(marker.size());
    while (!trimmedEnd.isEmpty() && trimmedEnd.back().isSpace()) trimmedEnd.chop(1);
    return trimmedEnd;
}

// The result may be empty when the text holds separators but nothing between them;
// _runAsStepsIfSeparated then leaves the text to the normal path.
QList<norbrel_api::Step> nonEmptySteps(const QString& text) {
    QList<norbrel_api::Step> kept;
    for (const auto& step : norbrel_api::parseWorkflowSteps(text))
        if (!step.text().isEmpty()) kept << step;
    return kept;
}

bool hasStepSeparator(const QString& text) { return norbrel_api::stepSepRegex().match(text).hasMatch(); }

} // namespace

QString processingTypeText(ProcessingType type) {
    switch (type) {
    case ProcessingType::none: return QStringLiteral("ProcessingType.none");
    case ProcessingType::llm: return QStringLiteral("ProcessingType.llm");
    case ProcessingType::mcp: return QStringLiteral("ProcessingType.mcp");
    }
    // Reached only with a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return QStringLiteral("ProcessingType.none");
}

// ---- construction ----

ChatService::ChatService(std::shared_ptr<LLMService> llmService, std::shared_ptr<LocationService> locationService,
                         std::shared_ptr<MultiMCPManager> mcpManager, ChatServiceOptions options)
    : getPluginPrompts(std::move(options.getPluginPrompts)),
      chatMode(options.chatMode),
      stopAfterToolCall(options.stopAfterToolCall),
      saveTarget(options.saveTarget),
      _mcpManager(std::move(mcpManager)),
      _llmService(std::move(llmService)),
      _locationService(std::move(locationService)),
      _fileDownloadService(options.fileDownloadService ? std::move(options.fileDownloadService)
                                                       : FileDownloadService::create(_mcpManager)) {}

// Takes the listeners off for an object dropped without dispose(). After dispose() there is
// nothing left to remove.
ChatService::~ChatService() {
    if (!_isDisposed) {
        if (_mcpManager && _mcpListenerId) _mcpManager->removeListener(_mcpListenerId);
        if (_llmService && _llmListenerId) _llmService->removeListener(_llmListenerId);
    }
}

// Must run once a shared_ptr owns the object, so not from the constructor: shared_from_this()
// would throw there and weak_from_this() would be empty.
void ChatService::_startUp() {
    {
        // QCoro tasks start at once and run on when the Task object is dropped. The first two
        // finish within their calls, as they await nothing; the location lookup may suspend and
        // end long after this block.
        auto loading = _loadPreferences();
        auto warmup = _loadWarmupAndInitialize();
        auto location = _fetchLocationOnStartup();
    }
    // The callbacks hold the service weakly. A strong pointer stored in the manager or the LLM
    // service, which this object owns in turn, would form a cycle and keep them all alive.
    const std::weak_ptr<ChatService> weak = weak_from_this();
    if (_mcpManager)
        _mcpListenerId = _mcpManager->addListener([weak] {
            if (auto self = weak.lock()) self->_onMcpToolsChanged();
        });
    if (_llmService)
        _llmListenerId = _llmService->addListener([weak] {
            if (auto self = weak.lock()) self->_onLlmProviderChanged();
        });
}

QCoro::Task<void> ChatService::_loadPreferences() {
    try {
        const auto store = PreferencesStore::instance();
        // A setting that was never stored counts as true. If the store throws, the field keeps the
        // value it had.
        _showToolMessages = store->getBool(QStringLiteral("show_tool_messages")).value_or(true);
        if (!_isDisposed) notifyListeners();
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Failed to load chat preferences: ") + errorText(e);
    }
    // The co_return is what makes this function a coroutine, although it awaits nothing.
    co_return;
}

QCoro::Task<void> ChatService::_loadWarmupAndInitialize() {
    _warmUpIfModelChanged();
    co_return;
}

void ChatService::_warmUpIfModelChanged() {
    if (!_llmService) return;
    // Names are compared in lower case, so going from "GPT-4o" to "gpt-4o" is no change. The name
    // is remembered, which makes repeated calls for one model cheap and silent.
    const QString model = _llmService->model().toLower();
    if (_warmupModel && *_warmupModel == model) return;
    _warmupModel = model;
    logChat(QStringLiteral("Warm-up for model ") + model);
}

QCoro::Task<void> ChatService::_fetchLocationOnStartup() {
    if (!_locationService) co_return;
    // Keeps the service alive while the lookup is suspended, since _startUp() does not hold on to
    // the task.
    const auto self = shared_from_this();
    const auto location = _locationService;
    try {
        const auto position = co_await location->getCurrentLocation();
        if (position) logChat(QStringLiteral("Location on start-up: ") + toString(*position));
        else logChat(QStringLiteral("No location known on start-up"));
    } catch (const std::exception& e) {
        logChat(QStringLiteral("Location on start-up failed: ") + errorText(e));
    }
}

// ---- messages ----

ChatService::ChatMessage ChatService::_newMessage(const QString& content, ChatRole role) const {
    return ChatMessage(mcp_core::newUuidV4(), content, role, mcp_core::DateTime::now());
}

void ChatService::_publishMessages() {
    // The copy is made only for listeners that are there to keep it.
    if (_messagesStream.hasListeners()) _messagesStream.add(std::make_shared<const MessageList>(_messages));
}

// Every message enters the list here. While a streaming placeholder is open, the next assistant or
// system message takes its place in the list; user and tool messages are appended and leave the
// placeholder open.
void ChatService::_addMessage(ChatMessage message) {
    const bool replaces = message.role() == ChatRole::assistant || message.role() == ChatRole::system;
    if (_streamingPlaceholderId && replaces) {
        // The id is cleared as it is read, so just one message can replace the placeholder.
        const QString id = *std::exchange(_streamingPlaceholderId, std::nullopt);
        const auto it =
            std::find_if(_messages.begin(), _messages.end(), [&id](const ChatMessage& m) { return m.id() == id; });
        // The placeholder may be gone, for example after softResetConversation() has emptied the
        // list; the message is then appended.
        if (it != _messages.end()) *it = message;
        else _messages.push_back(message);
    } else {
        _messages.push_back(message);
    }
    // Stream listeners get the whole list before the single message, so the list they hold already
    // contains it.
    _publishMessages();
    _messageAddedStream.add(message);
    if (!_isDisposed) notifyListeners();
}

std::shared_ptr<const std::vector<ChatService::MCPTool>> ChatService::_allTools() const {
    // Callers never get null. Handing out the same empty list each time also keeps the pointer
    // comparison in _toolsForMessage() stable.
    static const auto none = std::make_shared<const std::vector<MCPTool>>();
    if (!_mcpManager) return none;
    auto list = _mcpManager->allAvailableTools();
    return list ? list : none;
}

ChatService::ChatMessage::SharedTools ChatService::_toolsForMessage() const {
    auto list = _allTools();
    // Messages share one copy of the tool list, and a new copy is made only when _allTools()
    // returns a different list object. The comparison is by pointer, so a list altered in place
    // would go unnoticed.
    if (list != _messageToolsSource || !_messageTools) {
        _messageTools = std::make_shared<const std::optional<std::vector<MCPTool>>>(*list);
        // Holding the source list keeps its address from being reused by a later list, which would
        // make the comparison above match wrongly.
        _messageToolsSource = std::move(list);
    }
    return _messageTools;
}

// ---- requests ----

void ChatService::_beginRequest() {
    // Both checks are needed. _requestInFlight covers the stretch before the type becomes llm,
    // such as a pending soft reset, and the time after stopProcessing() has set the type to none
    // while the old coroutine is still unwinding.
    if (_processingType != ProcessingType::none || _requestInFlight) throw std::runtime_error(kAlreadyProcessing);
    _requestInFlight = true;
    _stopRequested = false;
    _lastTurnError = {};
}

void ChatService::_endRequest() { _requestInFlight = false; }

namespace {
// Releases the request when its coroutine ends, however it ends.
struct RequestScope {
    // The release callback uses a raw this, so this member must keep the service alive until the
    // destructor body has run.
    std::shared_ptr<ChatService> service;
    std::function<void()> release;
    ~RequestScope() { release(); }
};
} // namespace

QCoro::Task<bool> ChatService::_runPendingSoftReset() {
    if (!_pendingSoftReset) co_return true;
    // Cleared before the await, so one marker leads to one reset.
    _pendingSoftReset = false;
    co_await softResetConversation();
    // False tells the caller that the service was disposed during the reset and the request must
    // end there.
    co_return !_isDisposed;
}

// True means the text was handled here as a series of steps and the caller has nothing left to
// send.
QCoro::Task<bool> ChatService::_runAsStepsIfSeparated(QString text) {
    if (!hasStepSeparator(text)) co_return false;
    auto steps = nonEmptySteps(text);
    if (steps.isEmpty()) co_return false;
    co_await _processSubPrompts(std::move(steps));
    co_return true;
}

QCoro::Task<void> ChatService::sendMessage(QString text) {
    // Since this is a coroutine, a refusal thrown here reaches the caller when the task is
    // awaited, not at the call itself.
    _beginRequest();
    const auto self = shared_from_this();
    // Created only after _beginRequest() has succeeded. Otherwise a refused second request would
    // release the flag of the one still running.
    const RequestScope scope{self, [this] { _endRequest(); }};

    const bool resetDone = co_await _runPendingSoftReset();
    if (!resetDone) co_return;

    // Retry counts and the records of executed tools start afresh for each prompt, so a long
    // conversation does not use up the allowance of a later one.
    _toolIterationCount = 0;
    _currentRetryCount = 0;
    _paramRecoveryAttempts = 0;
    _capabilityRefusalRetryCount = 0;
    _malformedCorrectionCount = 0;
    _executedToolSignatures.clear();
    _executedToolCallIds.clear();

    // The marker comes off before the split, so it cannot end up in the last step. The reset
    // itself waits for the start of the next request, which keeps this prompt's answer in the
    // conversation until then.
    if (auto stripped = withoutResetMarker(text)) {
        text = *stripped;
        _pendingSoftReset = true;
    }

    const bool ranAsSteps = co_await _runAsStepsIfSeparated(text);
    if (ranAsSteps) co_return;

    // A prompt that maps to a direct action goes to the tool call, and no model request is started
    // from here.
    if (auto action = _getDirectActionForPrompt(text)) {
        co_await executeDirectToolCall(action->toolName, action->arguments, text);
        co_return;
    }

    auto user = _newMessage(text, ChatRole::user).withSharedAvailableTools(_toolsForMessage());
    co_await _runModelRequest(std::move(user), true, true);
}

QCoro::Task<void> ChatService::sendChatMessage(ChatMessage message) {
    _beginRequest();
    const auto self = shared_from_this();
    const RequestScope scope{self, [this] { _endRequest(); }};

    const bool resetDone = co_await _runPendingSoftReset();
    if (!resetDone) co_return;
    _malformedCorrectionCount = 0;

    const bool ranAsSteps = co_await _runAsStepsIfSeparated(message.content());
    if (ranAsSteps) co_return;
    if (auto stripped = withoutResetMarker(message.content())) {
        message = message.withContent(*stripped);
        _pendingSoftReset = true;
    }
    // A ready-made message runs without the retry wrapper. The "overloaded" text is switched off
    // with it, because that text tells the user that retries were made.
    co_await _runModelRequest(std::move(message), false, false);
}

QCoro::Task<void> ChatService::_runModelRequest(ChatMessage userMessage, bool withRetry, bool withOverloaded) {
    const auto self = shared_from_this();
    _processingType = ProcessingType::llm;
    notifyListeners();
    _addMessage(std::move(userMessage));

    // The failure is kept and dealt with after the try block, so the return to
    // ProcessingType::none below happens on success and failure alike.
    std::exception_ptr failure;
    try {
        if (withRetry) co_await _processLLMResponseWithRetry();
        else co_await _processLLMResponse();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !_isDisposed) {
        const QString text = errorText(failure);
        // Recorded even when the user stopped the turn; only the chat message is left out in that
        // case.
        _lastTurnError = ChatTurnError{true, text};
        logChat(QStringLiteral("Model turn failed: ") + text);
        // A cancelled request says nothing after its cancel note.
        if (!_stopRequested) _addMessage(_newMessage(_mapErrorText(text, withOverloaded), ChatRole::assistant));
    }
    _processingType = ProcessingType::none;
    if (!_isDisposed) notifyListeners();
}

// The tests run in order and the first match wins, with case-sensitive search. "504: connection
// closed" gives the timeout text, not the network one, and "quota reached, connection closed"
// gives the quota text. A new test must be placed with this order in mind.
QString ChatService::_mapErrorText(const QString& failure, bool withOverloaded) {
    const auto has = [&failure](const char* word) { return failure.contains(QLatin1String(word)); };
    if (has("API key")) {
        // An unset mode counts as local. The two texts differ only in which icon they point to.
        const auto mode = PreferencesStore::instance()->getString(QStringLiteral("server_mode"));
        if (mode.value_or(QStringLiteral("local")) == QLatin1String("remote"))
            return QStringLiteral(
                "Please configure your LLM API key in settings (tap the settings gear in the top bar).");
        return QStringLiteral("Please configure your LLM API key in settings (tap the AI icon in the top bar).");
    }
    if (has("model") && has("not found"))
        return QStringLiteral("The selected AI model is not available. Please try a different model in settings.");
    if (has("504") || has("Gateway Time-out"))
        return QStringLiteral(
            "⏱️ Request timeout: The AI model took too long to respond (>60s). This usually means:\n- The model is "
            "processing a very complex request\n- The server is overloaded\n- Try simplifying your request or try "
            "again later");
    if (withOverloaded && has("overloaded"))
        return QStringLiteral(
            "The Gemini API is overloaded. The system already retried automatically 5 times. Please "
            "wait a few minutes and try again.");
    if (has("quota") || has("limit"))
        return QStringLiteral("API quota exceeded. Please check your API usage or try again later.");
    if (has("connection") || has("network"))
        return QStringLiteral("Network connection error. Please check your internet connection and try again.");
    if (has("Input should be a valid string") || (has("UnprocessableEntity") && has("string")) ||
        has("does not support vision") || has("does not support image"))
        return QStringLiteral(
            "The selected model appears to be text-only and does not support image attachments. Please select a "
            "vision-capable model (e.g. Qwen-VL, Gemini, GPT-4o) or remove the image.");
    return failedTurnOutput(failure);
}

void ChatService::stopProcessing() {
    // With no turn under way, nothing is cancelled and no cancel note appears.
    if (_processingType == ProcessingType::none) return;
    // Set before the cancel, because the aborted call may fail at once and _runModelRequest() must
    // then already see the flag.
    _stopRequested = true;
    // The model call under way is aborted; its failure adds nothing.
    _turnCancel.cancel();
    // As a system message, the note takes the place of an open streaming placeholder, so no
    // half-written answer stays behind.
    _addMessage(_newMessage(QString::fromUtf8(kCancelNote), ChatRole::system));
    _processingType = ProcessingType::none;
    if (!_isDisposed) notifyListeners();
}

QCoro::Task<void> ChatService::softResetConversation() {
    const auto self = shared_from_this();
    // Stopping comes before the clearing, so the cancel note it adds is swept away with the old
    // messages.
    if (_processingType != ProcessingType::none) stopProcessing();
    _processingType = ProcessingType::none;
    // Without this, _initializeChat() would return at once and the emptied conversation would get
    // no new priming.
    _isConversationPrimed = false;
    _messages.clear();

    co_await _initializeChat();
    if (_isDisposed) co_return;

    // Zeroed after priming, so nothing counted while it ran carries over into the new
    // conversation.
    _toolIterationCount = 0;
    _cumulativeTokens = 0;
    _cumulativePromptTokens = 0;
    _cumulativeCompletionTokens = 0;
    _lastRequestPromptTokens = 0;
    _lastRequestCompletionTokens = 0;
    _lastRequestTotalTokens = 0;
    _estimatedUsageRequests = 0;
    _lastRequestCostUsd = 0;
    _sessionCostUsd = 0;
    _totalSentChars = 0;
    _lastRequestUsageEstimated = false;
}

// ---- priming ----

QCoro::Task<void> ChatService::_initializeChat() {
    const auto self = shared_from_this();
    if (_isConversationPrimed || _isDisposed || !_llmService) co_return;
    const auto tools = _allTools();
    // Without tools the chat stays unprimed, and _onMcpToolsChanged() tries again once tools turn
    // up.
    if (tools->empty()) co_return;
    const LLMProvider provider = _llmService->provider();
    if (provider == LLMProvider::gemini || provider == LLMProvider::embedded ||
        provider == LLMProvider::openaiCompatible) {
        // These providers count as primed with nothing sent and no message added.
        _isConversationPrimed = true;
        co_return;
    }
    if (provider != LLMProvider::none && _providerSupportsNativeTools()) {
        co_await _sendPrimingMessage();
        co_return;
    }
    _warmUpIfModelChanged();
    const QString prompt = _buildSystemPrompt();
    // Here the prompt goes into the message list itself. The action type tells it apart from
    // visible system notes such as the cancel note.
    _addMessage(_newMessage(prompt, ChatRole::system)
                    .withActionType(QStringLiteral("internal_system_prompt"))
                    .withSharedAvailableTools(_toolsForMessage()));
}

QCoro::Task<void> ChatService::_sendPrimingMessage() {
    const auto self = shared_from_this();
    const auto gateway = _llmService;
    notifyListeners();
    _warmUpIfModelChanged();
    // The primer is local and the reply is discarded, so a successful priming leaves no trace in
    // _messages.
    std::vector<ChatMessage> primer{_newMessage(_buildSystemPrompt(), ChatRole::system)};
    ChatCompletionOptions options;
    options.availableTools = std::vector<MCPTool>{};
    // A fresh token for each call, as the previous one may have been cancelled by the stop inside
    // a soft reset. dispose() cancels this call through it.
    _turnCancel = mcp_core::CancelToken();
    options.cancel = _turnCancel;

    std::exception_ptr failure;
    try {
        auto call = gateway->generateChatCompletion(std::move(primer), std::move(options));
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (_isDisposed) co_return;
    if (!failure) {
        // Set only on success; after a failure, a later change of provider or tools can start
        // another attempt.
        _isConversationPrimed = true;
    } else {
        const QString text = errorText(failure);
        logChat(QStringLiteral("Priming failed: ") + text);
        // The chat shows only the first line of the error, while the log gets all of it:
        // "timeout\ndetails" appears as "Failed to initialize chat: timeout".
        _addMessage(_newMessage(QStringLiteral("Failed to initialize chat: ") + text.section(QLatin1Char('\n'), 0, 0),
                                ChatRole::system));
    }
    if (!_isDisposed) notifyListeners();
}

// ---- listeners ----

void ChatService::_onLlmProviderChanged() {
    if (_isDisposed || !_llmService) return;
    const bool configured = _llmService->provider() != LLMProvider::none;
    // Only the step between configured and not configured counts. Going from none to openai starts
    // the timer; going from openai to claude does not.
    if (configured == _lastLlmConfigured) return;
    _lastLlmConfigured = configured;
    const std::weak_ptr<ChatService> weak = weak_from_this();
    _providerChangedTimer = mcp_core::Clock::instance().startTimer(kProviderChangedDelay, [weak] {
        const auto self = weak.lock();
        if (!self || self->_isDisposed) return;
        // The state is checked again, because the provider, the tools or the priming may have
        // changed during the delay.
        if (self->_llmService->provider() == LLMProvider::none || self->_allTools()->empty() ||
            self->_isConversationPrimed)
            return;
        self->_warmUpIfModelChanged();
        // The task is dropped when the callback ends; _initializeChat() holds its own shared
        // pointer and carries on.
        auto init = self->_initializeChat();
    });
}

void ChatService::_onMcpToolsChanged() {
    // Comes before the checks, so an attempt already waiting is called off even when the new state
    // rules out another.
    _mcpToolsChangedTimer.cancel();
    if (_isDisposed || _allTools()->empty() || _isConversationPrimed) return;
    if (!_llmService || _llmService->provider() == LLMProvider::none) return;
    if (_processingType != ProcessingType::none || _requestInFlight) return;
    const std::weak_ptr<ChatService> weak = weak_from_this();
    _mcpToolsChangedTimer = mcp_core::Clock::instance().startTimer(kToolsChangedDelay, [weak] {
        const auto self = weak.lock();
        if (!self || self->_isDisposed) return;
        // A request may have started during the wait, and priming must not run alongside it.
        if (self->_processingType != ProcessingType::none || self->_requestInFlight) return;
        auto init = self->_initializeChat();
    });
}

// ---- statistics and disposal ----

QString ChatService::_providerKeyForPricing() const {
    if (!_llmService) return {};
    switch (_llmService->provider()) {
    case LLMProvider::gemini: return QStringLiteral("gemini");
    case LLMProvider::openai: return QStringLiteral("openai");
    case LLMProvider::claude: return QStringLiteral("claude");
    case LLMProvider::ollama: return QStringLiteral("ollama");
    case LLMProvider::openaiCompatible:
        // Told apart by model name alone: "Mistral-Large" gives "mistral", any name without that
        // word gives "openai_compatible".
        return _llmService->model().toLower().contains(QLatin1String("mistral")) ? QStringLiteral("mistral")
                                                                                 : QStringLiteral("openai_compatible");
    case LLMProvider::none:
    // No provider and the embedded one have no pricing key; the result is an empty string.
    case LLMProvider::embedded: break;
    }
    return {};
}

Json ChatService::getChatStats() const {
    // System messages count only in the total: one system, two user, one assistant and one tool
    // message give 5 in all, but 2, 1 and 1 here.
    int users = 0, assistants = 0, tools = 0;
    for (const auto& m : _messages) {
        if (m.role() == ChatRole::user) ++users;
        else if (m.role() == ChatRole::assistant) ++assistants;
        else if (m.role() == ChatRole::tool) ++tools;
    }
    const auto text = [](const QString& s) { return s.toStdString(); };
    Json stats = Json::object();
    stats["totalMessages"] = _messages.size();
    stats["userMessages"] = users;
    stats["assistantMessages"] = assistants;
    // Counts messages with the tool role in the current list, so a soft reset brings it back to
    // zero.
    stats["toolCalls"] = tools;
    stats["cumulativeTokens"] = _cumulativeTokens;
    stats["cumulativePromptTokens"] = _cumulativePromptTokens;
    stats["cumulativeCompletionTokens"] = _cumulativeCompletionTokens;
    stats["lastRequestPromptTokens"] = _lastRequestPromptTokens;
    stats["lastRequestCompletionTokens"] = _lastRequestCompletionTokens;
    stats["lastRequestTokens"] = _lastRequestTotalTokens;
    stats["lastRequestUsageEstimated"] = _lastRequestUsageEstimated;
    stats["estimatedUsageRequests"] = _estimatedUsageRequests;
    stats["lastRequestCostUsd"] = _lastRequestCostUsd;
    stats["sessionCostUsd"] = _sessionCostUsd;
    stats["providerKey"] = text(_providerKeyForPricing());
    stats["model"] = text(_llmService ? _llmService->model() : QString());
    stats["totalSentChars"] = _totalSentChars;
    stats["availableTools"] = _allTools()->size();
    stats["mcpConnected"] = _mcpManager && _mcpManager->hasAnyConnection();
    stats["llmConfigured"] = _llmService && _llmService->provider() != LLMProvider::none;
    return stats;
}

void ChatService::dispose() {
    if (_isDisposed) return;
    // Set before anything is torn down, so code that runs as a result of the steps below sees a
    // disposed service and holds back.
    _isDisposed = true;
    if (_mcpManager && _mcpListenerId) _mcpManager->removeListener(_mcpListenerId);
    if (_llmService && _llmListenerId) _llmService->removeListener(_llmListenerId);
    _mcpListenerId = 0;
    _llmListenerId = 0;
    _mcpToolsChangedTimer.cancel();
    _providerChangedTimer.cancel();
    // A model call under way ends through this token; _runModelRequest() then adds no error
    // message, because the flag is already set.
    _turnCancel.cancel();
    // The streams close last, after the listeners, timers and the model call that could still feed
    // them have been stopped.
    _messagesStream.close();
    _messageAddedStream.close();
    _errorNotificationStream.close();
    _saveDialogStream.close();
}

} // namespace norbrel
