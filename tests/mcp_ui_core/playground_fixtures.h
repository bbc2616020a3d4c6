/*
 * Runs a real playground controller against scripted neighbours: storage kept in plain fields,
 * tools that run inside the test process, and HTTP servers on loopback. A test fills the storage
 * fields and queues model answers first, then builds a controller, usually waits for its loading
 * to end, and drives turns on the event loop. Storage operations that pass through one common step
 * are logged and can be held open or made to throw by name, so a test can look at the controller
 * while such an operation is pending. The price sources are process-wide state, set before a test
 * and cleared after it.
 */
#pragma once
// What the playground controller's tests share: an in-memory storage that
// records the operations asked of it and can fail or hold one of them, a
// small local tool, an on-device driver that records its arguments, and an
// event-loop wait.

#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"

#include "tests/support/coro.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/spin.h"
#include "tests/support/temp_home.h"

#include "mcp_core/agents/async_wait.h"
#include "mcp_core/tools/mcp_local_tool.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace test_support {

// Every operation yields to the event loop once, as a real store does.
class RecordingDelegate : public mcp_ui_core::McpPlaygroundStorageDelegate {
public:
    // These fields are the store itself. A load reads its field after its step has finished, so a
    // test sets the field before the controller loads, and may still change it while that load is
    // held.
    std::optional<mcp_ui_core::PlaygroundToolStrategy> strategy;
    std::optional<mcp_ui_core::PlaygroundLlmConfigs> profiles;
    // saveLlmConfig() leaves this field alone and appends to savedConfigs, so loadLlmConfig()
    // keeps returning what the test put here.
    std::optional<mcp_core::LlmConfig> single;
    std::vector<mcp_core::McpServerConfig> servers;
    std::vector<mcp_core::SavedPlaygroundSetup> setups;
    std::vector<mcp_ui_core::SkillDef> skills;
    std::vector<mcp_ui_core::PlaygroundWorkflow> workflows;
    QSet<QString> enabled;
    QSet<QString> initialized;
    std::map<QString, std::vector<mcp_core::MCPTool>> cached;
    std::vector<mcp_core::LlmConfig> savedConfigs; // each saveLlmConfig

    // A name is added as the operation starts, so one that is held or throws is listed too. The
    // server catalogue operations are missing here, since they skip step().
    QStringList calls; // the operations asked, in order
    // Checked after any hold has ended, so a test can hold an operation, set this name, and then
    // call release() to make it fail late.
    QString failOn;    // this operation throws "boom"
    QString holdOn;    // this operation waits until release()
    bool held = false; // an operation is waiting now

    void release() {
        // Cleared before the post, because the woken step compares holdOn again; with the name
        // still set it would go back to waiting.
        holdOn.clear();
        _gate.post();
    }

