/*
 * Walks a workflow task's agents one at a time, mirrors their conversations into a log sink, then
 * saves, delivers and records the outcome. run() resets the per-run state and either finishes the
 * work itself or, for a builder, hands it to _runForBuilder; both drive _runSteps. That loop
 * prepares the shared task context for one agent, sends its prompt, adds up statistics, stores the
 * step in _steps and picks the next agent from the edges or the list order. cancel() sets a flag
 * and wakes the current wait; the loop turns the flag into RunCancelled, which its callers catch
 * apart from other errors. _chat, the listener ids and _turn belong to the agent now running, so
 * listeners must be cancelled before _chat is replaced or dropped.
 */
#include "norbrel/screens/workflows/local_run.h"

#include "norbrel/database/task_database_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/conversation/failed_turn_output.h"
#include "norbrel/services/delivery/email_delivery_service.h"
#include "norbrel/services/delivery/messaging_delivery_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/run_internals.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_read.h"

#include <QCoroTimer>
#include <QRegularExpression>

#include <map>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::WorkflowTask;
using namespace std::chrono_literals;

namespace {

// An answer in the conversation's error form without its English mark: the
// log line puts its own prefix in the interface language before it.
constexpr const char* kAiErrorMark = "AI Error:";

// Matches the mark in any letter case and trims what follows, so "ai error: quota reached" becomes
// "quota reached". An answer without the mark at its very start comes back unchanged.
QString withoutAiErrorMark(const QString& answer) {
    const QLatin1String mark(kAiErrorMark);
    return answer.startsWith(mark, Qt::CaseInsensitive) ? answer.mid(mark.size()).trimmed() : answer;
}

// Compared as exact text in two places: shownToolStatus translates it, and answerOf skips it. With
// a different wording here, a conversation that ended on this line would hand it to the next agent
// as the answer.
constexpr const char* kToolsPlaceholderText = "Calling tools to retrieve the requested information...";

// The conversation's English status lines of a turn that calls tools (the
// model reads them as they are), as the log shows them in the interface language.
std::optional<QString> shownToolStatus(const QString& content) {
    const L& l = L::of();
    // The greedy group and the dot that also matches line breaks let the query hold quotes and
    // several lines, and \z accepts no trailing newline. From Search for "tax 2024" in indexed
    // documents... the captures are tax 2024 and documents.
    static const QRegularExpression kSearch(
        QStringLiteral(R"re(^Search for "(.*)" in indexed (documents|websites)\.\.\.\z)re"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto where = [&](const QString& w) {
        return w == QLatin1String("documents") ? l.runIndexedDocuments() : l.runIndexedWebsites();
    };
    if (content == QLatin1String(kToolsPlaceholderText)) return l.runCallingTools();
    if (content == QLatin1String("Reading document content...")) return l.runReadingDocumentContent();
    if (content == QLatin1String("Search in indexed documents...")) return l.runSearchIndexed().arg(where("documents"));
    if (content == QLatin1String("Search in indexed websites...")) return l.runSearchIndexed().arg(where("websites"));
    // Both values go into a single arg call, which fills the places in one pass. With two chained
    // calls, a "%2" typed in the query would itself be taken for a place to fill.
    if (const auto m = kSearch.match(content); m.hasMatch())
        return l.runSearchForIndexed().arg(m.captured(1), where(m.captured(2)));
    // Gives the text between a fixed head and the closing three dots, and nothing when that text
    // would be empty. "Calling tool: fetch..." has 14 + 5 + 3 characters, so mid(14, 5) yields
    // "fetch"; "Calling tool: ..." has just 17 and is turned down by the size test.
    const auto between = [&](const char* head) -> std::optional<QString> {
        const QLatin1String h(head);
        if (!content.startsWith(h) || !content.endsWith(QLatin1String("...")) || content.size() <= h.size() + 3)
            return std::nullopt;
        return content.mid(h.size(), content.size() - h.size() - 3);
    };
    if (const auto name = between("Calling tool: ")) return l.runCallingTool().arg(*name);
    if (const auto name = between("Reading document: ")) return l.runReadingDocument().arg(*name);
    // No value means the text is not a known status line; mirrorOf then logs it as an ordinary
    // assistant message.
    return std::nullopt;
}

// The user's cancel, told apart from every other way a run can end.
struct RunCancelled {};

// A missing or non-numeric entry counts as 0, so the caller can add the result without checks. A
// floating-point number loses its fraction: 12.9 is counted as 12.
std::int64_t statOf(const Json& stats, const char* key) {
    const auto it = stats.find(key);
    if (it == stats.end() || !it->is_number()) return 0;
    return it->is_number_integer() ? it->get<std::int64_t>() : static_cast<std::int64_t>(it->get<double>());
}

// Joins the non-empty texts of all tool results in conversation order with a blank line between
// them. Without such a text the result is empty, and answerOf may pass that on as an empty answer.
QString toolTexts(const std::vector<ChatMessage>& messages) {
    QStringList texts;
    for (const auto& m : messages) {
        if (m.role() != ChatRole::tool || !m.toolResult()) continue;
        for (const auto& item : m.toolResult()->content())
            if (item.text() && !item.text()->isEmpty()) texts << *item.text();
    }
    return texts.join(QStringLiteral("\n\n"));
}

// Lets a task without agents go through the same loop as one with agents: its own prompt and
// settings become a single agent with the id "default".
Agent agentOfTask(const WorkflowTask& task) {
    Agent::Options o;
    o.systemPrompt = task.systemPrompt();
    o.llmConfig = task.llmConfig();
    o.mcpTools = task.mcpTools();
    o.internalMcps = task.internalMcps();
    o.chatMode = task.chatMode();
    o.stopAfterToolCall = task.stopAfterToolCall();
    return Agent(QStringLiteral("default"), task.name(), task.prompt(), o);
}

// The task the interactive context prepares for one agent.
WorkflowTask oneAgentTask(const WorkflowTask& task, const Agent& agent) {
    // Prompt, name and model settings come from the agent, while the id, the providers and the
    // execution plan stay those of the task. The context therefore sees one agent at a time, under
    // the real task's id.
    WorkflowTask::Options o;
    o.systemPrompt = agent.systemPrompt();
    o.llmConfig = agent.llmConfig();
    o.mcpTools = agent.mcpTools();
    o.internalMcps = agent.internalMcps();
    o.chatMode = agent.chatMode();
    o.stopAfterToolCall = agent.stopAfterToolCall();
    o.providers = task.providers();
    o.agents = {agent};
    return WorkflowTask(task.id(), agent.name(), agent.prompt(), task.executionPlan(), o);
}

// Takes the task by value, so the coroutine frame owns it for as long as the set-up is suspended.
// The bool only serves to fit AwaitBox<bool>; a failure travels as an exception, not as false.
QCoro::Task<bool> prepareOn(ActiveTaskNotifier* context, WorkflowTask task) {
    auto preparing = context->setTask(std::move(task));
    co_await preparing;
    co_return true;
}

// The shared pointer held by value keeps the conversation alive until sendMessage returns, even
// when a cancelled or timed-out run has already dropped _chat.
QCoro::Task<bool> sendOn(std::shared_ptr<ChatService> chat, QString prompt) {
    co_await chat->sendMessage(std::move(prompt));
    co_return true;
}

} // namespace

// ---- pieces ----

QString LocalRun::fillPlaceholders(QString prompt, const QString& previous) {
    // With the previous answer "42", "Explain ${task_output}" becomes "Explain 42". The first
    // agent has no previous answer, so its placeholders are replaced by nothing.
    static const char* const kTask[] = {"${task_output}", "[task_output]", "$(task_output)",
                                        "${task_result}", "[task_result]", "$(task_result)"};
    static const char* const kTool[] = {"${tool_output}", "[tool_output]", "$(tool_output)",
                                        "${tool_result}", "[tool_result]", "$(tool_result)"};
    // Read before any replacement, so a "++#++" inside the previous answer does not make this
    // prompt a multi-step one. In a prompt that has the separator itself, the task placeholders
    // are filled but the tool placeholders stay as they are.
    const bool multiStep = prompt.contains(QLatin1String("++#++"));
    for (const char* p : kTask) prompt.replace(QLatin1String(p), previous);
    if (!multiStep)
        for (const char* p : kTool) prompt.replace(QLatin1String(p), previous);
    return prompt;
}

// Searches from the newest message back for the last assistant text that is neither blank nor the
// tool placeholder. When there is none, the joined tool results stand in, so a turn that ended
// with a tool call still has an answer.
QString LocalRun::answerOf(const std::vector<ChatMessage>& messages, const Agent& agent) {
    QString answer;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role() != ChatRole::assistant) continue;
        const QString text = it->content().trimmed();
        if (text.isEmpty() || text == QLatin1String(kToolsPlaceholderText)) continue;
        answer = text;
        break;
    }
    const QString tools = toolTexts(messages);
    if (answer.isEmpty()) return tools;
    // For an agent that stops after its tool call, the tool output is the answer even if the
    // assistant also wrote something. A multi-step prompt is excepted, and so is a turn whose
    // tools returned no text; both keep the assistant's words.
    if (agent.stopAfterToolCall() && !agent.prompt().contains(QLatin1String("++#++")) && !tools.isEmpty()) return tools;
    return answer;
}

