// Repair of stored model choices against a real task store in a temporary home.
#include "norbrel/services/runner/llm_task_resync_service.h"

#include "norbrel/database/task_database_service.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/second_model_saves.h"
#include "tests/norbrel/database/storage_fixtures.h"

#include <QCoreApplication>
#include <QTest>

#include <map>

using mcp_core::Json;
using norbrel::LlmSettingsService;
using norbrel::LlmTaskResyncService;
using norbrel::TaskDatabaseService;
using norbrel_api::Agent;
using norbrel_api::ExecutionPlan;
using norbrel_api::TaskLlmConfig;
using norbrel_api::WorkflowTask;
using test_support::await;

namespace {

// Pairs a real task store with the process-wide settings instance. The instance is reset before
// and after each test, so the models one test configures cannot decide the repairs of the next.
class Runner_ModelRepair : public storage_test::StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        useRealCipher(); // the stored choices carry keys, which are saved only encrypted
        LlmSettingsService::resetInstance();
    }
    void TearDown() override {
        LlmSettingsService::resetInstance();
        StorageFixture::TearDown();
    }

    // LLM 1 "primary-model" on OpenAI-compatible, LLM 2 "secondary-model" on Ollama,
    // one more saved profile with "profile-model".
    void useSettings(const QString& primary = QStringLiteral("primary-model"), const char* provider2 = "gemini",
                     const char* key2 = "k2", const char* base2 = "") {
        // Profile p1 repeats the primary model, while p2 brings a model that appears nowhere else.
        // p2 belongs to claude, yet the table below expects a gemini task to keep "profile-model",
        // so a profile vouches for a model by its name, whatever the provider.
        Json profiles = Json::array({
            Json{{"id", "p1"},
                 {"name", "Main"},
                 {"provider", "openai_compatible"},
                 {"model", primary.toStdString()},
                 {"base_url", "http://127.0.0.1:1/v1"}},
            Json{{"id", "p2"}, {"name", "Other"}, {"provider", "claude"}, {"model", "profile-model"}},
        });
        Json record{{"provider", "openai_compatible"},
                    {"model", primary.toStdString()},
                    {"provider2", provider2},
                    {"model2", "secondary-model"},
                    {"api_key2", key2},
                    {"base_url2", base2},
                    {"temperature2", 0.5},
                    {"max_tokens2", 900},
                    {"profiles", profiles},
                    {"selected_profile_id", "p1"}};
        LlmSettingsService::instance().applyRemoteState(record);
    }

    // Passing nullopt for the choice gives a task without any model setting, which the repair must
    // leave that way.
    static WorkflowTask task(const QString& id, std::optional<TaskLlmConfig> own, std::vector<Agent> agents = {}) {
        WorkflowTask::Options o;
        o.llmConfig = std::move(own);
        o.agents = std::move(agents);
        return WorkflowTask(id, QStringLiteral("Task ") + id, QStringLiteral("Do it"),
                            ExecutionPlan(QStringLiteral("@manual")), std::move(o));
    }
    static Agent agent(const QString& id, std::optional<TaskLlmConfig> own) {
        Agent::Options o;
        o.llmConfig = std::move(own);
        return Agent(id, QStringLiteral("Agent ") + id, QStringLiteral("Work"), std::move(o));
    }
    // The key, the temperature of 0.3 and the extra parameter are markers. A repair must carry all
    // three over, whereas a resync replaces the key and temperature and keeps only the extra
    // parameter.
    static TaskLlmConfig config(const QString& provider, const QString& model) {
        TaskLlmConfig::Options o;
        o.apiKey = QStringLiteral("own-key");
        o.temperature = 0.3;
        o.extraParams = Json{{"is_slm", true}};
        return TaskLlmConfig(provider, model, o);
    }

    // Reads every task back from the database, so the checks see what was really saved and not the
    // objects a test still holds. Keying by id makes them independent of the order in which the
    // store returns tasks.
    std::map<QString, WorkflowTask> stored() {
        std::map<QString, WorkflowTask> out;
        for (auto& t : await(store.getAllTasks())) out.emplace(t.id(), t);
        return out;
    }

    TaskDatabaseService store{norbrel::DuckDbService::instance()};
};

// One stored choice and the model it should hold after the repair. Where model and expected are
// equal, the choice must survive untouched.
struct RepairCase {
    const char* provider;
    const char* model;
    const char* expected; // the model afterwards
};

} // namespace