    QCoro::Task<std::vector<mcp_core::McpServerConfig>> loadServers() override {
        co_await step("loadServers");
        co_return copy(servers);
    }
    QCoro::Task<void> saveServers(std::vector<mcp_core::McpServerConfig> s) override {
        // Stored before the step, so a save that is held or throws has already changed the field:
        // failOn makes the save report an error, it does not undo it.
        servers = std::move(s);
        co_await step("saveServers");
    }
    QCoro::Task<QSet<QString>> loadEnabledTools() override {
        co_await step("loadEnabledTools");
        co_return copy(enabled);
    }
    QCoro::Task<void> saveEnabledTools(QSet<QString>& tools) override {
        enabled = tools; // read before the first suspension, as the interface promises
        co_await step("saveEnabledTools");
    }
    QCoro::Task<QSet<QString>> loadInitializedClients() override {
        co_await step("loadInitializedClients");
        co_return copy(initialized);
    }
    QCoro::Task<void> saveInitializedClients(QSet<QString> ids) override {
        initialized = std::move(ids);
        co_await step("saveInitializedClients");
    }
    QCoro::Task<std::vector<mcp_core::MCPTool>> loadCachedServerTools(QString id) override {
        co_await step("loadCachedServerTools");
        auto it = cached.find(id);
        // An id with no saved list gives an empty vector, and find() does not add an entry for it
        // to the map.
        co_return it == cached.end() ? std::vector<mcp_core::MCPTool>{} : copy(it->second);
    }
    QCoro::Task<void> saveCachedServerTools(QString id, std::vector<mcp_core::MCPTool> tools) override {
        cached[id] = std::move(tools);
        co_await step("saveCachedServerTools");
    }
    QCoro::Task<std::optional<mcp_core::LlmConfig>> loadLlmConfig() override {
        co_await step("loadLlmConfig");
        co_return copy(single);
    }
    QCoro::Task<void> saveLlmConfig(mcp_core::LlmConfig config) override {
        savedConfigs.push_back(std::move(config));
        co_await step("saveLlmConfig");
    }
    QCoro::Task<std::optional<mcp_ui_core::PlaygroundLlmConfigs>> loadLlmConfigs() override {
        co_await step("loadLlmConfigs");
        co_return copy(profiles);
    }
    // Receives no configurations, so the call leaves its name in the log and nothing else;
    // profiles stays as the test set it.
    QCoro::Task<void> saveLlmConfigs() override { co_await step("saveLlmConfigs"); }
    QCoro::Task<std::optional<mcp_ui_core::PlaygroundToolStrategy>> loadToolStrategy() override {
        co_await step("loadToolStrategy");
        co_return copy(strategy);
    }
    QCoro::Task<std::vector<mcp_ui_core::PlaygroundWorkflow>> loadWorkflows() override {
        co_await step("loadWorkflows");
        co_return copy(workflows);
    }
    QCoro::Task<void> saveWorkflows(std::vector<mcp_ui_core::PlaygroundWorkflow> w) override {
        // The step comes first here, unlike in saveServers(): if it throws or is still held, the
        // old list remains in place. saveSkills() works the same way.
        co_await step("saveWorkflows");
        workflows = std::move(w);
    }
    QCoro::Task<std::vector<mcp_core::SavedPlaygroundSetup>> loadSetups() override {
        co_await step("loadSetups");
        co_return copy(setups);
    }
    QCoro::Task<std::vector<mcp_ui_core::SkillDef>> loadSkills() override {
        co_await step("loadSkills");
        co_return copy(skills);
    }
    QCoro::Task<void> saveSkills(std::vector<mcp_ui_core::SkillDef> s) override {
        co_await step("saveSkills");
        skills = std::move(s);
    }
    // The four catalogue operations bypass step(): they finish at once, stay out of calls and
    // ignore failOn and holdOn. Nothing is stored, so a load finds no catalogue even after a save.
    QCoro::Task<std::optional<QString>> loadServerCatalog() override { co_return std::nullopt; }
    QCoro::Task<void> saveServerCatalog(QString) override { co_return; }
    QCoro::Task<std::optional<std::int64_t>> loadServerCatalogTimestamp() override { co_return std::nullopt; }
    QCoro::Task<void> saveServerCatalogTimestamp(std::int64_t) override { co_return; }

private:
    // QCoro's return_value moves from an lvalue it is given, so every answer is a copy.
    template <class T>
    static T copy(const T& value) {
        return value;
    }

    // The common path of the recorded operations: log the name, give the event loop a turn, wait
    // while the name is held, then throw if it is to fail. A QCoro task starts running as soon as
    // it is called, so the name is logged before the caller gets control back.
    QCoro::Task<void> step(const char* name) {
        calls << QString::fromLatin1(name);
        // Even a zero delay needs a pass of the event loop, so the caller really is suspended here
        // when nothing is held.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // A loop, because a wakeup alone does not end the hold: a test that has set holdOn to this
        // name again keeps the operation waiting.
        while (holdOn == QLatin1String(name)) {
            held = true;
            auto woken = mcp_core::waitForWakeup(&_gate, std::chrono::milliseconds(-1));
            co_await woken;
        }
        // Reset before the failure check, so the flag is down for an operation that throws as
        // well.
        held = false;
        if (failOn == QLatin1String(name)) throw std::runtime_error("boom");
    }

    mcp_core::Wakeup _gate;
};

// A local tool that records its calls; `level` is the level it declares.
class NamedTool : public mcp_core::McpLocalTool {
public:
    explicit NamedTool(QString name, mcp_core::ToolRiskLevel level = mcp_core::ToolRiskLevel::read)
        : _name(std::move(name)), _level(level) {}
    QString name() const override { return _name; }
    QString description() const override { return QStringLiteral("A test tool"); }
    // An object schema without properties, matching execute(), which ignores its arguments.
    mcp_core::Json inputSchema() const override { return mcp_core::tool_schema::object(mcp_core::Json::object()); }
    mcp_core::ToolRiskLevel riskLevel() const override { return _level; }
    QCoro::Task<mcp_core::MCPToolResult> execute(mcp_core::Json) override {
        ++calls;
        // A tool named "a" answers "ran a", so the text in a conversation tells which tool ran.
        co_return mcp_core::MCPToolResult::text(QStringLiteral("ran ") + _name);
    }
    int calls = 0;

private:
    QString _name;
    mcp_core::ToolRiskLevel _level;
};

