// The interactive task context: its state record, the effective system
// prompt, the model set-up (local and against the fake task server), and the
// whole preparation with the reference MCP server over streamable HTTP, the
// scripted model provider and built-in servers of the registry.
#include "norbrel/providers/active_task_provider.h"

#include "norbrel/config/app_preferences_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/mcp/multi_mcp_manager.h"
#include "norbrel/mcp/registry/internal_mcp_registry.h"
#include "norbrel/models/function_hint.h"
#include "norbrel/services/conversation/chat_service.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/storage/function_hint_database_service.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel/services/runner/run_fixtures.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/off_host_net.h"
#include "tests/support/server_everything.h"
#include "tests/support/spin.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTimer>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using mcp_core::Json;
using norbrel::ActiveTaskNotifier;
using norbrel::ActiveTaskPhase;
using norbrel::ActiveTaskState;
using norbrel::FunctionHint;
using norbrel::FunctionHintDatabaseService;
using norbrel::InternalMcpRegistry;
using norbrel::TaskLlmOverrides;
using norbrel_api::ExecutionPlan;
using norbrel_api::InternalMcpEntry;
using norbrel_api::McpToolConfig;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

const QString kFormat = QStringLiteral(
    "Output formatting: If the user requests a specific format, you can format the response accordingly (e.g., "
    "Markdown, HTML, JSON, CSV, plain text, table). Default to concise plain text when no specific format is "
    "requested.");

// A built-in server with fixed tools and instructions; with a gate, its
// initialisation waits for the gate and only then offers its tools.
class StandInServer : public norbrel::InternalMcpServer {
public:
    struct Gate {
        bool open = false;
    };

    StandInServer(QString type, QString prompt, QStringList tools, std::shared_ptr<Gate> gate = nullptr)
        : _type(std::move(type)), _prompt(std::move(prompt)), _tools(std::move(tools)), _gate(std::move(gate)) {}
    QString type() const override { return _type; }
    QString displayName() const override { return QStringLiteral("Stand-in ") + _type; }
    QString description() const override { return {}; }
    QString iconName() const override { return {}; }
    QString defaultSystemPrompt() const override { return _prompt; }
    std::vector<norbrel::McpToolDescriptor> tools() const override {
        if (_disposed) ++callsAfterDispose;
        std::vector<norbrel::McpToolDescriptor> out;
        if (_gate && !_ready) return out;
        for (const QString& name : _tools) out.push_back({name, QStringLiteral("does ") + name});
        return out;
    }
    QCoro::Task<void> initialize(Json) override {
        // A server that keeps working until the test opens its gate.
        if (_gate && !_gate->open) co_await qCoro(&_timer, &QTimer::timeout);
        _ready = true;
    }
    bool initialized() const { return _ready; }
    QCoro::Task<Json> executeTool(QString, Json) override { co_return Json::object(); }
    QCoro::Task<void> dispose() override {
        _disposed = true;
        co_return;
    }
    // Ends a gated initialisation.
    void openGate() {
        _gate->open = true;
        _timer.setSingleShot(true);
        _timer.start(0);
    }

    static inline int callsAfterDispose = 0;

private:
    QString _type, _prompt;
    QStringList _tools;
    std::shared_ptr<Gate> _gate;
    bool _ready = false;
    bool _disposed = false;
    QTimer _timer;
};

void standIn(const QString& type, const QString& prompt, const QStringList& tools) {
    InternalMcpRegistry::instance().registerServer(
        type, [=] { return std::make_shared<StandInServer>(type, prompt, tools); });
}

InternalMcpEntry entry(const QString& type, bool enabled = true, Json params = Json::object()) {
    InternalMcpEntry::Options o;
    o.enabled = enabled;
    o.initParams = std::move(params);
    return InternalMcpEntry(type, type, o);
}

WorkflowTask oneAgentTask(const QString& id, WorkflowTask::Options o, const QString& prompt = QStringLiteral("Go")) {
    return WorkflowTask(id, QStringLiteral("Task ") + id, prompt, ExecutionPlan(QStringLiteral("@manual")),
                        std::move(o));
}

void saveHint(const QString& tool, const QString& type, const QString& full, const QString& slm) {
    await(FunctionHintDatabaseService::instance().save(FunctionHint::create({tool, type, full, slm})));
}

// Spins the event loop until `done` holds or the generous limit passes.
bool waitUntil(const std::function<bool()>& done, int limitMs = 30000) {
    return test_support::spinUntil(done, limitMs);
}

QStringList statusesOf(ActiveTaskNotifier& notifier, QStringList& seen) {
    QObject::connect(&notifier, &ActiveTaskNotifier::changed, &notifier, [&] {
        if (notifier.state() && (seen.isEmpty() || seen.back() != notifier.state()->statusMessage))
            seen << notifier.state()->statusMessage;
    });
    return seen;
}

