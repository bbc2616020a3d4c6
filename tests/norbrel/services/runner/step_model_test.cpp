// The model of an agent step: which set-up calls the run's gateway receives for
// each combination of agent record, task record and settings; the small-model,
// image and filtering decisions; the on-device load; the DNS warm-up.
#include "norbrel/services/runner/task_runner_service.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "norbrel/services/llm/on_device_usage.h"
#include "norbrel/services/llm/path_support.h"
#include "tests/norbrel/services/llm/gateway_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/spin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <functional>

using namespace std::chrono_literals;
using llm_test::EngineScope;
using llm_test::GatewayEnvironment;
using llm_test::RecordingGateway;
using llm_test::TestGateway;
using mcp_core::Json;
using norbrel::LLMProvider;
using norbrel::LlmSettingsService;
using norbrel::TaskRunnerService;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

// LLM 1: Gemini "gemini-3.8-pro" with key "k1", native tool calls, no images.
// LLM 2: Ollama "llama3.2:3b" at its own address with key "k2", text tool calls, a small model.
Json settingsRecord() {
    // LLM 1 sets neither a tool-call flag nor is_slm, so the tests on it see the defaults. Both
    // image flags are false, which means that an expected "true" for images has to come from a
    // record or from the choice of provider and model, not from these settings.
    return Json{{"provider", "gemini"},
                {"model", "gemini-3.8-pro"},
                {"api_key", "k1"},
                {"base_url", ""},
                {"is_multi_modal", false},
                {"provider2", "ollama"},
                {"model2", "llama3.2:3b"},
                {"api_key2", "k2"},
                {"base_url2", "http://127.0.0.1:11500/api"},
                {"use_native_tool_call2", false},
                {"is_slm2", true},
                {"is_multi_modal2", false}};
}

// The tables below fill this by position: provider, model, key, base URL, extra. An empty provider
// "" is still a record and differs from nullptr, which toConfig() turns into no configuration.
struct Record {
    const char* provider = nullptr; // nullptr: no record at all
    const char* model = "";
    std::optional<const char*> key;
    std::optional<const char*> baseUrl;
    Json extra = Json::object();
};

// The key and the address are set only if the record has them, so "not given" reaches the code
// under test as such and not as an empty string.
std::optional<TaskLlmConfig> toConfig(const Record& r) {
    if (!r.provider) return std::nullopt;
    TaskLlmConfig::Options o;
    if (r.key) o.apiKey = QString::fromLatin1(*r.key);
    if (r.baseUrl) o.baseUrl = QString::fromLatin1(*r.baseUrl);
    o.extraParams = r.extra;
    return TaskLlmConfig(QString::fromLatin1(r.provider), QString::fromLatin1(r.model), o);
}

// The id is fixed, and the name matters only where an error message quotes it, as with "Night
// job". An empty Record gives a task without a model configuration of its own.
WorkflowTask taskWith(const Record& r, const QString& name = QStringLiteral("Digest")) {
    WorkflowTask::Options o;
    o.llmConfig = toConfig(r);
    return WorkflowTask(QStringLiteral("t1"), name, QStringLiteral("Summarise"),
                        ExecutionPlan(QStringLiteral("@manual")), o);
}

Agent agentWith(const Record& r) {
    Agent::Options o;
    o.llmConfig = toConfig(r);
    return Agent(QStringLiteral("a1"), QStringLiteral("Writer"), QStringLiteral("Write"), o);
}

class Runner_StepModel : public ::testing::Test {
protected:
    // GoogleTest constructs the members before it calls SetUp, so env is in place when the record
    // is applied. Tests that put other settings in force do so after this, and the next test
    // starts from this record again.
    void SetUp() override { LlmSettingsService::instance().applyRemoteState(settingsRecord()); }

    // Without a host lookup the runner's DNS warm-up asks nothing, so these tests do not depend on
    // a network.
    TaskRunnerService runner{TaskRunnerService::Options{.hostLookup = nullptr}};
    GatewayEnvironment env;
};

} // namespace

