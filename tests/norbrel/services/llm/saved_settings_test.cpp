// The gateway's saved provider and model, its numeric defaults and the
// provider keys, over a real preferences file and the test keyring. The
// provider configurations are recorded instead of run.
#include "tests/norbrel/services/llm/gateway_fixtures.h"

#include "norbrel/platform/secure_storage.h"

#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace llm_test;
using mcp_core::Json;
using norbrel::LLMProvider;
using norbrel::PreferencesStore;
using norbrel::SecureStorage;
using test_support::await;

namespace {

class SavedSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(test_support::KeyringSession::ensure()); }

    void SetUp() override {
        SecureStorage::resetInstance();
        PreferencesStore::resetInstance();
        keyring = SecureStorage::instance();
        // All tests of a program share one keyring: start each from nothing.
        for (const QString& key : await(keyring->readAll()).keys()) await(keyring->remove(key));
    }
    void TearDown() override {
        PreferencesStore::resetInstance();
        SecureStorage::resetInstance();
    }

    std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }
    void putPrefs(const Json& values) {
        std::vector<std::pair<QString, Json>> list;
        for (auto it = values.begin(); it != values.end(); ++it)
            list.emplace_back(QString::fromStdString(it.key()), it.value());
        await(prefs()->setValues(std::move(list)));
    }
    void putSecure(const QString& key, const QString& value) { await(keyring->write(key, value)); }
    std::optional<QString> secureValue(const QString& key) { return await(keyring->read(key)); }

    GatewayEnvironment env;
    std::shared_ptr<SecureStorage> keyring;
};

} // namespace

using Llm_SavedProviderSettings = SavedSettingsTest;

TEST_F(Llm_SavedProviderSettings, RestoreTable) {
    struct Case {
        const char* label;
        Json prefs;
        std::vector<std::pair<QString, QString>> secrets;
        QStringList calls;
        LLMProvider provider;
    };
    const std::vector<Case> cases = {
        {"nothing stored", Json::object(), {}, {}, LLMProvider::none},
        {"provider without model",
         Json{{"llm_provider", "openai"}},
         {{"openai_api_key", "sk-1"}},
         {},
         LLMProvider::none},
        {"config key is not a member name",
         Json{{"llm_provider", "openai_compatible"}, {"llm_model", "m"}},
         {{"openai_compatible_api_key", "k"}},
         {},
         LLMProvider::none},
        {"compatible without a stored URL",
         Json{{"llm_provider", "openaiCompatible"}, {"llm_model", "m"}},
         {{"openai_compatible_api_key", "k"}},
         {},
         LLMProvider::none},
        {"openai without a key", Json{{"llm_provider", "openai"}, {"llm_model", "gpt-4.1"}}, {}, {}, LLMProvider::none},
        {"openai",
         Json{{"llm_provider", "openai"}, {"llm_model", "gpt-4.1"}},
         {{"openai_api_key", "sk-1"}},
         {"openai sk-1 gpt-4.1"},
         LLMProvider::openai},
        {"claude",
         Json{{"llm_provider", "claude"}, {"llm_model", "claude-sonnet-4.5"}},
         {{"claude_api_key", "ck"}},
         {"claude ck claude-sonnet-4.5"},
         LLMProvider::claude},
        {"gemini",
         Json{{"llm_provider", "gemini"}, {"llm_model", "gemini-3.8-flash"}},
         {{"gemini_api_key", "AIza1"}},
         {"gemini AIza1 gemini-3.8-flash"},
         LLMProvider::gemini},
        {"ollama with nothing of its own",
         Json{{"llm_provider", "ollama"}, {"llm_model", "llama3.1:8b"}},
         {},
         {"ollama http://127.0.0.1:11434/api llama3.1:8b (no key) native"},
         LLMProvider::ollama},
        {"ollama with its own entries",
         Json{{"llm_provider", "ollama"},
              {"llm_model", "x"},
              {"ollama_url", "http://box:11434/api/"},
              {"ollama_model", "qwen2.5:14b"}},
         {{"ollama_api_key", "ok"}},
         {"ollama http://box:11434/api/ qwen2.5:14b ok native"},
         LLMProvider::ollama},
        {"compatible with URL, key and model",
         Json{{"llm_provider", "openaiCompatible"},
              {"llm_model", "general"},
              {"openai_compatible_url", "http://localhost:1234/v1"},
              {"openai_compatible_model", "qwen"}},
         {{"openai_compatible_api_key", "lk"}},
         {"compatible lk http://localhost:1234/v1 qwen"},
         LLMProvider::openaiCompatible},
        {"compatible without its own model",
         Json{{"llm_provider", "openaiCompatible"},
              {"llm_model", "general"},
              {"openai_compatible_url", "http://localhost:1234/v1"}},
         {},
         {"compatible (no key) http://localhost:1234/v1 general"},
         LLMProvider::openaiCompatible},
        {"embedded", Json{{"llm_provider", "embedded"}, {"llm_model", "m.gguf"}}, {}, {}, LLMProvider::none},
    };
    for (const auto& c : cases) {
        SetUp();
        QFile::remove(PreferencesStore::defaultFilePath());
        PreferencesStore::resetInstance();
        putPrefs(c.prefs);
        for (const auto& [k, v] : c.secrets) putSecure(k, v);
        auto gw = std::make_shared<RecordingGateway>();
        await(gw->loadSavedProviderAndModel());
        EXPECT_EQ(gw->calls, c.calls) << c.label;
        EXPECT_EQ(gw->provider(), c.provider) << c.label;
    }
}

