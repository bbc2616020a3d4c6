#include "norbrel/providers/active_task_provider.h"

#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/run_internals.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/error_text.h"

#include <memory>

namespace norbrel {

using norbrel_api::Agent;
using norbrel_api::WorkflowTask;

namespace {
std::unique_ptr<ActiveTaskNotifier>& slot() {
    static std::unique_ptr<ActiveTaskNotifier> notifier;
    return notifier;
}

QString phaseText(ActiveTaskPhase phase) {
    switch (phase) {
    case ActiveTaskPhase::configuringLlm: return QStringLiteral("Configuring LLM…");
    case ActiveTaskPhase::connectingExternalMcp: return QStringLiteral("Connecting external MCP servers…");
    case ActiveTaskPhase::connectingInternalMcp: return QStringLiteral("Initializing built-in tools…");
    case ActiveTaskPhase::ready:
    case ActiveTaskPhase::error: break;
    }
    return QString();
}

Agent firstAgentOf(const WorkflowTask& task) {
    if (!task.agents().empty()) return task.agents().front();
    Agent::Options o;
    o.systemPrompt = task.systemPrompt();
    o.llmConfig = task.llmConfig();
    o.mcpTools = task.mcpTools();
    o.internalMcps = task.internalMcps();
    o.chatMode = task.chatMode();
    o.stopAfterToolCall = task.stopAfterToolCall();
    return Agent(QStringLiteral("default"), task.name(), task.prompt(), o);
}

// Ends a set-up that is no longer published: its conversation, its tool
// sources and its gateway.
QCoro::Task<void> disposeSetUp(std::shared_ptr<ChatService> chat, std::shared_ptr<MultiMCPManager> manager,
                               std::shared_ptr<LLMService> llm) {
    if (chat) {
        chat->stopProcessing();
        chat->dispose();
    }
    if (manager) {
        auto clearing = run_internals::clearAndDispose(manager);
        co_await clearing;
        manager->dispose();
    }
    if (llm) llm->dispose();
}
} // namespace

ActiveTaskNotifier& ActiveTaskNotifier::instance() {
    if (!slot()) slot() = std::make_unique<ActiveTaskNotifier>();
    return *slot();
}

void ActiveTaskNotifier::resetInstance() { slot().reset(); }

ActiveTaskNotifier::~ActiveTaskNotifier() {
    ++_generation;
    releaseCurrent();
}

void ActiveTaskNotifier::publish(std::optional<ActiveTaskState> state) {
    _state = std::move(state);
    Q_EMIT changed();
}

void ActiveTaskNotifier::releaseCurrent() {
    if (!_state) return;
    auto ending = disposeSetUp(_state->chatService, _state->mcpManager, _state->llmService);
    // The clean-up holds what it ends; nobody waits for it.
    QCoro::connect(std::move(ending), this, [] {});
}

void ActiveTaskNotifier::clearTask() {
    ++_generation;
    releaseCurrent();
    _hasTask = false;
    publish(std::nullopt);
}

QCoro::Task<void> ActiveTaskNotifier::setTask(WorkflowTask task, TaskLlmOverrides overrides) {
    const int generation = ++_generation;
    releaseCurrent();
    _hasTask = true;
    if (!_location) _location = std::make_shared<LocationService>();

    Agent agent = firstAgentOf(task);
    auto llm = std::make_shared<LLMService>();
    auto manager = std::make_shared<MultiMCPManager>();
    std::shared_ptr<ChatService> chat;
    const auto current = [this, generation] { return generation == _generation; };
    const auto phase = [&](ActiveTaskPhase p) {
        ActiveTaskState s;
        s.phase = p;
        s.statusMessage = phaseText(p);
        s.llmService = llm;
        s.mcpManager = manager;
        publish(std::move(s));
    };

    TaskRunnerService runner;
    std::optional<QString> failure;
    QString systemPrompt;
    try {
        phase(ActiveTaskPhase::configuringLlm);
        {
            auto loading = runner._ensureEmbeddedModelLoaded(task, agent);
            co_await loading;
        }
        if (!current()) throw std::runtime_error("superseded");
        {
            auto configuring = runner._configureLlm(llm, task, agent);
            co_await configuring;
        }
        if (!current()) throw std::runtime_error("superseded");
        if (llm->provider() == LLMProvider::none) throw std::runtime_error(kNoLlm);

        phase(ActiveTaskPhase::connectingExternalMcp);
        {
            auto external = runner._connectExternalMcps(manager, agent);
            co_await external;
        }
        if (!current()) throw std::runtime_error("superseded");
        phase(ActiveTaskPhase::connectingInternalMcp);
        {
            auto internal = runner._connectInternalMcps(manager, agent);
            co_await internal;
        }
        if (!current()) throw std::runtime_error("superseded");

        if (overrides.systemPrompt) {
            Agent::Changes c;
            c.systemPrompt = overrides.systemPrompt;
            agent = agent.copyWith(c);
        }
        if (!agent.chatMode()) {
            auto building = runner._buildSystemPrompt(task, agent, llm->useSimplifiedPrompts());
            systemPrompt = co_await building;
        }
        if (!current()) throw std::runtime_error("superseded");

        ChatServiceOptions options;
        options.chatMode = agent.chatMode();
        options.stopAfterToolCall = agent.stopAfterToolCall();
        if (!agent.chatMode())
            options.getPluginPrompts = [systemPrompt]() -> std::optional<ProjectPrompts> {
                return ProjectPrompts{systemPrompt};
            };
        chat = ChatService::create(llm, _location, manager, std::move(options));
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }

    if (!current()) {
        // A newer set-up or clearTask took over: what this one made is ended.
        auto ending = disposeSetUp(chat, manager, llm);
        co_await ending;
        co_return;
    }
    ActiveTaskState s;
    s.llmService = llm;
    s.mcpManager = manager;
    if (failure) {
        log.info(QStringLiteral("[ActiveTask] Set-up failed: ") + *failure);
        s.phase = ActiveTaskPhase::error;
        s.error = failure;
        s.statusMessage = *failure;
    } else {
        s.phase = ActiveTaskPhase::ready;
        s.chatService = chat;
        s.effectiveSystemPrompt = systemPrompt;
        const auto tools = manager->allAvailableTools();
        s.toolCount = tools ? static_cast<int>(tools->size()) : 0;
        s.statusMessage = agent.chatMode() ? QStringLiteral("Ready — chat mode (no tools)")
                                           : QStringLiteral("Ready — %1 tools available").arg(s.toolCount);
    }
    publish(std::move(s));
}

} // namespace norbrel