// Turns one message into a log entry of kind, text and optional details; no value means the
// message is not logged. It keeps no state, so the stream listener can call it for each message on
// its own.
std::optional<LocalRun::MirrorEntry> LocalRun::mirrorOf(const ChatMessage& message) {
    const QString content = message.content().trimmed();
    switch (message.role()) {
    case ChatRole::user:
        if (content.isEmpty()) return std::nullopt;
        // Line breaks become spaces before the cut, so the prompt takes one line of the log and
        // the 120 limit applies to the flattened text.
        return MirrorEntry{QStringLiteral("info"),
                           L::of().runSendingPromptPrefix() +
                               cutWithEllipsis(QString(content).replace(QLatin1Char('\n'), QLatin1Char(' ')), 120),
                           std::nullopt};
    case ChatRole::assistant:
        if (content.isEmpty()) return std::nullopt;
        // The conversation's English note of a failed turn: the step's error
        // line says it once, in the interface language.
        if (content.startsWith(QLatin1String(kAiErrorMark), Qt::CaseInsensitive)) return std::nullopt;
        if (const auto status = shownToolStatus(content))
            return MirrorEntry{QStringLiteral("assistant"), *status, std::nullopt};
        return MirrorEntry{QStringLiteral("assistant"), content, std::nullopt};
    case ChatRole::system:
        if (content.isEmpty()) return std::nullopt;
        // The conversation keeps the service's English line; the log shows it in the interface language.
        if (message.actionType() == QLatin1String("tool_preselection") || content.startsWith(QStringLiteral("🧠")) ||
            content.startsWith(QStringLiteral("📭")))
            return MirrorEntry{QStringLiteral("info"), shownError(L::of(), content), std::nullopt};
        // Other system messages stay out of the log.
        return std::nullopt;
    case ChatRole::tool: {
        QString text = message.lastCalledToolName().value_or(QStringLiteral("Tool"));
        const QString marker = QStringLiteral("\nArguments: ");
        // Looks for the last marker, so an earlier "Arguments:" line in the message does not shift
        // the cut. For a tool named search and a message ending in a line break and Arguments:
        // {"q":"x"}, the entry starts with search({"q":"x"}). Without the marker only the name is
        // shown.
        const qsizetype at = message.content().lastIndexOf(marker);
        if (at >= 0)
            text += QLatin1Char('(') + cutWithEllipsis(message.content().mid(at + marker.size()).trimmed(), 100) +
                    QLatin1Char(')');
        QString result;
        // Only the first content item is previewed. The line shows it cut to 150, while the
        // details carry it whole; an empty text gives neither a preview nor details.
        if (message.toolResult() && !message.toolResult()->content().empty())
            result = message.toolResult()->content().front().text().value_or(QString());
        if (!result.isEmpty()) text += QStringLiteral("\n→ ") + cutWithEllipsis(result, 150);
        return MirrorEntry{QStringLiteral("tool"), text,
                           result.isEmpty() ? std::nullopt : std::optional<QString>(result)};
    }
    }
    return std::nullopt;
}