TEST_F(Llm_SavedProviderSettings, NumericDefaultsApplyEvenWithoutAConfiguration) {
    putPrefs(Json{{"llm_temperature", 0.7},
                  {"llm_max_tokens", 900},
                  {"llm_token_warning_threshold", 5000},
                  {"llm_service_tier", "flex"},
                  {"llm_reasoning_effort", ""},
                  {"llm_provider", "openai"},
                  {"llm_model", "gpt-4.1"}});
    auto gw = std::make_shared<RecordingGateway>();
    await(gw->loadSavedProviderAndModel());
    EXPECT_TRUE(gw->calls.isEmpty());
    EXPECT_FALSE(gw->isConfigured());
    EXPECT_DOUBLE_EQ(gw->temperature(), 0.7);
    EXPECT_EQ(gw->maxTokens(), 900);
    EXPECT_EQ(gw->tokenWarningThreshold(), 5000);
    EXPECT_EQ(gw->serviceTier(), "flex");
    EXPECT_EQ(gw->reasoningEffort(), std::nullopt) << "an empty effort is not taken";
}

TEST_F(Llm_SavedProviderSettings, FailingConfigurationIsPrintedAndSwallowed) {
    putPrefs(Json{{"llm_provider", "gemini"}, {"llm_model", "gemini-3.8-flash"}, {"llm_temperature", 0.4}});
    putSecure("gemini_api_key", "bad-key");
    auto gw = std::make_shared<RecordingGateway>();
    gw->rejectGeminiKey = true;
    test_support::LogCapture logs;
    await(gw->loadSavedProviderAndModel());
    EXPECT_FALSE(gw->isConfigured());
    EXPECT_DOUBLE_EQ(gw->temperature(), 0.4) << "what was set before the failure stays set";
    EXPECT_TRUE(
        logs.contains("Failed to load saved provider and model: Exception: Invalid API key format. Gemini API "
                      "keys should start with \"AIza\"."))
        << logs.lines().join("\n").toStdString();

    // A value of the wrong type ends the restore the same way.
    putPrefs(Json{{"llm_max_tokens", "many"}});
    logs.clear();
    await(gw->loadSavedProviderAndModel());
    EXPECT_TRUE(logs.contains("Failed to load saved provider and model: ")) << logs.lines().join("\n").toStdString();
}

TEST_F(Llm_SavedProviderSettings, KeyLeftInPreferencesMovesIntoSecureStorage) {
    putPrefs(Json{{"llm_provider", "openai"}, {"llm_model", "gpt-4.1"}, {"openai_api_key", "sk-legacy"}});
    auto gw = std::make_shared<RecordingGateway>();
    await(gw->loadSavedProviderAndModel());
    EXPECT_EQ(gw->calls, QStringList{"openai sk-legacy gpt-4.1"});
    EXPECT_EQ(secureValue("openai_api_key"), "sk-legacy");
    EXPECT_FALSE(prefs()->containsKey("openai_api_key"));
    PreferencesStore::resetInstance();
    EXPECT_FALSE(prefs()->containsKey("openai_api_key")) << "the file no longer holds the key either";
}

TEST_F(Llm_SavedProviderSettings, SaveWritesMemberNamesAndGeminiKeyRoundTrips) {
    auto gw = std::make_shared<RecordingGateway>();
    int told = 0;
    gw->addListener([&] { ++told; });
    await(gw->_saveProviderAndModel(LLMProvider::openaiCompatible, "qwen"));
    EXPECT_EQ(prefs()->getString("llm_provider"), "openaiCompatible");
    EXPECT_EQ(prefs()->getString("llm_model"), "qwen");
    EXPECT_EQ(told, 1);

    EXPECT_EQ(await(gw->loadSavedApiKey()), std::nullopt);
    EXPECT_EQ(told, 1) << "nothing found, nothing announced";
    await(gw->_saveApiKey("AIza-secret"));
    EXPECT_EQ(told, 2);
    EXPECT_EQ(secureValue("gemini_api_key"), "AIza-secret");
    EXPECT_FALSE(prefs()->containsKey("gemini_api_key"));
    EXPECT_EQ(await(gw->loadSavedApiKey()), "AIza-secret");
    EXPECT_EQ(told, 3);
}

TEST_F(Llm_SavedProviderSettings, KeyringFailuresArePrintedNotRaised) {
    SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=" + env.home.file("no-bus-here")));
    auto gw = std::make_shared<RecordingGateway>();
    test_support::LogCapture logs;
    await(gw->_saveApiKey("k"));
    EXPECT_EQ(await(gw->loadSavedApiKey()), std::nullopt);
    EXPECT_TRUE(logs.contains("Failed to save API key: ")) << logs.lines().join("\n").toStdString();
    EXPECT_TRUE(logs.contains("Failed to load saved API key: ")) << logs.lines().join("\n").toStdString();
}

TEST_F(Llm_SavedProviderSettings, CompatibleLoadersSetTheEndpointFields) {
    putPrefs(Json{{"openai_compatible_url", "https://api.mistral.ai/v1"}, {"openai_compatible_model", "open-mixtral"}});
    auto gw = std::make_shared<RecordingGateway>();
    EXPECT_EQ(await(gw->loadSavedOpenAICompatibleUrl()), "https://api.mistral.ai/v1");
    EXPECT_EQ(await(gw->loadSavedOpenAICompatibleModel()), "open-mixtral");
    EXPECT_EQ(gw->baseUrl(), "https://api.mistral.ai/v1");
    EXPECT_EQ(gw->openAICompatibleModel(), "open-mixtral");
    EXPECT_FALSE(gw->isConfigured()) << "loading values builds no client";
}
