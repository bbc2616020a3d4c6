// What happens to the model's tool call in a playground turn: the loop guard,
// the repeat check, the "/plan" restriction and approval, the routing to the
// right tool, and the sub-agents that delegate_task starts.
#include "mcp_ui_core/playground_controller.h"

#include "mcp_ui_core/playground_turn.h"

#include "mcp_core/llm/llm_service.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/uuid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace mcp_ui_core {

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::DateTime;
using mcp_core::Json;
using mcp_core::LLMToolCall;
using mcp_core::MCPTool;
using mcp_core::MCPToolResult;
using mcp_core::MessageType;

namespace {

const QString kStopped = QStringLiteral("⏹️ Generation stopped by user.");
const QString kCancelled = QStringLiteral("Execution cancelled by user.");
const QString kListTools = QStringLiteral("mcp_list_tools");
const QString kCallTool = QStringLiteral("mcp_call_tool");
// Bounds the model calls of one sub-agent, not its tool calls: a single pass may run several
// tools.
constexpr int kSubAgentPasses = 5;

// The texts of the result's text items, a missing text counting as empty.
QString resultText(const MCPToolResult& result) {
    QStringList texts;
    for (const auto& item : result.content())
        if (item.type() == QLatin1String("text")) texts << item.text().value_or(QString());
    return texts.join(QLatin1Char('\n'));
}

// What an Ollama model reads as a tool message.
QString ollamaWrapper(const QString& name, const QString& id, const QString& text) {
    // The model gets the call's name and id inside the content itself. For a tool that returned
    // 42, tool_result holds the string "42", not a number. handleRepeatedCall has to unwrap this
    // form before it quotes an earlier result.
    Json wrapper = Json::object();
    wrapper["tool"] = name.toStdString();
    wrapper["id"] = id.toStdString();
    wrapper["tool_executed"] = true;
    wrapper["tool_result"] = text.toStdString();
    return QString::fromStdString(wrapper.dump());
}

QString compact(const Json& value) { return QString::fromStdString(value.dump()); }

// An error result rather than an exception, so the refusal reaches the model as the answer to its
// call and the turn goes on.
MCPToolResult notEnabled(const QString& name) {
    return MCPToolResult::error(QStringLiteral("Tool \"") + name +
                                QStringLiteral("\" is not enabled in the playground."));
}

} // namespace

// An empty optional means no objection. This check is needed because mcp_call_tool is itself an
// offered tool, while the tool it names in its arguments may be switched off. A blank target
// passes here and is left to mcp_call_tool.
std::optional<MCPToolResult> PlaygroundController::progressiveRefusal(const PlaygroundToolSet& tools,
                                                                      const QString& name, const Json& arguments) {
    if (!tools.progressive || name != kCallTool) return std::nullopt;
    const auto target = tools.callTool->targetOf(arguments);
    if (target.toolName.trimmed().isEmpty() || target.localTool) return std::nullopt; // local ones are enabled ones
    // The enabled set is asked for the resolved name, not the one the model wrote, and the refusal
    // quotes the resolved name too.
    const QString resolved = tools.manager->_resolveToolName(target.toolName);
    if (tools.enabled.contains(resolved)) return std::nullopt;
    return notEnabled(resolved);
}

// Returns an action that has not started yet, so that _executeToolWithCancellation can start it
// itself, while runSubAgent calls it directly. The turn's own tools are matched first, then the
// local tools; any other name goes to the manager. For a sub-agent the delegate branch is skipped,
// so it cannot start further sub-agents through it.
PlaygroundController::ToolAction PlaygroundController::routeToolCall(std::shared_ptr<PlaygroundToolSet> tools,
                                                                     QString name, Json arguments, bool forSubAgent) {
    return [tools = std::move(tools), name = std::move(name), arguments = std::move(arguments),
            forSubAgent]() -> QCoro::Task<MCPToolResult> {
        // The frame holds what the call needs: a stop may abandon it, and the
        // closure may be gone once the call first waits.
        const auto set = tools;
        const QString toolName = name;
        const bool nested = forSubAgent;
        // A copy, because the closure's own arguments are const and the call below moves from its
        // argument.
        Json args = arguments;
        std::shared_ptr<mcp_core::McpLocalTool> tool;
        if (set->progressive && toolName == kListTools) tool = set->listTools;
        else if (set->progressive && toolName == kCallTool) tool = set->callTool;
        else if (toolName == QLatin1String("retrieve_memory")) tool = set->retrieveMemory;
        else if (toolName == QLatin1String("delegate_task") && !nested) tool = set->delegate;
        else tool = mcp_core::findLocalTool(set->localTools, toolName);
        if (tool) {
            auto running = tool->execute(std::move(args));
            MCPToolResult result = co_await std::move(running);
            co_return result;
        }
        auto manager = set->manager;
        auto calling = manager->callTool(toolName, std::move(args));
        MCPToolResult result = co_await std::move(calling);
        co_return result;
    };
}