// ---- the run ----

LocalRun::LocalRun(WorkflowTask task, RunLogSink sink, Options options)
    : _task(std::move(task)), _sink(std::move(sink)), _options(options) {}

// Has no effect before a run starts, after it ended or when called a second time. It ends nothing
// itself beyond the current request: the run's own coroutine sees the flag, throws RunCancelled
// and does the clean-up.
void LocalRun::cancel() {
    if (!_running || _cancelled) return;
    _cancelled = true;
    if (_chat) _chat->stopProcessing();
    // Wakes the wait for the set-up or the model turn. Setting the flag alone would not be noticed
    // until the awaited work finished or the turn's time ran out.
    if (_turn) _turn->post();
}

// The ids are valid only for the streams of the present _chat, so this has to run before _chat is
// reset or replaced. Clearing them to 0 makes a repeated call do nothing.
void LocalRun::_stopMirror() {
    if (_chat && _mirrorId) _chat->messageAddedStream().cancel(_mirrorId);
    if (_chat && _saveDialogId) _chat->saveDialogStream().cancel(_saveDialogId);
    _mirrorId = 0;
    _saveDialogId = 0;
}

// The result tells how the steps ended. A delivery, record or chain that fails afterwards is
// logged and does not turn a successful run into a failed one.
QCoro::Task<bool> LocalRun::run() {
    // Keeps the object alive while the coroutine is suspended, even if the owner lets go of it.
    // The object must therefore be held by a shared pointer before run() is called.
    const auto self = shared_from_this();
    _running = true;
    _cancelled = false;
    _steps.clear();
    _providerFailed = false;
    _stepDelivered = false;
    _tokens = _toolCalls = _messages = _sentChars = 0;
    _sessionCostUsd = _lastRequestCostUsd = 0;
    _startedAt = mcp_core::Clock::instance().now();
    if (isBuilder()) {
        auto running = _runForBuilder();
        const bool ok = co_await running;
        _running = false;
        co_return ok;
    }
    const RunLogSink& log_ = _sink;

    // Three outcomes are kept apart: true, false for a walk that ended with a failed step, and no
    // value for one that was cancelled or threw. Only the last skips the files and the deliveries.
    std::optional<bool> loopSuccess;
    std::optional<QString> failure;
    try {
        auto walking = _runSteps();
        loopSuccess = co_await walking;
    } catch (const RunCancelled&) {
        // An empty failure next to an empty loopSuccess is what marks a cancel below and selects
        // its wording.
        failure.reset();
    } catch (...) {
        failure = mcp_core::errorText(std::current_exception());
    }
    _stopMirror();
    _chat.reset();
    _turn.reset();

    if (!loopSuccess) {
        // Cancelled or aborted: a failed record and nothing else.
        const QString error = failure ? *failure : L::of().runRunCancelled();
        if (_cancelled) {
            // The context's tool servers and conversation end with the run.
            ActiveTaskNotifier::instance().clearTask();
        }
        // A record that cannot be stored is passed over here, so the log lines giving the reason
        // for the end still follow and the run still returns.
        try {
            // What the steps before the abort counted is kept with the record.
            auto recording = _record(false, error, std::nullopt, _tokens > 0 || _toolCalls > 0 || _messages > 0);
            co_await recording;
        } catch (...) {}
        if (failure) {
            log_(QStringLiteral("error"), L::of().serverLoadError() + shownError(L::of(), *failure));
            log_(QStringLiteral("error"), L::of().runExecutionFailed());
        } else {
            log_(QStringLiteral("error"), error);
        }
        _running = false;
        co_return false;
    }

    const bool success = *loopSuccess;
    const QString completed = L::of().runExecutionCompleted();

    // The same text serves both outcomes: it is recorded as the result of a successful run and as
    // the error of a failed one.
    const QString outputLog = _buildOutputLog(_steps, _task);
    _GeneratedOutputBundle bundle;
    {
        auto building = _buildTaskOutputBundle(_steps, _task, success);
        bundle = co_await building;
    }
    for (const QString& path : bundle.savedPaths) log_(QStringLiteral("success"), L::of().runSaved() + path);

    // The flag is set only when the conversation reports a turn error. A step that failed because
    // of how its answer reads leaves it false, so that outcome is still delivered, with the output
    // as its error.
    if (!_providerFailed) {
        // A run whose provider failed has nothing to deliver.
        auto delivering = _deliver(outputLog, success, bundle.attachments,
                                   success ? std::nullopt : std::optional<QString>(outputLog), true);
        co_await delivering;
    }
    try {
        auto recording = _record(success, success ? std::nullopt : std::optional<QString>(outputLog),
                                 success ? std::optional<QString>(outputLog) : std::nullopt, true);
        co_await recording;
    } catch (...) {
        // This is the application's log, not the sink called log_: a run that could not be stored
        // still ends with its own success or failure line for the user.
        log.info(QStringLiteral("[ExecDialog] Failed to save execution: ") +
                 mcp_core::errorText(std::current_exception()));
    }
    // Once, after the files, the deliveries and the record: the run's last word.
    if (success) log_(QStringLiteral("success"), completed);
    else log_(QStringLiteral("error"), L::of().runExecutionFailed());

    const auto& chain = _task.chainConfig();
    // A chain needs a successful run and a target for at least one of the two outcomes. The last
    // step's answer is what the condition is given to check.
    if (success && chain && (chain->onMatchTaskId() || chain->onNoMatchTaskId())) {
        log_(QStringLiteral("info"), L::of().runCheckingChainCondition());
        std::optional<QString> chainError;
        try {
            TaskRunnerService runner;
            const QString last = _steps.empty() ? QString() : _steps.back().assistantText;
            auto chaining = runner.runChainIfConfigured(_task, TaskRunResult{true, last, std::nullopt});
            co_await chaining;
        } catch (...) {
            chainError = mcp_core::errorText(std::current_exception());
        }
        if (chainError) log_(QStringLiteral("error"), L::of().runChainError() + *chainError);
        else log_(QStringLiteral("success"), L::of().runChainTaskExecuted());
    }
    _running = false;
    co_return success;
}