TEST_F(Runner_StepModel, RecordsAndSettingsDecideWhatTheGatewayIsAskedToSetUp) {
    // The expected call is one string. For most providers it reads key, then model; for Ollama it
    // is address, model, key and then "text" or "native" for the way tools are called. A missing
    // key shows as "(no key)".
    struct Case {
        const char* why;
        Record agent;
        Record task;
        const char* call; // "" : nothing is set up
        LLMProvider provider;
    };
    // To trace one row: the agent's "LLM2" matches regardless of case and picks LLM 2's provider,
    // ollama. Its own model qwen3:8b and its address on port 9 stay, "own-key" gives way to k2,
    // and use_native_tool_call2 = false yields "text".
    const Case cases[] = {
        {"no record anywhere: LLM 1", {}, {}, "gemini k1 gemini-3.8-pro", LLMProvider::gemini},
        {"empty word: LLM 1 as a whole, the record's key and address unused",
         {},
         {"", "own-model", "own-key", "http://127.0.0.1:9/v1"},
         "gemini k1 gemini-3.8-pro",
         LLMProvider::gemini},
        {"the agent's record replaces the task's whole",
         {"claude", "claude-opus-4.5", "agent-key"},
         {"openai", "gpt-5", "task-key"},
         "claude agent-key claude-opus-4.5",
         LLMProvider::claude},
        {"an agent without a record falls back to the task's",
         {},
         {"openai", "", "task-key"},
         "openai task-key gpt-5-mini",
         LLMProvider::openai},
        {"llm2: LLM 2's provider, model, key and address",
         {},
         {"llm2"},
         "ollama http://127.0.0.1:11500/api llama3.2:3b k2 text",
         LLMProvider::ollama},
        {"llm2 in any case, own model and address kept, own key never",
         {"LLM2", "qwen3:8b", "own-key", "http://127.0.0.1:9/api"},
         {},
         "ollama http://127.0.0.1:9/api qwen3:8b k2 text",
         LLMProvider::ollama},
        {"llm2 with an empty address of its own passes it on (the gateway's default follows)",
         {"llm2", "", std::nullopt, ""},
         {},
         "ollama http://127.0.0.1:11434/api llama3.2:3b k2 text",
         LLMProvider::ollama},
        {"mistral takes its public address and default model",
         {"mistral"},
         {},
         "compatible (no key) https://api.mistral.ai/v1 mistral-medium-latest",
         LLMProvider::openaiCompatible},
        {"a provider of its own keeps LLM 1's tool-call flag",
         {"ollama", "qwen3:4b", std::nullopt, "http://127.0.0.1:11600/api"},
         {},
         "ollama http://127.0.0.1:11600/api qwen3:4b (no key) native",
         LLMProvider::ollama},
        {"on the first step \"none\" leaves the gateway without a model", {"none"}, {}, "", LLMProvider::none},
        {"an unknown word configures nothing and the step has no model", {"gpt"}, {}, "", LLMProvider::none},
    };
    for (const auto& c : cases) {
        // A new gateway makes each case a first step. With a shared one, the "none" row would find
        // the model of the row before and keep it.
        auto gateway = std::make_shared<RecordingGateway>();
        await(runner._configureLlm(gateway, taskWith(c.task), agentWith(c.agent)));
        // The whole list is compared, so a second set-up call would fail as well as a wrong one.
        // For an empty expectation c.call[0] is the terminating zero, which selects the empty
        // list.
        EXPECT_EQ(gateway->calls, c.call[0] ? QStringList{QString::fromLatin1(c.call)} : QStringList{}) << c.why;
        EXPECT_EQ(gateway->provider(), c.provider) << c.why;
    }
}

TEST_F(Runner_StepModel, LaterStepsKeepTheModelOnlyWhenTheyNameNone) {
    test_support::LogCapture lines;
    auto gateway = std::make_shared<RecordingGateway>();
    const auto task = taskWith({});
    // The first step leaves a Claude model in the gateway. The steps below reuse this gateway, so
    // each result depends on the ones before and their order matters.
    await(runner._configureLlm(gateway, task, agentWith({"claude", "claude-haiku-4.5", "ck"})));
    ASSERT_EQ(gateway->provider(), LLMProvider::claude);

    // "none" (and a record that resolves to no word) runs on the previous step's model.
    await(runner._configureLlm(gateway, task, agentWith({"none"})));
    EXPECT_EQ(gateway->provider(), LLMProvider::claude);
    EXPECT_EQ(gateway->model(), QStringLiteral("claude-haiku-4.5"));

    // A set-up that fails does not leave the previous model in place.
    gateway->rejectGeminiKey = true;
    // The refused key does not make _configureLlm throw. It logs the reason and returns, and the
    // gateway is left without a model.
    await(runner._configureLlm(gateway, task, agentWith({"gemini", "", "bad"})));
    EXPECT_EQ(gateway->provider(), LLMProvider::none);
    EXPECT_TRUE(lines.contains(QStringLiteral("[TaskRunner] LLM config failed: Exception: Invalid API key format.")));

    // The failed set-up has left the provider at none. Claude is set up again first, so that the
    // none expected after the unknown word can only come from that word.
    await(runner._configureLlm(gateway, task, agentWith({"claude", "claude-haiku-4.5", "ck"})));
    await(runner._configureLlm(gateway, task, agentWith({"anthropic-ish"})));
    EXPECT_EQ(gateway->provider(), LLMProvider::none) << "an unknown word is no model nobody chose";
}