// A local tool's own level comes before the fixed names. An empty result means nothing was
// declared, which leaves the level to be inferred from the name.
std::optional<mcp_core::ToolRiskLevel> PlaygroundController::declaredLevelOf(const QString& name) const {
    if (auto local = mcp_core::findLocalTool(_localTools, name)) return local->riskLevel();
    // The turn's own tools are no server's: they are judged by their names, and
    // a sub-agent's calls are approved one by one.
    if (name == QLatin1String("retrieve_memory") || name == QLatin1String("delegate_task") || name == kListTools)
        return mcp_core::ToolRiskLevel::read;
    return std::nullopt;
}

// --- The first tool call of a response -------------------------------------------

QCoro::Task<bool> PlaygroundController::handleToolCall(LifePtr life, PlaygroundTurnStep& step, LLMToolCall call) {
    const QString name = call.name();
    const QString id = call.id();
    const Json arguments = call.arguments();
    const bool ollama = effectiveLlmConfig().provider() == mcp_core::LlmProvider::ollama;

    ++_toolIterationCount;
    const mcp_core::LoopEvaluation verdict = step.guard.evaluate(name, arguments);
    // A blocked call is answered with the guard's message under the call's own id and returns
    // before it is recorded as executed. The same message becomes the nudge for the final answer
    // that is now forced.
    if (verdict.action == mcp_core::LoopAction::block) {
        const QString message = verdict.message.value_or(QString());
        appendMessage(ChatMessage(id, message, ChatRole::tool, DateTime::now(), MessageType::toolResponse, name,
                                  std::nullopt, MCPToolResult::error(message)),
                      &step.log);
        _forceFinalAnswer = true;
        _finalAnswerNudge = message;
        co_return true;
    }

    // Joins name and arguments, so a call of read with {"path":"a"} gives read|{"path":"a"}. The
    // same tool with other arguments has another signature and may run. The id is checked as well,
    // which catches a call delivered twice.
    const QString signature = name + QLatin1Char('|') + compact(arguments);
    if (_executedToolCallIds.contains(id) || _executedToolSignatures.contains(signature)) {
        handleRepeatedCall(step, name, id, ollama);
        co_return true;
    }
    _executedToolCallIds.insert(id);
    _executedToolSignatures.insert(signature);

    appendMessage(
        ChatMessage(id,
                    QStringLiteral("Calling tool: ") + name + QStringLiteral(" with arguments: ") + compact(arguments),
                    ChatRole::assistant, DateTime::now(), MessageType::toolCall, name, arguments),
        &step.log);

    // A call of mcp_call_tool is judged by the tool it names.
    QString judgedName = name;
    Json judgedArguments = arguments;
    if (name == kCallTool) {
        const auto target = step.tools->callTool->targetOf(arguments);
        judgedName = target.toolName;
        judgedArguments = target.arguments;
    }
    // From here a filled result means the call is already answered, so each later check is
    // skipped. The cheap refusals come before the approval, so the user is not asked about a call
    // that would be refused anyway.
    std::optional<MCPToolResult> result = progressiveRefusal(*step.tools, name, arguments);
    if (!result) result = checkPlanModeToolRestriction(judgedName, judgedArguments);
    if (!result) {
        auto approval = _requestToolApproval(judgedName, judgedArguments, declaredLevelOf(judgedName));
        result = co_await std::move(approval);
        alive(life);
        if (!result) {
            // Runs the original name and arguments, not the judged ones: mcp_call_tool has to
            // receive its own wrapper to find the target in it.
            auto running = _executeToolWithCancellation(routeToolCall(step.tools, name, arguments, false));
            result = co_await std::move(running);
            alive(life);
        }
    }

    // Checked after the approval and the execution, since the user can stop during either. The
    // result is dropped and the stop notice takes its place.
    if (_cancelRequested) {
        appendMessage(assistantText(kStopped));
        co_return false;
    }

    QString text = resultText(*result);
    // The guard's warning travels with the tool's output, so the model reads it without an extra
    // message. Only a block keeps the tool from running.
    if (verdict.action == mcp_core::LoopAction::warn && verdict.message)
        text += QStringLiteral("\n\n") + *verdict.message;
    // A tool may succeed without any text, and the model still needs a readable answer to its
    // call. The full result is stored beside this text, so the placeholder does not alter it.
    const QString shown = text.isEmpty() ? QStringLiteral("Executed.") : text;
    appendMessage(ChatMessage(id, ollama ? ollamaWrapper(name, id, shown) : shown, ChatRole::tool, DateTime::now(),
                              MessageType::toolResponse, name, std::nullopt, *result),
                  &step.log);

    // Any one of the three is enough: the step's definition, the controller's setting, or a step
    // that takes the tool result as its outcome.
    const bool endsStep = step.definition.stopAfterToolCall() || _stopAfterToolCall || step.consumesToolResult;
    co_return !endsStep;
}

