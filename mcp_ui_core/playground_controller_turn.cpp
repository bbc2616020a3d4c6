// One playground turn: the turn and step frames, the system prompt, the tool
// offer and the model loop. What happens to a tool call is in
// playground_controller_tools.cpp, the commands in playground_controller_commands.cpp.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_turn.h"
#include "mcp_ui_core/utils/image_optimizer.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace mcp_ui_core {

using mcp_core::ChatContentPart;
using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_core::ImagePart;
using mcp_core::Json;
using mcp_core::LLMResponse;
using mcp_core::MCPTool;
using mcp_core::MessageAttachment;
using mcp_core::MessageType;
using mcp_core::SubPromptStep;

namespace {

// Both image loops in runTurn use this one limit. stepUserMessage later spots a pasted image that
// is also attached by its shrunk byte count, which needs both copies to go through the same
// shrinking.
constexpr int kTurnImageLimit = 1024;

// Stands in for a blank system prompt in chat mode, and also for one that speaks of tools, since
// that mode offers none.
const QString kChatDefaultPrompt = QStringLiteral(
    "You are a helpful AI assistant. Answer user questions directly and conversationally without tools.");
// buildSystemPrompt looks for the words "equipped with tools" to keep an agent prompt out of chat
// mode. Rewording this text without changing that check would let it through there.
const QString kAgentDefaultPrompt = QStringLiteral(
    "You are an agent equipped with tools. Focus on the user's task. Use the tool schemas precisely. If you decide to "
    "call a tool, generate the tool call block. Present final answers directly. Present code and logs inside clean "
    "formatting.");
// Appended straight to the prompt, hence the leading blank line. The tool_result key named here is
// the one unwrapToolResult reads.
const QString kToolRules = QStringLiteral(
    "\n\nTool execution rules:\n- Each tool execution result is returned in a JSON structure: {\"tool\": \"name\", "
    "\"id\": \"unique_id\", \"tool_executed\": true, \"tool_result\": ...}.\n- Once a tool has been successfully "
    "executed (tool_executed is true), you must NEVER call that tool with the same \"id\" or parameters again.\n- "
    "Instead, formulate your final response to the user using the result provided in tool_result.");
const QString kStopped = QStringLiteral("⏹️ Generation stopped by user.");

// Asked about the next step's raw text, before any replacement, to decide whether the current
// step's output has to be carried over.
bool mentionsToolResult(const QString& text) {
    return text.contains(QLatin1String("${tool_result}")) || text.contains(QLatin1String("[tool_result]"));
}

bool mentionsTaskResult(const QString& text) {
    return text.contains(QLatin1String("${task_result}")) || text.contains(QLatin1String("[task_result]"));
}

// An absent value leaves its placeholders standing in the text. The first step of a turn gets
// neither value, so its text passes through unchanged.
QString withPlaceholders(QString text, const std::optional<QString>& toolResult,
                         const std::optional<QString>& taskResult) {
    if (toolResult) {
        text.replace(QLatin1String("${tool_result}"), *toolResult);
        text.replace(QLatin1String("[tool_result]"), *toolResult);
    }
    if (taskResult) {
        text.replace(QLatin1String("${task_result}"), *taskResult);
        text.replace(QLatin1String("[task_result]"), *taskResult);
    }
    return text;
}

// True only when there are bytes, so callers may dereference bytes() after this test.
bool isImageAttachment(const MessageAttachment& a) { return a.bytes() && ImageOptimizer::isImageMime(a.mimeType()); }

bool named(const QStringList& names, const QString& name) { return names.contains(name); }

} // namespace

// --- Turn frame ---------------------------------------------------------------

