// One workflow run: agent step after agent step along the task's edges, then
// the delivery, the clean-up, the run record, the scheduler log, the result
// notification, the chain and the on-device unload.
//
// The run owns its gateway, tool manager and location service; each step owns
// its conversation. Every tool source a step registers is disposed when the
// manager is cleared, so no server process of a step outlives it.
#include "mcp_core/agents/async_wait.h"
#include "mcp_core/agents/delegate_task_tool.h"
#include "mcp_core/memory/workflow_memory_tools.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/uuid.h"
#include "norbrel/database/task_database_service.h"
#include "norbrel/mcp/local_tool_list_client.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/conversation/failed_turn_output.h"
#include "norbrel/services/delivery/notification_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/llm/on_device_usage.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/services/runner/error_message.h"
#include "norbrel/services/runner/run_internals.h"
#include "norbrel/services/runner/scheduler_log_service.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/services/storage/workflow_memory_service.h"
#include "norbrel/utils/app_logger.h"

#include <QHash>

#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::ChatMessage;
using norbrel_api::ChatRole;
using norbrel_api::TaskExecution;
using norbrel_api::WorkflowTask;
using namespace std::chrono_literals;

namespace {

// Compared whole, after trimming, in stepOutputOf: an assistant message made up of just this text
// is not an answer, so the search goes on to an earlier message.
constexpr const char* kToolsPlaceholderText = "Calling tools to retrieve the requested information...";

bool hasDeliveryChannel(const norbrel_api::TaskNotification& n) {
    return n.email() || n.download() || n.sftpOutput() || n.slack() || n.whatsApp() || n.push();
}

// The usage totals of the steps that got an answer; absent until one did.
struct UsageTotals {
    // Set by the first add(). While it is false the run record leaves its usage fields unset,
    // which keeps "no step got this far" apart from a real total of zero.
    bool any = false;
    std::int64_t tokens = 0, toolCalls = 0, messages = 0, sentChars = 0;
    // The session cost is summed over the steps, while the last request's cost is replaced by each
    // one. Steps with session costs 0.01 and 0.03 give 0.04, but the last request's cost is the
    // second step's alone.
    double sessionCost = 0, lastRequestCost = 0;