TEST(Runner_ActiveTask, StateCopiesKeepTheTaskClearErrorsAndLoadingProgress) {
    const WorkflowTask task = oneAgentTask(QStringLiteral("t"), {});
    ActiveTaskState state{task, ActiveTaskPhase::error, QStringLiteral("s"), QStringLiteral("boom")};
    state.loadingProgress = 0.4;

    struct Case {
        const char* name;
        ActiveTaskState::Changes changes;
        std::optional<QString> error;
        std::optional<double> progress;
    };
    const std::vector<Case> cases = {
        {"no error passed clears it", {.phase = ActiveTaskPhase::connectingExternalMcp}, std::nullopt, 0.4},
        {"a given error stays", {.error = QStringLiteral("new")}, QStringLiteral("new"), 0.4},
        {"progress replaced", {.loadingProgress = 0.7}, std::nullopt, 0.7},
        {"clearing wins over a value",
         {.loadingProgress = 0.7, .clearLoadingProgress = true},
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto next = state.copyWith(c.changes);
        EXPECT_EQ(next.error, c.error) << c.name;
        EXPECT_EQ(next.loadingProgress, c.progress) << c.name;
        EXPECT_EQ(next.task.id(), task.id()) << c.name;
        EXPECT_EQ(next.statusMessage, QStringLiteral("s")) << c.name;
    }
    EXPECT_EQ(norbrel::toString(ActiveTaskPhase::connectingInternalMcp),
              QStringLiteral("ActiveTaskPhase.connectingInternalMcp"));
}

TEST(Runner_ActiveTask, GeneratedSectionsAreStrippedFromAGivenPrompt) {
    const struct {
        QString in, capabilities, hints, formatted;
    } cases[] = {
        {QStringLiteral("Be kind.\n\nTool Hints:\n• a: b"), QStringLiteral("Be kind.\n\nTool Hints:\n• a: b"),
         QStringLiteral("Be kind."), QStringLiteral("Be kind.\n\nTool Hints:\n• a: b\n\n") + kFormat},
        {QStringLiteral("Tool Skills:\n• a: b"), QStringLiteral("Tool Skills:\n• a: b"), QString(),
         QStringLiteral("Tool Skills:\n• a: b\n\n") + kFormat},
        {QStringLiteral("  Do it.\nEnabled capabilities:\n- x  "), QStringLiteral("Do it."),
         QStringLiteral("Do it.\nEnabled capabilities:\n- x"),
         QStringLiteral("Do it.\nEnabled capabilities:\n- x\n\n") + kFormat},
        {QStringLiteral("Rules\nTool Skills:\nold\n\nTool Hints:\nolder"),
         QStringLiteral("Rules\nTool Skills:\nold\n\nTool Hints:\nolder"), QStringLiteral("Rules"),
         QStringLiteral("Rules\nTool Skills:\nold\n\nTool Hints:\nolder\n\n") + kFormat},
        {QString(), QString(), QString(), kFormat},
        {QStringLiteral("x\n\n") + kFormat, QStringLiteral("x\n\n") + kFormat, QStringLiteral("x\n\n") + kFormat,
         QStringLiteral("x\n\n") + kFormat},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ActiveTaskNotifier::_stripGeneratedCapabilitiesBlock(c.in), c.capabilities) << c.in.toStdString();
        EXPECT_EQ(ActiveTaskNotifier::_stripToolSkillsSection(c.in), c.hints) << c.in.toStdString();
        EXPECT_EQ(ActiveTaskNotifier::_withFormatInstruction(c.in), c.formatted) << c.in.toStdString();
    }
}

class PromptRig : public run_test::RunRig {
public:
    PromptRig() {
        standIn(QStringLiteral("toolbox"), QStringLiteral("Use the toolbox."), {QStringLiteral("get_time")});
        standIn(QStringLiteral("web_search"), QString(), {QStringLiteral("web_search")});
        standIn(QStringLiteral("weather"), QString(), {QStringLiteral("forecast"), QStringLiteral("alerts")});
        saveHint(QStringLiteral("get_time"), QStringLiteral("toolbox"), QStringLiteral("Tells the time."),
                 QStringLiteral("Time."));
        saveHint(QStringLiteral("web_search"), QStringLiteral("web_search"), QStringLiteral("Searches the web."),
                 QStringLiteral("Web."));
        saveHint(QStringLiteral("forecast"), QStringLiteral("weather"), QStringLiteral("Forecasts."),
                 QStringLiteral("Fc."));
        saveHint(QStringLiteral("alerts"), QStringLiteral("weather"), QStringLiteral("Alerts."), QStringLiteral("Al."));
    }
    QString build(const WorkflowTask& task, bool compact, std::optional<TaskLlmOverrides> overrides = std::nullopt) {
        ActiveTaskNotifier notifier;
        if (overrides) {
            // The overrides travel with setTask; the assembly reads them there.
            auto prompt = promptWith(notifier, task, compact, *overrides);
            return prompt;
        }
        return await(notifier._buildEffectiveSystemPrompt(task, compact));
    }

private:
    static QString promptWith(ActiveTaskNotifier& notifier, const WorkflowTask& task, bool compact,
                              const TaskLlmOverrides& overrides);
};