// An on-device driver that records what it was asked and answers with
// `pieces`, each passed to the token callback on its own event-loop turn.
class RecordingDriver : public mcp_ui_core::EmbeddedLlmDriver {
public:
    // What one generateResponse() call was given. The order of the fields matters: the record is
    // filled from a brace list by position, and the three doubles in a row would still compile if
    // two were swapped.
    struct Call {
        std::int64_t maxTokens = 0;
        int topK = 0;
        double repeatPenalty = 0, temperature = 0, topP = 0;
        std::vector<mcp_core::ChatMessage> messages;
        // The number of tools offered; the tools themselves are not kept.
        std::size_t tools = 0;
    };
    std::vector<Call> calls;
    // With the default, the callback gets "Hel" and then "lo", and the response text is "Hello".
    QStringList pieces = {QStringLiteral("Hel"), QStringLiteral("lo")};

    // Finishes at once without reporting progress. isLoaded() is true whether or not this has run.
    QCoro::Task<void> initialize(QString, int, int, std::function<void(double)>) override { co_return; }
    QCoro::Task<mcp_core::LLMResponse> generateResponse(std::vector<mcp_core::MCPTool> tools, std::int64_t maxTokens,
                                                        std::vector<mcp_core::ChatMessage> messages, int topK,
                                                        double repeatPenalty, double temperature, double topP,
                                                        std::function<void(const QString&)> onStreamChunk,
                                                        mcp_core::CancelToken) override {
        calls.push_back({maxTokens, topK, repeatPenalty, temperature, topP, messages, tools.size()});
        // A copy, because the loop below suspends at each piece and a test may replace the member
        // meanwhile, which would invalidate the iteration.
        const QStringList out = pieces;
        QString text;
        for (const auto& piece : out) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            text += piece;
            // The callback may be empty, and calling an empty std::function throws. The cancel
            // token is not looked at, so cancelling does not shorten this answer.
            if (onStreamChunk) onStreamChunk(piece);
        }
        co_return mcp_core::LLMResponse(text);
    }
    bool isLoaded() const override { return true; }
    std::optional<QString> currentModelPath() const override { return std::nullopt; }
    mcp_ui_core::EmbeddedVramInfo getVramInfo() override { return {}; }
    bool isGpuSupported() override { return false; }
    QCoro::Task<void> dispose() override { co_return; }
};

// A controller's test: a temporary home, an in-memory storage and a price
// catalogue on loopback that knows nothing unless a test routes it.
class PlaygroundControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString root = catalogue.baseUrl();
        // The lambda holds its own copy of the address, since it stays installed after SetUp() has
        // returned.
        mcp_ui_core::ModelPricingService::setSources([root] {
            return mcp_ui_core::ModelPricingService::Sources{root, QStringLiteral("deepinfra.test"), root};
        });
        catalogue.setFallback([](const RecordedRequest&) { return FakeResponse::text("", 404); });
    }
    // Without this the sources would outlive the fixture, and a later test would ask the address
    // of a server that is gone.
    void TearDown() override { mcp_ui_core::ModelPricingService::setSources(nullptr); }

    std::unique_ptr<mcp_ui_core::PlaygroundController> make(std::optional<mcp_core::LlmConfig> initial = std::nullopt,
                                                            mcp_core::McpLocalToolList tools = {}) {
        auto c = std::make_unique<mcp_ui_core::PlaygroundController>(std::move(tools), std::move(initial), delegate);
        // Added after construction, so notifications sent from inside the constructor are not
        // counted. The listener captures the fixture, so the controller must not outlive it; a
        // local in a test body does not.
        c->addListener([this] { ++notifications; });
        return c;
    }
    std::unique_ptr<mcp_ui_core::PlaygroundController> loaded(std::optional<mcp_core::LlmConfig> initial = std::nullopt,
                                                              mcp_core::McpLocalToolList tools = {}) {
        auto c = make(std::move(initial), std::move(tools));
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. On
        // a timeout the failure is recorded and the controller is returned still loading.
        EXPECT_TRUE(spinUntil([&] { return !c->isLoading(); }));
        return c;
    }

    // Declared first, so it is set up before the servers and the storage and is removed after
    // them.
    TempHome home;
    ScopedEnv noProfileHome{"USERPROFILE", std::nullopt};
    LoopbackHttpServer catalogue;
    // Exists before any controller does, so a test can fill it first; make() then passes this same
    // object on.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    int notifications = 0;
};

