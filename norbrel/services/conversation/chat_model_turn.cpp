// One model turn of a conversation: the send list, the tools offered (step
// tools, meta tools, all tools or a preselection), the streamed placeholder,
// usage and cost, and what the answer leads to.
#include "norbrel/services/conversation/chat_service.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_answer_text.h"
#include "norbrel/services/conversation/chat_intent_heuristics.h"
#include "norbrel/services/conversation/chat_text_tool_calls.h"
#include "norbrel/services/conversation/llm_tool_selector.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/services/settings/model_pricing.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"

#include <QCoroTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace norbrel {

using mcp_core::errorText;
using norbrel_api::ChatRole;

namespace {

// The pause lies between tries, not before the first one, so a turn that works at once is not
// delayed.
constexpr std::chrono::milliseconds kUnexpectedToolCallWait{500};
// Retries, not tries: with 2 the turn runs at most three times.
constexpr int kUnexpectedToolCallRetries = 2;
// The third malformed answer gets an error message instead of another correction.
constexpr int kMalformedCorrections = 2;

void logTurn(const QString& message) { _appLog.info(QStringLiteral("[ChatService] ") + message); }

// Takes its own copy to sort, so the caller's list keeps its order. The same set of tools thus
// reaches the model in the same order on each turn, and tools that share a name keep their listing
// order.
std::vector<norbrel_api::MCPTool> sortedByName(std::vector<norbrel_api::MCPTool> tools) {
    std::stable_sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) { return a.name() < b.name(); });
    return tools;
}

// One tool with such a name in the whole list is enough for _chooseTools to skip preselection and
// offer everything.
bool isCodingTool(const QString& name) {
    return name == QLatin1String("fs_list_dir") || name == QLatin1String("fs_read_file") ||
           name == QLatin1String("terminal_exec") || name == QLatin1String("fs_find");
}

// Format 'f' never switches to an exponent: 52.5 becomes "52.50000" and 0.000012 becomes
// "0.00001".
QString fixed5(double value) { return QString::number(value, 'f', 5); }

} // namespace

// Ollama is the one provider for which the setting decides; for the others the flag has no effect.
bool ChatService::_providerSupportsNativeTools(LLMProvider provider, bool useNativeToolCall) {
    switch (provider) {
    case LLMProvider::none: return false;
    case LLMProvider::ollama: return useNativeToolCall;
    case LLMProvider::gemini:
    case LLMProvider::openai:
    case LLMProvider::claude:
    case LLMProvider::openaiCompatible:
    case LLMProvider::embedded: return true;
    }
    // Reached only by a value outside the listed enumerators, which counts as no support.
    return false;
}

// Without a service the answer is false, so callers need no null check of their own.
bool ChatService::_providerSupportsNativeTools() const {
    return _llmService && _providerSupportsNativeTools(_llmService->provider(), _llmService->useNativeToolCall());
}