// Returns false after a failed step and true when the walk ends in any other regular way, such as
// a stop edge or the last agent. A cancel leaves as RunCancelled, and a failed set-up, a timeout
// or a failed send leaves as another exception, so the caller must catch both.
QCoro::Task<bool> LocalRun::_runSteps() {
    const RunLogSink& log_ = _sink;
    log_(QStringLiteral("info"), L::of().runInitializingTask());

    std::vector<Agent> agents = _task.agents();
    if (agents.empty()) agents.push_back(agentOfTask(_task));
    std::map<QString, Agent> index;
    // Routing finds its target by id here. If two agents share an id, the later one in the list
    // wins.
    for (const auto& a : agents) index.insert_or_assign(a.id(), a);

    Agent current = agents.front();
    bool success = true;
    QString previous;
    const QString rule = QString(64, QLatin1Char('='));
    ActiveTaskNotifier& context = ActiveTaskNotifier::instance();

    // Counts runs, not different agents. Edges may lead back to an agent that has already run, and
    // this bound is what ends such a circle.
    for (int runs = 0; runs < kMaxAgentRuns; ++runs) {
        if (_cancelled) throw RunCancelled{};
        const QString prefix = QLatin1Char('[') + current.name() + QStringLiteral("] ");
        // Taken before the set-up, so the start time given to the step's delivery includes the
        // time spent preparing the agent.
        const mcp_core::DateTime startedAt = mcp_core::Clock::instance().now();
        if (isBuilder()) _node(current.id(), "running");
        else
            log_(QStringLiteral("info"),
                 QLatin1Char('\n') + rule + L::of().runAgentRunning() + current.name() + QStringLiteral("\"\n") + rule);
        log_(QStringLiteral("info"), prefix + L::of().runInitializingTask());
        {
            // A cancel ends the wait at once; the run's clean-up then ends
            // what the set-up made (clearTask), a load or connect under way
            // included.
            auto box = std::make_shared<mcp_core::detail::AwaitBox<bool>>();
            // The set-up is started without being awaited directly, so the loop below can leave
            // before it is done. The box is shared because an abandoned set-up still needs a place
            // for its result or error.
            mcp_core::detail::fillBox<bool>(prepareOn(&context, oneAgentTask(_task, current)), box);
            // Points at the wakeup inside the box but shares ownership of the whole box, so
            // cancel() can post to it for as long as _turn is set.
            _turn = std::shared_ptr<mcp_core::Wakeup>(box, &box->wakeup);
            while (!box->done && !_cancelled) {
                auto waiting = mcp_core::waitForWakeup(&box->wakeup, std::chrono::milliseconds(-1));
                co_await waiting;
            }
            _turn.reset();
            // Checked before the box's error: a set-up that broke off because of the cancel is
            // then reported as cancelled, not as a failure.
            if (_cancelled) throw RunCancelled{};
            if (box->error) std::rethrow_exception(box->error);
        }
        const std::optional<ActiveTaskState> state = context.state();
        // A set-up can return without throwing and still not be usable. Its reason goes to the
        // application's log, while the run ends with a general message in the interface language.
        if (!state || !state->chatService || state->phase != ActiveTaskPhase::ready) {
            if (state && state->error) log.info(QStringLiteral("[ExecDialog] Set-up failed: ") + *state->error);
            throw std::runtime_error(L::of().runRuntimeNotReady().toStdString());
        }
        const QString effectivePrompt = state->effectiveSystemPrompt.value_or(QString());
        if (!effectivePrompt.isEmpty()) {
            const QString flat = QString(effectivePrompt).replace(QLatin1Char('\n'), QLatin1Char(' '));
            log_(QStringLiteral("system"), prefix + L::of().runSystemPromptPrefix() + cutWithEllipsis(flat, 80),
                 effectivePrompt);
        }

        // Detaches the listeners from the previous agent's conversation while _chat still points
        // to it. After the assignment below, the old ids would be cancelled on the wrong streams.
        _stopMirror();
        _chat = state->chatService;
        {
            // The listeners live beyond this block, so they hold their own copies of the sink and
            // the prefix instead of references to locals.
            const RunLogSink sink = _sink;
            _mirrorId = _chat->messageAddedStream().listen([sink, prefix](const ChatMessage& m) {
                if (const auto entry = mirrorOf(m)) sink(entry->kind, prefix + entry->text, entry->details);
            });
            // A save dialog waits for the user, not for the model: the log says so, then where the file went.
            _saveDialogId = _chat->saveDialogStream().listen([sink, prefix](const SaveDialogEvent& e) {
                const L& l = L::of();
                if (e.waiting) sink(QStringLiteral("info"), prefix + l.runSaveDialogWaiting().arg(e.fileName));
                else if (e.savedPath)
                    sink(QStringLiteral("success"), prefix + l.runDownloadSavedTo().arg(e.fileName, *e.savedPath));
                else sink(QStringLiteral("info"), prefix + l.runDownloadNotSaved().arg(e.fileName));
            });
        }
        log_(QStringLiteral("info"), prefix + L::of().runSendingPromptToAi());

        const QString prompt = fillPlaceholders(current.prompt(), previous);
        // A model that runs on the device has its own time limit. Without a model service in the
        // state, the general limit applies.
        const auto limit = state->llmService && state->llmService->provider() == LLMProvider::embedded
                               ? _options.onDeviceTurnLimit
                               : _options.turnLimit;
        {
            auto box = std::make_shared<mcp_core::detail::AwaitBox<bool>>();
            mcp_core::detail::fillBox<bool>(sendOn(_chat, prompt), box);
            _turn = std::shared_ptr<mcp_core::Wakeup>(box, &box->wakeup);
            // Fixed once before the loop, so a wake-up does not prolong the turn: with a limit of
            // 60 s and a wake-up after 20 s, the next wait gets 40 s. The steady clock keeps a
            // change of the system time from moving it.
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!box->done && !_cancelled) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                auto waiting = mcp_core::waitForWakeup(&box->wakeup, left);
                co_await waiting;
            }
            _turn.reset();
            if (_cancelled) throw RunCancelled{};
            if (!box->done) {
                // The turn is stopped for real: the request is aborted, the
                // context's tool servers and conversation are ended.
                _chat->stopProcessing();
                _stopMirror();
                context.clearTask();
                throw mcp_core::NamedError("TimeoutException", "Task step timed out.");
            }
            if (box->error) std::rethrow_exception(box->error);
        }
        {
            // The listeners are still attached during this pause, so messages added just after the
            // turn returns reach the log and the list read below. A cancel during the pause is
            // caught by the check that follows.
            auto settling = mcp_core::sleepFor(100ms);
            co_await settling;
        }
        _stopMirror();
        if (_cancelled) throw RunCancelled{};

        const std::vector<ChatMessage> messages = _chat->messages();
        _messages += static_cast<std::int64_t>(messages.size());
        const Json stats = _chat->getChatStats();
        _tokens += statOf(stats, "cumulativePromptTokens") + statOf(stats, "cumulativeCompletionTokens");
        _toolCalls += statOf(stats, "toolCalls");
        _sentChars += statOf(stats, "totalSentChars");
        if (const auto cost = stats.find("sessionCostUsd"); cost != stats.end() && cost->is_number())
            _sessionCostUsd += cost->get<double>();
        // Replaced with each step, whereas the session cost is summed. Two steps that report
        // session costs of 0.02 and 0.03 give 0.05, and the last request cost is the second
        // step's.
        if (const auto cost = stats.find("lastRequestCostUsd"); cost != stats.end() && cost->is_number())
            _lastRequestCostUsd = cost->get<double>();
        const ChatTurnError turnError = _chat->lastTurnError();

        // A failed model turn is the step's answer, whatever notes the
        // conversation wrote after it.
        const QString answer = turnError.failed ? failedTurnOutput(turnError.text) : answerOf(messages, current);
        // A step fails either through a reported turn error or because its text reads as a
        // failure. Both end the walk without routing, but only the first marks the provider as
        // failed.
        if (turnError.failed || TaskRunnerService::_isFailedOutput(answer)) {
            if (turnError.failed) _providerFailed = true;
            success = false;
            _node(current.id(), "error");
            // The prefix is said once, in the interface language, before the provider's words.
            const QString words = turnError.failed ? turnErrorWords(turnError.text) : withoutAiErrorMark(answer);
            log_(QStringLiteral("error"),
                 answer.isEmpty() ? L::of().runEmptyResponse() : L::of().runAiError() + shownError(L::of(), words));
            // The failed step is kept as well: its answer is what the output log, the error and
            // the delivery are built from.
            _steps.push_back({current, messages, answer});
            if (isBuilder()) {
                auto delivering = _deliverStep(current, messages, state->llmService, answer, false, startedAt);
                co_await delivering;
            }
            break;
        }
        success = true;
        _steps.push_back({current, messages, answer});
        if (isBuilder()) {
            _node(current.id(), "success");
            auto delivering = _deliverStep(current, messages, state->llmService, answer, true, startedAt);
            co_await delivering;
        }
        if (state->mcpManager) {
            auto clearing = run_internals::clearAndDispose(state->mcpManager);
            co_await clearing;
        }
        previous = answer;

        // Routing.
        std::vector<norbrel_api::Edge> outgoing;
        for (const auto& e : _task.edges())
            if (e.sourceAgentId() == current.id()) outgoing.push_back(e);
        // One stop edge is enough to end the run, even next to edges whose condition would hold.
        // The run still counts as successful.
        if (std::any_of(outgoing.begin(), outgoing.end(),
                        [](const auto& e) { return e.op() == QLatin1String("stop"); })) {
            if (!isBuilder()) log_(QStringLiteral("info"), prefix + L::of().runStopEdge());
            break;
        }
        if (!outgoing.empty()) {
            std::optional<norbrel_api::Edge> taken;
            // Edges are judged in the task's order and the first that holds is taken; the ones
            // after it are not evaluated.
            for (const auto& e : outgoing) {
                const QString quoted = QLatin1Char('"') + e.value() + QLatin1Char('"');
                if (isBuilder()) log_(QStringLiteral("info"), prefix + L::of().vbEvaluatingCondition() + quoted);
                auto judging = evaluateCondition(state->llmService, _chat->locationService(), state->mcpManager, e.op(),
                                                 answer, e.value());
                const bool held = co_await judging;
                // The judging is not held in _turn, so a cancel made meanwhile takes effect here,
                // once the evaluation has returned.
                if (_cancelled) throw RunCancelled{};
                if (isBuilder())
                    log_(QStringLiteral("info"), prefix + L::of().vbCondition() + quoted + L::of().vbConditionResult() +
                                                     (held ? L::of().vbConditionMet() : L::of().vbConditionNotMet()));
                if (held) {
                    taken = e;
                    break;
                }
            }
            // An agent with outgoing edges never falls back to the list order: if no condition
            // holds, the run ends here, and successfully.
            if (!taken) {
                log_(QStringLiteral("info"), prefix + L::of().runNoRoutingMet());
                break;
            }
            if (isBuilder()) log_(QStringLiteral("info"), prefix + L::of().vbRoutingTo() + taken->targetAgentId());
            else
                log_(QStringLiteral("info"), prefix + L::of().runRoutingMet() + taken->variable() + QLatin1Char(' ') +
                                                 taken->op() + QLatin1Char(' ') + taken->value() +
                                                 L::of().runRoutingTo() + taken->targetAgentId());
            const auto it = index.find(taken->targetAgentId());
            if (it == index.end()) {
                log_(QStringLiteral("info"),
                     prefix + L::of().runRoutedTarget() + taken->targetAgentId() + L::of().runRoutedTargetMissing());
                break;
            }
            current = it->second;
            continue;
        }
        // Reached only by an agent without outgoing edges, which hands on to its neighbour in the
        // list. With agents A, B, C and no edges the order is A, B, C; if A has an edge to C that
        // holds, B is passed over and the run ends after C.
        const auto position =
            std::find_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.id() == current.id(); });
        if (position == agents.end() || position + 1 == agents.end()) break;
        const Agent& next = *(position + 1);
        // An agent with its own execution plan is not started from here; the log names it as the
        // scheduled next one and the walk ends.
        if (next.executionPlan()) {
            log_(QStringLiteral("info"), prefix + L::of().runNextExecutor() + next.name() + L::of().runNextScheduled());
            break;
        }
        current = next;
    }
    co_return success;
}