TEST_F(Runner_StepModel, AStepOnThePreviousStepsModelKeepsTheSetUpAndAnyChangeSetsUpAgain) {
    // The agent record used for both steps unless a case varies it. The second step is skipped
    // only if record, stored settings and gateway are all as the first step left them.
    const Record claude{"claude", "claude-haiku-4.5", "ck"};
    const Record onDevice{"embedded", "tiny.gguf"};
    struct Case {
        const char* why;
        Record first;
        Record second;
        // Runs after the first step and before the second, to change something outside the agent's
        // record: a stored setting or the gateway itself.
        std::function<void(RecordingGateway&)> between; // may be empty
        int setUps;
    };
    const Case cases[] = {
        {"the same model, key and settings", claude, claude, nullptr, 1},
        {"another key", claude, {"claude", "claude-haiku-4.5", "other"}, nullptr, 2},
        {"another model", claude, {"claude", "claude-opus-4.5", "ck"}, nullptr, 2},
        {"a stored generation setting changed", claude, claude,
         [](RecordingGateway&) { await(norbrel::PreferencesStore::instance()->setDouble("llm_temperature", 0.25)); },
         2},
        {"the gateway was given another model meanwhile", claude, claude,
         [](RecordingGateway& g) { g.use(LLMProvider::openai, QStringLiteral("gpt-5")); }, 2},
        {"the on-device set-up holds the model for the gateway, so it runs every step", onDevice, onDevice, nullptr, 2},
    };
    for (const auto& c : cases) {
        auto gateway = std::make_shared<RecordingGateway>();
        const auto task = taskWith({});
        await(runner._configureLlm(gateway, task, agentWith(c.first)));
        if (c.between) c.between(*gateway);
        await(runner._configureLlm(gateway, task, agentWith(c.second)));
        // The count covers both steps: 1 means that the second found its model already set up, 2
        // that it set it up again.
        EXPECT_EQ(gateway->calls.size(), c.setUps) << c.why << ": " << gateway->calls.join(" | ").toStdString();
        EXPECT_NE(gateway->provider(), LLMProvider::none) << c.why;
        // The preferences store is shared by the cases, unlike the gateway, so a temperature
        // stored by one case would still be there in the next. Removing a value that was not set
        // is part of the normal path here.
        await(norbrel::PreferencesStore::instance()->remove(QStringLiteral("llm_temperature")));
    }

    // Another gateway (the next run) is always set up, even on the same runner.
    auto next = std::make_shared<RecordingGateway>();
    // The record equals one this runner has handled before, yet a call is expected. What the
    // runner remembers must therefore be tied to the gateway object, not to the record alone.
    await(runner._configureLlm(next, taskWith({}), agentWith(claude)));
    EXPECT_EQ(next->calls, QStringList{QStringLiteral("claude ck claude-haiku-4.5")});
}

// Three decisions with different sources. The small-model flag is read from the task's record or
// guessed from the model name, the image flag follows the record, LLM 1's or LLM 2's settings or
// the model, and the filtering override comes out the same in each row.
TEST_F(Runner_StepModel, SmallModelImagesAndFilteringFollowTheTasksOwnRecord) {
    struct Case {
        const char* why;
        Record agent;
        Record task;
        bool simplified;
        bool images;
    };
    // The is_multi_modal rows show which source wins: "llava:34b" counts as a vision model by its
    // name, but the task's 0 turns images off. The value 2 turns them on. In the last row the
    // model is not LLM 1's, yet the provider is, and that is enough to apply LLM 1's false.
    const Case cases[] = {
        {"LLM 1 as configured", {}, {}, false, false},
        {"the task's own is_slm flag", {}, {"openai", "gpt-5", "k", std::nullopt, Json{{"is_slm", true}}}, true, true},
        {"the agent's small model by name", {"openai", "gpt-4.1-nano", "k"}, {}, true, true},
        {"the agent's is_slm flag is not read",
         {"openai", "gpt-5", "k", std::nullopt, Json{{"is_slm", true}}},
         {},
         false,
         true},
        {"a task on llm2 takes LLM 2's flags", {}, {"llm2"}, true, false},
        {"is_multi_modal 0 of the task",
         {},
         {"ollama", "llava:34b", std::nullopt, std::nullopt, Json{{"is_multi_modal", 0}}},
         false,
         false},
        {"is_multi_modal 2 of the task",
         {},
         {"claude", "c", "k", std::nullopt, Json{{"is_multi_modal", 2}}},
         false,
         true},
        {"a vision model by name", {}, {"ollama", "llava:34b"}, false, true},
        {"a text model by name", {}, {"ollama", "qwen3:32b"}, false, false},
        {"LLM 1's provider takes LLM 1's image flag", {"gemini", "gemini-3.8-flash", "k"}, {}, false, false},
    };
    for (const auto& c : cases) {
        auto gateway = std::make_shared<RecordingGateway>();
        await(runner._configureLlm(gateway, taskWith(c.task), agentWith(c.agent)));
        EXPECT_EQ(gateway->useSimplifiedPrompts(), c.simplified) << c.why;
        EXPECT_EQ(gateway->isMultiModal(), c.images) << c.why;
        // Unset in the settings: on unless LLM 1 is a small model.
        EXPECT_EQ(gateway->enable2ndStageToolFilteringOverride(), std::optional<bool>(true)) << c.why;
    }

    // Once on, a later step with a large model does not switch simplified prompts off.
    auto gateway = std::make_shared<RecordingGateway>();
    // The order is the point here: the nano model switches simplified prompts on, and the large
    // model that follows on the same gateway would not have done so by itself, as the gpt-5 row
    // above shows.
    await(runner._configureLlm(gateway, taskWith({}), agentWith({"openai", "gpt-4.1-nano", "k"})));
    await(runner._configureLlm(gateway, taskWith({}), agentWith({"openai", "gpt-5", "k"})));
    EXPECT_TRUE(gateway->useSimplifiedPrompts());
}