QCoro::Task<void> PlaygroundController::sendMessage(QString text,
                                                    std::optional<std::vector<MessageAttachment>> attachments) {
    std::vector<MessageAttachment> given = attachments.value_or(std::vector<MessageAttachment>{});
    // One turn at a time. Nothing is awaited between this test and _setIsGenerating(true), so a
    // second call on the same thread cannot slip in between.
    if (_isGenerating || _life->disposed) co_return;
    // Blank text is still worth sending when an attachment or a pending part goes with it.
    if (text.trimmed().isEmpty() && given.empty() && _pendingParts.empty()) co_return;

    // A copy held by the coroutine itself: after an await the controller may be disposed, and this
    // flag has to be readable before any member is touched.
    const LifePtr life = _life;
    _error.reset();
    _setIsGenerating(true);
    // Each turn gets its own stop object. Sub-agents started by this turn hold on to it even after
    // a later turn has put a new one here.
    _turnStop = std::make_shared<TurnStop>();
    notifyListeners();

    // Failures are only noted in the handlers and dealt with below, after the disposed check,
    // because reporting them touches members.
    std::optional<QString> failure;
    bool abandoned = false;
    try {
        auto turn = runTurn(life, std::move(text), std::move(given));
        co_await std::move(turn);
    } catch (const TurnAbandoned&) {
        abandoned = true;
    } catch (...) {
        failure = mcp_core::errorText(std::current_exception());
    }
    // Leaves without resetting the generating flag or notifying: after a dispose no member may be
    // used.
    if (abandoned || life->disposed) co_return;
    if (failure) {
        // The failure goes to two places, the error field and the conversation, so it stays
        // readable in the message list after the next turn clears _error.
        _error = QStringLiteral("Execution error: ") + *failure;
        appendMessage(assistantText(QStringLiteral("⚠️ Execution error: ") + *failure));
    }
    // The cancel flag is cleared only here, at the end, because every step and model call of the
    // turn reads it. Left set, it would stop the next turn at its first check.
    _setIsGenerating(false);
    _cancelRequested = false;
    notifyListeners();
}

// To be called after an await and before members are used again. The exception unwinds through the
// nested coroutines to sendMessage, which ends the turn silently.
void PlaygroundController::alive(const LifePtr& life) {
    if (life->disposed) throw TurnAbandoned{};
}

ChatMessage PlaygroundController::assistantText(const QString& content) {
    return ChatMessage(mcp_core::newUuidV4(), content, ChatRole::assistant, DateTime::now(), MessageType::text);
}

// Without a step log the message shows in the conversation but does not count as step output; the
// stop notice and the streaming placeholder are added that way. The log takes its copy first,
// since the next line moves the message away.
void PlaygroundController::appendMessage(ChatMessage message, std::vector<ChatMessage>* stepLog) {
    if (stepLog) stepLog->push_back(message);
    _messages.push_back(std::move(message));
    ++_conversationRevision;
    notifyListeners();
}

