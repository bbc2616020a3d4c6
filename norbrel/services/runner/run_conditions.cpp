// The decisions after an agent's answer: whether a routing edge holds, and
// which chained task runs after a successful run.
#include "mcp_core/agents/async_wait.h"
#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/utils/app_logger.h"

#include <cmath>

namespace norbrel {

using norbrel_api::ChatRole;
using norbrel_api::WorkflowTask;

namespace {

// The whole trimmed text as a decimal floating-point number (NaN and the
// infinities as a number reader writes them).
std::optional<double> numberOf(const QString& text) {
    // The anchors demand that the whole text is a number: "12", "1.", ".5" and "-3e4" pass, while
    // "12 items" does not and is later compared as text.
    static const QRegularExpression decimal =
        mcp_core::ecma::regex(QStringLiteral("^[+-]?(?:(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?|NaN|Infinity)$"));
    const QString t = text.trimmed();
    if (!mcp_core::ecma::contains(decimal, t, u"condition number")) return std::nullopt;
    // A sign before NaN has no effect, whereas the next line keeps the sign of an infinity.
    if (t.endsWith(QLatin1String("NaN"))) return std::nan("");
    if (t.endsWith(QLatin1String("Infinity"))) return t.startsWith(QLatin1Char('-')) ? -INFINITY : INFINITY;
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Turns sending into a task with a value, so that sendWithin can tell a finished send from a
// time-out. Chat and text are held by value for as long as the coroutine lives.
QCoro::Task<bool> sendOn(std::shared_ptr<ChatService> chat, QString text) {
    co_await chat->sendMessage(std::move(text));
    co_return true;
}

// Searches from the newest message back and skips blank assistant messages. With none left it
// returns an empty string, which conditionVerdictOf reads as false.
QString lastNonEmptyAnswer(const std::vector<norbrel_api::ChatMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role() == ChatRole::assistant && !it->content().trimmed().isEmpty()) return it->content().trimmed();
    return {};
}

// Sends `text` through `chat` within `limit`; on a time-out the conversation
// is stopped and `timeoutText` raised.
QCoro::Task<void> sendWithin(std::shared_ptr<ChatService> chat, QString text, std::chrono::milliseconds limit,
                             const char* timeoutText) {
    auto sending = sendOn(chat, std::move(text));
    const auto sent = co_await mcp_core::awaitWithin(std::move(sending), limit);
    if (!sent) {
        // Stopping comes before the throw, so the conversation is no longer processing when the
        // caller catches the error and disposes the chat.
        chat->stopProcessing();
        throw mcp_core::NamedError("TimeoutException", timeoutText);
    }
}

QString tf(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

// Reads a verdict from a model's answer, going from the strictest form to the loosest; the first
// form that decides wins. "Reasoning: 3 > 5 is not true" followed by "RESULT: FALSE" gives false,
// because the RESULT line is looked at before any loose word. An answer without a verdict counts
// as false.
bool conditionVerdictOf(const QString& answer) {
    static const QRegularExpression resultLine =
        mcp_core::ecma::regex(QStringLiteral("RESULT:\\s*(TRUE|FALSE)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression jsonResult = mcp_core::ecma::regex(
        QStringLiteral("\"result\"\\s*:\\s*(true|false)"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression word = mcp_core::ecma::regex(QStringLiteral("\\b(true|false)\\b"));

    if (const auto m = mcp_core::ecma::firstMatch(resultLine, answer, u"condition verdict"); m.hasMatch())
        return m.captured(1).toUpper() == QLatin1String("TRUE");
    // Covers an answer given as JSON, such as {"result": true}. If the key is there without a
    // plain boolean after it, the search goes on below.
    if (answer.contains(QLatin1String("\"result\"")))
        if (const auto m = mcp_core::ecma::firstMatch(jsonResult, answer, u"condition verdict"); m.hasMatch())
            return m.captured(1).toLower() == QLatin1String("true");
    const QStringList lines = answer.split(QLatin1Char('\n'));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        // Blank lines at the end are passed over, so the last line with text is the one examined.
        if (it->trimmed().isEmpty()) continue;
        const QString last = it->toLower();
        const bool t = last.contains(QLatin1String("true")), f = last.contains(QLatin1String("false"));
        if (t && !f) return true;
        if (f && !t) return false;
        // Only that one line is tried. If it holds both words or neither, as in "true or false",
        // the search over the whole answer decides.
        break;
    }
    // The pattern knows lower case only, hence the lowered answer. The first whole word found
    // wins, even if the other one follows later.
    if (const auto m = mcp_core::ecma::firstMatch(word, answer.toLower(), u"condition verdict"); m.hasMatch())
        return m.captured(1) == QLatin1String("true");
    return false;
}

// Decides whether a routing edge holds. Plain operators are settled from the two texts alone; just
// the two LLM operators open a conversation, which must finish within limit. The parameters are
// taken by value because the coroutine may outlive the caller's arguments.
QCoro::Task<bool> evaluateCondition(std::shared_ptr<LLMService> llm, std::shared_ptr<LocationService> location,
                                    std::shared_ptr<MultiMCPManager> manager, QString op, QString output, QString value,
                                    std::chrono::milliseconds limit) {
    const QString out = output.trimmed();
    const QString val = value.trimmed();
    if (op == QLatin1String("always") || op == QLatin1String("sequential")) co_return true;
    // Qt finds an empty string in any text, so an empty value makes "contains" hold and
    // "not_contains" fail.
    if (op == QLatin1String("contains")) co_return out.toLower().contains(val.toLower());
    if (op == QLatin1String("not_contains")) co_return !out.toLower().contains(val.toLower());

    // Comparison is numeric only if both sides are numbers: "7.0" equals "7", but "v7" and "7" are
    // compared as text, ignoring case, and differ.
    const auto a = numberOf(out), b = numberOf(val);
    const bool numbers = a && b;
    if (op == QLatin1String("equals") || op == QLatin1String("=="))
        co_return numbers ? *a == *b : out.toLower() == val.toLower();
    // NaN is unequal to everything, itself included, so two NaN sides make "equals" false and this
    // true.
    if (op == QLatin1String("not_equals") || op == QLatin1String("not_equal") || op == QLatin1String("!="))
        co_return numbers ? !(*a == *b) : out.toLower() != val.toLower();
    // The ordering operators have no text fallback: if either side is not a number the edge does
    // not hold. As numbers, "10" is greater than "9".
    if (op == QLatin1String("greater_than") || op == QLatin1String("more") || op == QLatin1String(">"))
        co_return numbers&&* a > *b;
    if (op == QLatin1String("greater_or_equals") || op == QLatin1String("more_or_equals") || op == QLatin1String(">="))
        co_return numbers&&* a >= *b;
    if (op == QLatin1String("less_than") || op == QLatin1String("less") || op == QLatin1String("<"))
        co_return numbers&&* a < *b;
    if (op == QLatin1String("less_or_equals") || op == QLatin1String("<=")) co_return numbers&&* a <= *b;
    // An unknown operator never holds, and no model is asked about it.
    if (op != QLatin1String("llm_eval") && op != QLatin1String("evaluated_by_llm")) co_return false;

    // Declared outside the try so that the chat can be disposed after a failure as well.
    std::shared_ptr<ChatService> chat;
    bool holds = false;
    try {
        ChatServiceOptions options;
        options.chatMode = true;
        chat = ChatService::create(llm, location, manager, std::move(options));
        const QString prompt =
            QStringLiteral(
                "Analyze the following Task Result and check if the given Condition is met.\nProvide a "
                "brief one-line reasoning (perform any math/checks step-by-step), and then conclude with "
                "exactly \"RESULT: TRUE\" or \"RESULT: FALSE\".\n\nCondition: ") +
            val + QStringLiteral("\n\nTask Result:\n") + out +
            QStringLiteral("\n\nFormat:\nReasoning: <brief reasoning>\nRESULT: <TRUE or FALSE>");
        auto judging = sendWithin(chat, prompt, limit, "LLM Condition evaluation timed out.");
        co_await judging;
        // The prompt asks for a closing RESULT line, the form conditionVerdictOf looks for first.
        holds = conditionVerdictOf(lastNonEmptyAnswer(chat->messages()));
    } catch (...) {
        log.info(QStringLiteral("[TaskRunner] LLM condition evaluation failed: ") +
                 mcp_core::errorText(std::current_exception()));
        // A time-out or any other error counts as a condition that is not met; nothing is thrown
        // on to the caller from here.
        holds = false;
    }
    // The pointer is null if creating the chat threw. The LLM service and the manager came from
    // the caller and are left for it to dispose.
    if (chat) chat->dispose();
    co_return holds;
}

// Asks a model whether the condition of a chain is met by the task's output. Unlike
// evaluateCondition it builds its own LLM service and manager, configured for the task, and
// therefore disposes them itself.
QCoro::Task<bool> TaskRunnerService::_evaluateChainCondition(QString condition, WorkflowTask task, QString output) {
    auto llm = std::make_shared<LLMService>();
    std::shared_ptr<ChatService> chat;
    auto manager = std::make_shared<MultiMCPManager>();
    bool holds = false;
    try {
        auto configuring = _configureLlm(llm, task);
        co_await configuring;
        // Without a provider no chat is created and the result stays false, so the caller takes
        // the no-match branch.
        if (llm->provider() != LLMProvider::none) {
            ChatServiceOptions options;
            options.getPluginPrompts = []() -> std::optional<ProjectPrompts> {
                return ProjectPrompts{QStringLiteral(
                    "You are a condition evaluator. Reply with ONLY the single word \"true\" or \"false\". Never "
                    "explain.")};
            };
            chat = ChatService::create(llm, std::make_shared<LocationService>(), manager, std::move(options));
            // Limits the prompt's size: an output of 2500 characters is shown as its first 2000
            // and "...", one of exactly 2000 in full.
            const QString shown = output.size() > 2000 ? output.left(2000) + QStringLiteral("...") : output;
            const QString prompt =
                QStringLiteral("Evaluate this condition based on the task result below.\nCondition: ") + condition +
                QStringLiteral("\n\nTask result:\n```\n") + shown +
                QStringLiteral(
                    "\n```\n\nReply with ONLY the single word \"true\" if the condition "
                    "is met, or \"false\" if not.");
            auto judging = sendWithin(chat, prompt, _options.conditionLimit, "LLM Condition evaluation timed out.");
            co_await judging;
            QString answer;
            const auto& messages = chat->messages();
            for (auto it = messages.rbegin(); it != messages.rend(); ++it)
                if (it->role() == ChatRole::assistant) {
                    // Only the newest assistant message is read. If it is empty, older ones are
                    // not consulted and the condition does not hold.
                    answer = it->content().trimmed().toLower();
                    break;
                }
            // The first whole word decides: "untrue" is no "true".
            static const QRegularExpression word = mcp_core::ecma::regex(QStringLiteral("\\b(true|false)\\b"));
            const auto m = mcp_core::ecma::firstMatch(word, answer, u"chain condition");
            holds = m.hasMatch() && m.captured(1) == QLatin1String("true");
        }
    } catch (...) {
        log.info(QStringLiteral("[TaskRunner] Condition evaluation error: ") +
                 mcp_core::errorText(std::current_exception()));
        holds = false;
    }
    // The chat goes first because it was created on top of the manager and the LLM service. These
    // lines run after success and failure alike.
    if (chat) chat->dispose();
    manager->dispose();
    llm->dispose();
    co_return holds;
}

// Picks the follow-up task, fills the finished output into its prompt and runs it to the end in a
// new runner. Each outcome after the target is chosen, apart from having no target, is noted in
// the journal under the finished task, not the chained one.
QCoro::Task<void> TaskRunnerService::runChainIfConfigured(WorkflowTask task, TaskRunResult result) {
    const auto& chain = task.chainConfig();
    if (!chain || (!chain->onMatchTaskId() && !chain->onNoMatchTaskId())) co_return;
    auto& journal = SchedulerLogService::instance();
    std::optional<QString> failure;
    try {
        // The match target is the default, so a chain without a condition always goes there. If
        // such a chain has only a no-match target, nothing runs.
        std::optional<QString> target = chain->onMatchTaskId();
        const QString condition = chain->triggerCondition().value_or(QString()).trimmed();
        if (!condition.isEmpty()) {
            log.info(QStringLiteral("[TaskRunner] Evaluating chain condition: \"%1\"").arg(*chain->triggerCondition()));
            auto judging = _evaluateChainCondition(*chain->triggerCondition(), task, result.output);
            const bool matched = co_await judging;
            log.info(QStringLiteral("[TaskRunner] Chain condition result: ") + tf(matched));
            // A failed or timed-out evaluation also arrives here as false, and so leads to the
            // no-match task.
            if (!matched) target = chain->onNoMatchTaskId();
            const QString shown = target ? *target : QStringLiteral("none");
            auto noting = journal.addEntry(SchedulerEventType::completed, task.id(), task.name(),
                                           (matched ? QStringLiteral("chain-condition: matched -> ")
                                                    : QStringLiteral("chain-condition: no-match -> ")) +
                                               shown);
            // Awaited inside the try: if writing the entry throws, the chained task is not
            // started.
            co_await noting;
        }
        if (!target || target->trimmed().isEmpty()) {
            log.info(QStringLiteral("[TaskRunner] Chain of \"%1\" has no target; nothing runs.").arg(task.name()));
            co_return;
        }
        // A chain that leads back to an earlier task would nest runs without end.
        if (_options.chainDepth >= kMaxChainDepth) {
            log.info(QStringLiteral("[TaskRunner] Chain depth limit %1 reached at \"%2\"")
                         .arg(kMaxChainDepth)
                         .arg(task.name()));
            auto noting =
                journal.addEntry(SchedulerEventType::failed, task.id(), task.name(),
                                 QStringLiteral("chain-error: chain depth limit %1 reached").arg(kMaxChainDepth));
            co_await noting;
            co_return;
        }
        // The target is read from the database at this moment, so the chain runs the task as it is
        // stored now. An id that no longer exists ends the chain with a journal entry.
        auto reading = TaskDatabaseService::instance().getTask(*target);
        const std::optional<WorkflowTask> next = co_await reading;
        if (!next) {
            log.info(QStringLiteral("[TaskRunner] Chain target task not found: ") + *target);
            auto noting = journal.addEntry(SchedulerEventType::failed, task.id(), task.name(),
                                           QStringLiteral("chain-error: target task %1 not found").arg(*target));
            co_await noting;
            co_return;
        }
        QString prompt = next->prompt();
        const QString out = result.output.trimmed();
        // With the output "42", the prompt "Check ${task_result}" becomes "Check 42". An empty
        // output simply removes the placeholders.
        for (const char* p :
             {"${task_result}", "[task_result]", "$(task_result)", "${task_output}", "[task_output]", "$(task_output)",
              "${tool_result}", "[tool_result]", "$(tool_result)", "${tool_output}", "[tool_output]", "$(tool_output)"})
            prompt.replace(QLatin1String(p), out);
        // Only this copy carries the filled prompt; next keeps the prompt that was read.
        WorkflowTask chained = next->copyWith({.prompt = prompt});
        log.info(QStringLiteral("[TaskRunner] Running chained task \"%1\" (id=%2)").arg(next->name(), next->id()));
        {
            // Written before the run, so the journal shows the start even if the chained task then
            // fails.
            auto noting = journal.addEntry(SchedulerEventType::started, task.id(), task.name(),
                                           QStringLiteral("chain-start: ") + next->name());
            co_await noting;
        }
        Options options = _options;
        // The depth travels in the copied options: a runner at depth 0 starts its successor at 1,
        // and the check above stops the chain once the limit is reached.
        options.chainDepth = _options.chainDepth + 1;
        TaskRunnerService runner(options);
        // The finished output also reaches the first agent of the chained
        // task, whose own prompt the copy above does not fill.
        auto running = runner._runWith(std::move(chained), std::nullopt, out);
        // The runner is a local of this coroutine, so the run has to finish before the scope ends.
        co_await running;
    } catch (...) {
        failure = mcp_core::errorText(std::current_exception());
    }
    // C++ forbids co_await inside a catch handler, so the handler only stores the text and the
    // journal entry is written here.
    if (failure) {
        log.info(QStringLiteral("[TaskRunner] Chain execution failed: ") + *failure);
        auto noting = journal.addEntry(SchedulerEventType::failed, task.id(), task.name(),
                                       QStringLiteral("chain-exception: ") + *failure);
        co_await noting;
    }
}

} // namespace norbrel