// setTask on a chat-mode copy stores the overrides without connecting
// anything; the assembly then sees them as a preparation would.
QString PromptRig::promptWith(ActiveTaskNotifier& notifier, const WorkflowTask& task, bool compact,
                              const TaskLlmOverrides& overrides) {
    WorkflowTask::Options chat;
    chat.chatMode = true;
    await(notifier.setTask(oneAgentTask(QStringLiteral("probe"), chat), overrides));
    auto prompt = await(notifier._buildEffectiveSystemPrompt(task, compact));
    notifier.clearTask();
    return prompt;
}

TEST(Runner_ActiveTask, EffectivePromptsOfThreeTasksInBothForms) {
    PromptRig rig;
    const QString webFull = QStringLiteral(
        "Public web: use web_search for current/public information. When returning results, always include the full "
        "URL (https://...) for each item.");
    const QString linkFull =
        QStringLiteral("Never output generic placeholders like \"Link\". Show readable title plus absolute URL.");

    // 1: a one-line prompt, web search on, the toolbox switched off.
    WorkflowTask::Options o1;
    o1.systemPrompt = QStringLiteral("Be brief.\n\nTool Hints:\n• stale: old");
    o1.internalMcps = {entry(QStringLiteral("web_search")), entry(QStringLiteral("toolbox"), false)};
    const auto t1 = oneAgentTask(QStringLiteral("1"), o1);
    EXPECT_EQ(rig.build(t1, false), QStringLiteral("Be brief.\n\n") + kFormat +
                                        QStringLiteral("\n\nEnabled capabilities:\n- ") + webFull +
                                        QStringLiteral("\n- ") + linkFull +
                                        QStringLiteral("\n\nTool Hints:\n• web_search: Searches the web."));
    // Compact: no toolbox, no format line, the short notes and hints; a
    // one-line prompt of a few words gets no hints at all.
    const QString compactNotes = QStringLiteral(
        "Enabled capabilities:\n- Web: web_search for current info. Include full URL per result.\n- No generic link "
        "placeholders. Always show title + URL.");
    EXPECT_EQ(rig.build(t1, true),
              QStringLiteral("Be brief.\n\n") + compactNotes + QStringLiteral("\n\nTool Hints:\n• web_search: Web."));
    o1.systemPrompt = QStringLiteral("Be brief.");
    EXPECT_EQ(rig.build(oneAgentTask(QStringLiteral("1b"), o1), true), QStringLiteral("Be brief.\n\n") + compactNotes);

    // 2: a two-line prompt, the implicit toolbox, weather listed twice (its
    // note twice), one disabled entry that adds nothing.
    WorkflowTask::Options o2;
    o2.systemPrompt = QStringLiteral("Line one.\nLine two.");
    o2.internalMcps = {entry(QStringLiteral("weather")), entry(QStringLiteral("gmail"), false),
                       entry(QStringLiteral("weather"))};
    const auto t2 = oneAgentTask(QStringLiteral("2"), o2);
    const QString weatherFull = QStringLiteral("Weather: use weather tools for forecasts and conditions.");
    const QString full2 = QStringLiteral("Line one.\nLine two.\n\nUse the toolbox.\n\n") + kFormat +
                          QStringLiteral("\n\nEnabled capabilities:\n- ") + weatherFull + QStringLiteral("\n- ") +
                          weatherFull + QStringLiteral("\n\nTool Hints:\n");
    const QString hints2 = rig.build(t2, false).mid(full2.size());
    EXPECT_TRUE(rig.build(t2, false).startsWith(full2));
    QStringList lines = hints2.split(QLatin1Char('\n'));
    lines.sort();
    EXPECT_EQ(lines, (QStringList{QStringLiteral("• alerts: Alerts."), QStringLiteral("• forecast: Forecasts."),
                                  QStringLiteral("• get_time: Tells the time.")}));
    const QString compact2 = rig.build(t2, true);
    EXPECT_TRUE(
        compact2.startsWith(QStringLiteral("Line one.\nLine two.\n\nEnabled capabilities:\n- Weather: use "
                                           "weather tools.\n- Weather: use weather tools.\n\nTool Hints:\n")))
        << compact2.toStdString();
    EXPECT_TRUE(compact2.contains(QStringLiteral("• get_time: Time.")));

    // 3: steps that name their tools get hints for those tools only; the
    // override's prompt and the wizard's skill text win over the task's.
    WorkflowTask::Options o3;
    o3.systemPrompt = QStringLiteral("Ignored task prompt");
    o3.internalMcps = {entry(QStringLiteral("weather"))};
    const auto t3 = oneAgentTask(QStringLiteral("3"), o3, QStringLiteral("++#++[NT:forecast]\nCheck the weather."));
    TaskLlmOverrides ov;
    ov.systemPrompt = QStringLiteral("Override prompt.");
    ov.wizardSkillText = QStringLiteral("  Skill: be precise.  ");
    EXPECT_EQ(rig.build(t3, false, ov),
              QStringLiteral("Override prompt.\n\nSkill: be precise.\n\nUse the toolbox.\n\n") + kFormat +
                  QStringLiteral("\n\nEnabled capabilities:\n- ") + weatherFull +
                  QStringLiteral("\n\nTool Hints:\n• forecast: Forecasts."));
    ov.systemPrompt = QStringLiteral("Override prompt.\n\nSkill: be precise.");
    EXPECT_EQ(rig.build(t3, true, ov), QStringLiteral("Override prompt.\n\nSkill: be precise.\n\nEnabled "
                                                      "capabilities:\n- Weather: use weather tools.\n\nTool "
                                                      "Hints:\n• forecast: Fc."));
}