// Does nothing without a builder or its callback, so the loop can report states in both modes
// without asking first.
void LocalRun::_node(const QString& agentId, const char* state) const {
    if (_options.builder && _options.builder->nodeState)
        _options.builder->nodeState(agentId, QString::fromLatin1(state));
}

// Errors of the delivery are caught here and never reach the loop: a step that succeeded stays
// successful when its output could not be delivered.
QCoro::Task<void> LocalRun::_deliverStep(const Agent& agent, const std::vector<ChatMessage>& messages,
                                         std::shared_ptr<LLMService> llm, const QString& answer, bool success,
                                         mcp_core::DateTime startedAt) {
    const RunLogSink& log_ = _sink;
    QStringList paths;
    std::optional<QString> thrown;
    try {
        TaskRunnerService runner;
        const TaskRunResult result{
            success, answer,
            success ? std::nullopt
                    : std::optional<QString>(answer.isEmpty() ? QStringLiteral("Empty response from LLM") : answer)};
        auto delivering = runner.deliverExecutorOutput(messages, agent, std::move(llm), result, startedAt, _task);
        paths = co_await delivering;
        // Set only after the delivery returned without throwing. For a task with one agent,
        // _runForBuilder then leaves out its own delivery at the end; after an exception it still
        // makes it.
        _stepDelivered = true;
    } catch (...) {
        thrown = mcp_core::errorText(std::current_exception());
    }
    if (!success) co_return; // a failed step's delivery reports nothing
    if (thrown) log_(QStringLiteral("error"), L::of().runDeliveryFailed() + *thrown);
    for (const QString& path : paths) log_(QStringLiteral("success"), L::of().runSaved() + path);
}