QCoro::Task<void> PlaygroundController::runTurn(LifePtr life, QString text, std::vector<MessageAttachment> given) {
    // Images are shrunk once, here, so every later model call sends the small copy.
    std::vector<MessageAttachment> processed;
    // Attachments keep their order. Those that are no image, or have no bytes, pass through as
    // they are.
    for (auto& attachment : given) {
        if (!isImageAttachment(attachment)) {
            processed.push_back(std::move(attachment));
            continue;
        }
        auto shrinking = ImageOptimizer::shrinkToOptimalSize(*attachment.bytes(), kTurnImageLimit);
        const QByteArray bytes = co_await std::move(shrinking);
        alive(life);
        // The recorded size is replaced along with the bytes, so the two stay in agreement.
        processed.push_back(attachment.copyWith(bytes, bytes.size()));
    }
    std::vector<ChatContentPart> parts;
    const std::vector<ChatContentPart> pending = _pendingParts; // the user may remove parts meanwhile
    for (const auto& part : pending) {
        const ImagePart* image = part.as<ImagePart>();
        if (!image || !image->bytes()) {
            parts.push_back(part);
            continue;
        }
        auto shrinking = ImageOptimizer::shrinkToOptimalSize(*image->bytes(), kTurnImageLimit);
        const QByteArray bytes = co_await std::move(shrinking);
        alive(life);
        parts.push_back(ChatContentPart(image->copyWith(bytes)));
    }
    _pendingParts = std::move(parts);

    const QString trimmed = text.trimmed();
    // Commands come before the limit check, so one is still answered when the limit is reached.
    // Pending parts are kept in that case, as only stepUserMessage clears them.
    if (answerCommand(trimmed)) co_return;
    if (turnLimitReached()) co_return;

    // One message may hold several steps. They run in order below, each with its own user message,
    // tool offer and model loop, and pass results on through the two carried values.
    const QList<SubPromptStep> steps = mcp_core::parseSubPromptSteps(trimmed);
    std::optional<QString> carriedTool;
    std::optional<QString> carriedTask;
    for (int k = 0; k < steps.size(); ++k) {
        // A stop during a step makes the model loop return normally, so it is noticed here if
        // another step was due. After the last step there is nothing to skip and no notice
        // appears.
        if (_cancelRequested) {
            appendMessage(ChatMessage(mcp_core::newUuidV4(), McpPlaygroundLocalizations::text("chatStepsSkipped"),
                                      ChatRole::system, DateTime::now(), MessageType::log));
            break;
        }
        const bool hasNext = k + 1 < steps.size();
        PlaygroundTurnStep step(steps[k]);
        step.number = k + 1;
        step.text = withPlaceholders(steps[k].text(), carriedTool, carriedTask);
        // With the steps "find the file" and "summarise ${tool_result}", step 1 gets true and its
        // output is carried on; step 2 has no successor and gets false.
        step.consumesToolResult = hasNext && mentionsToolResult(steps[k + 1].text());

        // Limits and repeat checks are counted per step, so a step may make a call that an earlier
        // one already made.
        _toolIterationCount = 0;
        _forceFinalAnswer = false;
        _finalAnswerNudge.reset();
        _executedToolSignatures.clear();
        _executedToolCallIds.clear();

        // The user message has to be in the conversation before the model loop runs, because the
        // loop sends _messages. Attachments go with the first step only.
        appendMessage(stepUserMessage(step, k == 0 ? &processed : nullptr), &step.log);
        // buildToolSet fills step.offered, which buildSystemPrompt reads for its tool list, so
        // this order matters.
        step.tools = buildToolSet(step);
        step.systemPrompt = buildSystemPrompt(step);

        auto loop = runModelLoop(life, step);
        co_await std::move(loop);
        alive(life);

        const std::optional<QString> output = stepOutput(step.log);
        // The task result is carried after every step, the tool result only when the next step
        // asks for it. Both hold the same output and are replaced after each step, so a step sees
        // only its direct predecessor's.
        carriedTask = output;
        carriedTool = step.consumesToolResult ? output : std::nullopt;

        // With this setting a step that called a tool ends the chain, unless the next step uses
        // its result. For example, after a tool call in step 1, "translate ${task_result}" still
        // runs, while "say hello" does not. A step that called no tool lets the chain go on.
        if (_stopAfterToolCall && !step.consumesToolResult) {
            if (hasNext && mentionsTaskResult(steps[k + 1].text())) continue;
            const bool calledATool = std::any_of(step.log.begin(), step.log.end(),
                                                 [](const ChatMessage& m) { return m.role() == ChatRole::tool; });
            if (calledATool) break;
        }
    }
}

// A null attachments pointer marks a later step, which gets plain text without the pending parts.
ChatMessage PlaygroundController::stepUserMessage(const PlaygroundTurnStep& step,
                                                  const std::vector<MessageAttachment>* attachments) {
    std::optional<std::vector<MessageAttachment>> ownAttachments;
    std::optional<std::vector<ChatContentPart>> ownParts;
    if (attachments) {
        if (!attachments->empty()) ownAttachments = *attachments;
        if (!_pendingParts.empty()) {
            // Sizes are taken after shrinking, as runTurn has already replaced both the
            // attachments and the pending parts with their small copies.
            QList<qsizetype> attachedImageSizes;
            for (const auto& a : *attachments)
                if (isImageAttachment(a)) attachedImageSizes << a.bytes()->size();
            std::vector<ChatContentPart> parts;
            // The text is repeated as the first part, ahead of the pending ones, so the list of
            // parts is complete by itself.
            if (!step.text.trimmed().isEmpty()) parts.push_back(ChatContentPart(mcp_core::TextPart(step.text)));
            for (const auto& part : _pendingParts) {
                // A pasted image that is also attached goes once, as the attachment.
                const ImagePart* image = part.as<ImagePart>();
                // An image part without bytes is looked up as -1, which no attachment size equals,
                // so it is kept.
                if (image && attachedImageSizes.contains(image->bytes() ? image->bytes()->size() : -1)) continue;
                parts.push_back(part);
            }
            if (!parts.empty()) ownParts = std::move(parts);
            // Cleared once taken, so the parts go out with one message and not again with the
            // next.
            _pendingParts.clear();
        }
    }
    return ChatMessage(mcp_core::newUuidV4(), step.text, ChatRole::user, DateTime::now(), MessageType::text,
                       std::nullopt, std::nullopt, std::nullopt, std::move(ownAttachments), std::move(ownParts));
}