class ContextRig : public run_test::RunRig {
public:
    ContextRig() {
        standIn(QStringLiteral("toolbox"), QString(), {QStringLiteral("get_time")});
        standIn(QStringLiteral("weather"), QString(), {QStringLiteral("forecast")});
    }
};

TEST(Runner_ActiveTask, PreparationWalksThePhasesWithARemoteAndABuiltInServer) {
    test_support::ServerEverything everything;
    ASSERT_TRUE(everything.start()) << everything.error().toStdString();
    ContextRig rig;
    saveHint(QStringLiteral("echo"), QStringLiteral("ext_x"), QStringLiteral("Echoes the message back."),
             QStringLiteral("Echo."));

    ActiveTaskNotifier notifier;
    QStringList seen;
    statusesOf(notifier, seen);
    McpToolConfig::Options remote;
    remote.name = QStringLiteral("Everything");
    remote.mcpEndpoint = QString();
    WorkflowTask::Options o;
    o.systemPrompt = QStringLiteral("You help.");
    o.mcpTools = {McpToolConfig(QStringLiteral("http://127.0.0.1:%1/").arg(everything.port()), remote)};
    o.internalMcps = {entry(QStringLiteral("weather"))};
    await(notifier.setTask(oneAgentTask(QStringLiteral("a"), o)));

    ASSERT_TRUE(notifier.state());
    const auto& state = *notifier.state();
    ASSERT_EQ(state.phase, ActiveTaskPhase::ready) << state.error.value_or(QString()).toStdString();
    const auto clients = state.mcpManager->clients();
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0].id, QStringLiteral("Everything"));
    EXPECT_EQ(clients[1].id, QStringLiteral("internal_toolbox"));
    EXPECT_EQ(clients[2].id, QStringLiteral("internal_weather"));
    const int n = static_cast<int>(state.mcpManager->allAvailableTools()->size());
    EXPECT_GT(n, 2);
    EXPECT_EQ(state.toolCount, n);
    EXPECT_EQ(seen, (QStringList{norbrel::L::of().runConfiguringLlm(), norbrel::L::of().runConnectingExternal(),
                                 norbrel::L::of().runInitializingTools(),
                                 norbrel::counted(norbrel::L::of().runReadyTools(), n)}));
    // The remote server's hints join the prompt after it connected.
    EXPECT_TRUE(
        state.effectiveSystemPrompt->endsWith(QStringLiteral("\n\nTool Hints:\n• echo: Echoes the message back.")))
        << state.effectiveSystemPrompt->toStdString();
    ASSERT_TRUE(state.chatService);
    EXPECT_EQ(everything.openSessions(), 1);

    // The conversation sends the effective prompt to the model.
    rig.provider.enqueue(run_test::reply("Hello."));
    await(state.chatService->sendMessage(QStringLiteral("Hi")));
    const Json body = rig.provider.lastJson();
    EXPECT_NE(body.dump().find("Echoes the message back."), std::string::npos);

    const auto manager = state.mcpManager;
    notifier.clearTask();
    EXPECT_FALSE(notifier.state());
    EXPECT_TRUE(manager->isDisposed());
    EXPECT_TRUE(waitUntil([&] { return everything.openSessions() == 0; }));
}

