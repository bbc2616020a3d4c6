#include "mcp_core/agents/mcp_agent_engine.h"

#include "mcp_core/agents/agent_step_loop.h"
#include "mcp_core/mcp/local_mcp_client.h"
#include "mcp_core/mcp/mcp_client.h"
#include "mcp_core/skills/skill_activation_tools.h"
#include "mcp_core/utils/error_text.h"

#include <map>
#include <stdexcept>

namespace mcp_core {

const QString McpAgentEngine::kToolRulesText = QStringLiteral(
    "\n\nTool execution rules:\n- Each tool execution result is returned in a JSON structure: "
    "{\"tool\": \"name\", \"id\": \"unique_id\", \"tool_executed\": true, \"tool_result\": ...}"
    ".\n- Once a tool has been successfully executed (tool_executed is true), you must NEVER call that tool with "
    "the same \"id\" or parameters again.\n- Instead, formulate your final response to the user using the result "
    "provided in tool_result.");

struct McpAgentEngine::State {
    std::map<QString, Agent> agents;
    std::map<QString, AgentStatus> statuses;
    std::map<QString, std::shared_ptr<MultiMCPManager>> managers;
    std::map<QString, bool> cancelFlags;
    std::map<QString, CancelToken> runTokens;
    std::vector<std::pair<int, EventListener>> listeners;
    int nextListenerId = 1;
    std::vector<AgentHookPtr> hooks;