// Answers the call without running the tool, then forces a final answer so that the model does not
// ask a third time.
void PlaygroundController::handleRepeatedCall(PlaygroundTurnStep& step, const QString& name, const QString& id,
                                              bool ollama) {
    QString previous;
    for (auto it = _messages.rbegin(); it != _messages.rend(); ++it) {
        if (it->role() == ChatRole::tool && it->toolName() == name) {
            // For Ollama the stored content is the JSON wrapper. Quoting it as it stands would
            // nest one wrapper inside another.
            previous = unwrapToolResult(it->content());
            break;
        }
    }
    const QString repeat = QStringLiteral("The tool \"") + name +
                           QStringLiteral("\" was already successfully executed. Previous result: ") + previous +
                           QStringLiteral(
                               "\n\nDo NOT call this tool again. Generate the final response using this "
                               "result.");
    appendMessage(ChatMessage(id, ollama ? ollamaWrapper(name, id, repeat) : repeat, ChatRole::tool, DateTime::now(),
                              MessageType::toolResponse, name, std::nullopt, MCPToolResult::text(repeat)),
                  &step.log);
    _forceFinalAnswer = true;
    _finalAnswerNudge = QStringLiteral("The tool \"") + name +
                        QStringLiteral(
                            "\" has already been successfully executed with these parameters. Do NOT call "
                            "this tool or any other tool again. Use the tool results in the history to "
                            "write your final response now.");
}

// --- Sub-agents ----------------------------------------------------------------------

void PlaygroundController::subAgentProgress(const QString& executionId, const QString& text) {
    auto it = _subAgentExecutions.find(executionId);
    if (it != _subAgentExecutions.end()) it->second.progressUpdates() << text;
    notifyListeners();
}