TEST(Runner_ActiveTask, ChatModeAndMissingProviderEndStates) {
    {
        ContextRig rig;
        ActiveTaskNotifier notifier;
        WorkflowTask::Options o;
        o.chatMode = true;
        o.internalMcps = {entry(QStringLiteral("weather"))};
        await(notifier.setTask(oneAgentTask(QStringLiteral("c"), o)));
        const auto& state = *notifier.state();
        EXPECT_EQ(state.phase, ActiveTaskPhase::ready);
        EXPECT_EQ(state.statusMessage, norbrel::L::of().runReadyChatMode());
        EXPECT_EQ(state.toolCount, 0);
        EXPECT_EQ(state.effectiveSystemPrompt, QString());
        EXPECT_TRUE(state.mcpManager->clients().empty());
        EXPECT_TRUE(state.chatService);
    }
    {
        test_support::TempHome home; // nothing configured anywhere
        ActiveTaskNotifier notifier;
        await(notifier.setTask(oneAgentTask(QStringLiteral("n"), {})));
        const auto state = *notifier.state();
        EXPECT_EQ(state.phase, ActiveTaskPhase::error);
        EXPECT_EQ(state.error, norbrel::L::of().runNoLlm());
        EXPECT_EQ(state.statusMessage, norbrel::L::of().runConfiguringLlm());
        ASSERT_TRUE(state.mcpManager);
        ASSERT_TRUE(state.llmService);
        EXPECT_FALSE(state.chatService);
        notifier.clearTask();
        EXPECT_FALSE(notifier.state());
        EXPECT_TRUE(state.mcpManager->isDisposed());
    }
    {
        // An on-device model whose file is gone is named in the error.
        ContextRig rig;
        ActiveTaskNotifier notifier;
        WorkflowTask::Options o;
        o.llmConfig = TaskLlmConfig(QStringLiteral("embedded"), QStringLiteral("gone.gguf"));
        await(notifier.setTask(oneAgentTask(QStringLiteral("e"), o)));
        EXPECT_EQ(notifier.state()->phase, ActiveTaskPhase::error);
        EXPECT_EQ(notifier.state()->error,
                  QStringLiteral("Embedded model file not found: gone.gguf\nPlease re-download "
                                 "the model in Settings → On-device models."));
        EXPECT_FALSE(notifier.state()->chatService);
        EXPECT_FALSE(notifier.state()->effectiveSystemPrompt);
    }
}

TEST(Runner_ActiveTask, ANewerTaskSupersedesAPreparationWaitingOnASlowServer) {
    ContextRig rig;
    test_support::LoopbackHttpServer silent;
    test_support::FakeResponse hang;
    hang.noResponse = true;
    silent.enqueue("POST", "/mcp", hang);

    ActiveTaskNotifier::Options options;
    options.remoteConnectLimit = std::chrono::seconds(60);
    ActiveTaskNotifier notifier(options);
    WorkflowTask::Options slow;
    McpToolConfig::Options named;
    named.name = QStringLiteral("Silent");
    slow.mcpTools = {McpToolConfig(silent.baseUrl(), named)};
    bool firstDone = false;
    auto prepareFirst = [&]() -> QCoro::Task<void> {
        co_await notifier.setTask(oneAgentTask(QStringLiteral("first"), slow));
        firstDone = true;
    };
    auto first = prepareFirst();
    ASSERT_TRUE(silent.waitForRequests(1, 30000));
    ASSERT_EQ(notifier.state()->phase, ActiveTaskPhase::connectingExternalMcp);
    const auto firstManager = notifier.state()->mcpManager;
    const auto firstChat = notifier.state()->chatService;

    await(notifier.setTask(oneAgentTask(QStringLiteral("second"), {})));
    EXPECT_TRUE(firstManager->isDisposed());
    // The first client's request was aborted: its connection is closed.
    EXPECT_TRUE(silent.waitForClosedConnections(1, 30000));

    int changesAfter = 0;
    QObject::connect(&notifier, &ActiveTaskNotifier::changed, &notifier, [&] { ++changesAfter; });
    ASSERT_TRUE(waitUntil([&] { return firstDone; }, 90000));
    EXPECT_EQ(changesAfter, 0);
    EXPECT_EQ(notifier.state()->task.id(), QStringLiteral("second"));
    EXPECT_EQ(notifier.state()->phase, ActiveTaskPhase::ready);
    EXPECT_FALSE(notifier.state()->mcpManager->isDisposed());
    EXPECT_TRUE(firstManager->clients().empty() || firstManager->isDisposed());
}