    // A missing or non-numeric entry counts as 0, so a partial stats object never throws here. A
    // fractional number loses its fraction: 12.7 adds 12.
    static std::int64_t integer(const Json& stats, const char* key) {
        const auto it = stats.find(key);
        if (it == stats.end() || !it->is_number()) return 0;
        return it->is_number_integer() ? it->get<std::int64_t>() : static_cast<std::int64_t>(it->get<double>());
    }
    static double real(const Json& stats, const char* key) {
        const auto it = stats.find(key);
        return it != stats.end() && it->is_number() ? it->get<double>() : 0.0;
    }
    // Called once for each step whose turn came back, failed or not. Each step has a conversation
    // of its own, so its cumulative figures can be added without counting an earlier step twice.
    void add(const Json& stats) {
        any = true;
        tokens += integer(stats, "cumulativeTokens");
        toolCalls += integer(stats, "toolCalls");
        messages += integer(stats, "totalMessages");
        sentChars += integer(stats, "totalSentChars");
        sessionCost += real(stats, "sessionCostUsd");
        lastRequestCost = real(stats, "lastRequestCostUsd");
    }
};

// The previous output put in for the placeholders of an agent prompt.
QString fillPlaceholders(QString prompt, const QString& previous) {
    static const char* const kTask[] = {"${task_output}", "[task_output]", "$(task_output)",
                                        "${task_result}", "[task_result]", "$(task_result)"};
    static const char* const kTool[] = {"${tool_output}", "[tool_output]", "$(tool_output)",
                                        "${tool_result}", "[tool_result]", "$(tool_result)"};
    // Looked for before anything is replaced, so the marker counts only when it stands in the
    // prompt itself and not when the previous output brings it in. With the marker the tool
    // placeholders stay in the prompt as written; the task placeholders are filled either way.
    const bool multiStep = prompt.contains(QLatin1String("++#++"));
    // An empty previous output simply removes the placeholders, as in the first step of a run
    // started through run().
    for (const char* p : kTask) prompt.replace(QLatin1String(p), previous);
    if (!multiStep)
        for (const char* p : kTool) prompt.replace(QLatin1String(p), previous);
    return prompt;
}

// Collects the non-empty text items of all tool messages in conversation order, with a blank line
// between them. Without any it returns an empty string, which stepOutputOf passes on.
QString toolTexts(const std::vector<ChatMessage>& messages) {
    QStringList texts;
    for (const auto& m : messages) {
        if (m.role() != ChatRole::tool || !m.toolResult()) continue;
        for (const auto& item : m.toolResult()->content())
            if (item.text() && !item.text()->isEmpty()) texts << *item.text();
    }
    return texts.join(QStringLiteral("\n\n"));
}

// Walks back from the newest message to the last assistant text that says something. If there is
// none, the tool texts stand in; if those are empty too, the step's output is empty and
// _isFailedOutput makes it a failure.
QString stepOutputOf(const std::vector<ChatMessage>& messages, const Agent& agent) {
    QString output;
    bool fromAnswer = false;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->role() != ChatRole::assistant) continue;
        const QString text = it->content().trimmed();
        if (text.isEmpty() || text == QLatin1String(kToolsPlaceholderText)) continue;
        output = text;
        fromAnswer = true;
        break;
    }
    const QString tools = toolTexts(messages);
    if (!fromAnswer) return tools;
    // A step that stops after its tool call delivers what the tool returned, not the assistant's
    // remark about it: with tool text "42" and the answer "Done" the output is "42". If the prompt
    // contains "++#++", or the tools gave no text, the answer "Done" is used.
    if (agent.stopAfterToolCall() && !agent.prompt().contains(QLatin1String("++#++")) && !tools.isEmpty()) return tools;
    return output;
}

// Turns the send into a task with a value, so that the caller can tell a finished send from an
// expired limit. The coroutine holds its own share of the conversation, which therefore stays
// alive while the send is still unwinding.
QCoro::Task<bool> sendOn(std::shared_ptr<ChatService> chat, QString prompt) {
    co_await chat->sendMessage(std::move(prompt));
    co_return true;
}

// The journal's entry for how the run ended.
QCoro::Task<void> journalLastEntry(const TaskRunResult& result, const WorkflowTask& task, std::int64_t durationMs) {
    auto& journal = SchedulerLogService::instance();
    if (result.success)
        return journal.addEntry(SchedulerEventType::completed, task.id(), task.name(),
                                QString::number(durationMs) + QStringLiteral("ms"));
    return journal.addEntry(SchedulerEventType::failed, task.id(), task.name(),
                            result.message.value_or(QStringLiteral("unknown error")));
}

// Output that looks like JSON is replaced by a plain sentence, and longer text is cut to 200
// characters plus "...", so 250 characters become 203. A failure message is reduced to its
// readable part before the cut; the other way round, a shortened JSON text might no longer parse.
QString notificationText(const TaskRunResult& result) {
    const auto cut = [](const QString& s) { return s.size() > 200 ? s.left(200) + QStringLiteral("...") : s; };
    if (result.success) {
        const QString out = result.output.trimmed();
        if (out.isEmpty() || out.startsWith(QLatin1Char('{')) || out.startsWith(QLatin1Char('[')))
            return QStringLiteral("Task completed successfully.");
        return cut(out);
    }
    if (!result.message) return QStringLiteral("Task failed.");
    return cut(TaskRunnerService::_extractCleanMessage(result.message->trimmed()));
}

} // namespace

// ---- failure texts ----