// Ends a run for the builder: unlike the plain run it writes no record, starts no chain and calls
// _deliver without SFTP. An error thrown by the steps returns before any output is built.
QCoro::Task<bool> LocalRun::_runForBuilder() {
    const RunLogSink& log_ = _sink;
    std::optional<bool> loopSuccess;
    std::optional<QString> failure;
    try {
        auto walking = _runSteps();
        loopSuccess = co_await walking;
    } catch (const RunCancelled&) {
        loopSuccess.reset();
    } catch (const std::runtime_error& e) {
        // The not-ready error reads as the exception it is.
        const QString text = mcp_core::errorText(e);
        failure = text.startsWith(QLatin1String("Task")) ? QStringLiteral("Exception: ") + text : text;
    } catch (...) {
        failure = mcp_core::errorText(std::current_exception());
    }
    _stopMirror();
    _chat.reset();
    _turn.reset();
    if (failure) {
        log_(QStringLiteral("error"), L::of().vbRunError() + shownError(L::of(), *failure));
        log_(QStringLiteral("error"), L::of().runExecutionFailed());
        ActiveTaskNotifier::instance().clearTask();
        co_return false;
    }
    const bool cancelled = !loopSuccess;
    if (cancelled) log_(QStringLiteral("error"), L::of().vbRunCancelled());
    const bool success = !cancelled && *loopSuccess;
    if (success) log_(QStringLiteral("success"), L::of().runExecutionCompleted());
    else if (!cancelled) log_(QStringLiteral("error"), L::of().runExecutionFailed());

    std::vector<ChatMessage> messages;
    // Puts the conversations of all steps together in the order they ran, so the bundle can draw
    // on every agent and not only on the last.
    for (const auto& step : _steps) messages.insert(messages.end(), step.messages.begin(), step.messages.end());
    const QString last = _steps.empty() ? QString() : _steps.back().assistantText;
    _GeneratedOutputBundle bundle;
    {
        auto building = _buildBuilderOutputBundle(messages, last, _task, success);
        bundle = co_await building;
    }
    for (const QString& path : bundle.savedPaths) log_(QStringLiteral("success"), L::of().runSaved() + path);

    // One agent that delivered its own output has said it all.
    if (!(_task.agents().size() == 1 && _stepDelivered)) {
        const std::optional<QString> error =
            success ? std::nullopt : std::optional<QString>(last.isEmpty() ? L::of().vbRunEmptyAnswer() : last);
        auto delivering = _deliver(last, success, bundle.attachments, error, false);
        co_await delivering;
    }
    // Comes after the files and deliveries, so the context stays in place until the output has
    // gone out. The error return above clears it too.
    ActiveTaskNotifier::instance().clearTask();
    co_return success;
}