// Runs its own model loop with a private history, so the user's conversation is neither read nor
// extended; what the user sees goes through the execution record. It returns the answer, throws a
// SelfDescribedError on failure or stop, and throws TurnAbandoned once the controller is disposed.
QCoro::Task<QString> PlaygroundController::runSubAgent(mcp_core::DelegateTaskRequest request,
                                                       std::shared_ptr<PlaygroundToolSet> tools,
                                                       std::shared_ptr<TurnStop> stop) {
    const LifePtr life = _life;
    const QString executionId = mcp_core::newUuidV4();
    _subAgentExecutions.insert_or_assign(executionId, SubAgentExecution(executionId, DateTime::now(), request.task));
    notifyListeners();

    // A null stop means that nobody can stop this run. The flag is polled before each model call,
    // before each tool call and again right before execution.
    auto stopped = [&stop] { return stop && stop->stopped; };
    std::optional<QString> failure;
    QString answer;
    try {
        std::vector<MCPTool> offeredTools;
        for (const auto& tool : tools->offered) {
            // The request's list can only narrow the turn's offer: a name in it that the turn does
            // not offer adds nothing. Without a list, everything but delegate_task is taken.
            const bool take = request.enabledTools ? request.enabledTools->contains(tool.name())
                                                   : tool.name() != QLatin1String("delegate_task");
            if (take) offeredTools.push_back(tool);
        }
        mcp_core::LlmConfig config = effectiveLlmConfig();
        // An absent or empty model keeps the one of the effective configuration.
        if (request.model && !request.model->isEmpty()) config = config.copyWith(std::nullopt, *request.model);
        std::vector<ChatMessage> history{
            ChatMessage(mcp_core::newUuidV4(), request.task, ChatRole::user, DateTime::now(), MessageType::text)};
        const QString prompt =
            QStringLiteral("You are an autonomous specialist sub-agent (") + request.assignee +
            QStringLiteral(") tasked with: ") + request.task +
            QStringLiteral(
                "\nYou have access to specialized tools. You must actively execute the tools to inspect "
                "code, query telemetry, or audit dependencies. Do not just state your intent or give "
                "conversational preamble. Run the tools immediately, analyze their results, and provide "
                "the complete audit report.");

        for (int pass = 0; pass < kSubAgentPasses; ++pass) {
            if (stopped()) throw mcp_core::SelfDescribedError(kCancelled.toStdString());
            auto call = mcp_core::LLMService::generate(config, history, offeredTools, prompt);
            const mcp_core::LLMResponse response = co_await std::move(call);
            alive(life);
            // A response without tool calls is the final answer. Otherwise all its calls are
            // answered in turn before the next pass, so the model sees every result together.
            if (response.toolCalls().empty()) {
                answer = response.content();
                break;
            }
            for (const auto& toolCall : response.toolCalls()) {
                if (stopped()) throw mcp_core::SelfDescribedError(kCancelled.toStdString());
                const QString name = toolCall.name();
                subAgentProgress(executionId, QStringLiteral("Executing tool ") + name + QStringLiteral("..."));

                QString judgedName = name;
                Json judgedArguments = toolCall.arguments();
                if (name == kCallTool) {
                    const auto target = tools->callTool->targetOf(toolCall.arguments());
                    judgedName = target.toolName;
                    judgedArguments = target.arguments;
                }
                // The same checks as in handleToolCall, plus the test against the sub-agent's own
                // offer. There is no loop guard or repeat check here; the pass limit ends a
                // sub-agent that keeps calling tools.
                std::optional<MCPToolResult> result = progressiveRefusal(*tools, name, toolCall.arguments());
                // A sub-agent reaches only what it was offered, never a tool the user switched off.
                const bool offered = std::any_of(offeredTools.begin(), offeredTools.end(),
                                                 [&](const MCPTool& t) { return t.name() == name; });
                if (!result && !offered) result = notEnabled(name);
                if (!result) result = checkPlanModeToolRestriction(judgedName, judgedArguments);
                if (!result) {
                    const auto declared = declaredLevelOf(judgedName);
                    const auto level = ToolPermissionSettings::inferRiskLevel(judgedName, declared);
                    // The inferred level serves only to decide whether to show the waiting notice.
                    // The approval below receives the declared level and makes its own decision.
                    if (!_toolPermissions->isAutoApproved(level))
                        subAgentProgress(executionId,
                                         QStringLiteral("Waiting for approval for ") + name + QStringLiteral("..."));
                    auto approval = _requestToolApproval(judgedName, judgedArguments, declared);
                    result = co_await std::move(approval);
                    alive(life);
                }
                if (!result) {
                    // The approval may have waited for a long time, so the stop is checked again
                    // before the tool can have any effect.
                    if (stopped()) throw mcp_core::SelfDescribedError(kCancelled.toStdString());
                    auto running = routeToolCall(tools, name, toolCall.arguments(), true)();
                    result = co_await std::move(running);
                    alive(life);
                }
                // A refusal arrives here like a real output, so the sub-agent reads why the call
                // was denied and can try something else.
                const QString text = resultText(*result);
                subAgentProgress(executionId, QStringLiteral("Received output from ") + name);
                // The call and its output are added as a pair under the same id, which is how the
                // model matches a result to its request.
                history.emplace_back(toolCall.id(), QStringLiteral("Calling tool: ") + name, ChatRole::assistant,
                                     DateTime::now(), MessageType::toolCall, name, toolCall.arguments());
                history.emplace_back(toolCall.id(), text, ChatRole::tool, DateTime::now(), MessageType::toolResponse,
                                     name);
            }
        }
        // If all five passes ended in tool calls, no answer was set. The last history entry is
        // then the output of the last tool, and that text becomes the answer; the fixed text is
        // used only if it is empty too.
        if (answer.isEmpty()) answer = history.back().content();
        if (answer.isEmpty()) answer = QStringLiteral("Completed task.");
    } catch (const TurnAbandoned&) {
        // Has to be caught ahead of the general handler, which would turn an abandoned turn into
        // an ordinary failure.
        throw;
    } catch (...) {
        failure = mcp_core::errorText(std::current_exception());
    }
    // An exception out of a wait skips the alive(life) that follows it, so disposal is tested once
    // more before the execution records are touched.
    if (life->disposed) throw TurnAbandoned{};
    if (failure) {
        // The record is looked up again instead of being kept across the waits, as it may have
        // been removed meanwhile. The error is then thrown on, so the delegating tool learns of
        // the failure too.
        if (auto it = _subAgentExecutions.find(executionId); it != _subAgentExecutions.end()) it->second.fail(*failure);
        notifyListeners();
        throw mcp_core::SelfDescribedError(failure->toStdString());
    }
    if (auto it = _subAgentExecutions.find(executionId); it != _subAgentExecutions.end()) it->second.complete(answer);
    notifyListeners();
    co_return answer;
}

} // namespace mcp_ui_core