bool TaskRunnerService::_isFailedOutput(const QString& output) {
    // Only a truly empty string counts here, and "ai error" has to be at the very start, in any
    // letter case. The JSON test below ignores leading white space and searches the text without
    // parsing it: {"error":"quota"} is a failure, {"ok":true} is not, and a sentence that merely
    // mentions "error" in quotes is not either.
    if (output.isEmpty()) return true;
    if (output.toLower().startsWith(QLatin1String("ai error"))) return true;
    const QString lead = output.trimmed();
    return lead.startsWith(QLatin1Char('{')) &&
           (output.contains(QLatin1String("\"error\"")) || output.contains(QLatin1String("\"statusCode\"")) ||
            output.contains(QLatin1String("\"status_code\"")));
}

QString TaskRunnerService::_extractCleanMessage(const QString& text) {
    const QString t = text.trimmed();
    // Text that does not start like JSON is already readable and comes back trimmed.
    if (!t.startsWith(QLatin1Char('{')) && !t.startsWith(QLatin1Char('['))) return t;
    // Parsing with exceptions turned off yields a discarded value for malformed text, so broken
    // JSON falls through to the pattern search below.
    const Json parsed = Json::parse(t.toStdString(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object())
        return errorObjectMessage(parsed).value_or(QStringLiteral("Task failed."));
    // Reached for arrays and for JSON that does not parse. The first quoted "error" value is taken
    // from the raw text: [{"error": "quota"}] gives quota. Without a match the general sentence is
    // used.
    static const QRegularExpression quotedError =
        mcp_core::ecma::regex(QStringLiteral("\"error\"\\s*:\\s*\"([^\"]*)\""));
    const auto m = mcp_core::ecma::firstMatch(quotedError, t, u"failure message");
    return m.hasMatch() ? m.captured(1) : QStringLiteral("Task failed.");
}

// ---- the run ----

QCoro::Task<TaskRunResult> TaskRunnerService::run(WorkflowTask task, std::optional<QString> startExecutorId) {
    // A run started here has no earlier output, so placeholders in its first prompt become empty.
    auto running = _runWith(std::move(task), std::move(startExecutorId), QString());
    co_return co_await running;
}

QCoro::Task<TaskRunResult> TaskRunnerService::_runWith(WorkflowTask task, std::optional<QString> startExecutorId,
                                                       QString previousOutput) {
    log.info(QStringLiteral("[TaskRunner] Running task \"%1\" (id=%2)").arg(task.name(), task.id()));
    // One gateway, one tool manager and one location service serve all steps. They are configured
    // or filled anew for each step, so a step must not rely on settings left by the one before.
    auto llm = std::make_shared<LLMService>();
    auto manager = std::make_shared<MultiMCPManager>();
    auto location = std::make_shared<LocationService>();
    const DateTime startedAt = mcp_core::Clock::instance().now();
    // Whole milliseconds, rounded down: 1,234,567 microseconds give 1234.
    const auto elapsedMs = [startedAt] {
        return (mcp_core::Clock::instance().now().microsSinceEpoch() - startedAt.microsSinceEpoch()) / 1000;
    };

    TaskRunResult result;
    UsageTotals usage;
    std::vector<ExecutorOutput> records;
    QStringList outputFiles;
    // Set only while a step is under way. If it is still set after the loop, the step was broken
    // off by an exception and the clean-up has to stop and dispose the conversation.
    std::shared_ptr<ChatService> chat;
    bool providerFailed = false; // a model turn of the last step ended in an error

    // The run's memory is read on the database's thread while the first step
    // sets up its model and tools, and waited for where the step hands it to
    // its tools. A failed read fails the run as it did when the run waited for
    // it first: its error wins over any later one.
    const QString runId = mcp_core::newUuidV4();
    WorkflowMemoryService memory;
    std::optional<QCoro::Task<std::shared_ptr<mcp_core::WorkflowMemoryStore>>> creating;
    std::shared_ptr<mcp_core::WorkflowMemoryStore> store;
    // Carries an exception out of the handler, because co_await is not allowed inside a catch
    // block and the clean-up and recording below need it.
    std::exception_ptr thrown;

    // The "started" entry is written and synced on the journal's one writer
    // while the run goes on; the run waits for it before its last entry, which
    // the writer then keeps after it. Adding an entry never fails.
    std::optional<QCoro::Task<void>> notingStart;

    try {
        notingStart.emplace(
            SchedulerLogService::instance().addEntry(SchedulerEventType::started, task.id(), task.name()));

        std::vector<Agent> agents = task.agents();
        // A task without agents runs as a single agent built from the task's own fields, so the
        // loop below needs no second path. This agent exists only in the local list; task.agents()
        // stays empty.
        if (agents.empty()) {
            Agent::Options o;
            o.systemPrompt = task.systemPrompt();
            o.llmConfig = task.llmConfig();
            o.mcpTools = task.mcpTools();
            o.internalMcps = task.internalMcps();
            o.chatMode = task.chatMode();
            o.stopAfterToolCall = task.stopAfterToolCall();
            agents.emplace_back(QStringLiteral("default"), task.name(), task.prompt(), o);
        }
        std::map<QString, Agent> table;
        // Edges name their target by id, so routing looks agents up here. With a repeated id the
        // later agent replaces the earlier one.
        for (const auto& a : agents) table.insert_or_assign(a.id(), a);

        Agent current = agents.front();
        // A missing or unknown start id is no error: the run then begins at the first agent.
        if (startExecutorId)
            if (const auto it = table.find(*startExecutorId); it != table.end()) current = it->second;

        creating.emplace(memory.createMemoryStoreForRun(runId, task.id()));

        // Has no condition of its own because edges may lead back to an earlier agent. The
        // kMaxSteps check after each successful step bounds such a loop; the run then ends with
        // that step's result.
        for (int step = 1;; ++step) {
            const DateTime stepStart = mcp_core::Clock::instance().now();
            log.info(QStringLiteral("[TaskRunner] Executing step \"%1\" (id=%2)").arg(current.name(), current.id()));

            // The on-device model, within its own limit. The gateway gives
            // back the previous step's model; the run's own share keeps it
            // loaded while this step still needs it.
            OnDeviceModelUsage::release(llm.get());
            {
                auto loading = _ensureEmbeddedModelLoadedWithin(task, current, _options.onDeviceLoadLimit);
                co_await loading;
            }

            {
                // Has to come before the host name, the prompt and the step limit are worked out,
                // since all of them depend on the provider chosen for this agent.
                auto configuring = _configureLlm(llm, task, current);
                co_await configuring;
            }
            // Thrown inside the try, so it ends as a failed result with this text and the run is
            // still recorded and notified.
            if (llm->provider() == LLMProvider::none)
                throw std::runtime_error("No LLM configured. Set up an LLM provider in Settings.");

            const std::optional<QString> host = _getLlmHostname(*llm);
            if (host) {
                auto warming = _warmDns(*host);
                co_await warming;
            }

            QString systemPrompt;
            {
                auto building = _buildSystemPrompt(task, current, llm->useSimplifiedPrompts());
                systemPrompt = co_await building;
            }

            ChatServiceOptions chatOptions;
            // Captures the prompt by value, so the conversation keeps the text of its own step
            // after the local variable is gone.
            chatOptions.getPluginPrompts = [systemPrompt]() -> std::optional<ProjectPrompts> {
                return ProjectPrompts{systemPrompt};
            };
            chatOptions.stopAfterToolCall = current.stopAfterToolCall();
            // A new conversation for each step means that no messages carry over. An earlier
            // step's answer gets in through the placeholders in the prompt.
            chat = ChatService::create(llm, location, manager, std::move(chatOptions));

            {
                auto external = _connectExternalMcps(manager, current);
                co_await external;
                auto internal = _connectInternalMcps(manager, current);
                co_await internal;
            }

            if (creating) {
                // Moved out and cleared before the wait. If the read throws, the block after the
                // loop finds nothing left and does not wait for the same task a second time. Later
                // steps skip this and use the store already read.
                auto reading = std::move(*creating);
                creating.reset();
                store = co_await reading;
            }

            mcp_core::McpLocalToolList localTools;
            // The scope "none" leaves out both memory tools. Otherwise the storing and the
            // recalling tool work on the same store, which lasts for the whole run, so a later
            // step can recall what an earlier one stored.
            if (current.memoryScope() != QLatin1String("none")) {
                localTools.push_back(
                    memory.createStoreTool(store, task.id(), runId, current.name(), current.memoryScope()));
                localTools.push_back(std::make_shared<mcp_core::RecallMemoryTool>(store));
            }
            if (current.enableDelegation()) localTools.push_back(_createDelegateTaskTool(current, location, manager));
            // Registered only when there is a tool to offer. The agent's id is part of the
            // client's id; for a task without agents it reads local_workflow_tools_default.
            if (!localTools.empty())
                manager->registerClient(MCPClientDef{QStringLiteral("local_workflow_tools_") + current.id(),
                                                     std::make_shared<LocalToolListClient>(std::move(localTools)),
                                                     QStringLiteral("Workflow & Sub-Agent Tools")});

            log.info(QStringLiteral("[TaskRunner] Step \"%1\": %2 tools ready, sending prompt.")
                         .arg(current.name())
                         .arg(manager->allAvailableTools()->size()));
            // Repeated because connecting the tool servers and waiting for the memory have taken
            // time since the first warm-up.
            if (host) {
                auto warming = _warmDns(*host);
                co_await warming;
            }

            const QString prompt = fillPlaceholders(current.prompt(), previousOutput);
            const auto limit =
                llm->provider() == LLMProvider::embedded ? _options.onDeviceStepLimit : _options.stepLimit;
            {
                auto sending = sendOn(chat, prompt);
                const auto sent = co_await mcp_core::awaitWithin(std::move(sending), limit);
                if (!sent) {
                    // Really stops the step: the model request is aborted here,
                    // the tool servers and the conversation in the clean-up.
                    chat->stopProcessing();
                    throw mcp_core::NamedError("TimeoutException", "Task step timed out.");
                }
            }

            // Everything wanted from the conversation is copied out before it is disposed.
            // Clearing the pointer afterwards keeps the clean-up from disposing it again.
            const Json stats = chat->getChatStats();
            const std::vector<ChatMessage> messages = chat->messages();
            const ChatTurnError turnError = chat->lastTurnError();
            chat->dispose();
            chat.reset();

            // A failed model turn is the step's answer, whatever notes the
            // conversation wrote after it.
            const QString output =
                turnError.failed ? failedTurnOutput(turnError.text) : stepOutputOf(messages, current);
            ExecutorOutput record{current, messages, output, stepStart, llmProviderName(llm->provider()), llm->model()};
            // A failed step spent its tokens and made its tool calls too: the
            // run's record counts them, or its details would claim none were kept.
            usage.add(stats);

            // Two kinds of failure end the loop here. A failed model turn also blocks delivery; an
            // answer that merely reads like an error does not, so its record can still be
            // delivered.
            if (turnError.failed || _isFailedOutput(output)) {
                // The provider failed, so the step has nothing to deliver.
                if (turnError.failed) providerFailed = true;
                result = TaskRunResult{
                    false, output,
                    output.isEmpty() ? QStringLiteral("Empty response from LLM") : _extractCleanMessage(output)};
                records.push_back(std::move(record));
                break;
            }
            // Overwritten by each step, so the run's result is that of the last step that ran,
            // while records keeps all of them for the delivery.
            result = TaskRunResult{true, output, std::nullopt};
            {
                // Ends this step's tool sources before routing, so the next step does not start
                // with them. After a failure the loop is left earlier and the clean-up does this
                // instead.
                auto clearing = run_internals::clearAndDispose(manager);
                co_await clearing;
            }
            records.push_back(std::move(record));
            // Replaced, not appended: the next prompt sees only the output of the step just before
            // it.
            previousOutput = output;

            // Routing.
            if (step >= kMaxSteps) break;
            std::vector<norbrel_api::Edge> outgoing;
            for (const auto& e : task.edges())
                if (e.sourceAgentId() == current.id()) outgoing.push_back(e);
            // A stop edge wins over the agent's other edges wherever it stands in the list, and no
            // condition is evaluated. The run still counts as a success.
            if (std::any_of(outgoing.begin(), outgoing.end(),
                            [](const auto& e) { return e.op() == QLatin1String("stop"); }))
                break;

            std::optional<QString> target;
            if (!outgoing.empty()) {
                // Conditions are judged one at a time in the task's edge order, and the first that
                // holds decides. If the second of three holds, the third is never evaluated.
                for (const auto& e : outgoing) {
                    log.info(QStringLiteral("[TaskRunner] Evaluating routing condition for \"%1\": \"%2\"")
                                 .arg(current.name(), e.value()));
                    auto judging =
                        evaluateCondition(llm, location, manager, e.op(), output, e.value(), _options.conditionLimit);
                    const bool met = co_await judging;
                    log.info(
                        QStringLiteral("[TaskRunner] Condition \"%1\" result: %2")
                            .arg(e.value(), met ? QStringLiteral("MET (True)") : QStringLiteral("NOT MET (False)")));
                    if (met) {
                        target = e.targetAgentId();
                        log.info(QStringLiteral("[TaskRunner] Routing condition met. Routing to ") + *target);
                        break;
                    }
                }
                // An agent with edges never falls back to list order: when no condition holds, the
                // run ends here with the step's successful result.
                if (!target) {
                    log.info(QStringLiteral("[TaskRunner] No routing condition held for \"%1\". Terminating.")
                                 .arg(current.name()));
                    break;
                }
                const auto it = table.find(*target);
                if (it == table.end()) {
                    log.info(QStringLiteral("[TaskRunner] Routed target executor %1 not found in agents list. "
                                            "Terminating.")
                                 .arg(*target));
                    break;
                }
                current = it->second;
                continue;
            }

            // Without outgoing edges the agents run in list order, and the run ends after the last
            // one.
            const auto position =
                std::find_if(agents.begin(), agents.end(), [&](const Agent& a) { return a.id() == current.id(); });
            if (position == agents.end() || position + 1 == agents.end()) break;
            const Agent& next = *(position + 1);
            // An agent with an execution plan of its own is not run as a mere successor. This
            // holds for list order only; an edge or the start id can still lead to it.
            if (next.executionPlan()) {
                log.info(QStringLiteral("[TaskRunner] Next executor \"%1\" is scheduled independently. Stopping "
                                        "sequential run.")
                             .arg(next.name()));
                break;
            }
            current = next;
        }

        // Delivery.
        norbrel_api::TaskNotification settings = task.notification();
        // The task's own settings win if they name a channel. Otherwise the first agent that names
        // one supplies the whole settings; channels of several agents are not merged.
        if (!hasDeliveryChannel(settings)) {
            for (const auto& a : task.agents())
                if (hasDeliveryChannel(a.notification())) {
                    settings = a.notification();
                    break;
                }
        }
        if (hasDeliveryChannel(settings) && !records.empty() && !providerFailed) {
            // An exception in here is caught like one from a step, so a delivery that throws turns
            // a successful run into a failed one.
            auto delivering = _deliverCombinedOutput(records, settings, result, task);
            outputFiles = co_await delivering;
        }
        log.info(QStringLiteral("[TaskRunner] Task \"%1\" finished -- success=%2")
                     .arg(task.name(), result.success ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (...) {
        thrown = std::current_exception();
    }
    if (creating) {
        // The run ended before its first step needed the memory.
        auto reading = std::move(*creating);
        creating.reset();
        try {
            co_await reading;
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    if (thrown) {
        // Drops the output of the steps that had already succeeded: the result now carries just
        // the error text.
        const QString text = mcp_core::errorText(thrown);
        log.info(QStringLiteral("[TaskRunner] Task \"%1\" threw: %2").arg(task.name(), text));
        result = TaskRunResult{false, QString(), text};
    }

    // Clean-up.
    if (chat) {
        // The conversation goes first, then the tool manager, then the gateway, so nothing is
        // taken away from a conversation that is still working. Errors in the later parts are
        // swallowed so that the run is recorded in any case.
        chat->stopProcessing();
        chat->dispose();
        chat.reset();
    }
    try {
        auto clearing = run_internals::clearAndDispose(manager);
        co_await clearing;
    } catch (...) {}
    try {
        manager->dispose();
    } catch (...) {}
    try {
        llm->dispose();
    } catch (...) {}
    // Taken after the clean-up and before the recording, so delivery time is included and the
    // journal and the run record show the same duration.
    const std::int64_t durationMs = elapsedMs();

    // The journal's last entry is written and synced on its own thread while
    // the store records the run, so the two waits overlap. It starts after the
    // "started" entry has been written, and the journal's one writer keeps it
    // after that one.
    if (notingStart) {
        auto noted = std::move(*notingStart);
        notingStart.reset();
        co_await noted;
    }
    auto noting = journalLastEntry(result, task, durationMs);

    // Recording, on the task as it is stored now.
    try {
        const QString cron = task.executionPlan().cronExpression();
        norbrel_api::RecordRunOptions run;
        // A failed run sets neither field. A success always sets the raw output, but the result
        // only when there is text.
        if (result.success && !result.output.isEmpty()) run.result = result.output;
        run.outputFilePaths = outputFiles;
        if (result.success) run.rawOutput = result.output;
        run.durationMs = durationMs;
        if (usage.any) {
            run.tokensUsed = usage.tokens;
            run.toolCallCount = usage.toolCalls;
            run.messageCount = usage.messages;
            run.sentChars = usage.sentChars;
            run.sessionCostUsd = usage.sessionCost;
            run.lastRequestCostUsd = usage.lastRequestCost;
        }
        const bool success = result.success;
        const std::optional<QString> error = result.message;
        const std::optional<QString> stampId = startExecutorId;
        // Works on the task handed in from the store, not on this run's copy, so other edits made
        // during the run survive. It captures its values by copy and does not depend on this
        // function's locals.
        auto change = [run, success, error, cron, stampId](WorkflowTask stored) {
            const TaskExecution& old = stored.execution();
            const DateTime now = mcp_core::Clock::instance().now();
            DateTime reference = now;
            // The stored last run can lie ahead of the clock, for instance after the clock was set
            // back. The next run is then counted from it: at 10:00 with a last run at 12:30, an
            // hourly schedule gives 13:00 and not 11:00.
            const bool lastRunAhead = old.lastRun() && old.lastRun()->microsSinceEpoch() > now.microsSinceEpoch();
            if (lastRunAhead) reference = old.lastRun()->toLocal();
            norbrel_api::RecordRunOptions options = run;
            // A schedule that runs only by hand has no next run.
            if (!isUnscheduledCron(cron)) options.nextRun = nextCronFire(cron, reference);
            TaskExecution recorded = old.recordRun(success, error, options);
            // Keeps the last run from moving backwards: if the new record says 10:00 and the store
            // had 12:30, 12:30 is put back.
            if (lastRunAhead && recorded.lastRun() &&
                recorded.lastRun()->microsSinceEpoch() < old.lastRun()->microsSinceEpoch()) {
                auto o = recorded.options();
                o.lastRun = old.lastRun()->toUtc();
                recorded = TaskExecution(std::move(o));
            }
            WorkflowTask::Changes changes;
            changes.execution = recorded;
            // Only a run started at a particular agent stamps that agent. The others are copied
            // over unchanged and in order, because the list is replaced as a whole.
            if (stampId) {
                const DateTime nowUtc = now.toUtc();
                std::vector<Agent> stamped;
                for (const auto& a : stored.agents()) {
                    if (a.id() != *stampId) {
                        stamped.push_back(a);
                        continue;
                    }
                    Agent::Changes c;
                    c.lastRun = nowUtc;
                    // An agent without a plan, or with one that runs only by hand, gets a new last
                    // run but no new next run.
                    if (a.executionPlan() && !isUnscheduledCron(a.executionPlan()->cronExpression()))
                        c.nextRun = nextCronFire(a.executionPlan()->cronExpression(), now).toUtc();
                    stamped.push_back(a.copyWith(c));
                }
                changes.agents = std::move(stamped);
            }
            return stored.copyWith(changes);
        };
        auto recording = TaskDatabaseService::instance().updateExecutionWith(task.id(), std::move(change));
        const std::optional<WorkflowTask> saved = co_await recording;
        const auto next = saved ? saved->execution().nextRun() : std::nullopt;
        log.info(QStringLiteral("[TaskRunner] Execution saved for task \"%1\" (nextRun=%2)")
                     .arg(task.name(), next ? next->toIso8601() : QStringLiteral("null")));
        if (saved && startExecutorId)
            log.info(QStringLiteral("[TaskRunner] Execution saved for executor \"%1\" of \"%2\"")
                         .arg(*startExecutorId, task.name()));
    } catch (...) {
        // A failed save is logged and leaves the result as it is, so the notification and the
        // chain still follow.
        log.info(QStringLiteral("[TaskRunner] Failed to save execution: ") +
                 mcp_core::errorText(std::current_exception()));
    }

    co_await noting;

    {
        std::optional<QString> failure;
        try {
            auto showing =
                NotificationService::instance().showTaskResult(notificationText(result), result.success, task.name());
            co_await showing;
        } catch (...) {
            failure = mcp_core::errorText(std::current_exception());
        }
        if (failure) log.info(QStringLiteral("[TaskRunner] Notification failed: ") + *failure);
    }

    // Only a successful run starts its chain. It is waited for before this runner gives up its
    // share of the on-device model below.
    if (result.success) {
        auto chaining = runChainIfConfigured(task, result);
        co_await chaining;
    }

    // The on-device model: unloaded unless another user (a run, the run
    // dialog, a conversation) still holds it.
    OnDeviceModelUsage::release(_onDeviceUser.get());
    try {
        const auto backend = LlmEmbeddedBackend::current();
        // Counted after this runner's own share was released, or the count could not reach zero.
        // Of two runs on the same model, the first to end sees 1 and leaves it loaded; the second
        // sees 0 and unloads it.
        if (backend && backend->isLoaded() && OnDeviceModelUsage::count(backend->loadedModelPath()) == 0) {
            auto unloading = backend->dispose();
            co_await unloading;
            log.info(QStringLiteral("[TaskRunner] Embedded model unloaded after task \"%1\".").arg(task.name()));
        }
    } catch (...) {
        log.info(QStringLiteral("[TaskRunner] Failed to unload embedded model: ") +
                 mcp_core::errorText(std::current_exception()));
    }
    co_return result;
}

QCoro::Task<TaskRunResult> runOnNewRunner(norbrel_api::WorkflowTask task, std::optional<QString> startExecutorId) {
    // Lives in this coroutine's frame, so the runner outlasts the run that uses its members.
    // Returning the running task without waiting for it would destroy the runner too early.
    TaskRunnerService runner;
    auto running = runner.run(std::move(task), std::move(startExecutorId));
    TaskRunResult result = co_await running;
    co_return result;
}

} // namespace norbrel