TEST(Runner_ActiveTask, ASlowBuiltInServerIsRegisteredAndItsToolsArriveLater) {
    for (const bool clearFirst : {false, true}) {
        ContextRig rig;
        StandInServer::callsAfterDispose = 0;
        std::weak_ptr<StandInServer> made;
        InternalMcpRegistry::instance().registerServer(QStringLiteral("document"), [&made] {
            auto server = std::make_shared<StandInServer>(QStringLiteral("document"), QString(),
                                                          QStringList{QStringLiteral("search_documents")},
                                                          std::make_shared<StandInServer::Gate>());
            made = server;
            return server;
        });
        ActiveTaskNotifier::Options options;
        options.serverInitLimit = std::chrono::milliseconds(200);
        ActiveTaskNotifier notifier(options);
        WorkflowTask::Options o;
        o.internalMcps = {entry(QStringLiteral("document"))};
        await(notifier.setTask(oneAgentTask(QStringLiteral("d"), o)));
        ASSERT_EQ(notifier.state()->phase, ActiveTaskPhase::ready);
        EXPECT_EQ(notifier.state()->toolCount, 1); // the toolbox only
        const auto manager = notifier.state()->mcpManager;
        ASSERT_EQ(manager->clients().size(), 2u);
        EXPECT_EQ(manager->clients()[1].id, QStringLiteral("internal_document"));
        auto server = made.lock();
        ASSERT_TRUE(server);

        if (clearFirst) notifier.clearTask();
        server->openGate();
        if (clearFirst) {
            // Let the initialisation end; nothing may touch the disposed server.
            EXPECT_TRUE(waitUntil([&] { return server->initialized(); }));
            QCoreApplication::processEvents();
            EXPECT_EQ(StandInServer::callsAfterDispose, 0);
            EXPECT_TRUE(manager->isDisposed());
        } else {
            EXPECT_TRUE(waitUntil([&] { return manager->allAvailableTools()->size() == 2; }));
        }
    }
}

TEST(Runner_ActiveTask, ServerModeUsesTheTaskServersProxyAndRunsBridgesThere) {
    ContextRig rig;
    test_support::FakeTaskServer server;
    server.requireApiKey(QStringLiteral("sk"));
    server.setSettings(QStringLiteral("llm"), Json{{"provider", "gemini"}, {"model", "g-1"}, {"provider2", "claude"}});
    server.editState([](auto& s) {
        s["models"]["files"] =
            Json::array({Json{{"filename", "qwen2.5-7b-instruct-q4_k_m.gguf"}}, Json{{"filename", "llama.gguf"}}});
    });
    ActiveTaskNotifier::Options options;
    options.serverMode = [&] {
        norbrel::ServerModeState s;
        s.mode = norbrel::ServerMode::remote;
        s.serverUrl = server.baseUrl() + QStringLiteral("/ ");
        s.apiKey = QStringLiteral("sk");
        return s;
    };
    ActiveTaskNotifier notifier(options);

    const struct {
        QString provider, model;
        QString path, sentModel, targetProvider;
    } cases[] = {
        {QStringLiteral("embedded"), QStringLiteral("Qwen2.5-7B-Instruct-Q4_K_M"), QStringLiteral("/api/v1/llm"),
         QStringLiteral("qwen2.5-7b-instruct-q4_k_m.gguf"), QStringLiteral("embedded")},
        {QStringLiteral("LLM2"), QString(), QStringLiteral("/api/v1/llm2"), QStringLiteral("remote-model"),
         QStringLiteral("claude")},
        {QString(), QString(), QStringLiteral("/api/v1/llm"), QStringLiteral("g-1"), QStringLiteral("gemini")},
    };
    for (const auto& c : cases) {
        WorkflowTask::Options o;
        o.llmConfig = TaskLlmConfig(c.provider, c.model);
        o.internalMcps = {entry(QStringLiteral("gh_mcp_ abc"))};
        server.editState([](auto& s) {
            s["mcp_servers"]["abc"] = {{"running", false}, {"tools", Json::array({Json{{"name", "t"}}})}};
        });
        await(notifier.setTask(oneAgentTask(QStringLiteral("s"), o)));
        const auto& state = *notifier.state();
        ASSERT_EQ(state.phase, ActiveTaskPhase::ready) << state.error.value_or(QString()).toStdString();
        EXPECT_EQ(state.llmService->baseUrl(), server.baseUrl() + c.path) << c.provider.toStdString();
        EXPECT_EQ(state.llmService->model(), c.sentModel) << c.provider.toStdString();
        const auto clients = state.mcpManager->clients();
        ASSERT_EQ(clients.size(), 2u);
        EXPECT_EQ(clients[1].id, QStringLiteral("remote_abc"));
        EXPECT_EQ(clients[1].displayLabel(), QStringLiteral("Remote MCP (abc)"));

        // The turn goes to the proxy with the task server's key and names the provider.
        test_support::openai::Reply r;
        r.content = "ok";
        server.http().enqueue("POST", (c.path + QStringLiteral("/chat/completions")).toUtf8(),
                              test_support::openai::streamResponse(test_support::openai::streamChunks(r)));
        await(state.chatService->sendMessage(QStringLiteral("hi")));
        const auto sent = server.http().lastRequest();
        EXPECT_EQ(sent.path, (c.path + QStringLiteral("/chat/completions")).toUtf8());
        EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer sk"));
        EXPECT_EQ(sent.header("X-Llm-Provider"), c.targetProvider.toUtf8());
        EXPECT_TRUE(sent.header("X-Llm-Api-Key").isEmpty());
        EXPECT_EQ(QString::fromStdString(sent.json()["model"].get<std::string>()), c.sentModel);
    }
    int starts = 0;
    for (const auto& r : server.http().requests())
        if (r.method == "POST" && r.path == "/api/v1/mcp/servers/abc/start") ++starts;
    EXPECT_EQ(starts, 3);
}