// Each channel catches its own errors, so a failed e-mail does not keep the others from being
// tried. The output is taken by reference and must outlive the whole await; both callers pass a
// local that does.
QCoro::Task<void> LocalRun::_deliver(const QString& output, bool success,
                                     std::vector<EmailAttachmentPayload> attachments, std::optional<QString> error,
                                     bool withSftp) {
    const RunLogSink& log_ = _sink;
    const QString& outputLog = output;
    const auto& n = _task.notification();
    {
        std::optional<EmailDeliveryOutcome> outcome;
        std::optional<QString> thrown;
        try {
            EmailDeliveryService email;
            auto sending = email.sendTaskResult(_task, outputLog, success, error, attachments);
            outcome = co_await sending;
        } catch (...) {
            thrown = mcp_core::errorText(std::current_exception());
        }
        // The exception is tested first because the outcome is empty in that case and must not be
        // read. A channel that attempted nothing writes no line at all.
        if (thrown) log_(QStringLiteral("error"), L::of().runEmailError() + *thrown);
        else if (outcome->attempted && outcome->sent)
            log_(QStringLiteral("success"), L::of().runEmailSent() + outcome->message.value_or(QString()));
        else if (outcome->attempted)
            log_(QStringLiteral("error"), L::of().runEmailError() + outcome->message.value_or(QString()));
    }
    // The coroutine reaches its captures through this lambda object, so the object must exist
    // until the coroutine ends. Both calls are awaited while it is still in scope; letting one run
    // on unawaited would break that.
    const auto messaging = [&](bool slack) -> QCoro::Task<void> {
        const QString name = slack ? QStringLiteral("Slack") : QStringLiteral("WhatsApp");
        std::optional<MessagingDeliveryOutcome> outcome;
        std::optional<QString> thrown;
        try {
            MessagingDeliveryService service;
            auto sending = slack ? service.sendSlackTaskResult(_task, outputLog, success, error, attachments)
                                 : service.sendWhatsAppTaskResult(_task, outputLog, success, error, attachments);
            outcome = co_await sending;
        } catch (...) {
            thrown = mcp_core::errorText(std::current_exception());
        }
        if (thrown) log_(QStringLiteral("error"), name + L::of().runMessagingError() + *thrown);
        else if (outcome->attempted && outcome->sent)
            log_(QStringLiteral("success"), name + L::of().runMessagingSent());
        else if (outcome->attempted)
            log_(QStringLiteral("error"),
                 name + QStringLiteral(": ") + outcome->message.value_or(QStringLiteral("failed")));
    };
    if (n.slack()) {
        auto sending = messaging(true);
        co_await sending;
    }
    if (n.whatsApp()) {
        auto sending = messaging(false);
        co_await sending;
    }
    // Only the attachments are uploaded, not the output text. Success is taken from the absence of
    // an exception, as no outcome is returned.
    if (withSftp && n.sftpOutput()) {
        std::optional<QString> thrown;
        try {
            TaskRunnerService runner;
            auto uploading = runner.uploadToSftp(attachments, *n.sftpOutput(), _task);
            co_await uploading;
        } catch (...) {
            thrown = mcp_core::errorText(std::current_exception());
        }
        if (thrown) {
            log_(QStringLiteral("error"), L::of().runSftpError() + *thrown);
            log.info(QStringLiteral("[ExecDialog] SFTP upload failed: ") + *thrown);
        } else {
            log_(QStringLiteral("success"), L::of().runSftpUploaded());
        }
    }
}

