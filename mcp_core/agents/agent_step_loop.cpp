/*
 * Runs an agent's steps one after another, each as a loop of model turns and tool calls working on
 * one shared AgentRun. runAgentSteps fills placeholders with the previous step's output, adds the
 * prompt and hands a fresh StepState to runToolLoop, which asks the model and passes tool calls to
 * handleToolCall until there is an answer, a stop, a used-up budget or a cancellation. Streamed
 * turns are read from a separate pump coroutine through a queue. Messages enter the conversation
 * in the order they arise, because each later request is a copy of it.
 */
#include "mcp_core/agents/agent_step_loop.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/agents/tool_loop_guard.h"
#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"

#include <QSet>

#include <deque>

namespace mcp_core {

namespace step_loop {

// The longest silence allowed while waiting for a chunk, not the length of a turn: every chunk
// starts a fresh wait. The error text shows 75000 as "75s".
std::chrono::milliseconds streamIdleTimeout{75000};

// Opens the envelope made by ollamaWrapped: {"tool":"x","tool_result":"42"} gives 42, and a
// tool_result that is not a string is given as JSON. Content that is not an object with this key
// comes back unchanged, including its outer whitespace.
QString reducedToolContent(const QString& content) {
    const QString trimmed = content.trimmed();
    if (!trimmed.startsWith(QLatin1Char('{'))) return content;
    const std::optional<Json> parsed = json::tryParse(trimmed.toStdString());
    if (!parsed || !parsed->is_object()) return content;
    const Json* value = json::find(*parsed, "tool_result");
    if (!value) return content;
    return value->is_string() ? json::asText(*value) : json::dump(*value);
}

QString ollamaWrapped(const QString& toolName, const QString& callId, const QString& text) {
    Json j = Json::object();
    j["tool"] = json::text(toolName);
    j["id"] = json::text(callId);
    j["tool_executed"] = true;
    j["tool_result"] = json::text(text);
    return json::dump(j);
}

// A missing carry leaves its placeholders in the text, while an empty one removes them. Both
// spellings of each placeholder must match those refersToToolResult looks for.
QString substituteCarries(QString text, const std::optional<QString>& toolResultCarry,
                          const std::optional<QString>& taskResultCarry) {
    if (toolResultCarry) {
        text.replace(QStringLiteral("${tool_result}"), *toolResultCarry);
        text.replace(QStringLiteral("[tool_result]"), *toolResultCarry);
    }
    if (taskResultCarry) {
        text.replace(QStringLiteral("${task_result}"), *taskResultCarry);
        text.replace(QStringLiteral("[task_result]"), *taskResultCarry);
    }
    return text;
}

// Tells the loop's own notes ("blocked", "duplicate", "notRun") from results a tool gave. The mark
// sits in the metadata of the attached result, so tool output that merely reads like a note is not
// taken for one.
std::optional<QString> loopNoteKind(const ChatMessage& message) {
    if (!message.toolResult() || !message.toolResult()->metadata()) return std::nullopt;
    const Json* kind = json::find(*message.toolResult()->metadata(), "loopNote");
    if (!kind || !kind->is_string()) return std::nullopt;
    return json::asText(*kind);
}

// An ordinary message has no kind, and an empty optional is unequal to any string, so it gives
// false.
bool isNotRunNote(const ChatMessage& message) { return loopNoteKind(message) == QStringLiteral("notRun"); }

MCPToolResult loopNote(const QString& text, bool isError, const char* kind) {
    return MCPToolResult({MCPContent::textBlock(text)}, isError, false, Json{{"loopNote", kind}});
}

} // namespace step_loop

using namespace step_loop;

// ---- run helpers -------------------------------------------------------------------------------

std::vector<MCPTool> AgentRun::currentTools() const {
    // The run's own tools come first, then those of the active skills; a name already taken is
    // skipped, so the first holder wins. The list is built anew for each model turn, which lets a
    // change of activeSkills take effect from the next turn on.
    std::vector<MCPTool> out = tools;
    QSet<QString> names;
    for (const auto& t : out) names.insert(t.name());
    for (const QString& skillName : activeSkills)
        if (const SkillDefinition* skill = findSkill(skillName))
            for (const auto& tool : skill->tools)
                if (tool && !names.contains(tool->name())) {
                    names.insert(tool->name());
                    out.push_back(tool->toMCPTool());
                }
    return out;
}

McpLocalToolPtr AgentRun::findLocalTool(const QString& name) const {
    // The run's own local tools go before those of the skills. A null result tells handleToolCall
    // to send the call to the manager instead.
    if (auto tool = mcp_core::findLocalTool(localTools, name)) return tool;
    for (const QString& skillName : activeSkills)
        if (const SkillDefinition* skill = findSkill(skillName))
            if (auto tool = mcp_core::findLocalTool(skill->tools, name)) return tool;
    return nullptr;
}

QString AgentRun::currentSystemPrompt() const {
    // With the prompt "P" and an active skill csv whose instructions are "Use commas", the result
    // is P, a blank line, "Active Skill: csv" and "Use commas" on the line below. A skill without
    // instructions adds nothing.
    QString prompt = systemPrompt;
    for (const QString& skillName : activeSkills)
        if (const SkillDefinition* skill = findSkill(skillName); skill && !skill->instructions.isEmpty())
            prompt += QStringLiteral("\n\nActive Skill: ") + skill->name + QLatin1Char('\n') + skill->instructions;
    return prompt;
}

// The pointer goes into the run's skills vector and holds only while that vector is unchanged. An
// unknown name gives null, which the callers skip.
const SkillDefinition* AgentRun::findSkill(const QString& name) const {
    for (const auto& s : skills)
        if (s.name == name) return &s;
    return nullptr;
}

namespace {

QString compact(const Json& value) { return json::dump(value); }
QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Each message gets an id of its own. Tool calls and their answers are built directly instead,
// because both must carry the call's id to be matched with each other.
ChatMessage newMessage(const QString& content, ChatRole role, MessageType type = MessageType::text) {
    return ChatMessage(newUuidV4(), content, role, DateTime::now(), type);
}

AgentEventPtr logEvent(const QString& text) { return std::make_shared<AgentLogEvent>(text); }

const QString kCancelled = QStringLiteral("Execution cancelled by user.");

// Estimates tokens as one per four characters, rounded up: 0 gives 0, 1 to 4 give 1, and 5 gives
// 2.
qint64 quarterUp(qint64 chars) { return (chars + 3) / 4; }

// Texts of the "text" items, an item without text counting as empty.
QString textItemsOf(const MCPToolResult& result) {
    // Items of other types are left out, so a result holding only those gives an empty text, which
    // handleToolCall replaces with "Executed.".
    QStringList texts;
    for (const auto& c : result.content())
        if (c.type() == QLatin1String("text")) texts << c.text().value_or(QString());
    return texts.join(QLatin1Char('\n'));
}

QString durationText(std::chrono::milliseconds d) {
    // Whole seconds are shortened, so 75000 gives "75s" but 1500 stays "1500ms".
    if (d.count() % 1000 == 0) return QString::number(d.count() / 1000) + QLatin1Char('s');
    return QString::number(d.count()) + QStringLiteral("ms");
}

// Everything that lasts for one step. A new one is made per step, so the guard, the record of
// executed calls and the call budget all start over with the next prompt.
struct StepState {
    SubPromptStep step;
    ToolLoopGuard guard;
    QSet<QString> executedIds;
    QSet<QString> executedSignatures;
    // This step's share of the conversation, from which stepOutput takes what is carried on.
    std::vector<ChatMessage> stepMessages;
    // Counts handled calls, including blocked and repeated ones, but not the extra calls answered
    // by answerUnrunCalls.
    int toolCallCount = 0;
    bool cont = true;
    // Set together with nudge: the next turn is offered no tools and gets the nudge as a closing
    // user message, after which both are cleared.
    bool forced = false;
    std::optional<QString> nudge;
    // Marks that the one extra turn after the tool budget was used up has been given.
    bool synthesisGranted = false;
    bool nextUsesToolResult = false;
};

// The conversation feeds later requests and stepMessages feeds the step's output, so a message of
// a step has to go into both. The copy comes first because the second push moves the message away.
void addMessage(AgentRun& run, StepState& st, ChatMessage message) {
    run.conversation.push_back(message);
    st.stepMessages.push_back(std::move(message));
}

// Each place that sees the cancellation says so once: the tool loop of the
// step it ends, and the step loop before the step it does not start. A turn
// cut short by it says nothing of its own.
void noteCancellationInStep(AgentRun& run, StepState& st) {
    addMessage(run, st, newMessage(kCancelled, ChatRole::system, MessageType::log));
    run.emit(logEvent(kCancelled));
}

// No step is under way here, so there is no StepState to record the message in.
void noteCancellationBetweenSteps(AgentRun& run) {
    run.emit(logEvent(kCancelled));
    run.conversation.push_back(newMessage(kCancelled, ChatRole::system, MessageType::log));
}

// What a stream pump hands to the turn that reads it.
struct StreamPump {
    std::deque<LLMStreamChunk> chunks;
    std::exception_ptr error;
    bool ended = false;
    // Set by the reader when it leaves; the pump looks at it after each chunk and then stops
    // reading.
    bool abandoned = false;
    Wakeup wakeup;
};

// Owns the stream for as long as it runs: an abandoned stream that never resumes
// keeps only itself alive.
QCoro::Task<void> pumpStream(std::shared_ptr<StreamPump> pump, LLMStream stream) {
    try {
        auto it = co_await stream.begin();
        // The flag is seen only when a chunk arrives. A stream that stays silent has to be stopped
        // through its cancel token instead.
        while (it != stream.end() && !pump->abandoned) {
            pump->chunks.push_back(*it);
            pump->wakeup.post();
            co_await ++it;
        }
    } catch (...) {
        // Nobody awaits the pump, so the error is stored for the reader to raise.
        pump->error = std::current_exception();
    }
    // The flag must be set before the wakeup: a reader woken earlier would find nothing new and go
    // back to waiting.
    pump->ended = true;
    pump->wakeup.post();
}

// One streamed model turn; nothing when it was cancelled. A stream that fails, is cut
// off or stays silent for the idle limit fails the turn: a partial answer is not
// passed off as the model's answer.
QCoro::Task<std::optional<LLMResponse>> streamedTurn(std::shared_ptr<AgentRun> run, std::vector<ChatMessage> request,
                                                     std::vector<MCPTool> offered, QString systemPrompt) {
    // The turn has its own token, so a stream can be stopped after a timeout without cancelling
    // the whole run.
    CancelToken turn;
    auto pump = std::make_shared<StreamPump>();
    // The wait below must notice a cancellation at once, also when the stream
    // itself does not react to its token.
    CancelToken::Registration link = run->cancel.onCancel([turn, pump]() mutable {
        turn.cancel();
        pump->wakeup.post();
    });
    // Not awaited: the pump goes on by itself while the loop below reads. The cancellation link is
    // in place before it starts, so a cancellation reaches the stream from its first moment.
    pumpStream(pump,
               LLMService::generateStream(run->config, std::move(request), systemPrompt, std::move(offered), turn));

    // Gathers the streamed text, to serve as the answer when the done chunk brings no response of
    // its own.
    QString buffer;
    std::optional<LLMResponse> response;
    std::exception_ptr failure;
    // The order of the checks matters: a cancellation comes before anything queued, and queued
    // chunks come before the end of the stream, so text received ahead of an error is still
    // emitted.
    while (true) {
        if (run->isCancelled()) break;
        if (!pump->chunks.empty()) {
            const LLMStreamChunk chunk = std::move(pump->chunks.front());
            pump->chunks.pop_front();
            if (!chunk.content().isEmpty()) {
                buffer += chunk.content();
                run->emit(std::make_shared<AgentTextChunkEvent>(chunk.content()));
            }
            // The done chunk settles the turn at once, either as a failure or as an answer,
            // without waiting for the stream itself to finish.
            if (chunk.isDone()) {
                if (chunk.error()) failure = std::make_exception_ptr(SelfDescribedError(chunk.error()->toStdString()));
                else response = chunk.response().value_or(LLMResponse(buffer));
                break;
            }
            continue;
        }
        if (pump->ended) {
            failure = pump->error;
            break;
        }
        // The wait can run out just as something arrives, so the state is checked again before the
        // silence counts as a failure.
        const bool woke = co_await waitForWakeup(&pump->wakeup, streamIdleTimeout);
        if (!woke && pump->chunks.empty() && !pump->ended && !run->isCancelled()) {
            failure = std::make_exception_ptr(
                SelfDescribedError((QStringLiteral("TimeoutException after ") + durationText(streamIdleTimeout) +
                                    QStringLiteral(": the model stream sent nothing"))
                                       .toStdString()));
            break;
        }
    }
    pump->abandoned = true;
    // After a done chunk or a timeout the stream may still be open; its token tells it to stop,
    // since the pump may be stuck waiting for a chunk.
    if (pump->chunks.empty() && !pump->ended) turn.cancel();
    // Checked before the failure, because an error brought about by cancelling must not fail the
    // run.
    if (run->isCancelled()) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    if (!response) response = LLMResponse(buffer);
    co_return response;
}

QCoro::Task<std::optional<LLMResponse>> modelTurn(std::shared_ptr<AgentRun> run, std::vector<ChatMessage> request,
                                                  std::vector<MCPTool> offered, QString systemPrompt) {
    // A configuration for which isSlm holds is streamed even when streaming is switched off.
    if (run->config.useStreaming() || run->config.isSlm())
        co_return co_await streamedTurn(run, std::move(request), std::move(offered), std::move(systemPrompt));
    std::optional<LLMResponse> response;
    std::exception_ptr failure;
    try {
        response = co_await LLMService::generate(run->config, std::move(request), std::move(offered),
                                                 std::move(systemPrompt), run->cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // A turn aborted by a cancellation is a cancellation, not a failure.
    if (run->isCancelled()) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    co_return response;
}

std::vector<MCPTool> stepTools(const AgentRun& run, const SubPromptStep& step) {
    std::vector<MCPTool> all = run.currentTools();
    if (step.isAllTools()) return all;
    std::vector<MCPTool> out;
    // Keeps the order of the run's tools, not that of the step's list. A listed name that matches
    // no current tool has no effect.
    for (auto& t : all)
        if (step.enabledToolNames()->contains(t.name())) out.push_back(std::move(t));
    return out;
}

// An empty list means no tools at all, whereas a missing list does not count as empty.
bool hasEmptyToolList(const SubPromptStep& step) {
    return step.enabledToolNames() && step.enabledToolNames()->isEmpty();
}

// The newest result of this tool in the conversation, as a duplicate note quotes it: a
// result the tool gave, never an earlier note of the loop (which would nest the notes).
QString previousResultOf(const AgentRun& run, const QString& toolName) {
    // Searches from the end, so the latest result is found first; the envelope is removed so that
    // the note quotes plain text.
    for (auto it = run.conversation.rbegin(); it != run.conversation.rend(); ++it)
        if (it->type() == MessageType::toolResponse && it->toolName() == toolName && !loopNoteKind(*it))
            return reducedToolContent(it->content());
    return {};
}

// The extra calls of one model turn are not run; each gets its call and an answer that
// says so, so that the next turn waits for none of them.
void answerUnrunCalls(AgentRun& run, StepState& st, const std::vector<LLMToolCall>& calls) {
    // Starts at 1 because handleToolCall has dealt with the first call. With three calls in a
    // response, calls 1 and 2 add four messages: a call and an answer each. Neither is recorded as
    // executed, so the model can ask for them again later.
    for (size_t i = 1; i < calls.size(); ++i) {
        const LLMToolCall& call = calls[i];
        addMessage(
            run, st,
            ChatMessage(call.id(),
                        QStringLiteral("Calling tool: ") + call.name() + QStringLiteral(" with args: ") +
                            compact(call.arguments()),
                        ChatRole::assistant, DateTime::now(), MessageType::toolCall, call.name(), call.arguments()));
        const QString note = QStringLiteral("Tool call ") + quoted(call.name()) +
                             QStringLiteral(
                                 " was not run: only the first tool call of a response is executed. "
                                 "Call it again in a later turn if it is still needed.");
        // The "notRun" mark keeps this answer out of the step's output.
        addMessage(run, st,
                   ChatMessage(call.id(), note, ChatRole::tool, DateTime::now(), MessageType::toolResponse, call.name(),
                               std::nullopt, loopNote(note, true, "notRun")));
    }
}

QCoro::Task<void> handleToolCall(std::shared_ptr<AgentRun> run, StepState& st, LLMResponse response) {
    // front() needs at least one call; runToolLoop comes here only with a response that has some.
    const LLMToolCall call = response.toolCalls().front();
    const QString& name = call.name();
    const Json& args = call.arguments();
    const bool ollama = run->config.provider() == LlmProvider::ollama;
    // The guard is asked about every first call, also one that turns out to be a repeat, and its
    // block takes precedence over the duplicate check.
    const LoopEvaluation verdict = st.guard.evaluate(name, args);
    st.toolCallCount += 1;
    // Catches a repeat that comes under a new id: the same name with the same arguments gives the
    // same text, such as read|{"path":"a"}.
    const QString signature = name + QLatin1Char('|') + compact(args);

    if (verdict.action == LoopAction::block) {
        const QString nudge = verdict.message.value_or(QString());
        run->emit(logEvent(QStringLiteral("⛔ Loop guard blocked tool call: ") + name + QStringLiteral(" (") +
                           QString::number(verdict.count) + QStringLiteral("x)")));
        addMessage(*run, st,
                   ChatMessage(call.id(), nudge, ChatRole::tool, DateTime::now(), MessageType::toolResponse, name,
                               std::nullopt, loopNote(nudge, true, "blocked")));
        // The same text goes out twice: as the tool's answer above, and as the user message of the
        // next turn, which has no tools to call.
        st.nudge = nudge;
        st.cont = true;
        st.forced = true;
    } else if (st.executedIds.contains(call.id()) || st.executedSignatures.contains(signature)) {
        // Quotes the earlier result, so the model has it at hand when it writes its answer without
        // tools.
        const QString text = QStringLiteral("The tool ") + quoted(name) +
                             QStringLiteral(" was already executed. Previous result: ") + previousResultOf(*run, name) +
                             QStringLiteral("\n\nDo NOT call this tool again. Generate the final response.");
        addMessage(*run, st,
                   ChatMessage(call.id(), ollama ? ollamaWrapped(name, call.id(), text) : text, ChatRole::tool,
                               DateTime::now(), MessageType::toolResponse, name, std::nullopt,
                               loopNote(text, false, "duplicate")));
        st.nudge =
            QStringLiteral("The tool ") + quoted(name) +
            QStringLiteral(" has already been executed. Do NOT call any tool again. Write your final response now.");
        st.cont = true;
        st.forced = true;
    } else {
        // Recorded before the tool runs, so a call that fails counts as executed too, and
        // repeating it with the same arguments in this step gets the duplicate note.
        st.executedIds.insert(call.id());
        st.executedSignatures.insert(signature);
        const QString commentary = response.content().trimmed();
        // Text the model sent along with the call goes in ahead of it, giving the order
        // commentary, call, result.
        if (!commentary.isEmpty()) addMessage(*run, st, newMessage(commentary, ChatRole::assistant));
        const QString callText =
            QStringLiteral("Calling tool: ") + name + QStringLiteral(" with args: ") + compact(args);
        addMessage(
            *run, st,
            ChatMessage(call.id(), callText, ChatRole::assistant, DateTime::now(), MessageType::toolCall, name, args));
        run->emit(logEvent(callText));

        // Hooks work on this copy, one after another, and each sees the changes of those before
        // it. The recorded call, its signature and the guard keep the arguments the model sent.
        Json callArgs = args;
        for (const auto& hook : run->hooks)
            co_await hook->beforeToolExecution(run->key, name, callArgs, run->conversation);

        MCPToolResult result;
        std::exception_ptr failure;
        // Only the tool itself is covered: its error becomes a result the model can react to,
        // while an error from a hook leaves this function and fails the run.
        try {
            if (McpLocalToolPtr tool = run->findLocalTool(name)) result = co_await tool->execute(callArgs);
            else result = co_await run->manager->callTool(name, callArgs);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            result = MCPToolResult::error(QStringLiteral("Tool execution error for ") + quoted(name) +
                                          QStringLiteral(": ") + errorText(failure));

        // Hooks get the result as the tool gave it, or the error made from its failure, before any
        // warning of the guard is added to the text.
        for (const auto& hook : run->hooks) co_await hook->afterToolExecution(run->key, name, result);

        QString text = textItemsOf(result);
        // A warning lets the call run and only adds the guard's message to what the model reads;
        // the attached result stays as it was.
        if (verdict.action == LoopAction::warn && verdict.message) {
            text += QStringLiteral("\n\n") + *verdict.message;
            run->emit(logEvent(*verdict.message));
        }
        QString content;
        // "Executed." stands in for an empty text, so the model gets a visible answer to its call.
        if (ollama) content = ollamaWrapped(name, call.id(), text.isEmpty() ? QStringLiteral("Executed.") : text);
        else content = text.isEmpty() ? QStringLiteral("Executed.") : text;
        ChatMessage toolMessage(call.id(), content, ChatRole::tool, DateTime::now(), MessageType::toolResponse, name,
                                std::nullopt, result);
        addMessage(*run, st, toolMessage);
        run->emit(std::make_shared<AgentToolResultEvent>(toolMessage));
        // Ends the step without another model turn. When the next step refers to the tool result,
        // the output is passed straight on to it instead of being summed up by the model first.
        if (st.step.stopAfterToolCall() || st.nextUsesToolResult || result.requestStop()) st.cont = false;
    }
    // Comes after all three branches, so the remaining calls get their answers whether the first
    // one ran, was blocked or was a repeat.
    answerUnrunCalls(*run, st, response.toolCalls());
}

QCoro::Task<void> runToolLoop(std::shared_ptr<AgentRun> run, StepState& st) {
    const std::int64_t maxToolIterations = run->config.maxToolIterations();
    // One round is one model turn with at most one tool call carried out. st belongs to the
    // caller's frame, which stays alive because runAgentSteps awaits this loop.
    while (st.cont) {
        if (run->isCancelled()) {
            noteCancellationInStep(*run, st);
            co_return;
        }
        // A limit of 0 or less means no limit. With a limit of 3, the third handled call leads to
        // one more turn, without tools; if that turn still asks for a tool, the call is handled
        // and the next round ends the step.
        if (maxToolIterations > 0 && st.toolCallCount >= maxToolIterations) {
            if (st.synthesisGranted) co_return;
            st.synthesisGranted = true;
            // Replaces a nudge still waiting from a blocked or repeated call, as only one can be
            // sent.
            st.nudge = QStringLiteral("You have completed the exploration phase (") +
                       QString::number(maxToolIterations) +
                       QStringLiteral(
                           " tool calls). Now synthesize all findings and provide your comprehensive final "
                           "analysis, implementation plan, and response to the user.");
            st.forced = true;
        }

        std::vector<MCPTool> offered;
        // Must be decided before forced is cleared below, or the turn meant to go without tools
        // would be offered them.
        if (!st.forced && !hasEmptyToolList(st.step)) offered = stepTools(*run, st.step);

        // A copy, so the nudge reaches the model but is not stored as a user message, where it
        // would count towards the turn limit.
        std::vector<ChatMessage> request = run->conversation;
        if (st.forced && st.nudge) {
            request.push_back(newMessage(*st.nudge, ChatRole::user));
            st.nudge.reset();
            st.forced = false;
        }

        for (const auto& hook : run->hooks) co_await hook->beforeModelRequest(run->key, request);

        const QString systemPrompt = run->currentSystemPrompt();
        // Measured now because the request is moved into the model turn below.
        qint64 requestChars = systemPrompt.size();
        for (const auto& m : request) requestChars += m.content().size();

        std::optional<LLMResponse> maybe = co_await modelTurn(run, std::move(request), offered, systemPrompt);
        // An answer that arrives after the run was cancelled is dropped: no hook sees it, no usage
        // is reported and nothing is added to the conversation.
        if (!maybe || run->isCancelled()) co_return;
        const LLMResponse response = std::move(*maybe);

        for (const auto& hook : run->hooks) co_await hook->afterModelResponse(run->key, response);

        // The provider's count is used when there is one. Otherwise 4001 request characters and a
        // 10-character answer with a tool call give 1001 + 28 = 1029 tokens, the call itself being
        // taken as 100 characters.
        std::int64_t tokens = 0;
        if (response.usage()) tokens = response.usage()->totalTokens();
        else
            tokens = quarterUp(requestChars) +
                     quarterUp(response.content().size() + (response.toolCalls().empty() ? 0 : 100));
        run->emit(std::make_shared<AgentUsageEvent>(tokens));

        if (response.toolCalls().empty()) {
            QString answer = response.content();
            // A blank answer is replaced, so the final answer always has text; which one depends
            // on whether this step handled a tool call.
            if (answer.trimmed().isEmpty())
                answer = st.toolCallCount > 0 ? QStringLiteral("Completed tool executions.")
                                              : QStringLiteral("The model returned an empty response.");
            // Each step that gets an answer overwrites this, so the last such answer stays.
            run->finalAnswer = answer;
            ChatMessage message = newMessage(answer, ChatRole::assistant);
            addMessage(*run, st, message);
            run->emit(std::make_shared<AgentAssistantResultEvent>(message));
            st.cont = false;
            continue;
        }
        co_await handleToolCall(run, st, response);
    }
}

std::optional<QString> stepOutput(const StepState& st) {
    QStringList parts;
    // Tool results take precedence: a step with the results A and B and the answer "done" gives A,
    // a blank line and B, without the answer.
    for (const auto& m : st.stepMessages)
        if (m.type() == MessageType::toolResponse && !m.content().isEmpty() && !isNotRunNote(m))
            parts << reducedToolContent(m.content());
    // Only a step without tool results falls back to the model's text. Call records have the
    // assistant role too and are skipped by their type.
    if (parts.isEmpty())
        for (const auto& m : st.stepMessages)
            if (m.role() == ChatRole::assistant && m.type() != MessageType::toolCall && !m.content().isEmpty())
                parts << m.content();
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral("\n\n"));
}

// Decides whether a step stops after its tool call, and whether its output is kept for the tool
// placeholders.
bool refersToToolResult(const QString& text) {
    return text.contains(QStringLiteral("${tool_result}")) || text.contains(QStringLiteral("[tool_result]"));
}

} // namespace

QCoro::Task<void> runAgentSteps(std::shared_ptr<AgentRun> run) {
    // Both carries hold the output of the step just finished and are replaced after each step, so
    // a placeholder reaches back one step only.
    std::optional<QString> toolResultCarry;
    std::optional<QString> taskResultCarry;
    size_t stepIndex = 0;
    const std::int64_t turnLimit = run->config.turnLimit();

    while (stepIndex < run->steps.size()) {
        if (run->isCancelled()) {
            noteCancellationBetweenSteps(*run);
            co_return;
        }
        StepState st;
        st.step = run->steps[stepIndex];
        const QString text = substituteCarries(st.step.text(), toolResultCarry, taskResultCarry);
        // From here on stepIndex points at the next step, which the line below looks into; it is
        // also the 1-based number of the current step in the log.
        ++stepIndex;
        st.nextUsesToolResult = stepIndex < run->steps.size() && refersToToolResult(run->steps[stepIndex].text());

        // Counts user messages of the whole conversation, earlier ones included. With a limit of 3
        // and three already there, this step and all later ones are dropped, and the warning
        // becomes the assistant's closing message.
        if (turnLimit > 0) {
            std::int64_t userMessages = 0;
            for (const auto& m : run->conversation) userMessages += m.role() == ChatRole::user ? 1 : 0;
            if (userMessages >= turnLimit) {
                const QString warning = QStringLiteral("\u26A0\uFE0F Session turn limit (") +
                                        QString::number(turnLimit) + QStringLiteral(") reached. Turn stopped.");
                run->emit(logEvent(warning));
                run->conversation.push_back(newMessage(warning, ChatRole::assistant));
                co_return;
            }
        }

        // A step with an empty text adds no message, and the model goes on from the conversation
        // as it stands.
        if (!text.isEmpty()) {
            addMessage(*run, st, newMessage(text, ChatRole::user));
            run->emit(logEvent(QStringLiteral("User prompt [step ") + QString::number(stepIndex) +
                               QStringLiteral("]: ") + text));
        }

        // A step with an empty tool list still gets its model turn, only without tools.
        st.cont = true;
        st.forced = false;
        st.nudge.reset();
        co_await runToolLoop(run, st);

        const std::optional<QString> output = stepOutput(st);
        // Set even when the step gave nothing: an output from two steps back must not fill the
        // next prompt, whose placeholders then stay as written.
        taskResultCarry = output;
        toolResultCarry = st.nextUsesToolResult ? output : std::nullopt;
    }
}

} // namespace mcp_core