// The key a task (or the prompt test's override) holds for its own model
// travels to the task server's proxy in a header. To a server over plain http
// on another computer (the task server's fake behind the net that catches
// what would leave for 203.0.113.5) the context is refused before any request
// and says why; a task without a key of its own gets its turns there, and on
// this computer the key goes along.
TEST(Runner_ActiveTask, ATasksOwnModelKeyGoesToTheServersProxyOnlyWhereSecretsMayGo) {
    ContextRig rig;
    const QString canary = QStringLiteral("sk-test-CANARY-7731");
    test_support::FakeTaskServer server;
    server.setSettings(QStringLiteral("llm"), Json{{"provider", "openai"}, {"model", "g-1"}});
    QString url;
    ActiveTaskNotifier::Options options;
    options.serverMode = [&] {
        norbrel::ServerModeState s;
        s.mode = norbrel::ServerMode::remote;
        s.serverUrl = url;
        return s;
    };
    ActiveTaskNotifier notifier(options);
    const auto withKey = [&](std::optional<QString> key) {
        WorkflowTask::Options o;
        TaskLlmConfig::Options llm;
        llm.apiKey = std::move(key);
        o.llmConfig = TaskLlmConfig(QStringLiteral("openai"), QStringLiteral("gpt-x"), llm);
        return oneAgentTask(QStringLiteral("k"), o);
    };
    const auto turn = [&] {
        test_support::openai::Reply r;
        r.content = "ok";
        server.http().enqueue("POST", "/api/v1/llm/chat/completions",
                              test_support::openai::streamResponse(test_support::openai::streamChunks(r)));
        await(notifier.state()->chatService->sendMessage(QStringLiteral("hi")));
        test_support::RecordedRequest chat;
        for (const auto& r : server.http().requests()) {
            if (r.path == "/api/v1/llm/chat/completions") chat = r;
        }
        return chat;
    };

    // The prompts leave this computer, which the user allowed for this test.
    struct Consent {
        Consent() { await(norbrel::AppPreferencesService::instance().setAiDataSharingConsent(true)); }
        ~Consent() { await(norbrel::AppPreferencesService::instance().setAiDataSharingConsent(false)); }
    } consent;
    {
        test_support::OffHostNet net(server.http());
        url = QStringLiteral("http://203.0.113.5:8000");
        TaskLlmOverrides byOverride;
        byOverride.apiKey = canary;
        const std::pair<WorkflowTask, std::optional<TaskLlmOverrides>> held[] = {{withKey(canary), std::nullopt},
                                                                                 {withKey(std::nullopt), byOverride}};
        for (const auto& [task, overrides] : held) {
            await(notifier.setTask(task, overrides));
            const auto& state = *notifier.state();
            EXPECT_EQ(state.phase, ActiveTaskPhase::error);
            EXPECT_EQ(state.error.value_or(QString()),
                      QStringLiteral("Not sent: keys, passwords and tokens go to a task server only over https or on "
                                     "this computer"));
            EXPECT_EQ(net.http().requestCount(), 0);
        }

        await(notifier.setTask(withKey(std::nullopt)));
        ASSERT_EQ(notifier.state()->phase, ActiveTaskPhase::ready)
            << notifier.state()->error.value_or(QString()).toStdString();
        const auto sent = turn();
        EXPECT_EQ(sent.target, "http://203.0.113.5:8000/api/v1/llm/chat/completions")
            << notifier.state()->chatService->lastTurnError().text.toStdString();
        EXPECT_EQ(sent.header("X-Llm-Provider"), "openai");
        EXPECT_TRUE(sent.header("X-Llm-Api-Key").isEmpty());
        EXPECT_EQ(net.requestsHolding(canary.toUtf8()), 0);
    }

    url = server.baseUrl();
    await(notifier.setTask(withKey(canary)));
    ASSERT_EQ(notifier.state()->phase, ActiveTaskPhase::ready)
        << notifier.state()->error.value_or(QString()).toStdString();
    EXPECT_EQ(turn().header("X-Llm-Api-Key"), canary.toUtf8());
}