// A model stands if its provider's list, a saved profile or either configured LLM names it.
// Otherwise it moves to the first entry of the provider's list. Providers without a list keep
// whatever they hold, even an empty name, except that an unknown provider with no model takes the
// fallback.
TEST_F(Runner_ModelRepair, EachChoiceIsKeptOrMovedByItsProvidersListTheProfilesAndTheConfiguredModels) {
    useSettings();
    const RepairCase cases[] = {
        {"gemini", "gemini-0-retired", "gemini-3.8-flash"}, // not listed anywhere: the list's first
        {"gemini", "gemini-3.1-pro", "gemini-3.1-pro"},     // in its list
        {"gemini", "profile-model", "profile-model"},       // a saved profile uses it
        {"gemini", "primary-model", "primary-model"},       // LLM 1's model
        {"openai", "secondary-model", "secondary-model"},   // LLM 2's model
        {"claude", "claude-2", "claude-sonnet-4.5"},
        {"mistral", "mistral-tiny", "mistral-large-latest"},
        {"ollama", "qwen3:4b", "qwen3:4b"}, // no list: any model stands
        {"ollama", "", ""},                 // local providers take their own default
        {"openai_compatible", " ", " "},
        {"embedded", "", ""},
        {"made_up", "", "primary-model"}, // unknown provider, no model: the fallback
        {"made_up", "anything", "anything"},
        {"", "", ""}, // these name no model of their own
        {"", "gone-model", "gone-model"},
        {"llm2", "", ""},
        {"LLM2", "gone-model", "gone-model"},
        {"none", "", ""},
    };
    int n = 0;
    // The row number serves as the task id, so each result can be looked up again by the same
    // count. Walking the map instead would mix up the rows, because string keys sort "10" before
    // "2".
    for (const auto& c : cases)
        await(store.saveTask(
            task(QString::number(n++), config(QString::fromLatin1(c.provider), QString::fromLatin1(c.model)))));

    // The result counts saved tasks, not examined ones. Of the 18 rows only the retired gemini,
    // claude-2, mistral-tiny and the made_up row without a model change, which gives 4.
    const int saved = await(LlmTaskResyncService::migrateInvalidModels());
    EXPECT_EQ(saved, 4);

    const auto after = stored();
    n = 0;
    for (const auto& c : cases) {
        const auto& own = *after.at(QString::number(n++)).llmConfig();
        EXPECT_EQ(own.model(), QString::fromLatin1(c.expected)) << c.provider << " / " << c.model;
        // Nothing else of the choice changes.
        EXPECT_EQ(own.provider(), QString::fromLatin1(c.provider));
        EXPECT_EQ(own.apiKey(), QStringLiteral("own-key"));
        EXPECT_EQ(own.temperature(), 0.3);
        EXPECT_EQ(own.extraParams(), (Json{{"is_slm", true}}));
    }
}

// The same made_up choice became "primary-model" in the table above. Here the primary model and
// profile p1 are both empty, and that must not count as a match for the task's own empty model, or
// the task would be kept as it is.
TEST_F(Runner_ModelRepair, WithoutAPrimaryModelTheFallbackIsGeminisFirst) {
    useSettings(QString());
    await(store.saveTask(task("t", config("made_up", ""))));
    EXPECT_EQ(await(LlmTaskResyncService::migrateInvalidModels()), 1);
    EXPECT_EQ(stored().at("t").llmConfig()->model(), QStringLiteral("gemini-3.8-flash"));
}

// Covers an agent with a listed model, one without a choice and two with outdated models, all in
// one task that has no choice of its own.
TEST_F(Runner_ModelRepair, AgentsAreRepairedInPlaceAndTheTaskSavedOnce) {
    useSettings();
    const Agent keep = agent("a1", config("gemini", "gemini-3.8-pro"));
    const Agent plain = agent("a2", std::nullopt);
    const Agent repaired = agent("a3", config("claude", "claude-1"));
    const Agent alsoRepaired = agent("a4", config("openai", "gpt-3"));
    await(store.saveTask(task("multi", std::nullopt, {keep, plain, repaired, alsoRepaired})));
    await(store.saveTask(task("fine", config("gemini", "gemini-3.8-flash"), {keep})));
    // Taken after both saves, so the stored update time of "fine" can be compared with the one
    // after the repair.
    const auto before = stored();

    // Two agents of "multi" change, but the count is of tasks, so the result is 1.
    EXPECT_EQ(await(LlmTaskResyncService::migrateInvalidModels()), 1);

    const auto after = stored();
    const auto& agents = after.at("multi").agents();
    ASSERT_EQ(agents.size(), 4u);
    // Comparing whole agents by index shows that untouched ones keep both their content and their
    // position.
    EXPECT_EQ(agents[0], keep);
    EXPECT_EQ(agents[1], plain);
    EXPECT_EQ(agents[2].llmConfig()->model(), QStringLiteral("claude-sonnet-4.5"));
    EXPECT_EQ(agents[3].llmConfig()->model(), QStringLiteral("gpt-5"));
    // The repaired agent is the same agent with only its model changed.
    EXPECT_EQ(agents[2].copyWith({.llmConfig = repaired.llmConfig()}), repaired);
    // Repairing agents must not give the task itself a choice it never had.
    EXPECT_FALSE(after.at("multi").llmConfig().has_value());
    // The task that needed nothing was not written again.
    EXPECT_EQ(after.at("fine").updatedAt(), before.at("fine").updatedAt());
}

