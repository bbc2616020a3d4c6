// The built-in tool servers of a run's step, the delegate tool with its
// sub-agent, and the clean-up of a step's tool sources.
#include "mcp_core/agents/async_wait.h"
#include "mcp_core/agents/delegate_task_tool.h"
#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/mcp/internal_mcp_client_adapter.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/runner/run_internals.h"
#include "norbrel/services/runner/task_runner_service.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/utils/app_logger.h"

#include <map>

namespace norbrel {

using mcp_core::Json;
using norbrel_api::Agent;
using norbrel_api::ChatRole;
using namespace std::chrono_literals;

namespace {

// The result is always true; it exists so that awaitWithin() can report a time-out as an empty
// optional. Server and parameters are held by value, so they stay alive in this coroutine even
// after startServer() has stopped waiting.
QCoro::Task<bool> initializeServer(InternalMcpServerPtr server, Json params) {
    co_await server->initialize(std::move(params));
    co_return true;
}

QCoro::Task<bool> connectAdapter(std::shared_ptr<InternalMcpClientAdapter> adapter) {
    co_await adapter->connect();
    co_return true;
}

// Initialises the server and connects its adapter, each within its limit.
// Throws with the reason on a failure or a time-out; the caller disposes.
QCoro::Task<std::shared_ptr<InternalMcpClientAdapter>> startServer(InternalMcpServerPtr server, Json params,
                                                                   std::chrono::milliseconds initLimit,
                                                                   std::chrono::milliseconds connectLimit) {
    auto initializing = initializeServer(server, std::move(params));
    const auto initialized = co_await mcp_core::awaitWithin(std::move(initializing), initLimit);
    // No adapter exists yet at this point, so the server is all the caller has to dispose.
    if (!initialized) throw mcp_core::NamedError("TimeoutException", "initialisation timed out");
    auto adapter = std::make_shared<InternalMcpClientAdapter>(server);
    auto connecting = connectAdapter(adapter);
    std::optional<bool> connected;
    // From here on there is an adapter the caller does not know of, so both ways out, an exception
    // and a time-out, must dispose it here.
    try {
        connected = co_await mcp_core::awaitWithin(std::move(connecting), connectLimit);
    } catch (...) {
        adapter->dispose();
        throw;
    }
    if (!connected) {
        adapter->dispose();
        throw mcp_core::NamedError("TimeoutException", "connection timed out");
    }
    co_return adapter;
}

bool isLongInitType(const QString& type) {
    return type == QLatin1String("document") || type == QLatin1String("website_search");
}

// The step's tools as a sub-agent sees them: without delegate_task (a
// sub-agent never delegates again) and, when the model named tools, only
// those. Calls go to the run's manager, whose sources the step owns.
class DelegatedToolView : public ToolSource {
public:
    DelegatedToolView(std::shared_ptr<MultiMCPManager> manager, std::optional<QStringList> only)
        : _manager(std::move(manager)), _only(std::move(only)) {
        // An empty list means no restriction: [] offers every tool except delegate_task, while
        // ["web_search"] offers that one alone.
        if (_only && _only->isEmpty()) _only.reset();
    }
    bool isConnected() const override { return true; }
    std::vector<MCPTool> availableTools() const override {
        std::vector<MCPTool> tools;
        for (const auto& tool : *_manager->allAvailableTools())
            if (allows(tool.name())) tools.push_back(tool);
        return tools;
    }
    QCoro::Task<MCPToolResult> callTool(QString toolName, Json arguments) override {
        // A model may call a name it was never offered, so the filter of availableTools() is
        // applied again. The refusal is a result and not an exception, so the sub-agent can read
        // it and go on.
        if (!allows(toolName))
            co_return MCPToolResult({norbrel_api::MCPContent::textBlock(QStringLiteral("Tool \"") + toolName +
                                                                        QStringLiteral("\" is not available here."))},
                                    true);
        // The local copy keeps the manager alive through the await, even if this view is destroyed
        // meanwhile.
        const auto manager = _manager;
        auto calling = manager->callTool(std::move(toolName), std::move(arguments));
        co_return co_await calling;
    }

private:
    bool allows(const QString& name) const {
        // Tested before the list, so a request that names delegate_task still does not get it.
        if (name == QLatin1String("delegate_task")) return false;
        return !_only || _only->contains(name);
    }
    std::shared_ptr<MultiMCPManager> _manager;
    std::optional<QStringList> _only;
};

QCoro::Task<bool> sendOn(std::shared_ptr<ChatService> chat, QString text) {
    co_await chat->sendMessage(std::move(text));
    co_return true;
}

// Walks back from the newest message and passes over blank assistant ones: after "Found 3" and
// then "", the answer is "Found 3". Without any answer the result is empty, and the delegate tool
// returns a fixed sentence instead.
QString lastAnswer(const std::vector<norbrel_api::ChatMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role() == ChatRole::assistant && !it->content().trimmed().isEmpty()) return it->content().trimmed();
    return {};
}

} // namespace