bool PlaygroundController::turnLimitReached() {
    // Zero or less means no limit.
    if (_turnLimit <= 0) return false;
    // Every step adds a user message, so a message split into three steps uses up three of the
    // limit.
    const auto users = std::count_if(_messages.begin(), _messages.end(),
                                     [](const ChatMessage& m) { return m.role() == ChatRole::user; });
    // Checked before this turn adds its own message: with a limit of 5, four earlier user messages
    // let the turn run and five refuse it.
    if (users < _turnLimit) return false;
    appendMessage(assistantText(QStringLiteral("⚠️ Session turn limit (") + QString::number(_turnLimit) +
                                QStringLiteral(") reached. Use /turn_limit <n> to increase or /turn_limit 0 for "
                                               "unlimited.")));
    return true;
}

// Tool results win over the model's words: answers are used only when no tool message of the step
// has text. Nothing at all gives nullopt, which leaves placeholders in the next step unreplaced.
std::optional<QString> PlaygroundController::stepOutput(const std::vector<ChatMessage>& log) {
    QStringList toolTexts;
    for (const auto& m : log) {
        if (m.role() != ChatRole::tool || m.content().isEmpty()) continue;
        toolTexts << unwrapToolResult(m.content());
    }
    if (QString joined = toolTexts.join(QStringLiteral("\n\n")); !joined.isEmpty()) return joined;
    QStringList answers;
    // Messages announcing a tool call are left out. The iteration limit notice is logged as
    // ordinary assistant text and so can become the output.
    for (const auto& m : log)
        if (m.role() == ChatRole::assistant && m.type() != MessageType::toolCall && !m.content().isEmpty())
            answers << m.content();
    if (QString joined = answers.join(QStringLiteral("\n\n")); !joined.isEmpty()) return joined;
    return std::nullopt;
}