// Works on the whole text received so far, in two passes: finished blocks go first, then a block
// still open, up to the end of the text. "<think>a</think>Hi<think>b" becomes "Hi<think>b" and
// then "Hi". With the passes swapped, the first open tag would take "Hi" away too.
QString ChatService::_filterThinkBlocksForStreaming(const QString& text) {
    static const QRegularExpression closed(
        QStringLiteral("<think>.*?</think>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression open(
        QStringLiteral("<think>.*"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString shown = text;
    shown.remove(closed);
    shown.remove(open);
    return shown.trimmed();
}

// ---- the retry wrapper and the turn ----

QCoro::Task<void> ChatService::_processLLMResponseWithRetry() {
    // Keeps the service alive while the coroutine is suspended; its frame would otherwise hold
    // just a bare this pointer.
    const auto self = shared_from_this();
    for (int retries = 0;; ++retries) {
        // The exception is carried out of the handler because C++ allows no co_await inside a
        // catch block, and the wait below needs one.
        std::exception_ptr failure;
        try {
            co_await _processLLMResponse();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        const bool unexpectedCall = errorText(failure).contains(QLatin1String("UNEXPECTED_TOOL_CALL"));
        // Retries 0 and 1 wait and go round again; at 2 the error goes to the caller. An error of
        // another kind, a stop or a dispose ends the loop at once.
        if (!unexpectedCall || retries >= kUnexpectedToolCallRetries || _stopRequested || _isDisposed)
            std::rethrow_exception(failure);
        _lastTurnError = {}; // the turn is tried again; only its last try counts
        logTurn(QStringLiteral("UNEXPECTED_TOOL_CALL, trying again (%1 of %2)")
                    .arg(retries + 1)
                    .arg(kUnexpectedToolCallRetries));
        co_await mcp_core::Clock::instance().sleep(kUnexpectedToolCallWait);
        // Only dispose needs a check here. A stop during the wait is seen by _processLLMResponse,
        // which then returns without a model call.
        if (_isDisposed) co_return;
    }
}

// Runs one model turn and hands its answer to _handleAnswer, which may call back into this method
// after adding a correction. One user request can therefore nest several turns, and an error in an
// inner one passes through the outer ones.
QCoro::Task<void> ChatService::_processLLMResponse() {
    const auto self = shared_from_this();
    // After a stop or dispose no further model turn starts.
    if (_stopRequested || _isDisposed) co_return;
    // The model call and the price lookup use this copy, so both refer to one service even if the
    // member changes during a co_await.
    const auto gateway = _llmService;

    // 1. A forced tool-less turn takes the flag and its hint for itself.
    const bool forced = _forceNoToolCallsNextTurn;
    // Flag and hint are taken before the first suspension, so they count for exactly one turn.
    // They are used up even when this turn ends early or throws.
    const std::optional<QString> hint = _forcedNoToolHintNextTurn;
    if (forced) {
        _setForceNoToolCallsNextTurn(false);
        _setForcedNoToolHintNextTurn(std::nullopt);
    }

    // 2. Stop after a tool call (outside steps, which decide by their own flag).
    if (stopAfterToolCall && _stepContextStart == -1) {
        // System messages are skipped because notes may follow the tool result; without that, a
        // note would hide the result and the model would be called again.
        const auto last = std::find_if(_messages.rbegin(), _messages.rend(),
                                       [](const ChatMessage& m) { return m.role() != ChatRole::system; });
        // The tool result stands as the outcome here. The state is reset as after a final answer,
        // since no further turn follows to do it.
        if (last != _messages.rend() && last->role() == ChatRole::tool) {
            _setProcessingType(ProcessingType::none);
            _setToolIterationCount(0);
            notifyListeners();
            co_return;
        }
    }

    // 3.
    if (!gateway || gateway->provider() == LLMProvider::none) throw std::runtime_error("LLM service not configured");
    // 4.
    const bool native = _providerSupportsNativeTools();

    // A placeholder the last turn left behind (nothing took its place) goes,
    // so the conversation keeps no empty answer and nothing added now takes
    // the place of a stale one.
    if (_streamingPlaceholderId) {
        // The exchange clears the member and hands over the id in one step, so the id is already
        // forgotten when listeners are told.
        const QString stale = *std::exchange(_streamingPlaceholderId, std::nullopt);
        const auto before = _messages.size();
        std::erase_if(_messages, [&stale](const ChatMessage& m) { return m.id() == stale; });
        // An unchanged size means the message had already been replaced, and listeners are then
        // not bothered.
        if (_messages.size() != before) {
            _publishMessages();
            notifyListeners();
        }
    }

    // 5. The send list.
    std::vector<ChatMessage> sendList;
    // A primed Gemini conversation is sent without the system prompt. _handleAnswer sets the flag
    // after the first final answer, so turns before that still carry the prompt.
    const bool geminiPrimed = native && _isConversationPrimed && gateway->provider() == LLMProvider::gemini;
    if (!geminiPrimed) {
        // The most recent system message; a preselection note never stands in
        // for the system prompt.
        const auto system = std::find_if(_messages.rbegin(), _messages.rend(), [](const ChatMessage& m) {
            return m.role() == ChatRole::system && m.actionType() != QStringLiteral("tool_preselection");
        });
        if (system != _messages.rend()) {
            sendList.push_back(*system);
        } else {
            // With no prompt in the conversation, one is built, stored and sent, so the next turn
            // finds it by the search above. It is stored before the move; the other way round, the
            // conversation would keep a moved-from message.
            auto prompt = _newMessage(_buildSystemPrompt(), ChatRole::system)
                              .withActionType(QStringLiteral("internal_system_prompt"));
            _addMessage(prompt);
            sendList.push_back(std::move(prompt));
        }
    }
    {
        // These pointers lead into _messages and hold only while nothing is added to it, which is
        // why they live in this small block.
        std::vector<const ChatMessage*> others;
        for (const auto& m : _messages)
            if (m.role() != ChatRole::system) others.push_back(&m);
        std::size_t from = 0;
        // _stepContextStart counts non-system messages only. With 6 of them and a start of 4,
        // numbers 4 and 5 are sent; a start of 6 sends none of them. A start of -1, or one past
        // the count, sends the whole history.
        if (_stepContextStart >= 0 && static_cast<std::size_t>(_stepContextStart) <= others.size())
            from = static_cast<std::size_t>(_stepContextStart);
        for (std::size_t i = from; i < others.size(); ++i) sendList.push_back(*others[i]);
    }

    // 6. The user's position, for models that see the tools only in the prompt.
    const auto allToolList = _allTools();
    // This reference looks into what allToolList points to, so allToolList must stay in scope for
    // as long as allTools is used, including across the co_await below.
    const std::vector<MCPTool>& allTools = *allToolList;
    if (!native && _locationService) {
        if (const auto position = _locationService->lastKnownPosition()) {
            // Inside a step its filter alone decides, by name; outside one, the full tool list
            // does.
            const auto reachable = [&](const QString& name) {
                if (_stepToolFilter) return _stepToolFilter->contains(name);
                return std::any_of(allTools.begin(), allTools.end(), [&](const auto& t) { return t.name() == name; });
            };
            if (reachable(QStringLiteral("get_current_location")) || reachable(QStringLiteral("geocode_city"))) {
                // The note goes into the send list only, not into the conversation. Each turn
                // builds it afresh from the latest known position, so old coordinates do not pile
                // up in the history.
                auto note = _newMessage(
                    QStringLiteral("USER LOCATION: The user is currently at coordinates ") +
                        fixed5(position->latitude) + QStringLiteral(", ") + fixed5(position->longitude) +
                        QStringLiteral(
                            ". When the user asks for \"devices near me\", \"my location\", \"current location\", or "
                            "similar, use these coordinates. IMPORTANT: For travel searches (flights, trains, "
                            "hotels, restaurants, weather, etc.) that require a city name, region, or airport code, "
                            "first determine the nearest city and airport from these coordinates — do NOT use a "
                            "default or example city like Los Angeles. Always derive the departure location from the "
                            "user's actual coordinates."),
                    ChatRole::system);
                const auto firstSystem = std::find_if(sendList.begin(), sendList.end(), [](const ChatMessage& m) {
                    return m.role() == ChatRole::system;
                });
                // native is false here, so step 5 has put a system message at the front and the
                // note lands right behind it, at index 1.
                sendList.insert(firstSystem == sendList.end() ? sendList.begin() : firstSystem + 1, std::move(note));
            }
        }
    }

    // 7. The hint of a forced tool-less turn.
    if (forced && hint && !hint->trimmed().isEmpty()) sendList.push_back(_newMessage(*hint, ChatRole::user));

    // 8. The query text.
    QString queryText;
    {
        // Finds text the user wrote, passing over user messages that carry one of these
        // instruction markers. The result steers tool preselection and the refusal checks, which
        // would otherwise judge the instruction.
        const auto usable = [](const ChatMessage& m) {
            const QString c = m.content();
            return m.role() == ChatRole::user && !c.trimmed().isEmpty() &&
                   !c.startsWith(QStringLiteral("🚨 CRITICAL:")) && !c.contains(QLatin1String("<!DOCTYPE")) &&
                   !c.contains(QLatin1String("RAW HTML code ONLY"));
        };
        // The send list is searched first, so within a step the query comes from the step's own
        // messages. A forced turn's hint is already in the list as its last user message and can
        // be chosen too.
        const auto inSend = std::find_if(sendList.rbegin(), sendList.rend(), usable);
        if (inSend != sendList.rend()) {
            queryText = inSend->content();
        } else {
            // The fallback drops the marker filter and takes the newest user message of the whole
            // conversation, then the last entry of the send list, whatever its role.
            const auto lastUser = std::find_if(_messages.rbegin(), _messages.rend(),
                                               [](const ChatMessage& m) { return m.role() == ChatRole::user; });
            if (lastUser != _messages.rend()) queryText = lastUser->content();
            else if (!sendList.empty()) queryText = sendList.back().content();
        }
    }

    // The cancel of this turn: a stop or dispose aborts the preselection and the call.
    _turnCancel = mcp_core::CancelToken();
    // A nested turn puts a new token into the member, so this turn's call gets its own copy. The
    // member has to be set before _chooseTools, which reads it for the preselection.
    const mcp_core::CancelToken cancel = _turnCancel;

    // 9 and 10. The tools.
    std::optional<std::vector<MCPTool>> tools;
    // Without native support, tools stays unset, since those models learn of the tools from the
    // prompt.
    if (native && !allTools.empty()) {
        tools = co_await _chooseTools(queryText);
        // No placeholder has been added yet, so a stop during preselection can leave without any
        // cleanup.
        if (_isDisposed || _stopRequested) co_return;
    }
    if (forced) tools.reset();
    const bool hasTools = _stepToolFilter ? !_stepToolFilter->isEmpty() : !allTools.empty();
    // Tells _handleAnswer whether the model really had tools to call. Only then does an answer
    // that merely announces a tool call count as an error.
    const bool toolsOffered = native ? (tools && !tools->empty()) : (!forced && !chatMode && hasTools);

    // 11.
    std::int64_t sentChars = 0;
    // Counted before the list is moved into the call. The sum is also the basis for estimating
    // prompt tokens when the provider reports no usage.
    for (const auto& m : sendList) sentChars += m.content().size();
    _totalSentChars += sentChars;

    // 12. The placeholder that streaming fills.
    const QString placeholderId = mcp_core::newUuidV4();
    // Set only after preselection has finished, so the note written there cannot take the
    // placeholder's place.
    _setStreamingPlaceholderId(placeholderId);
    const auto placeholderTime = mcp_core::DateTime::now();
    _messages.emplace_back(placeholderId, QString(), ChatRole::assistant, placeholderTime);
    _publishMessages();
    notifyListeners();

    // 13. The call.
    ChatCompletionOptions options;
    options.availableTools = tools;
    options.forceNoToolCalls = forced;
    options.cancel = cancel;
    // The gateway may hold this callback longer than the service lives. A weak pointer neither
    // prolongs the service's life nor leaves the callback with a dangling one.
    const std::weak_ptr<ChatService> weak = weak_from_this();
    // The raw text is collected apart from what is shown, because a think block can span chunks.
    // From "<think>a" and "b</think>Hi" the user sees nothing and then "Hi"; filtering each chunk
    // alone would show "b</think>Hi".
    auto streamed = std::make_shared<QString>();
    options.onStreamChunk = [weak, streamed, placeholderId, placeholderTime](const QString& chunk) {
        const auto me = weak.lock();
        if (!me || me->_isDisposed) return;
        *streamed += chunk;
        const QString shown =
            me->_llmService->hideThinkBlocks() ? _filterThinkBlocksForStreaming(*streamed) : *streamed;
        // Looked up by id for each chunk, since _messages may have changed in between and a kept
        // iterator could be invalid. If the placeholder is gone, the late chunk changes nothing.
        const auto it = std::find_if(me->_messages.rbegin(), me->_messages.rend(),
                                     [&](const ChatMessage& m) { return m.id() == placeholderId; });
        if (it == me->_messages.rend()) return;
        *it = ChatMessage(placeholderId, shown, ChatRole::assistant, placeholderTime);
        me->_publishMessages();
        me->notifyListeners();
    };

    std::optional<LLMResponse> response;
    std::exception_ptr failure;
    try {
        // sendList is empty or unspecified from here on; the query text and the character count
        // were taken from it beforehand.
        auto call = gateway->generateChatCompletion(std::move(sendList), std::move(options));
        response.emplace(co_await std::move(call));
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked ahead of the failure, so a disposed service changes no messages, tells no listeners
    // and raises no error.
    if (_isDisposed) co_return;
    const auto dropPlaceholder = [this](const QString& id) {
        std::erase_if(_messages, [&id](const ChatMessage& m) { return m.id() == id; });
        _publishMessages();
        notifyListeners();
    };
    if (failure) {
        // The temporary optional that holds the id lives until the call returns, so passing a
        // reference to its content is valid.
        if (_streamingPlaceholderId) dropPlaceholder(*std::exchange(_streamingPlaceholderId, std::nullopt));
        // Whichever turn of the request fails, the request failed: the notes
        // the tool loop adds on the way up are no answer.
        if (!_stopRequested) _lastTurnError = ChatTurnError{true, errorText(failure)};
        // Rethrown after the cleanup, so the retry wrapper can start a new try without an empty
        // answer left in the conversation.
        std::rethrow_exception(failure);
    }
    if (_stopRequested) {
        // An answer that arrived after the stop is dropped with its placeholder.
        if (_streamingPlaceholderId == placeholderId) _setStreamingPlaceholderId(std::nullopt);
        dropPlaceholder(placeholderId);
        co_return;
    }

    // 14. Usage.
    std::int64_t p = response->usage().promptTokens();
    std::int64_t c = response->usage().completionTokens();
    std::int64_t t = response->usage().totalTokens();
    // A total below 1 is taken as usage not reported, and only the missing parts are estimated, at
    // four characters a token rounded up: 401 sent characters give (401 + 3) / 4 = 101. With a
    // reported total, all three numbers are used as they came.
    if (t < 1) {
        _lastRequestUsageEstimated = true;
        ++_estimatedUsageRequests;
        if (p < 1) p = (sentChars + 3) / 4;
        if (c < 1) c = (static_cast<std::int64_t>(response->content().size()) + 3) / 4;
        t = p + c;
    } else {
        _lastRequestUsageEstimated = false;
    }
    _lastRequestPromptTokens = p;
    _lastRequestCompletionTokens = c;
    _lastRequestTotalTokens = t;
    // Corrections and tool-loop turns add to these sums too, as each completed call passes here. A
    // failed or stopped turn has left before this point, though its characters are already in
    // _totalSentChars.
    _cumulativePromptTokens += p;
    _cumulativeCompletionTokens += c;
    _cumulativeTokens += t;

    // 15. Cost.
    const QString key = _providerKeyForPricing();
    // The completion count goes first and the prompt count third. Both have the same integer type,
    // so swapping them would compile and give a wrong price. An empty key makes the request cost
    // 0.
    _lastRequestCostUsd = key.isEmpty() ? 0.0 : estimateTokenCostUsd(c, gateway->model(), p, key);
    _sessionCostUsd += _lastRequestCostUsd;
    notifyListeners();

    // 16.
    co_await _handleAnswer(std::move(*response), queryText, toolsOffered);
}

// ---- the tools of a turn ----

bool ChatService::_metaToolsDelivered() const {
    // A step that names its tools gets exactly those, so the meta tools are ruled out first. Under
    // "auto" a small model gets them at any tool count, another model from 26 tools on.
    if (_stepToolFilter || !_llmService) return false;
    const QString strategy = _llmService->toolDeliveryStrategy();
    return strategy == QLatin1String("progressive") ||
           (strategy == QLatin1String("auto") && (_llmService->isSlm() || _allTools()->size() > 25));
}

// Returns the tools to offer, sorted by name unless they are the meta tools. An unset result means
// the step allows no tools, or that the turn was stopped or disposed meanwhile, which the caller
// has to check. queryText is taken by value because a reference could dangle while the coroutine
// is suspended.
QCoro::Task<std::optional<std::vector<ChatService::MCPTool>>> ChatService::_chooseTools(QString queryText) {
    const auto self = shared_from_this();
    const auto gateway = _llmService;
    const auto allList = _allTools();
    const std::vector<MCPTool>& all = *allList;
    const int n = static_cast<int>(all.size());

    // 1. The tools the step names.
    if (_stepToolFilter) {
        if (_stepToolFilter->isEmpty()) co_return std::nullopt;
        std::vector<MCPTool> named;
        // A name in the filter that matches no existing tool is dropped silently, so the list can
        // end up empty.
        for (const auto& tool : all)
            if (_stepToolFilter->contains(tool.name())) named.push_back(tool);
        co_return sortedByName(std::move(named));
    }

    // 2. The meta tools.
    const QString strategy = gateway->toolDeliveryStrategy();
    // This comes before the coding check and the router, so under "auto" the router below is
    // reached only with 21 to 25 tools and a model that is not small.
    if (_metaToolsDelivered())
        co_return std::vector<MCPTool>{MultiMCPManager::mcpListToolsDef(), MultiMCPManager::mcpCallToolDef()};

    // 3. All tools.
    const bool coding = std::any_of(all.begin(), all.end(), [](const auto& t) { return isCodingTool(t.name()); });
    // A tool count above zero means the loop is already running. The full list is then offered, so
    // a follow-up call is not limited to what the first question seemed to need.
    if (strategy == QLatin1String("direct") || coding || _toolIterationCount > 0) co_return sortedByName(all);

    const bool secondStage = gateway->enable2ndStageToolFiltering();
    const QString label =
        gateway->toolFilteringLlmSource() == QLatin1String("llm2") ? QStringLiteral("LLM 2") : QStringLiteral("LLM 1");
    const mcp_core::CancelToken cancel = _turnCancel;
    // Captures by reference, which holds because each selection is awaited inside this coroutine,
    // while its frame still exists.
    const auto select = [&](std::vector<MCPTool> candidates) {
        return LLMToolSelector::filterTools(std::move(candidates), gateway, queryText, cancel);
    };

    // 4. Many tools: the keyword router first.
    if (n > 20) {
        // The router is built on first need and then kept. If another turn is building it right
        // now, this one does not wait but goes on without it.
        if (!_toolRouter && !_isInitializingRouter) {
            co_await _initializeToolRouter();
            if (_isDisposed) co_return std::nullopt;
        }
        // Without a router the second stage, if enabled, judges the full list directly; otherwise
        // everything is offered.
        if (!_toolRouter) {
            std::vector<MCPTool> result = all;
            if (secondStage && n >= 5) {
                auto selection = select(all);
                result = co_await std::move(selection);
                if (_isDisposed || _stopRequested) co_return std::nullopt;
                emitToolPreselectionLog(label, n, result);
            }
            co_return sortedByName(std::move(result));
        }
        std::optional<std::vector<MCPTool>> result;
        try {
            // The router keeps about 60 percent: 21 tools give 12.6, rounded to 13.
            const int k = std::max(1, static_cast<int>(std::lround(0.6 * n)));
            // A copy, so that replacing the member during the co_await cannot pull the router away
            // from the running selection.
            const ToolRouter router = *_toolRouter;
            auto ranking = router.selectTools(queryText, k);
            const std::vector<ToolDef> defs = co_await std::move(ranking);
            // The router returns its own tool type, so its choice is mapped back by name to the
            // full definitions the model call needs.
            QSet<QString> names;
            for (const auto& d : defs) names.insert(d.name);
            std::vector<MCPTool> candidates;
            for (const auto& tool : all)
                if (names.contains(tool.name())) candidates.push_back(tool);
            if (secondStage && candidates.size() >= 5) {
                // Read before the candidates are moved away, because the log line needs the number
                // afterwards.
                const int total = static_cast<int>(candidates.size());
                auto selection = select(std::move(candidates));
                std::vector<MCPTool> chosen = co_await std::move(selection);
                if (_isDisposed || _stopRequested) co_return std::nullopt;
                emitToolPreselectionLog(label, total, chosen, n);
                result = std::move(chosen);
            } else {
                result = std::move(candidates);
            }
        } catch (const std::exception& e) {
            // A failure in routing or in the second stage costs only the narrowing: the turn
            // continues with all tools.
            logTurn(QStringLiteral("Tool routing failed, offering all tools: ") + errorText(e));
            result = all;
        }
        co_return sortedByName(std::move(*result));
    }

    // 5. At most 20 tools.
    std::vector<MCPTool> result = all;
    if (secondStage && n >= 5) {
        auto selection = select(all);
        result = co_await std::move(selection);
        if (_isDisposed || _stopRequested) co_return std::nullopt;
        emitToolPreselectionLog(label, n, result);
    }
    co_return sortedByName(std::move(result));
}

// Sets _toolRouter on success and leaves it unset on failure, so a later turn with more than 20
// tools tries again. The caller must check _isDisposed afterwards, as this method returns normally
// in that case too.
QCoro::Task<void> ChatService::_initializeToolRouter() {
    const auto self = shared_from_this();
    const auto manager = _mcpManager;
    _isInitializingRouter = true;
    notifyListeners();
    try {
        auto listing = manager->availableToolsWithEmbeddings();
        const MCPToolList tools = co_await std::move(listing);
        if (_isDisposed) co_return;
        // A null listing yields a router without tools. The router is stored before the flag is
        // cleared, so listeners never see a finished build with no router.
        _toolRouter = ToolRouter::fromMCPTools(tools ? *tools : std::vector<MCPTool>{});
        _isInitializingRouter = false;
        notifyListeners();
        // A zero sleep hands control to the event loop once, so pending events such as repaints
        // run before the turn goes on.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_return;
    } catch (const std::exception& e) {
        logTurn(QStringLiteral("Tool router could not be built: ") + errorText(e));
    }
    if (_isDisposed) co_return;
    _isInitializingRouter = false;
    notifyListeners();
}

// Records the choice as a system message for the conversation only. The send list takes a single
// system message and skips this action type, so the model does not see the note.
void ChatService::emitToolPreselectionLog(const QString& sourceLabel, int totalCount,
                                          const std::vector<MCPTool>& selectedTools,
                                          std::optional<int> initialTotalCount) {
    QString origin;
    // The origin appears only if a router narrowed the list first: 13 of 21 tools reads "evaluated
    // 13 tools (from 21 total candidate tools)".
    if (initialTotalCount && *initialTotalCount != totalCount)
        origin = QStringLiteral(" (from %1 total candidate tools)").arg(*initialTotalCount);
    QString content = QStringLiteral("🧠 [Tool Preselection] ") + sourceLabel + QStringLiteral(" evaluated ") +
                      QString::number(totalCount) + QStringLiteral(" tools") + origin;
    if (selectedTools.empty()) {
        content += QStringLiteral(" → 0 tools selected (query requires no tools)");
    } else {
        QStringList names;
        for (const auto& tool : selectedTools) names << tool.name();
        content += QStringLiteral(" → %1 tools selected: [").arg(selectedTools.size()) +
                   names.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    _addMessage(_newMessage(content, ChatRole::system).withActionType(QStringLiteral("tool_preselection")));
}

// ---- the answer ----

QString ChatService::buildToolCallingStatus(const std::vector<LLMToolCall>& calls) {
    // A search is reported wherever it stands among the calls, documents before websites.
    // Otherwise several calls share the generic text and a single call is named.
    static const QString generic = QStringLiteral("Calling tools to retrieve the requested information...");
    if (calls.empty()) return generic;
    const auto queryOf = [](const LLMToolCall& call) {
        const auto it = call.arguments().find("query");
        if (it == call.arguments().end() || it->is_null()) return QString();
        // A query that is not a string is shown as its JSON text, so the number 42 reads "42".
        return (it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump()))
            .trimmed();
    };
    const auto searchStatus = [&](const char* tool, const char* where) -> std::optional<QString> {
        // Compares the end of the name, so a tool whose name carries a prefix is found as well.
        const auto call = std::find_if(calls.begin(), calls.end(),
                                       [tool](const LLMToolCall& c) { return c.name().endsWith(QLatin1String(tool)); });
        if (call == calls.end()) return std::nullopt;
        const QString q = queryOf(*call);
        if (q.isEmpty()) return QStringLiteral("Search in indexed %1...").arg(QLatin1String(where));
        // Both values go into one arg call. Chained calls would also replace a "%2" that the user
        // typed in the query.
        return QStringLiteral("Search for \"%1\" in indexed %2...").arg(q, QLatin1String(where));
    };
    if (auto status = searchStatus("search_documents", "documents")) return *status;
    if (auto status = searchStatus("search_indexed_websites", "websites")) return *status;
    if (calls.size() != 1) return generic;
    const LLMToolCall& call = calls.front();
    if (call.name() == QLatin1String("get_document_content")) {
        const auto it = call.arguments().find("filePath");
        QString path;
        if (it != call.arguments().end() && it->is_string()) path = QString::fromStdString(it->get<std::string>());
        static const QRegularExpression separators(QStringLiteral(R"([/\\])"));
        // Splits at both kinds of slash: "C:\docs\a.pdf" gives "a.pdf". A missing path still
        // splits into one empty piece, so last() is valid and the general text follows.
        const QString name = path.split(separators).last();
        if (name.isEmpty()) return QStringLiteral("Reading document content...");
        return QStringLiteral("Reading document: ") + name + QStringLiteral("...");
    }
    return QStringLiteral("Calling tool: ") + call.name() + QStringLiteral("...");
}

// Goes through the possible outcomes in a fixed order, and the first that fits ends the turn. Only
// an answer that passes them all is stored as final. Corrections and tool calls continue the
// request from here, so this method can be active several times in one request.
QCoro::Task<void> ChatService::_handleAnswer(LLMResponse response, QString queryText, bool toolsOffered) {
    const auto self = shared_from_this();
    const QString content = response.content();
    // Refers into response, which is moved into _handleToolCalls further down, so calls must not
    // be read after that. content is a copy and stays usable.
    const auto& calls = response.toolCalls();
    const AnswerCleaningContext cleaning{_llmService->hideThinkBlocks(), _lastCalledToolName};

    // 1. The model says it calls tools it was given, but calls none.
    const QString lower = content.toLower();
    if (toolsOffered && calls.empty() && !content.trimmed().isEmpty() &&
        (lower.contains(QLatin1String("calling tool")) || lower.contains(QLatin1String("call tool")))) {
        _addMessage(_newMessage(
            QStringLiteral("Error: The model said it would call tools but did not return any tool calls.\n\nThis "
                           "indicates the model cannot properly handle this request. Please:\n- Try rephrasing your "
                           "request\n- Use a different model\n- Break your request into smaller steps"),
            ChatRole::assistant));
        _currentRetryCount = 0;
        notifyListeners();
        co_return;
    }

    // 2. An empty answer.
    if (content.trimmed().isEmpty() && calls.empty()) {
        const QString reason = response.finishReason().toLower();
        // Checked before the retry, so a blocked request is not sent again. The comparison uses
        // lower case, while the message shows the reason as it was reported.
        if (reason.contains(QLatin1String("error")) || reason.contains(QLatin1String("safety")) ||
            reason.contains(QLatin1String("blocked"))) {
            _addMessage(_newMessage(QStringLiteral("Error: The request was blocked or failed. Reason: ") +
                                        response.finishReason() +
                                        QStringLiteral("\n\nThis usually means:\n- Safety filters triggered\n- Content "
                                                       "policy violation\n- API error\n\nPlease try rephrasing your "
                                                       "request or ask for help."),
                                    ChatRole::assistant));
            _currentRetryCount = 0;
            notifyListeners();
            co_return;
        }
        // The first empty answer raises the count to 1 and gets a correction; a second one in a
        // row ends here.
        if (_currentRetryCount >= 1) {
            _addMessage(_newMessage(
                QStringLiteral("The assistant returned an empty response after retry. This may indicate:\n- Tool "
                               "output too large\n- Context window exceeded\n- Prompt structure issue\n\nPlease try "
                               "simplifying your request or ask for help."),
                ChatRole::assistant));
            _currentRetryCount = 0;
            notifyListeners();
            co_return;
        }
        ++_currentRetryCount;
        _addMessage(_newMessage(
            QStringLiteral(
                "⚠️ CORRECTION: You returned an empty response. Please use proper function calling format "
                "with correct parameter replacement. All tool parameters must be filled with actual values "
                "from context - never use placeholders. Retry the request using the available tools "
                "correctly."),
            ChatRole::system));
        co_await _processLLMResponse();
        co_return;
    }

    // 3.
    _currentRetryCount = 0;
    notifyListeners();

    // 4. Tool calls in a text form no parser takes: a correction, twice at most.
    if (calls.empty() && ChatAnswerText::_containsMalformedToolCall(content)) {
        if (_malformedCorrectionCount >= kMalformedCorrections) {
            _addMessage(_newMessage(QStringLiteral("Error: The model returned malformed tool calls again after 2 "
                                                   "corrections. Please rephrase your request or use a different "
                                                   "model."),
                                    ChatRole::assistant));
            co_return;
        }
        ++_malformedCorrectionCount;
        // The faulty answer is stored ahead of the correction, so the next send list shows the
        // model what it wrote.
        _addMessage(_newMessage(content, ChatRole::assistant));
        const QString kind = ChatAnswerText::_detectToolCallErrorType(content);
        _addMessage(
            _newMessage(ChatAnswerText::_getToolCallErrorMessage(kind, _llmService->model()), ChatRole::system));
        co_await _processLLMResponse();
        co_return;
    }

    // Turns an error from the tool loop into a note in the conversation and resets the state. The
    // error goes no further, so the retry wrapper does not repeat tool calls that may already have
    // taken effect.
    const auto failedToolCalls = [this](const QString& intro, const QString& error, bool withClosing) {
        QString text = QStringLiteral("⚠️ **Critical Error During Tool Execution**\n\n") + intro + error;
        if (withClosing) text += QStringLiteral("\n\nPlease try again or contact support if the issue persists.");
        _addMessage(_newMessage(text, ChatRole::system));
        _setProcessingType(ProcessingType::none);
        _setToolIterationCount(0);
        notifyListeners();
    };

    // 5. Native tool calls.
    if (!calls.empty()) {
        const QString status = buildToolCallingStatus(calls);
        // Text that accompanies the calls is shown in cleaned form; if cleaning leaves nothing,
        // the status line stands in for it.
        const QString shown = ChatAnswerText::_cleanAssistantResponse(content.isEmpty() ? status : content, cleaning);
        _addMessage(_newMessage(shown.isEmpty() ? status : shown, ChatRole::assistant)
                        .withActionType(QStringLiteral("tool_calling_placeholder")));
        std::exception_ptr failure;
        try {
            co_await _handleToolCalls(std::move(response));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !_isDisposed)
            failedToolCalls(QStringLiteral("An unexpected error occurred while processing tool calls:\n\n"),
                            errorText(failure), true);
        co_return;
    }

    // 6. Tool calls written as text.
    const auto toolList = _allTools();
    const std::vector<MCPTool>& tools = *toolList;
    auto parsed = ChatTextToolCalls::_parseTextToolCalls(content, tools);
    if (!parsed.empty()) {
        // Wrapping the parsed calls in a response lets them run through the same handler as native
        // ones, with usage and finish reason kept.
        LLMResponse textCalls(content, std::move(parsed), response.usage(), response.finishReason());
        std::exception_ptr failure;
        try {
            co_await _handleToolCalls(std::move(textCalls));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && !_isDisposed)
            failedToolCalls(QStringLiteral("An unexpected error occurred while processing text-formatted tool "
                                           "calls:\n\n"),
                            errorText(failure), false);
        co_return;
    }

    // 7. The final answer.
    QString answer = ChatAnswerText::_cleanAssistantResponse(content, cleaning);
    // If cleaning removes everything, the raw answer is shown rather than an empty message.
    if (answer.trimmed().isEmpty()) answer = content;

    // The counter admits one such correction. The refusal itself is not stored, so it appears
    // neither to the user nor in the next send list.
    if (_capabilityRefusalRetryCount == 0 &&
        ChatAnswerText::_shouldRetryOnCapabilityRefusal(queryText, answer, tools)) {
        ++_capabilityRefusalRetryCount;
        _addMessage(_newMessage(
            QStringLiteral("CORRECTION: Relevant tools are available in this session. Do NOT claim inability or lack "
                           "of access. If the request needs external data/actions, call the appropriate tool now. Only "
                           "answer directly without tools when no tool is required."),
            ChatRole::system));
        co_await _processLLMResponse();
        co_return;
    }

    // Reached with a refusal that was already corrected once or that the check above did not
    // recognise. The conversation then makes the call itself instead of showing the refusal.
    if (auto forcedCall =
            ChatIntentHeuristics::_forcedToolCallFor(queryText, answer, tools, _lastGmailQuery, response.usage())) {
        // A forced call other than Gmail brings no query and leaves the remembered one in place.
        if (forcedCall->gmailQuery) _lastGmailQuery = forcedCall->gmailQuery;
        co_await _handleToolCalls(std::move(forcedCall->response));
        co_return;
    }

    _addMessage(_newMessage(answer, ChatRole::assistant));
    // The sum keeps growing, so once the threshold is reached the suggestion follows each further
    // final answer.
    if (_cumulativeTokens >= _llmService->tokenWarningThreshold()) {
        _addMessage(_newMessage(QStringLiteral("🧹 **Chat Cleanup Suggested**\n\nToken threshold reached (") +
                                    QString::number(_cumulativeTokens) +
                                    QStringLiteral(" tokens used).\n\nReset the conversation to:\n- Clear "
                                                   "conversation history\n- Reduce token usage\n- Start fresh for the "
                                                   "next task"),
                                ChatRole::system)
                        .withActionType(QStringLiteral("reset")));
    }
    // With the count back at zero, the next request goes through tool preselection again.
    _setToolIterationCount(0);
    if (!_isConversationPrimed && _llmService->provider() == LLMProvider::gemini) _setConversationPrimed(true);
}

} // namespace norbrel