// Sizes up to 14b count as small, and the number has to be read whole: "llama-3-14.5b" is not
// small, although its tail "5b" would be if taken alone. A word such as "nano" must stand apart,
// so "nanobanana" does not match, while "TinyLlama" does.
TEST(Runner_StepModelNames, SmallModelsByName) {
    const std::pair<const char*, bool> cases[] = {
        {"llama3.1:8b", true},      {"qwen2.5-14b", true},  {"phi-3-mini", true},
        {"gpt-4.1-nano", true},     {"TinyLlama", true},    {"o3:mini", true},
        {"gemma_2.5b", true},       {"qwen2.5-32b", false}, {"phi3", false},
        {"llama-3-14.5b", false},   {"gpt-5", false},       {"mistral-7b", true},
        {"deepseek-r1:70b", false}, {"nanobanana", false},
    };
    for (const auto& [name, small] : cases)
        EXPECT_EQ(TaskRunnerService::_isSmallModelByName(QString::fromLatin1(name)), small) << name;
}

TEST(Runner_StepModelNames, TheWarmUpResolvesOnlyTheHostTheGatewayTalksTo) {
    GatewayEnvironment env;
    // An absent host means that no lookup is made. An absent baseUrl leaves the gateway's address
    // untouched, while "" is passed to setBaseUrl and must have the same effect, as the Claude row
    // shows.
    struct Case {
        LLMProvider provider;
        std::optional<const char*> baseUrl;
        std::optional<const char*> host;
    };
    const Case cases[] = {
        {LLMProvider::gemini, std::nullopt, "generativelanguage.googleapis.com"},
        {LLMProvider::openai, std::nullopt, "api.openai.com"},
        {LLMProvider::claude, "", "api.anthropic.com"},
        {LLMProvider::openai, "https://gateway.example.com/v1", "gateway.example.com"},
        // A local base URL never makes it look up a provider's public host.
        {LLMProvider::openai, "http://localhost:8080/v1", std::nullopt},
        {LLMProvider::openai, "http://10.1.2.3/v1", std::nullopt},
        {LLMProvider::gemini, "http://172.20.0.4:9000", std::nullopt},
        {LLMProvider::openaiCompatible, "https://[::1]:8443/v1", std::nullopt},
        {LLMProvider::openaiCompatible, "http://8.8.8.8/v1", std::nullopt}, // an address needs no lookup
        {LLMProvider::openaiCompatible, "http://10.example.com/v1", "10.example.com"},
        {LLMProvider::ollama, std::nullopt, std::nullopt},
        {LLMProvider::embedded, std::nullopt, std::nullopt},
        {LLMProvider::none, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TestGateway gateway;
        gateway.use(c.provider);
        if (c.baseUrl) gateway.setBaseUrl(QString::fromLatin1(*c.baseUrl));
        const auto expected = c.host ? std::optional<QString>(QString::fromLatin1(*c.host)) : std::nullopt;
        EXPECT_EQ(norbrel::_getLlmHostname(gateway), expected) << c.baseUrl.value_or("(none)");
    }

    // Pointed at a loopback fake, the provider's own address is local too.
    norbrel::llm_paths::setGoogleAiApiBaseUrlForTesting(QStringLiteral("http://127.0.0.1:5999"));
    // No base URL is set on this gateway, so its host comes from the replaced Google address. That
    // replacement is process-wide and has to be taken back at the end, or later tests would see
    // the loopback address.
    TestGateway gemini;
    gemini.use(LLMProvider::gemini);
    EXPECT_EQ(norbrel::_getLlmHostname(gemini), std::nullopt);
    norbrel::llm_paths::setGoogleAiApiBaseUrlForTesting(std::nullopt);
}

// The system's look-up runs off the event loop's thread and answers on the
// caller's: "localhost" is found, a name with no form to ask for is not.
TEST(Runner_StepModelNames, TheSystemLookUpAnswersOnTheCallersThread) {
    const TaskRunnerService::HostLookup lookup = TaskRunnerService::systemHostLookup();
    // Gives the lookup's answer, or nullopt if none came within 10 s. The three outcomes stay
    // apart, so a timeout matches neither the expected true nor the expected false.
    auto ask = [&](const QString& host) {
        std::optional<bool> found;
        Qt::HANDLE answeredOn = nullptr;
        // The coroutine uses the lambda's captures after it resumes, and these live in the closure
        // object. The lambda therefore has a name and stays in scope until the wait is over.
        auto run = [&]() -> QCoro::Task<void> {
            const bool ok = co_await lookup(host);
            // Taken directly after co_await, so it names the thread on which the coroutine was
            // resumed.
            answeredOn = QThread::currentThreadId();
            found = ok;
        };
        auto task = run();
        QElapsedTimer waited;
        waited.start();
        while (!found && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // After a timeout answeredOn is still nullptr, so this check fails too instead of passing
        // for a lookup that gave no answer.
        EXPECT_EQ(answeredOn, QThread::currentThreadId()) << host.toStdString();
        return found;
    };
    EXPECT_EQ(ask(QStringLiteral("localhost")), std::optional<bool>(true));
    // The two dots enclose an empty label, which a host name cannot have, so the answer is false
    // whatever the network's name server would say.
    EXPECT_EQ(ask(QStringLiteral("bad..name")), std::optional<bool>(false));
}

TEST(Runner_StepModelNames, DnsWarmUpRetriesOnTheClockAndGivesUp) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    test_support::LogCapture lines;

    // Runs the warm-up, moving the clock 3 s whenever it waits.
    auto warm = [&](TaskRunnerService::HostLookup lookup) {
        // Each warm-up gets its own runner, built around the lookup under test.
        TaskRunnerService runner{TaskRunnerService::Options{.hostLookup = std::move(lookup)}};
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            co_await runner._warmDns(QStringLiteral("api.example.com"));
            done = true;
        };
        auto task = run();
        // The limit of 100 rounds turns a warm-up that does not end into a false result instead of
        // a hang. Events are processed before the clock moves, so that the coroutine can reach its
        // next wait and is not handed time it has not asked for.
        for (int guard = 0; !done && guard < 100; ++guard) {
            QCoreApplication::processEvents();
            if (!done) clock->advance(3s);
        }
        return done;
    };

    int asked = 0;
    // asked goes 1, 2, 3 and only the third answer is true. Two failures with a 3 s pause after
    // each make the 6 s in the log line below.
    ASSERT_TRUE(warm([&](QString) -> QCoro::Task<bool> { co_return ++asked >= 3; }));
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(lines.contains(QStringLiteral("[TaskRunner] DNS for api.example.com ready after 6s.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("not ready yet, waiting 3s (attempt 2/8)\u2026")));

    // A lookup that never answers counts as failed after 3 s; after eight the run goes on.
    asked = 0;
    const auto start = clock->now();
    // The lookup sleeps for an hour on the same manual clock, so the limit of 3 s comes first each
    // time and the co_return is not what ends an attempt.
    ASSERT_TRUE(warm([&](QString) -> QCoro::Task<bool> {
        ++asked;
        co_await mcp_core::Clock::instance().sleep(1h);
        co_return true;
    }));
    EXPECT_EQ(asked, 8);
    // Eight attempts of 3 s are 24 s, and the seven pauses between them add 21 s, 45 s together.
    // No pause follows the last attempt; with one, the sum would be 48 s.
    EXPECT_EQ(clock->now().microsSinceEpoch() - start.microsSinceEpoch(), 45LL * 1000000) << "8 limits and 7 pauses";
    EXPECT_TRUE(lines.contains(
        QStringLiteral("[TaskRunner] DNS for api.example.com not resolved after 24s \u2014 proceeding anyway.")));

    // Lookups off: nothing is asked.
    EXPECT_TRUE(warm(nullptr));
    // This test has no fixture to restore the clock, so it must do so itself, or the tests after
    // it would wait on a clock that nobody moves.
    mcp_core::Clock::resetInstance();
}

TEST_F(Runner_StepModel, OnDeviceModelIsLoadedOnceAndFailuresSayWhatToDo) {
    EngineScope scope;
    auto& engine = *scope.engine;
    const auto onDevice = agentWith({"embedded", "tiny.gguf"});

    await(runner._ensureEmbeddedModelLoaded(taskWith({}), onDevice));
    // The record's file name is looked for below /models, so "tiny.gguf" becomes
    // /models/tiny.gguf. The engine notes each load in this list, which is how the checks below
    // tell a load from a skipped one.
    EXPECT_EQ(engine.loads, QStringList{QStringLiteral("/models/tiny.gguf 0")});
    await(runner._ensureEmbeddedModelLoaded(taskWith({}), onDevice));
    EXPECT_EQ(engine.loads.size(), 1) << "the same file loaded and ready is not loaded again";

    // Another provider loads nothing.
    await(runner._ensureEmbeddedModelLoaded(taskWith({}), agentWith({"openai", "gpt-5"})));
    EXPECT_EQ(engine.loads.size(), 1);

    // Returns the error text, or an empty string if the load succeeded. Comparing with QString()
    // is therefore the check for success.
    auto failure = [&](const Agent& agent) -> QString {
        try {
            await(runner._ensureEmbeddedModelLoaded(taskWith({}, QStringLiteral("Night job")), agent));
        } catch (const std::exception& e) {
            return mcp_core::messageOf(e);
        }
        return {};
    };

    // An empty model takes LLM 1's (a Gemini model here, which is no file: still tried).
    EXPECT_EQ(failure(agentWith({"embedded", ""})), QString());
    EXPECT_EQ(engine.loads.back(), QStringLiteral("/models/gemini-3.8-pro 0"));

    // Now LLM 1 has no model to fall back on either, so nothing names a file and the task fails
    // before a load. The message quotes the task's name, "Night job".
    LlmSettingsService::instance().applyRemoteState(Json{{"provider", "embedded"}, {"model", ""}});
    EXPECT_EQ(failure(agentWith({"embedded", ""})),
              QStringLiteral("Embedded LLM is selected for task \"Night job\" but no GGUF model file is configured. "
                             "Open Settings \u2192 LLM and select a downloaded model."));

    // The load itself goes through, but the engine does not become ready. This works with
    // tiny.gguf because another file was loaded last; if tiny.gguf were still in the engine, the
    // load would be skipped and no error would appear.
    engine.loadSucceeds = false;
    EXPECT_EQ(failure(onDevice), QStringLiteral("Embedded model \"tiny.gguf\" reported as not ready after loading. Try "
                                                "restarting the app or re-downloading the model."));
    // Now the load throws instead of ending unready, and the engine's own text must appear inside
    // the message. loadSucceeds is still false, so this also shows that the exception takes
    // precedence.
    engine.loadFailure = std::make_exception_ptr(std::runtime_error("out of memory"));
    EXPECT_EQ(failure(onDevice),
              QStringLiteral("Failed to load embedded model \"tiny.gguf\": Exception: out of memory. "
                             "Ensure the GGUF file exists in app storage and the device has enough "
                             "free memory."));

    // The flag is process-wide. failure() catches the exception, so the flag is cleared before the
    // checks on the text are made, whatever they find.
    norbrel::setBackgroundRunnerContext(true);
    const QString background = failure(onDevice);
    norbrel::setBackgroundRunnerContext(false);
    EXPECT_TRUE(background.startsWith(QStringLiteral("Embedded model tasks require the app to be open. ")));
    EXPECT_TRUE(background.endsWith(
        QStringLiteral("Open the app, or switch this task to a cloud LLM for background scheduling.")));
}

TEST_F(Runner_StepModel, AnotherModelIsLoadedOnlyOnceTheOneInTheEngineHasNoUserLeft) {
    EngineScope scope;
    auto& engine = *scope.engine;
    // The engine is loaded directly, not through a runner, so up to here nobody holds model a.
    await(engine.initialize(QStringLiteral("/models/a.gguf"), 0, {}));
    // A conversation uses model a.
    const int conversation = 0;
    // The address of the int identifies the holder and its value plays no part. The same address
    // must be passed to release().
    norbrel::OnDeviceModelUsage::hold(&conversation, QStringLiteral("/models/a.gguf"));
    const auto wantsB = agentWith({"embedded", "b.gguf"});

    // The short limit makes this runner give up on the wait for a model in use within a test's
    // time.
    TaskRunnerService impatient{TaskRunnerService::Options{.hostLookup = nullptr, .onDeviceLoadLimit = 100ms}};
    // If the call did not throw, this would stay empty and the comparison below would fail, so no
    // separate check for "did not throw" is needed.
    QString failure;
    try {
        await(impatient._ensureEmbeddedModelLoaded(taskWith({}), wantsB));
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    EXPECT_EQ(failure, QStringLiteral("The on-device model \"a.gguf\" is still in use, so \"b.gguf\" cannot be loaded "
                                      "now. Try again when the other task or conversation has finished."));
    EXPECT_EQ(engine.path, QStringLiteral("/models/a.gguf")) << "the model in use stays";

    // The conversation lets go while a run waits: then b is loaded, and the run holds it.
    TaskRunnerService patient{TaskRunnerService::Options{.hostLookup = nullptr}};
    // The release comes from the event loop while the next line waits in it. Releasing before the
    // call would not test the wait, and releasing after it would come too late.
    QTimer::singleShot(50, [&conversation] { norbrel::OnDeviceModelUsage::release(&conversation); });
    await(patient._ensureEmbeddedModelLoaded(taskWith({}), wantsB));
    EXPECT_EQ(engine.path, QStringLiteral("/models/b.gguf"));
    // The one user of b is the runner "patient", which keeps its hold after the load has returned.
    // It has to be still in scope here, since a runner gives its share back when it goes.
    EXPECT_EQ(norbrel::OnDeviceModelUsage::count(QStringLiteral("/models/b.gguf")), 1);
    EXPECT_EQ(norbrel::OnDeviceModelUsage::count(QStringLiteral("/models/a.gguf")), 0);
}

TEST_F(Runner_StepModel, OnlyTheTasksOwnRecordMakesItAnOnDeviceTask) {
    EXPECT_TRUE(norbrel::taskUsesEmbeddedLlm(taskWith({"embedded", "x.gguf"})));
    EXPECT_FALSE(norbrel::taskUsesEmbeddedLlm(taskWith({})));
    // LLM 2 is on the device now and the task names "llm2", but the answer stays false: the word
    // in the task's record is compared, not the provider it leads to.
    LlmSettingsService::instance().applyRemoteState(Json{{"provider", "gemini"}, {"provider2", "embedded"}});
    EXPECT_FALSE(norbrel::taskUsesEmbeddedLlm(taskWith({"llm2"}))) << "even when LLM 2 is on the device";
    LlmSettingsService::instance().applyRemoteState(Json{{"provider", "embedded"}, {"model", "x.gguf"}});
    EXPECT_TRUE(norbrel::taskUsesEmbeddedLlm(taskWith({})));
    EXPECT_TRUE(norbrel::taskUsesEmbeddedLlm(taskWith({"", "ignored"})));
    EXPECT_FALSE(norbrel::taskUsesEmbeddedLlm(taskWith({"openai", "gpt-5"})));
    // Drops the settings applied above. A task without a record then has no LLM 1 to follow and
    // counts as not on the device.
    LlmSettingsService::resetInstance();
    EXPECT_FALSE(norbrel::taskUsesEmbeddedLlm(taskWith({}))) << "settings not loaded";
}

// The run's one limit on the Clock bounds the whole load, the wait for a model
// in use included; what the run no longer waits for leaves nothing loaded.
TEST_F(Runner_StepModel, TheRunsOnDeviceLimitSaysWhyItPassedAndALateLoadIsUnloaded) {
    // The limit is measured on this clock, so the test decides to the second when it passes, while
    // spinUntil() and spinFor() let the event loop run in real time.
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    EngineScope scope;
    auto& engine = *scope.engine;
    const auto wantsB = agentWith({"embedded", "b.gguf"});
    const QString a = QStringLiteral("/models/a.gguf");
    const QString b = QStringLiteral("/models/b.gguf");

    // Started, then followed: the error it ended with, once it ended.
    struct Outcome {
        bool done = false;
        QString error;
    };
    // The outcome is shared with the coroutine, so it stays valid however long that runs. The
    // runner is passed by reference and must outlive it, which is why each block waits for done
    // before its runner goes out of scope.
    auto start = [&](TaskRunnerService& runner, std::shared_ptr<Outcome> outcome) {
        // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in
        // the coroutine's frame, while captures would be gone with this temporary closure at the
        // first suspension.
        [](TaskRunnerService& r, WorkflowTask task, Agent agent, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
            try {
                co_await r._ensureEmbeddedModelLoadedWithin(std::move(task), std::move(agent), 180s);
            } catch (const std::exception& e) {
                out->error = mcp_core::messageOf(e);
            }
            // Set last and on both paths, so whoever sees done can already read the error.
            out->done = true;
        }(runner, taskWith({}), wantsB, outcome);
    };

    {
        // A conversation keeps model a in use for longer than the limit.
        test_support::LogCapture lines;
        await(engine.initialize(a, 0, {}));
        const int conversation = 0;
        norbrel::OnDeviceModelUsage::hold(&conversation, a);
        TaskRunnerService run{TaskRunnerService::Options{.hostLookup = nullptr}};
        auto outcome = std::make_shared<Outcome>();
        start(run, outcome);
        // The clock may move only when the run is waiting for model a. Otherwise the advance below
        // could pass before there is a limit to run out.
        ASSERT_TRUE(
            test_support::spinUntil([&] { return lines.contains(QStringLiteral("to be free before loading")); }));
        // 179 s is one second short of the limit. The short spin after it gives a run that ended
        // too early the chance to show.
        clock->advance(179s);
        test_support::spinFor(20);
        EXPECT_FALSE(outcome->done) << "the limit is one, from the start";
        clock->advance(1s);
        ASSERT_TRUE(test_support::spinUntil([&] { return outcome->done; }));
        // The limit passed while the run was still waiting for the engine, so the message names
        // the model in use. The second block, where the load had begun, expects the time-out text
        // instead.
        EXPECT_EQ(outcome->error,
                  QStringLiteral("The on-device model \"a.gguf\" is still in use, so \"b.gguf\" cannot be loaded now. "
                                 "Try again when the other task or conversation has finished."));
        // The conversation ends after the run gave up: nothing loads b for nobody.
        norbrel::OnDeviceModelUsage::release(&conversation);
        test_support::spinFor(20);
        EXPECT_EQ(engine.path, a);
        // The one load is a's from the start of the block; a second would be b, loaded for a run
        // that had already given up.
        EXPECT_EQ(engine.loads.size(), 1);
        EXPECT_EQ(norbrel::OnDeviceModelUsage::count(b), 0);
    }
    {
        // The engine takes longer than the limit to load b.
        engine.gate.emplace();
        TaskRunnerService run{TaskRunnerService::Options{.hostLookup = nullptr}};
        auto outcome = std::make_shared<Outcome>();
        start(run, outcome);
        // The gate holds the load of b open, yet the engine has noted it already: a from the first
        // block and b make two. From here on the run waits for the engine and no longer for a user
        // of a.
        ASSERT_TRUE(test_support::spinUntil([&] { return engine.loads.size() == 2; }));
        const int unloadsBefore = engine.unloads; // a, which had no user left, made room
        clock->advance(180s);
        ASSERT_TRUE(test_support::spinUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error, QStringLiteral("Embedded model loading timed out after 3 minutes."));
        EXPECT_EQ(norbrel::OnDeviceModelUsage::count(b), 0) << "the run gave its share back";
        // Lets the held load finish after its run has gone. The engine then has b in it for
        // nobody, and one more unload than before must follow.
        engine.gate->complete();
        ASSERT_TRUE(test_support::spinUntil([&] { return engine.unloads == unloadsBefore + 1; }));
        EXPECT_FALSE(engine.isLoaded()) << "a model loaded after the run stopped waiting has no user";
        engine.gate.reset();
    }
    mcp_core::Clock::resetInstance();
}

// A run that stopped waiting for its load has gone; the load it left runs on
// and ends later. A new runner in the very same place, at work on the model
// in the engine, keeps its hold: the late load gives back only the gone run's.
TEST_F(Runner_StepModel, ALateLoadOfAGoneRunLeavesTheHoldOfANewRunnerInItsPlace) {
    auto clock = std::make_shared<mcp_core::ManualClock>();
    mcp_core::Clock::setInstance(clock);
    EngineScope scope;
    auto& engine = *scope.engine;
    const QString a = QStringLiteral("/models/a.gguf");
    await(engine.initialize(a, 0, {}));
    const int conversation = 0;
    norbrel::OnDeviceModelUsage::hold(&conversation, a);

    // The optional supplies fixed storage, so reset() and emplace() build the second runner at the
    // address of the first. A holder is known by its address, which makes this the case in which
    // two runners could be mixed up.
    std::optional<TaskRunnerService> slot;
    slot.emplace(TaskRunnerService::Options{.hostLookup = nullptr});
    const void* place = &*slot;
    struct Outcome {
        bool done = false;
        QString error;
        // Tells whether the second runner really got the first one's address. Without that the
        // test would pass and prove nothing, so it is checked with ASSERT below.
        bool samePlace = false;
    };
    auto outcome = std::make_shared<Outcome>();
    test_support::LogCapture lines;
    // The first run waits for b while a is in use; once its limit has passed,
    // a new runner takes its place at once and sets to work on a.
    [](std::optional<TaskRunnerService>& s, const void* at, WorkflowTask task, Agent wantsB, Agent onA,
       std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
        try {
            auto loading = s->_ensureEmbeddedModelLoadedWithin(task, std::move(wantsB), 180s);
            co_await loading;
        } catch (const std::exception& e) {
            out->error = mcp_core::messageOf(e);
        }
        // Replaced right here, in the step in which the first call failed, so the event loop does
        // not get a turn between the old runner and the new one.
        s.reset();
        s.emplace(TaskRunnerService::Options{.hostLookup = nullptr});
        out->samePlace = &*s == at;
        try {
            // Model a is already in the engine, so nothing has to be loaded. What matters is that
            // the new runner now holds it.
            auto loading = s->_ensureEmbeddedModelLoaded(std::move(task), std::move(onA));
            co_await loading;
        } catch (const std::exception& e) {
            // Appended, not assigned, so that the first error stays at the front, where the check
            // below looks for it.
            out->error += QStringLiteral(" / ") + mcp_core::messageOf(e);
        }
        out->done = true;
    }(slot, place, taskWith({}), agentWith({"embedded", "b.gguf"}), agentWith({"embedded", "a.gguf"}), outcome);

    ASSERT_TRUE(test_support::spinUntil([&] { return lines.contains(QStringLiteral("to be free before loading")); }));
    clock->advance(180s);
    ASSERT_TRUE(test_support::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->samePlace) << "the new runner stands where the gone one stood";
    EXPECT_TRUE(outcome->error.startsWith(QStringLiteral("The on-device model \"a.gguf\" is still in use")))
        << outcome->error.toStdString();
    // The late load has ended by now (its wait was cancelled).
    test_support::spinFor(50);
    // If the late load gave back its share by address alone, it would take the new runner's hold
    // with it and the count would be 1.
    EXPECT_EQ(norbrel::OnDeviceModelUsage::count(a), 2) << "the conversation and the new runner";

    // The conversation ends: the new runner still uses a, so another run cannot take the engine from it.
    norbrel::OnDeviceModelUsage::release(&conversation);
    // No line from here on moves the manual clock, so this limit has to run out without it.
    TaskRunnerService other{TaskRunnerService::Options{.hostLookup = nullptr, .onDeviceLoadLimit = 100ms}};
    QString failure;
    try {
        await(other._ensureEmbeddedModelLoaded(taskWith({}), agentWith({"embedded", "c.gguf"})));
    } catch (const std::exception& e) {
        failure = mcp_core::messageOf(e);
    }
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The on-device model \"a.gguf\" is still in use")))
        << failure.toStdString();
    EXPECT_EQ(engine.path, a) << "the new runner's model stays loaded";
    // The conversation has let go already and "other" did not get the engine, so the runner in the
    // slot is the last user of a and the count falls from 1 to 0.
    slot.reset();
    EXPECT_EQ(norbrel::OnDeviceModelUsage::count(a), 0) << "a runner that goes gives its share back";
    mcp_core::Clock::resetInstance();
}