// The duration is kept in whole milliseconds: a difference of 2,500,900 microseconds is stored as
// 2500. An error while storing leaves this method, and run() decides whether to log it or pass
// over it.
QCoro::Task<void> LocalRun::_record(bool success, std::optional<QString> error, std::optional<QString> result,
                                    bool withStatistics) {
    norbrel_api::RecordRunOptions run;
    run.result = result;
    // What the run really took and sent: the task's statistics show it, and
    // a zero there would say a run that sent its prompts sent nothing.
    run.durationMs = (mcp_core::Clock::instance().now().microsSinceEpoch() - _startedAt.microsSinceEpoch()) / 1000;
    // Left out when nothing was counted, for instance after a cancel during the first set-up; the
    // options then keep their defaults.
    if (withStatistics) {
        run.tokensUsed = _tokens;
        run.toolCallCount = _toolCalls;
        run.messageCount = _messages;
        run.sentChars = _sentChars;
        run.lastRequestCostUsd = _lastRequestCostUsd;
        run.sessionCostUsd = _sessionCostUsd;
    }
    // Recorded on the task as it is stored now, so a next run planned by the
    // scheduler and a run recorded meanwhile stay.
    auto change = [success, error, run](WorkflowTask stored) {
        WorkflowTask::Changes c;
        // Starts from the execution of the stored task passed in, not from _task, which is as old
        // as the start of this run. It is the only field set in the changes.
        c.execution = stored.execution().recordRun(success, error, run);
        return stored.copyWith(c);
    };
    auto recording = TaskDatabaseService::instance().updateExecutionWith(_task.id(), std::move(change));
    co_await recording;
}

} // namespace norbrel