// A local tool whose answer a test chooses; it records the arguments of every call.
class ScriptedTool : public mcp_core::McpLocalTool {
public:
    using Answer = std::function<mcp_core::MCPToolResult(const mcp_core::Json&)>;
    explicit ScriptedTool(QString name, Answer answer = {},
                          mcp_core::ToolRiskLevel level = mcp_core::ToolRiskLevel::read)
        : _name(std::move(name)), _answer(std::move(answer)), _level(level) {}
    QString name() const override { return _name; }
    QString description() const override { return QStringLiteral("Looks things up"); }
    mcp_core::Json inputSchema() const override {
        return mcp_core::tool_schema::object({{"q", mcp_core::tool_schema::property("string", "What to look up")}});
    }
    mcp_core::ToolRiskLevel riskLevel() const override { return _level; }
    QCoro::Task<mcp_core::MCPToolResult> execute(mcp_core::Json arguments) override {
        // Logged before the answer is worked out, so a call whose answer function throws is
        // recorded too.
        calls.push_back(arguments);
        if (_answer) co_return _answer(arguments);
        // The count includes the current call: without an answer function, a tool named "lookup"
        // replies "lookup result 1", then "lookup result 2".
        co_return mcp_core::MCPToolResult::text(_name + QStringLiteral(" result ") +
                                                QString::number(static_cast<int>(calls.size())));
    }
    std::vector<mcp_core::Json> calls;

private:
    QString _name;
    Answer _answer;
    mcp_core::ToolRiskLevel _level;
};

// A turn's test: the controller over the in-memory storage, its model an
// OpenAI-style server on loopback whose answers the test scripts.
class PlaygroundTurnTest : public PlaygroundControllerTest {
protected:
    mcp_core::LlmConfig config(const std::function<void(mcp_core::LlmConfig::Fields&)>& edit = {}) const {
        mcp_core::LlmConfig::Fields f;
        f.provider = mcp_core::LlmProvider::openaiCompatible;
        f.model = QStringLiteral("fake-model");
        f.baseUrl = fake.url("/v1");
        // Runs last, so a test can override the provider, model and address set above as well as
        // add fields.
        if (edit) edit(f);
        return mcp_core::LlmConfig(f);
    }
    std::unique_ptr<mcp_ui_core::PlaygroundController> controller(
        mcp_core::McpLocalToolList tools = {}, const std::function<void(mcp_core::LlmConfig::Fields&)>& edit = {}) {
        // The names must be in the storage before the controller loads its enabled set, and must
        // be read before the list is moved away in the next statement.
        for (const auto& tool : tools) delegate->enabled.insert(tool->name());
        return loaded(config(edit), std::move(tools));
    }
    // Returns when the whole turn is over, so the model answers for it have to be queued
    // beforehand, one for each request the turn makes.
    static void send(mcp_ui_core::PlaygroundController& c, const QString& text,
                     std::optional<std::vector<mcp_core::MessageAttachment>> attachments = std::nullopt) {
        test_support::await(c.sendMessage(text, std::move(attachments)));
    }
    void answer(const std::string& text) { fake.enqueue(openai::completionResponse({text})); }
    // Queues a reply that asks for one tool call. The arguments are JSON text and not a JSON
    // value, as the OpenAI format carries them in a string.
    void callTool(const std::string& id, const std::string& name, const std::string& arguments = "{}",
                  const std::string& text = "") {
        openai::Reply reply;
        reply.content = text;
        reply.toolCalls = {{id, name, arguments}};
        fake.enqueue(openai::completionResponse(reply));
    }
    // The JSON body of request `i`.
    Json request(int i) const { return fake.requests().at(i).json(); }
    static QStringList toolNamesOf(const Json& body) {
        QStringList names;
        // A request may carry no tools, and indexing a const object cannot create the missing key,
        // so it is tested first.
        if (body.contains("tools"))
            for (const auto& tool : body["tools"])
                names << QString::fromStdString(tool["function"]["name"].get<std::string>());
        return names;
    }
    // Gives the first system message, or an empty string if the request has none. The content must
    // be a plain string; a list of parts would make get() throw.
    static QString systemOf(const Json& body) {
        for (const auto& m : body["messages"])
            if (m["role"] == "system") return QString::fromStdString(m["content"].get<std::string>());
        return {};
    }
    static QStringList contents(const mcp_ui_core::PlaygroundController& c) {
        QStringList out;
        for (const auto& m : c.messages()) out << m.content();
        return out;
    }

    // The model's server, separate from the price catalogue, so counting its requests counts model
    // calls and no price lookups.
    FakeLlmProvider fake;
};

} // namespace test_support