// A resync copies the settings of LLM 2 into tasks whose provider is "llm2". It must do nothing
// while LLM 2 is not configured, or tasks would be overwritten with unusable settings.
TEST_F(Runner_ModelRepair, Llm2TasksTakeTheCurrentSecondModelAndKeepTheirExtras) {
    // Not configured: Gemini without a key.
    useSettings(QStringLiteral("primary-model"), "gemini", "");
    await(store.saveTask(task("t2", config("llm2", "old"))));
    EXPECT_EQ(await(LlmTaskResyncService::resyncLlm2Tasks()), 0);
    EXPECT_EQ(stored().at("t2").llmConfig()->model(), QStringLiteral("old"));

    // Ollama with a base URL counts as configured although its key is empty, unlike Gemini above.
    useSettings(QStringLiteral("primary-model"), "ollama", "", "http://127.0.0.1:11434/api");
    Agent onLlm2 = agent("a", config("llm2", "agent-old"));
    // Saving under the id "t2" again replaces the earlier task, so the store holds three tasks
    // afterwards and only this one qualifies.
    await(store.saveTask(task("t2", config("llm2", "old"), {onLlm2})));
    await(store.saveTask(task("t1", config("gemini", "gemini-3.8-flash"))));
    await(store.saveTask(task("t3", config("LLM2", "old")))); // only the exact word counts here
    EXPECT_EQ(await(LlmTaskResyncService::resyncLlm2Tasks()), 1);

    const auto after = stored();
    // The provider stays the word "llm2", so the task keeps following later changes. The model,
    // URL, temperature (0.3 becomes 0.5) and token limit come from the settings, and "own-key"
    // gives way to no key at all.
    const auto& own = *after.at("t2").llmConfig();
    EXPECT_EQ(own.provider(), QStringLiteral("llm2"));
    EXPECT_EQ(own.model(), QStringLiteral("secondary-model"));
    EXPECT_EQ(own.apiKey(), std::nullopt) << "an empty key is absent, not empty";
    EXPECT_EQ(own.baseUrl(), QStringLiteral("http://127.0.0.1:11434/api"));
    EXPECT_EQ(own.temperature(), 0.5);
    EXPECT_EQ(own.maxTokens(), 900);
    EXPECT_EQ(own.extraParams(), (Json{{"is_slm", true}}));
    EXPECT_EQ(after.at("t2").agents().front(), onLlm2) << "agents are left as they are";
    EXPECT_EQ(after.at("t3").llmConfig()->model(), QStringLiteral("old"));
}

TEST_F(Runner_ModelRepair, ASaveThatChangesTheSecondModelResyncsItsTasksOnce) {
    useSettings(QStringLiteral("primary-model"), "ollama", "", "http://127.0.0.1:11434/api");
    await(store.saveTask(task("t2", config("llm2", "old"))));
    // Installs the callback that runs on saves of the second model. It is registered after the
    // starting settings are in place, so the first save it has to react to is the one below.
    LlmTaskResyncService::resyncAfterSecondModelSaves();
    auto& settings = LlmSettingsService::instance();
    // Queries the database on each call, which lets the wait below notice a write made in the
    // background.
    const auto modelOfT2 = [this] { return stored().at("t2").llmConfig()->model(); };

    norbrel::LlmSave2Args changed;
    changed.provider = norbrel::LlmProvider::ollama;
    changed.model = QStringLiteral("newer-model");
    changed.baseUrl = QStringLiteral("http://127.0.0.1:11434/api");
    changed.temperature = 0.5;
    changed.maxTokens = 900;
    // Waiting for the save does not wait for the resync it starts, so the result is polled for up
    // to 30 seconds while the event loop keeps running.
    await(settings.save2(changed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return modelOfT2() == QStringLiteral("newer-model"); }, 30000));

    // The same values again change nothing, so nothing is resynchronised.
    await(store.saveTask(task("t2", config("llm2", "edited by hand"))));
    await(settings.save2(changed));
    // A resync that should not happen has no signal to wait for. Twenty turns of the event loop
    // give a wrongly started one the chance to overwrite the hand-edited model.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(modelOfT2(), QStringLiteral("edited by hand"));
    // The callback is held outside the fixture, so it is removed here to keep it from running on
    // saves in later tests.
    norbrel::setOnSecondModelSaved(nullptr);
}