TEST(Runner_ActiveTask, ServerModelFilesAreMatchedByNameThenByToken) {
    test_support::TempHome home;
    test_support::FakeTaskServer server;
    const struct {
        std::vector<const char*> files;
        QString name, picked;
    } cases[] = {
        {{"a.gguf", "Model.gguf"}, QStringLiteral("Model.gguf"), QStringLiteral("Model.gguf")},
        {{"model.GGUF"}, QStringLiteral("MODEL.gguf"), QStringLiteral("model.GGUF")},
        {{"x.gguf", "qwen2.5-7b-instruct-q4_k_m.gguf", "llama.gguf"},
         QStringLiteral("Qwen2.5-7B-Instruct-Q4_K_M"),
         QStringLiteral("qwen2.5-7b-instruct-q4_k_m.gguf")},
        {{"Phi 3", "phi-3.gguf"}, QStringLiteral("phi3"), QStringLiteral("Phi 3")},
        // A short file name never stands for a model.
        {{"q", "l.gguf"}, QStringLiteral("qwen2.5"), QStringLiteral("qwen2.5")},
        {{"llama.gguf"}, QStringLiteral("  "), QStringLiteral("  ")},
        {{}, QStringLiteral("anything"), QStringLiteral("anything")},
        {{"  ", "gemma-2b-it.gguf"}, QStringLiteral("gemma"), QStringLiteral("gemma-2b-it.gguf")},
        {{"llama.gguf"}, QStringLiteral("-_-"), QStringLiteral("-_-")},
    };
    norbrel_api::ServerApiClient client(server.baseUrl());
    for (const auto& c : cases) {
        Json files = Json::array();
        for (const char* f : c.files) files.push_back(Json{{"filename", f}});
        server.editState([&](auto& s) { s["models"]["files"] = files; });
        EXPECT_EQ(await(ActiveTaskNotifier::_resolveRemoteEmbeddedModel(client, c.name)), c.picked)
            << c.name.toStdString();
    }
    // A server that cannot be asked leaves the name as it is.
    norbrel_api::ServerApiClient gone(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(await(ActiveTaskNotifier::_resolveRemoteEmbeddedModel(gone, QStringLiteral("m"))), QStringLiteral("m"));
}

TEST(Runner_ActiveTask, LocalModelChoiceTakesOverridesFieldByField) {
    ContextRig rig;
    ActiveTaskNotifier notifier;
    const QString loopback = rig.provider.url("/v1");
    const struct {
        const char* name;
        std::optional<TaskLlmConfig> record;
        TaskLlmOverrides overrides;
        norbrel::LLMProvider provider;
        std::optional<QString> model; // nothing: not checked
    } cases[] = {
        {"an override's model with the record's provider",
         TaskLlmConfig(QStringLiteral("openai_compatible"), QStringLiteral("rec-model")),
         {.model = QStringLiteral("ov-model"), .baseUrl = loopback},
         norbrel::LLMProvider::openaiCompatible,
         QStringLiteral("ov-model")},
        {"no record: LLM 1", std::nullopt, {}, norbrel::LLMProvider::openaiCompatible, QStringLiteral("qwen2.5")},
        {"an unknown word configures nothing",
         TaskLlmConfig(QStringLiteral("nonsense"), QStringLiteral("m")),
         {},
         norbrel::LLMProvider::none,
         std::nullopt},
        // An empty model: the user's own endpoint gets it as it stands; a
        // provider that refuses the model "" gets its default instead.
        {"an empty model for an OpenAI-compatible endpoint",
         TaskLlmConfig(QStringLiteral("openai_compatible"), QString()),
         {.baseUrl = loopback},
         norbrel::LLMProvider::openaiCompatible,
         QString()},
        {"an empty model for OpenAI",
         TaskLlmConfig(QStringLiteral("openai"), QString()),
         {.apiKey = QStringLiteral("sk-test")},
         norbrel::LLMProvider::openai,
         QStringLiteral("gpt-5-mini")},
        {"an empty model for Mistral",
         TaskLlmConfig(QStringLiteral("mistral"), QString()),
         {.apiKey = QStringLiteral("k"), .baseUrl = loopback},
         norbrel::LLMProvider::openaiCompatible,
         QStringLiteral("mistral-large")},
    };
    for (const auto& c : cases) {
        WorkflowTask::Options o;
        o.llmConfig = c.record;
        o.chatMode = true;
        await(notifier.setTask(oneAgentTask(QStringLiteral("m"), o), c.overrides));
        const auto llm = notifier.state()->llmService;
        ASSERT_TRUE(llm) << c.name;
        EXPECT_EQ(llm->provider(), c.provider) << c.name;
        if (c.model) {
            EXPECT_EQ(llm->model(), *c.model) << c.name;
        }
    }

    // The empty model is what the endpoint is asked for.
    WorkflowTask::Options o;
    o.llmConfig = TaskLlmConfig(QStringLiteral("openai_compatible"), QString());
    o.chatMode = true;
    await(notifier.setTask(oneAgentTask(QStringLiteral("m"), o), TaskLlmOverrides{.baseUrl = loopback}));
    rig.provider.enqueue(run_test::reply("Hello."));
    await(notifier.state()->chatService->sendMessage(QStringLiteral("Hi")));
    ASSERT_GE(rig.provider.requestCount(), 1);
    EXPECT_EQ(rig.provider.lastJson().value("model", Json("absent")), Json(""));
}

} // namespace