    void emit(const AgentEventPtr& event, const AgentEventStreamPtr& stream) {
        const auto snapshot = listeners; // a listener may add or remove listeners
        for (const auto& [id, listener] : snapshot)
            if (listener) listener(event);
        if (stream) stream->add(event);
    }
};

namespace {

using StatePtr = std::shared_ptr<McpAgentEngine::State>;

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString toolListText(const std::vector<MCPTool>& tools) {
    QString out = QStringLiteral("\n\nAvailable Tools:\n");
    for (const auto& tool : tools) {
        out += QStringLiteral("- Tool Name: ") + tool.name() + QLatin1Char('\n');
        if (tool.description() && !tool.description()->isEmpty())
            out += QStringLiteral("  Description: ") + *tool.description() + QLatin1Char('\n');
        if (tool.inputSchema())
            out += QStringLiteral("  Input Schema: ") + json::dump(*tool.inputSchema()) + QLatin1Char('\n');
    }
    return out;
}

QString skillListText(const std::vector<SkillDefinition>& skills) {
    QStringList lines;
    for (const auto& s : skills)
        lines << QStringLiteral("- ") + s.name +
                     (s.description.isEmpty() ? QString() : QStringLiteral(": ") + s.description);
    return QStringLiteral("\n\nAvailable Dynamic Skills (activate on demand via activate_skills):\n") +
           lines.join(QLatin1Char('\n'));
}

// Takes the registry off the key (unless a later run owns the key's entry) and shuts it down.
QCoro::Task<void> releaseRegistry(StatePtr s, QString key, std::shared_ptr<MultiMCPManager> manager) {
    if (auto it = s->managers.find(key); it != s->managers.end() && it->second == manager) s->managers.erase(it);
    s->runTokens.erase(key);
    co_await manager->disconnectAll();
    manager->dispose();
}

QCoro::Task<void> connectServers(StatePtr s, std::shared_ptr<AgentRun> run) {
    auto connectOne = [](std::shared_ptr<AgentRun> run, std::shared_ptr<MCPClient> client,
                         McpServerConfig config) -> QCoro::Task<void> {
        MCPClientDef def;
        def.id = config.id();
        def.client = client;
        def.name = config.name();
        run->manager->registerClient(std::move(def));
        std::exception_ptr failure;
        try {
            co_await client->connect();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            run->emit(std::make_shared<AgentLogEvent>(QStringLiteral("Failed to connect to MCP server ") +
                                                      quoted(config.name()) + QStringLiteral(": ") +
                                                      errorText(failure)));
    };
    for (const auto& config : run->agent.remoteServers()) {
        if (!config.enabled()) continue;
        MCPClientOptions options;
        options.mcpEndpoint = config.mcpEndpoint();
        options.bearerToken = config.apiKey();
        options.apiPassword = config.apiPassword();
        co_await connectOne(run, std::make_shared<MCPClient>(config.url(), options), config);
    }
    for (const auto& config : run->agent.localServers()) {
        if (!config.enabled()) continue;
        co_await connectOne(run, std::make_shared<LocalMCPClient>(config), config);
    }
    (void)s;
}

void addSkillTools(const std::shared_ptr<AgentRun>& run) {
    std::weak_ptr<AgentRun> weak = run; // the tools live in the run: no ownership cycle
    QStringList names;
    for (const auto& skill : run->skills) names << skill.name;

    auto activate = [weak](QStringList requested) -> QCoro::Task<QString> {
        auto run = weak.lock();
        if (!run) co_return QStringLiteral("No new skills were activated.");
        QStringList noted;
        for (const QString& name : requested)
            if (run->findSkill(name) && !run->activeSkills.contains(name)) {
                run->activeSkills << name;
                noted << name;
            }
        if (noted.isEmpty()) co_return QStringLiteral("No new skills were activated.");
        run->emit(std::make_shared<AgentSkillsChangedEvent>(run->activeSkills));
        co_return QStringLiteral("Skills successfully activated: ") + noted.join(QStringLiteral(", ")) +
            QStringLiteral(". Tools are now available.");
    };
    auto deactivate = [weak](QStringList requested) -> QCoro::Task<QString> {
        auto run = weak.lock();
        if (!run) co_return QStringLiteral("No active skills were deactivated.");
        QStringList noted;
        for (const QString& name : requested)
            if (run->activeSkills.removeOne(name)) noted << name;
        if (noted.isEmpty()) co_return QStringLiteral("No active skills were deactivated.");
        run->emit(std::make_shared<AgentSkillsChangedEvent>(run->activeSkills));
        co_return QStringLiteral("Skills deactivated: ") + noted.join(QStringLiteral(", ")) + QLatin1Char('.');
    };
    run->localTools.push_back(std::make_shared<ActivateSkillsTool>(activate, names));
    run->localTools.push_back(std::make_shared<DeactivateSkillsTool>(deactivate));
}

QCoro::Task<QString> executeAgent(StatePtr s, QString key, AgentEventStreamPtr stream) {
    const auto fail = [&](std::exception_ptr error) {
        s->emit(std::make_shared<AgentErrorEvent>(error), stream);
        std::rethrow_exception(error);
    };

    const auto found = s->agents.find(key);
    if (found == s->agents.end()) {
        s->statuses[key] = AgentStatus::error;
        fail(std::make_exception_ptr(
            std::invalid_argument(("Agent with key " + quoted(key) + " not found.").toStdString())));
    }
    // The run's status, flag and registry live under its key; a second run would take
    // them over and the first one's end would dispose of the second one's registry.
    if (auto st = s->statuses.find(key); st != s->statuses.end() && st->second == AgentStatus::running)
        fail(std::make_exception_ptr(std::runtime_error(
            ("Agent " + quoted(key) + " is already running; wait for its run to end before starting it again.")
                .toStdString())));

    auto run = std::make_shared<AgentRun>();
    run->key = key;
    run->agent = found->second;
    run->config = run->agent.llmConfig();

    s->statuses[key] = AgentStatus::running;
    s->cancelFlags[key] = false;
    s->runTokens[key] = run->cancel;
    run->manager = std::make_shared<MultiMCPManager>();
    s->managers[key] = run->manager;
    run->emit = [s, stream](AgentEventPtr event) { s->emit(event, stream); };
    run->isCancelled = [weak = std::weak_ptr<McpAgentEngine::State>(s), key] {
        auto state = weak.lock();
        if (!state) return false;
        auto it = state->cancelFlags.find(key);
        return it != state->cancelFlags.end() && it->second;
    };

    std::exception_ptr failure;
    try {
        co_await connectServers(s, run);

        run->localTools = run->agent.localTools();
        for (const auto& skill : run->agent.skills()) {
            bool replaced = false;
            for (auto& known : run->skills)
                if (known.name == skill.name) {
                    known = skill;
                    replaced = true;
                }
            if (!replaced) run->skills.push_back(skill);
        }
        if (!run->skills.empty()) addSkillTools(run);

        run->tools = toMCPTools(run->localTools);
        for (auto& tool : run->manager->availableTools()) run->tools.push_back(std::move(tool));

        run->hooks = s->hooks;
        run->hooks.insert(run->hooks.end(), run->agent.hooks().begin(), run->agent.hooks().end());
        run->conversation = run->agent.initialMessages();

        QString systemPrompt = run->agent.systemPrompt() + McpAgentEngine::kToolRulesText;
        if (!run->skills.empty()) systemPrompt += skillListText(run->skills);
        if (!run->tools.empty() && !run->config.useNativeToolCall()) systemPrompt += toolListText(run->tools);
        run->systemPrompt = systemPrompt;

        run->emit(std::make_shared<AgentLogEvent>(QStringLiteral("Agent ") + quoted(run->agent.name()) +
                                                  QStringLiteral(" started.")));

        run->steps = run->agent.prompts();
        if (run->steps.empty()) run->steps.push_back(SubPromptStep());

        co_await runAgentSteps(run);

        s->statuses[key] = AgentStatus::finished;
        if (run->finalAnswer.trimmed().isEmpty())
            for (auto it = run->conversation.rbegin(); it != run->conversation.rend(); ++it)
                if (it->role() == ChatRole::assistant && !it->content().trimmed().isEmpty()) {
                    run->finalAnswer = it->content();
                    break;
                }
        run->emit(std::make_shared<AgentFinalResultEvent>(run->finalAnswer, run->conversation));
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        s->statuses[key] = AgentStatus::error;
        run->emit(std::make_shared<AgentErrorEvent>(failure));
    }
    co_await releaseRegistry(s, key, run->manager);
    if (failure) std::rethrow_exception(failure);
    co_return run->finalAnswer;
}

QCoro::Task<void> driveRun(StatePtr s, QString key, AgentEventStreamPtr stream) {
    std::exception_ptr failure;
    try {
        (void)co_await executeAgent(s, key, stream);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) stream->addError(failure);
    stream->close();
}

} // namespace

McpAgentEngine::McpAgentEngine() : _s(std::make_shared<State>()) {}
McpAgentEngine::~McpAgentEngine() = default;

void McpAgentEngine::setAgents(const std::vector<Agent>& agents) {
    for (const auto& a : agents) _s->agents.insert_or_assign(a.key(), a);
}

std::optional<Agent> McpAgentEngine::agent(const QString& key) const {
    if (auto it = _s->agents.find(key); it != _s->agents.end()) return it->second;
    return std::nullopt;
}

std::optional<AgentStatus> McpAgentEngine::status(const QString& key) const {
    if (auto it = _s->statuses.find(key); it != _s->statuses.end()) return it->second;
    return std::nullopt;
}

std::shared_ptr<MultiMCPManager> McpAgentEngine::manager(const QString& key) const {
    if (auto it = _s->managers.find(key); it != _s->managers.end()) return it->second;
    return nullptr;
}

void McpAgentEngine::cancel(const QString& key) {
    _s->cancelFlags[key] = true;
    if (auto it = _s->runTokens.find(key); it != _s->runTokens.end()) {
        CancelToken token = it->second;
        token.cancel();
    }
}

bool McpAgentEngine::isCancelRequested(const QString& key) const {
    auto it = _s->cancelFlags.find(key);
    return it != _s->cancelFlags.end() && it->second;
}

AgentEventStreamPtr McpAgentEngine::runAsync(const QString& key) {
    auto stream = std::make_shared<AgentEventStream>();
    driveRun(_s, key, stream);
    return stream;
}

QCoro::Task<QString> McpAgentEngine::_executeAgent(QString key, AgentEventStreamPtr stream) {
    return executeAgent(_s, std::move(key), std::move(stream));
}

int McpAgentEngine::addEventListener(EventListener listener) {
    const int id = _s->nextListenerId++;
    _s->listeners.emplace_back(id, std::move(listener));
    return id;
}

void McpAgentEngine::removeEventListener(int id) {
    std::erase_if(_s->listeners, [id](const auto& entry) { return entry.first == id; });
}

void McpAgentEngine::addHook(AgentHookPtr hook) {
    if (hook) _s->hooks.push_back(std::move(hook));
}

std::vector<AgentHookPtr> McpAgentEngine::hooks() const { return _s->hooks; }

} // namespace mcp_core