// Starts the servers one after the other. One that fails is logged and left out while the others
// still connect, so the step runs with fewer tools instead of not at all.
QCoro::Task<void> TaskRunnerService::_connectInternalMcps(std::shared_ptr<MultiMCPManager> manager, Agent agent) {
    auto& registry = InternalMcpRegistry::instance();
    auto& sources = DataSourcesSettingsService::instance();
    try {
        if (!sources.isLoaded()) co_await sources.load();
    } catch (...) {
        log.info(QStringLiteral("[TaskRunner] Data source settings not loaded: ") +
                 mcp_core::errorText(std::current_exception()));
    }

    const bool toolboxOff = std::any_of(agent.internalMcps().begin(), agent.internalMcps().end(), [](const auto& e) {
        return e.mcpType() == QLatin1String("toolbox") && !e.enabled();
    });
    if (!toolboxOff) {
        InternalMcpServerPtr server;
        try {
            server = registry.create(QStringLiteral("toolbox"));
            // Thrown so that the catch below logs it like any other failure; the server is null
            // then, which is why the catch tests it before disposing.
            if (!server) throw std::runtime_error("the toolbox server is not registered");
            auto starting =
                startServer(server, Json{{"timezone", "local"}}, _options.serverInitLimit, _options.serverConnectLimit);
            auto adapter = co_await starting;
            manager->registerClient(MCPClientDef{QStringLiteral("internal_toolbox"), adapter, server->displayName()});
        } catch (...) {
            log.info(QStringLiteral("[TaskRunner] Toolbox MCP failed: ") +
                     mcp_core::errorText(std::current_exception()));
            if (server) startDisposing(server);
        }
    }

    for (const auto& entry : agent.internalMcps()) {
        const QString type = entry.mcpType();
        // The toolbox was dealt with above; an enabled entry for it must not start a second one.
        if (!entry.enabled() || type == QLatin1String("toolbox")) continue;
        InternalMcpServerPtr server;
        try {
            server = registry.create(type);
            if (!server) continue; // the registry logged the unknown type
            // Keys are set on the parameters below, which a JSON string or array would not accept.
            Json params = entry.initParams().is_object() ? entry.initParams() : Json::object();
            if (type == QLatin1String("gmail") || type == QLatin1String("google_calendar")) {
                const auto expiry = sources.gmailTokenExpiry();
                const auto now = mcp_core::Clock::instance().now();
                // A token counts as expired 60 seconds early, so that it does not run out just as
                // the server starts. With an expiry of 12:00:00 it is refreshed at 11:59:30 but
                // not at 11:58:30. An unknown expiry also leads to a refresh.
                if (!expiry || now.microsSinceEpoch() > expiry->microsSinceEpoch() - 60LL * 1000000) {
                    auto refreshing = sources.refreshGmailAccessToken();
                    const Json outcome = co_await refreshing;
                    // A failed refresh is not fatal: the start goes on with whatever token the
                    // settings hold.
                    if (!(outcome.is_object() && outcome.value("success", false) == true))
                        log.info(QStringLiteral("[TaskRunner] Google token pre-refresh failed: ") +
                                 QString::fromStdString(outcome.is_object() && outcome.contains("error")
                                                            ? (outcome["error"].is_string()
                                                                   ? outcome["error"].get<std::string>()
                                                                   : outcome["error"].dump())
                                                            : std::string("unknown error")));
                }
                const QString token = sources.gmailAccessToken().trimmed();
                // The stored token replaces one from the entry's own parameters; an empty one
                // leaves those as they are.
                if (!token.isEmpty()) params["accessToken"] = token.toStdString();
                // "me" is the Gmail API's name for the signed-in user. A userId given in the entry
                // is kept.
                if (type == QLatin1String("gmail") && (!params.contains("userId") || params["userId"].is_null()))
                    params["userId"] = "me";
            }
            const auto initLimit = isLongInitType(type) ? _options.indexingServerInitLimit : _options.serverInitLimit;
            auto starting = startServer(server, std::move(params), initLimit, _options.serverConnectLimit);
            auto adapter = co_await starting;
            const QString label = entry.label() ? *entry.label() : server->displayName();
            // Registration comes last, so a server that failed to start never reaches the manager
            // from here.
            manager->registerClient(MCPClientDef{QStringLiteral("internal_") + type, adapter, label});
        } catch (...) {
            // The two-argument form of arg() fills both places in one pass, so a "%1" inside the
            // error text is left alone.
            log.info(QStringLiteral("[TaskRunner] Internal MCP %1 failed: %2")
                         .arg(type, mcp_core::errorText(std::current_exception())));
            // An abandoned initialisation holds its server; this ends it.
            if (server) startDisposing(server);
        }
    }
}