// Takes the bare result out of the JSON envelope. Content that is no JSON object, or has no
// tool_result key, comes back untouched.
QString PlaygroundController::unwrapToolResult(const QString& content) {
    const QString trimmed = content.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{'))) return content;
    // The false argument turns parse exceptions off; bad JSON gives a discarded value instead,
    // tested next.
    const Json parsed = Json::parse(trimmed.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return content;
    const auto it = parsed.find("tool_result");
    if (it == parsed.end()) return content;
    // A string is taken without its JSON quotes and other values are dumped: {"tool_result": "ok"}
    // gives ok, {"tool_result": [1,2]} gives [1,2].
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
}

// --- System prompt and tool offer --------------------------------------------

QString PlaygroundController::buildSystemPrompt(const PlaygroundTurnStep& step) const {
    QString prompt;
    if (_chatMode) {
        // A prompt written for agent mode would promise tools that chat mode never offers, so it
        // counts as unusable here.
        const bool usable = !_systemPrompt.trimmed().isEmpty() &&
                            !_systemPrompt.contains(QLatin1String("mcp_list_tools")) &&
                            !_systemPrompt.contains(QLatin1String("equipped with tools"));
        prompt = usable ? _systemPrompt : kChatDefaultPrompt;
    } else {
        // The skill text and the tool rules are added in agent mode only, after the user's own
        // prompt or the default.
        prompt = _systemPrompt.trimmed().isEmpty() ? kAgentDefaultPrompt : _systemPrompt;
        if (_activeSkill && !_activeSkill->skillDef().trimmed().isEmpty())
            prompt += QStringLiteral("\n\n### Active Skill (") + _activeSkill->name() + QStringLiteral("):\n") +
                      _activeSkill->skillDef().trimmed();
        if (_injectToolCallingRules) prompt += kToolRules;
    }

    // A step that names its tools overrides the general state: an empty list means no tools, while
    // an absent one falls back on whether any local or MCP tool exists.
    const auto& names = step.definition.enabledToolNames();
    const bool stepHasTools =
        names ? !names->isEmpty() : (!_localTools.empty() || !_mcpManager->availableTools().empty());
    // With native tool calls the offer travels as an argument of the model call. Otherwise the
    // model learns names and schemas only from this text.
    if (stepHasTools && !step.offered.empty() && !effectiveLlmConfig().useNativeToolCall()) {
        prompt += QStringLiteral("\n\nAvailable Tools:\n");
        for (const auto& tool : step.offered) {
            prompt += QStringLiteral("- Tool Name: ") + tool.name() + QLatin1Char('\n');
            if (tool.description() && !tool.description()->isEmpty())
                prompt += QStringLiteral("  Description: ") + *tool.description() + QLatin1Char('\n');
            if (tool.inputSchema())
                prompt += QStringLiteral("  Input Schema: ") + QString::fromStdString(tool.inputSchema()->dump()) +
                          QLatin1Char('\n');
        }
    }
    return prompt;
}

std::shared_ptr<PlaygroundToolSet> PlaygroundController::buildToolSet(PlaygroundTurnStep& step) {
    auto set = std::make_shared<PlaygroundToolSet>();
    // The set copies the present settings, so changing them while the step runs does not alter
    // what its tools and sub-agents see.
    set->manager = _mcpManager;
    set->localTools = _localTools;
    set->enabled = _enabledTools;
    set->progressive = _useProgressiveTools;
    mcp_core::McpLocalToolList enabledLocals;
    for (const auto& tool : _localTools)
        if (_enabledTools.contains(tool->name())) enabledLocals.push_back(tool);
    set->listTools = std::make_shared<mcp_core::McpListToolsTool>(enabledOnlyManager(), enabledLocals);
    set->callTool = std::make_shared<mcp_core::McpCallToolTool>(_mcpManager, enabledLocals);
    set->retrieveMemory = std::make_shared<mcp_core::RetrieveMemoryTool>(episodicMemoryStorePtr());

    // The sub-agent run needs the controller; the tool may outlive a disposed one.
    const std::weak_ptr<const Life> weakLife = _life;
    // Captured by value, so the sub-agent follows the stop of the turn that started it, not
    // whatever _turnStop holds later.
    const std::shared_ptr<TurnStop> stop = _turnStop;
    // The set owns the delegate tool and the tool owns this callback. A shared pointer here would
    // close a cycle and the set would never be freed.
    const std::weak_ptr<PlaygroundToolSet> weakSet = set;
    set->delegate = std::make_shared<mcp_core::DelegateTaskTool>(
        [this, weakLife, stop, weakSet](mcp_core::DelegateTaskRequest request) -> QCoro::Task<QString> {
            // Both pointers are locked before `this` is used; a disposed controller or a vanished
            // set ends the call with an exception.
            const auto life = weakLife.lock();
            const auto tools = weakSet.lock();
            if (!life || life->disposed || !tools) throw std::runtime_error("The playground was closed.");
            return runSubAgent(std::move(request), tools, stop);
        },
        QStringList{QStringLiteral("clone")});

    // Candidates, in order.
    std::vector<MCPTool>& candidates = set->candidates;
    // In progressive mode the model sees a listing tool and a calling tool in place of the full
    // list, which keeps the offer short however many tools are registered.
    if (set->progressive) {
        candidates.push_back(set->listTools->toMCPTool());
        candidates.push_back(set->callTool->toMCPTool());
    } else {
        for (const auto& tool : _localTools) candidates.push_back(tool->toMCPTool());
        for (auto& tool : _mcpManager->availableTools()) candidates.push_back(std::move(tool));
    }
    candidates.push_back(set->retrieveMemory->toMCPTool());
    candidates.push_back(set->delegate->toMCPTool());

    // A step's own list replaces the default choice but selects only among the candidates: in
    // progressive mode, naming a single MCP tool directly offers nothing.
    const auto& names = step.definition.enabledToolNames();
    for (const auto& tool : candidates) {
        const bool offered = names ? named(*names, tool.name()) : offeredByDefault(tool.name());
        if (offered) step.offered.push_back(tool);
    }
    set->offered = step.offered;
    return set;
}

// The four built-in names pass whatever the user enabled. Passing is not enough to be offered,
// though; the name must also be among the candidates.
bool PlaygroundController::offeredByDefault(const QString& name) const {
    static const QStringList kAlwaysOffered = {QStringLiteral("mcp_list_tools"), QStringLiteral("mcp_call_tool"),
                                               QStringLiteral("retrieve_memory"), QStringLiteral("delegate_task")};
    return kAlwaysOffered.contains(name) || _enabledTools.contains(name);
}

// Must be kept in line with buildToolSet when the candidates change. It ignores any tool list a
// step may bring.
QStringList PlaygroundController::offeredToolNames() const {
    // The candidates of buildToolSet, in its order, by name alone.
    QStringList candidates;
    if (_useProgressiveTools) {
        candidates << QStringLiteral("mcp_list_tools") << QStringLiteral("mcp_call_tool");
    } else {
        for (const auto& tool : _localTools) candidates << tool->name();
        for (const auto& tool : _mcpManager->availableTools()) candidates << tool.name();
    }
    candidates << QStringLiteral("retrieve_memory") << QStringLiteral("delegate_task");
    QStringList out;
    for (const QString& name : candidates)
        if (offeredByDefault(name)) out << name;
    return out;
}

std::shared_ptr<mcp_core::MultiMCPManager> PlaygroundController::enabledOnlyManager() const {
    // The listing of the on-demand pair shows only what the user enabled: a
    // registry of the same clients, each with only its enabled tools.
    auto filtered = std::make_shared<mcp_core::MultiMCPManager>();
    for (const auto& def : _mcpManager->clients()) {
        std::vector<MCPTool> tools;
        for (const auto& tool : def->availableTools())
            if (_enabledTools.contains(tool.name())) tools.push_back(tool);
        // A client with no enabled tool is left out altogether rather than listed empty.
        if (tools.empty()) continue;
        filtered->registerClient(mcp_core::MCPClientDef{def->id, def->client, def->name, std::move(tools)});
    }
    return filtered;
}

// --- Model loop ----------------------------------------------------------------

QCoro::Task<void> PlaygroundController::runModelLoop(LifePtr life, PlaygroundTurnStep& step) {
    // Each pass makes one model call. The loop ends with a final answer, a stop, the iteration
    // limit, or a tool call after which handleToolCall returns false.
    while (true) {
        if (_cancelRequested) {
            // Not written to the step log, so the notice never becomes a result for a later step.
            appendMessage(assistantText(kStopped));
            co_return;
        }
        // Zero or less means no limit. With 3, the check lets a model call through at counts 0, 1
        // and 2 and ends the step at 3.
        if (_maxToolIterations > 0 && _toolIterationCount >= _maxToolIterations) {
            appendMessage(
                assistantText(QStringLiteral("Maximum tool iteration limit (") + QString::number(_maxToolIterations) +
                              QStringLiteral(") reached. Please refine your request or ask for help.")),
                &step.log);
            co_return;
        }
        // An empty offer leaves the model nothing to call. This has to be worked out before the
        // force flag is cleared further down.
        const std::vector<MCPTool> tools = (_chatMode || _forceFinalAnswer) ? std::vector<MCPTool>{} : step.offered;
        const mcp_core::LlmConfig config = effectiveLlmConfig();
        auto preparing = _preprocessMessagesForLlm(_messages, config.isMultiModal());
        std::vector<ChatMessage> prepared = co_await std::move(preparing);
        alive(life);
        // The nudge is added to the prepared copy only, so the user never sees it in the
        // conversation. Flag and text are cleared together and act on a single call.
        if (_forceFinalAnswer && _finalAnswerNudge) {
            prepared.emplace_back(mcp_core::newUuidV4(), *_finalAnswerNudge, ChatRole::user, DateTime::now(),
                                  MessageType::text);
            _forceFinalAnswer = false;
            _finalAnswerNudge.reset();
        }

        // Small models and Ollama are streamed even when the setting is off.
        const bool streamed =
            config.useStreaming() || config.isSlm() || config.provider() == mcp_core::LlmProvider::ollama;
        std::optional<LLMResponse> response;
        if (streamed) {
            auto streaming = streamedModelCall(life, config, std::move(prepared), tools, step.systemPrompt);
            response = co_await std::move(streaming);
            alive(life);
            // Must come before the response is read, since a stopped stream returns nullopt.
            if (_cancelRequested) co_return;
        } else {
            mcp_core::CancelToken cancel;
            // Kept in a member so that a stop or dispose elsewhere can reach the running request.
            _requestCancel = cancel;
            // A stop ends the on-device model's answer at once; a remote call
            // not streamed is ended only by dispose.
            _requestStopsAtOnce = config.provider() == mcp_core::LlmProvider::embedded;
            auto call = mcp_core::LLMService::generate(config, std::move(prepared), tools, step.systemPrompt, cancel);
            try {
                response = co_await std::move(call);
            } catch (...) {
                // What a stop ended is no failure.
                if (!_cancelRequested) throw;
            }
            alive(life);
            // After a stop the response may be empty because the handler above swallowed the
            // exception, so this test has to precede any use of it.
            if (_cancelRequested) {
                appendMessage(assistantText(kStopped));
                co_return;
            }
        }

        if (response->toolCalls().empty()) {
            QString answer = response->content();
            // A blank answer gets a text that fits the case. In agent mode, blank after two tool
            // calls gives "Completed tool executions.", and blank with none reports an empty
            // response.
            if (answer.trimmed().isEmpty()) {
                if (_chatMode)
                    answer = QStringLiteral(
                        "I do not have access to real-time tools or capabilities in Direct Chat "
                        "mode to determine that.");
                else if (_toolIterationCount < 1) answer = QStringLiteral("The model returned an empty response.");
                else answer = QStringLiteral("Completed tool executions.");
            }
            appendMessage(assistantText(answer), &step.log);
            co_return;
        }
        // Only the first call runs; the others and the response text are dropped.
        auto handling = handleToolCall(life, step, response->toolCalls().front());
        const bool goOn = co_await std::move(handling);
        alive(life);
        if (!goOn) co_return;
    }
}

// Shows the answer growing in a temporary message and returns the complete response. The
// placeholder is removed at the end, and runModelLoop then appends the final text, so the answer
// does not stand there twice.
QCoro::Task<std::optional<LLMResponse>> PlaygroundController::streamedModelCall(LifePtr life,
                                                                                mcp_core::LlmConfig config,
                                                                                std::vector<ChatMessage> prepared,
                                                                                std::vector<MCPTool> tools,
                                                                                QString systemPrompt) {
    const ChatMessage placeholder(mcp_core::newUuidV4(), QString(), ChatRole::assistant, DateTime::now(),
                                  MessageType::text);
    const QString placeholderId = placeholder.id();
    appendMessage(placeholder);

    // From the end, where the placeholder stays while it streams: a chunk
    // does not walk the whole conversation.
    auto findPlaceholder = [this, &placeholderId] {
        const auto at = std::find_if(_messages.rbegin(), _messages.rend(),
                                     [&](const ChatMessage& m) { return m.id() == placeholderId; });
        // The base of a reverse iterator points one past its element. For a match on the last
        // message base() is end(), and std::prev leads back to that message.
        return at == _messages.rend() ? _messages.end() : std::prev(at.base());
    };
    mcp_core::CancelToken cancel;
    _requestCancel = cancel; // a stop or dispose aborts the transfer at once
    _requestStopsAtOnce = true;
    QString accumulated;
    std::optional<LLMResponse> response;
    std::optional<QString> cutOff;
    // Held back rather than thrown on, because the placeholder must be removed first, whatever
    // ended the stream.
    std::exception_ptr failure;
    try {
        mcp_core::LLMStream stream =
            mcp_core::LLMService::generateStream(config, std::move(prepared), systemPrompt, std::move(tools), cancel);
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            // Tested before anything else in the pass, as the lines below use members.
            if (life->disposed) break;
            if (_cancelRequested) {
                cancel.cancel();
                break;
            }
            const mcp_core::LLMStreamChunk& chunk = *it;
            if (!chunk.content().isEmpty()) {
                // The whole text so far replaces the message each time: chunks "Hel" and "lo" show
                // "Hel", then "Hello". Text is collected even if the placeholder has gone.
                accumulated += chunk.content();
                if (auto found = findPlaceholder(); found != _messages.end()) {
                    *found = found->withContent(accumulated);
                    ++_conversationRevision;
                    notifyListeners();
                }
            }
            if (chunk.isDone()) {
                response = chunk.response();
                cutOff = chunk.error();
            }
            co_await ++it;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    alive(life);
    // Reached after success, stop and failure alike, so no half-written message stays behind.
    if (auto found = findPlaceholder(); found != _messages.end()) {
        _messages.erase(found);
        ++_conversationRevision;
        notifyListeners();
    }
    // A stream the stop ended may end in a cancel error: that is no failure.
    if (_cancelRequested) co_return std::nullopt;
    // Comes after the stop test on purpose: the other way round, a stop by the user would be
    // reported as an execution error.
    if (failure) std::rethrow_exception(failure);
    // A stream cut off before its end holds only part of the answer.
    if (cutOff) throw mcp_core::SelfDescribedError(cutOff->toStdString());
    // A stream that ends without a final response still counts, as a response built from the
    // collected text.
    if (!response) response = LLMResponse(accumulated);
    co_return response;
}

} // namespace mcp_ui_core