std::shared_ptr<mcp_core::DelegateTaskTool> TaskRunnerService::_createDelegateTaskTool(
    Agent agent, std::shared_ptr<LocationService> location, std::shared_ptr<MultiMCPManager> manager) {
    std::map<QString, norbrel_api::SubAgentConfig> table;
    QStringList assignees{QStringLiteral("clone")};
    for (const auto& sub : agent.subAgents()) {
        // Keys a, b, a give the assignees clone, a, b: a repeated key is listed once, while the
        // table keeps its last configuration.
        if (!table.count(sub.key())) assignees << sub.key();
        table.insert_or_assign(sub.key(), sub);
    }
    const Options options = _options;
    // A lambda that is a coroutine reads its captures through the closure, not from its own frame,
    // so the closure must outlive every running call. Everything is captured by value and the
    // service itself is not, so the tool does not depend on the service staying alive.
    auto onDelegate = [agent, location, manager, table,
                       options](mcp_core::DelegateTaskRequest request) -> QCoro::Task<QString> {
        log.info(QStringLiteral("[TaskRunner][SubAgent] Spawning sub-agent \"%1\" with task: \"%2\"")
                     .arg(request.assignee, request.task));
        std::optional<norbrel_api::SubAgentConfig> config;
        if (const auto it = table.find(request.assignee); it != table.end()) config = it->second;

        auto llm = std::make_shared<LLMService>();
        auto view = std::make_shared<DelegatedToolView>(manager, request.enabledTools);
        // The sub-agent gets a manager of its own with the filtered view as its one source, so
        // disposing it afterwards leaves the step's manager in place.
        auto subManager = std::make_shared<MultiMCPManager>();
        subManager->registerClient(MCPClientDef{QStringLiteral("delegated_tools"), view, std::nullopt});
        std::shared_ptr<ChatService> chat;
        // An error is kept and not passed on at once, because the chat, the manager and the model
        // service have to be disposed on every way out.
        std::exception_ptr failure;
        QString answer;
        try {
            auto& settings = LlmSettingsService::instance();
            if (!settings.isLoaded()) co_await settings.load();
            TaskRunnerService runner(options);
            // The sub-agent's own profile comes first, and a model named in the request replaces
            // the profile's model. Without a profile id, a request that names no model uses the
            // parent agent's configuration, and one that does takes its key, address and provider
            // from the general settings.
            if (config && config->modelProfileId()) {
                if (const auto profile = settings.getProfile(*config->modelProfileId())) {
                    auto configuring = runner.configureLlmFromParams(
                        profile->apiKey(), profile->baseUrl(), llm, request.model.value_or(profile->model()),
                        configKey(profile->provider()), profile->useNativeToolCall());
                    co_await configuring;
                }
            } else if (!request.model) {
                const norbrel_api::WorkflowTask empty{QString(), QString(), QString(),
                                                      norbrel_api::ExecutionPlan{QString()}};
                auto configuring = runner._configureLlm(llm, empty, agent);
                co_await configuring;
            } else {
                auto configuring =
                    runner.configureLlmFromParams(settings.apiKey(), settings.baseUrl(), llm, *request.model,
                                                  configKey(settings.provider()), settings.useNativeToolCall());
                co_await configuring;
            }

            // A configured prompt is used unchanged. The tool guide goes only into the generated
            // one.
            const QString systemPrompt =
                config && config->systemPrompt()
                    ? *config->systemPrompt()
                    : QStringLiteral("You are an autonomous sub-agent (") + request.assignee +
                          QStringLiteral(") tasked with: ") + request.task +
                          QStringLiteral(
                              "\nExecute tools directly to accomplish this goal, analyze the findings, "
                              "and return a concise, distilled summary.\n") +
                          (config && config->toolGuide() ? *config->toolGuide() : QString());
            ChatServiceOptions chatOptions;
            // Captured by value because the chat outlives this try block and its local prompt.
            chatOptions.getPluginPrompts = [systemPrompt]() -> std::optional<ProjectPrompts> {
                return ProjectPrompts{systemPrompt};
            };
            chat = ChatService::create(llm, location, subManager, std::move(chatOptions));
            auto sending = sendOn(chat, request.task);
            const auto sent = co_await mcp_core::awaitWithin(std::move(sending), options.subAgentLimit);
            if (!sent) {
                // The time-out ends the waiting, not the sending: sendOn() holds the chat, so the
                // chat must be told to stop.
                chat->stopProcessing();
                throw mcp_core::NamedError("TimeoutException", "Sub-agent task timed out.");
            }
            answer = lastAnswer(chat->messages());
            log.info(QStringLiteral("[TaskRunner][SubAgent] Sub-agent \"%1\" finished. Result length: %2")
                         .arg(request.assignee)
                         .arg(answer.size()));
        } catch (...) {
            failure = std::current_exception();
        }
        // Null when the failure came before the chat was made. The chat goes first because it was
        // built on the manager and the model service.
        if (chat) chat->dispose();
        subManager->dispose(); // the view's sources belong to the step
        llm->dispose();
        if (failure) std::rethrow_exception(failure);
        co_return answer.isEmpty() ? QStringLiteral("Sub-agent task completed.") : answer;
    };
    return std::make_shared<mcp_core::DelegateTaskTool>(std::move(onDelegate), assignees);
}

namespace run_internals {

QCoro::Task<void> clearAndDispose(std::shared_ptr<MultiMCPManager> manager) {
    // Copied before clear(), since the manager's list can no longer tell afterwards what has to be
    // disposed.
    const std::vector<MCPClientDef> registered = manager->clients();
    try {
        auto clearing = manager->clear();
        co_await clearing;
    } catch (...) {
        log.info(QStringLiteral("[TaskRunner] Clearing the tools failed: ") +
                 mcp_core::errorText(std::current_exception()));
    }
    for (const auto& def : registered) {
        // Each source has its own try, so one that throws does not keep the later ones from being
        // disposed.
        try {
            if (def.client) def.client->dispose();
        } catch (...) {
            log.info(QStringLiteral("[TaskRunner] Disposing %1 failed: %2")
                         .arg(def.displayLabel(), mcp_core::errorText(std::current_exception())));
        }
    }
}

} // namespace run_internals

} // namespace norbrel
