// Loading, saving, fallback copies and profile operations against the real
// test keyring and the real preferences file, then against a keyring that
// cannot be reached.
#include "norbrel/services/settings/llm_settings_service.h"

#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

using mcp_core::Json;
using norbrel::LlmProvider;
using norbrel::LlmSettingsService;
using norbrel::NamedLlmProfile;
using norbrel::PreferencesStore;
using norbrel::SecureStorage;
using test_support::await;

namespace {

// A distinctive text, so that finding it in the preferences file or in a log line can mean nothing
// but a leaked key.
const QString kSecret = QStringLiteral("sk-test-7f3a9c-SECRET");

Json j(const char* text) { return Json::parse(text); }

// The name is derived from the id ("a" gives "Profile a"), which the clone test relies on. Fields
// not listed keep the defaults of NamedLlmProfile::Fields.
NamedLlmProfile profile(const QString& id, LlmProvider provider, const QString& model, const QString& key = {}) {
    return NamedLlmProfile(NamedLlmProfile::Fields{
        .id = id, .name = "Profile " + id, .provider = provider, .model = model, .apiKey = key});
}

// The real keyring, except that reading one key fails as if the keyring had
// gone away in the middle of a load.
class KeyringFailingOnOneKey : public SecureStorage {
public:
    explicit KeyringFailingOnOneKey(QString key) : _key(std::move(key)) {}
    // The key is taken by value, so the coroutine owns it across a suspension. A failure is
    // reported as an outcome with no value and an error text, not as an exception.
    QCoro::Task<ReadOutcome> tryRead(QString key) override {
        if (key == _key) co_return ReadOutcome{std::nullopt, QStringLiteral("Libsecret: the keyring went away")};
        // The qualified call goes to the base class and not back into this override. The task is
        // held in a local, so it lives in this coroutine's frame until it has finished.
        auto reading = SecureStorage::tryRead(key);
        co_return co_await reading;
    }

private:
    QString _key;
};

class LlmSettingsStoreTest : public norbrel_test::CleanKeyringTest {
protected:
    // Asks for the instance on each call. A reference kept across restart() would still point to
    // the service that was replaced.
    LlmSettingsService& svc() { return LlmSettingsService::instance(); }
    // A new process: a fresh service and the preferences read again from their file.
    void restart() {
        // Both have to go. With the old preferences object still in memory, a test could not tell
        // what had really reached the file. Listeners belong to the old service and must be added
        // again after a restart.
        LlmSettingsService::resetInstance();
        PreferencesStore::resetInstance();
    }
    void useFailingKeyring() {
        // The bus address names a socket path in the temporary home at which nothing listens, so
        // connecting fails without touching the real test keyring.
        SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=" + home.file("no-bus-here")));
    }
    // Puts back the keyring object of the fixture, with the entries it had before the failing one
    // took its place.
    void useWorkingKeyring() { SecureStorage::setInstance(keyring); }

    // These helpers go to the fixture's keyring directly and not through SecureStorage's current
    // instance, so they show the real entries even while the service works with a failing keyring.
    std::optional<QString> secureValue(const QString& key) { return await(keyring->read(key)); }
    void putSecure(const QString& key, const QString& value) { await(keyring->write(key, value)); }
    QMap<QString, QString> secureAll() { return await(keyring->readAll()); }
    std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }
    // Reads the raw file and not the preferences object, to see what is really on disk. A file
    // that cannot be opened gives an empty array.
    QByteArray prefsFile() {
        QFile f(PreferencesStore::defaultFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A field "provider" is looked up as "_llm_shadow_provider". An empty optional means that
    // there is no copy, which is not the same as a copy holding false.
    std::optional<Json> shadow(const char* field) { return prefs()->value("_llm_shadow_" + QString(field)); }

    // The temperature of 0.7 differs from the default of 0.2, so a load that misses the stored
    // value is noticed.
    void saveOpenAi(const QString& key = kSecret) {
        await(svc().save({.apiKey = key, .model = "gpt-5", .provider = LlmProvider::openai, .temperature = 0.7}));
    }
};

// ---- loading ----

using Settings_LlmSettingsStorage = LlmSettingsStoreTest;

TEST_F(Settings_LlmSettingsStorage, FirstStartWithNothingStored) {
    int announced = 0;
    svc().addListener([&] { ++announced; });
    await(svc().load());
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_FALSE(svc().isConfigured());
    EXPECT_FALSE(svc().keyringUnavailable());
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(svc().profiles().size(), 1u);
    EXPECT_EQ(svc().profiles()[0].id(), "llm1");
    EXPECT_EQ(svc().profiles()[0].name(), "LLM 1");
    EXPECT_EQ(svc().selectedProfileId(), "llm1");
    // The new list is written back, to the keyring and as its key-less copy.
    const Json stored = Json::parse(secureValue("llm_profiles").value_or("null").toStdString());
    ASSERT_TRUE(stored.is_array());
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(secureValue("llm_selected_profile_id"), "llm1");
    // The marker is set even though there was nothing to move, so older plain settings that appear
    // later are left alone.
    EXPECT_EQ(secureValue("llm_migrated_to_secure"), "true");
    EXPECT_TRUE(shadow("llm_profiles"));
}

TEST_F(Settings_LlmSettingsStorage, WorkingKeyringThenFailingKeyring) {
    // Starts before the first load, because the search for keys at the end has to cover the log
    // lines of the whole test.
    test_support::LogCapture logs;
    await(svc().load());
    saveOpenAi();
    EXPECT_TRUE(svc().isConfigured());
    EXPECT_EQ(secureValue("llm_api_key"), kSecret);
    // The key is stored twice: under the name for LLM 1 and under the provider's own name, so it
    // can be found again after a switch to another provider.
    EXPECT_EQ(secureValue("llm_api_key_openai"), kSecret);
    EXPECT_EQ(secureValue("llm_temperature"), "0.7");
    EXPECT_TRUE(logs.contains("[LLM Settings] Saved – provider=openai, model=gpt-5"));

    restart();
    await(svc().load());
    EXPECT_EQ(svc().provider(), LlmProvider::openai);
    EXPECT_EQ(svc().apiKey(), kSecret);
    EXPECT_DOUBLE_EQ(svc().temperature(), 0.7);
    EXPECT_TRUE(svc().isConfigured());
    // The key is in the selected profile too. The profile list and the LLM 1 entries hold the same
    // set and have to agree after a load.
    EXPECT_EQ(svc().selectedProfile()->apiKey(), kSecret);
    EXPECT_TRUE(logs.contains("[LLM Settings] Loaded – provider=openai, model=gpt-5 (shadow=true)"));

    // The keyring is gone at the next start: the fallback copies give everything but the key.
    const auto keyringBefore = secureAll();
    // In place before the load, since the load is what finds out whether the keyring can be
    // reached.
    useFailingKeyring();
    restart();
    await(svc().load());
    EXPECT_TRUE(svc().keyringUnavailable());
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_EQ(svc().provider(), LlmProvider::openai);
    EXPECT_EQ(svc().model(), "gpt-5");
    EXPECT_DOUBLE_EQ(svc().temperature(), 0.7);
    EXPECT_EQ(svc().apiKey(), "");
    // Provider and model are back, but openai needs a key and the copies hold none.
    EXPECT_FALSE(svc().isConfigured());
    ASSERT_EQ(svc().profiles().size(), 1u);
    EXPECT_EQ(svc().profiles()[0].model(), "gpt-5");
    EXPECT_EQ(svc().profiles()[0].apiKey(), "");

    // A save without the keyring writes the fallback copies only; the key lives in memory.
    await(svc().save({.apiKey = "sk-second-key", .model = "claude-haiku-4.5", .provider = LlmProvider::claude}));
    EXPECT_TRUE(svc().isConfigured());
    EXPECT_EQ(shadow("provider"), "claude");
    EXPECT_EQ(svc().selectedProfile()->model(), "claude-haiku-4.5");
    restart();
    await(svc().load());
    EXPECT_EQ(svc().provider(), LlmProvider::claude);
    EXPECT_EQ(svc().model(), "claude-haiku-4.5");
    EXPECT_EQ(svc().apiKey(), "");
    useWorkingKeyring();
    // Still the openai entries from before: the claude settings went to the copies alone.
    EXPECT_EQ(secureAll(), keyringBefore);

    // No key ever reached the preferences file or a log line.
    const QByteArray file = prefsFile();
    // Without this check an unreadable file would come back empty and pass the searches below for
    // the wrong reason.
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains(kSecret.toUtf8()));
    EXPECT_FALSE(file.contains("sk-second-key"));
    // Looks for the field name as well, so even an empty api_key entry in the copied profile list
    // would be found.
    EXPECT_FALSE(file.contains("api_key"));
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
        EXPECT_FALSE(line.contains("sk-second-key")) << line.toStdString();
    }
}

TEST_F(Settings_LlmSettingsStorage, StoredTextsAreReadByTheirRules) {
    struct Case {
        const char* key;
        const char* value; // nullptr: not stored
        std::function<void(const LlmSettingsService&)> check;
    };
    // Text that does not parse gives the default: "warm" leads to 0.2, and "2.0" is no whole
    // number, so max tokens are 0. Booleans are matched exactly: "TRUE", "True", "no" and "0"
    // leave the field at its default, whichever way that points. An empty delivery strategy
    // becomes "auto", but an empty filtering source stays empty, and "llm1" is used there when the
    // entry is missing.
    const std::vector<Case> cases = {
        {"llm_temperature", "warm", [](auto& s) { EXPECT_DOUBLE_EQ(s.temperature(), 0.2); }},
        {"llm_temperature", "1.25", [](auto& s) { EXPECT_DOUBLE_EQ(s.temperature(), 1.25); }},
        {"llm_max_tokens", "", [](auto& s) { EXPECT_EQ(s.maxTokens(), 0); }},
        {"llm_max_tokens", "2.0", [](auto& s) { EXPECT_EQ(s.maxTokens(), 0); }},
        {"llm_max_tool_output_size", nullptr, [](auto& s) { EXPECT_EQ(s.maxToolOutputSize(), 2560000); }},
        {"llm_token_warning_threshold", "9000", [](auto& s) { EXPECT_EQ(s.tokenWarningThreshold(), 9000); }},
        {"llm_tool_delivery_strategy", "PROGRESSIVE",
         [](auto& s) { EXPECT_EQ(s.toolDeliveryStrategy(), "progressive"); }},
        {"llm_tool_delivery_strategy", "", [](auto& s) { EXPECT_EQ(s.toolDeliveryStrategy(), "auto"); }},
        {"llm_tool_filtering_llm_source", "", [](auto& s) { EXPECT_EQ(s.toolFilteringLlmSource(), ""); }},
        {"llm_tool_filtering_llm_source", nullptr, [](auto& s) { EXPECT_EQ(s.toolFilteringLlmSource(), "llm1"); }},
        {"llm_inject_tool_calling_rules", nullptr, [](auto& s) { EXPECT_TRUE(s.injectToolCallingRules()); }},
        {"llm_inject_tool_calling_rules", "no", [](auto& s) { EXPECT_TRUE(s.injectToolCallingRules()); }},
        {"llm_inject_tool_calling_rules", "false", [](auto& s) { EXPECT_FALSE(s.injectToolCallingRules()); }},
        {"llm_enable_2nd_stage_tool_filtering", nullptr,
         [](auto& s) { EXPECT_FALSE(s.enable2ndStageToolFiltering()); }},
        {"llm_enable_2nd_stage_tool_filtering", "TRUE",
         [](auto& s) { EXPECT_EQ(s.enable2ndStageToolFiltering(), false); }},
        {"llm_enable_2nd_stage_tool_filtering", "true",
         [](auto& s) { EXPECT_EQ(s.enable2ndStageToolFiltering(), true); }},
        {"llm_is_slm", "True", [](auto& s) { EXPECT_FALSE(s.isSlm()); }},
        {"llm_is_multi_modal", "0", [](auto& s) { EXPECT_TRUE(s.isMultiModal()); }},
        {"llm_top_p", "0.9", [](auto& s) { EXPECT_EQ(s.topP(), 0.9); }},
        {"llm_seed", "x", [](auto& s) { EXPECT_FALSE(s.seed()); }},
        {"llm2_temperature", "0.6", [](auto& s) { EXPECT_DOUBLE_EQ(s.temperature2(), 0.6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(missing)"));
        // SetUp() and TearDown() are called by hand to give each row its own start. The framework
        // also runs them once around the test body, so both have to cope with repeated calls.
        SetUp();
        // A complete LLM 1 set, so the fallback copies are not read over it.
        putSecure("llm_provider", "ollama");
        putSecure("llm_model", "llama3");
        putSecure("llm_base_url", "http://127.0.0.1:11434");
        // LLM 2 needs a provider too, because a load that finds none takes the LLM 2 copies.
        putSecure("llm2_provider", "ollama");
        // A null pointer leaves the entry out, while an empty text is stored as such. Several rows
        // differ in just this point.
        if (c.value) putSecure(c.key, c.value);
        await(svc().load());
        c.check(svc());
        TearDown();
    }
}

TEST_F(Settings_LlmSettingsStorage, IncompleteKeyringSettingsTakeTheFallbackCopies) {
    await(prefs()->setValues({{"_llm_shadow_provider", "claude"},
                              {"_llm_shadow_model", "claude-opus-4.5"},
                              {"_llm_shadow_temperature", 0.4},
                              {"_llm_shadow_topK", 12}}));
    // A provider and a model without a key do not make openai complete, so the copies are used
    // although the keyring answers.
    putSecure("llm_provider", "openai");
    putSecure("llm_model", "gpt-5");
    test_support::LogCapture logs;
    await(svc().load());
    // The copies replace the set as a whole. The provider of one source is not combined with the
    // model of the other.
    EXPECT_EQ(svc().provider(), LlmProvider::claude);
    EXPECT_EQ(svc().model(), "claude-opus-4.5");
    EXPECT_DOUBLE_EQ(svc().temperature(), 0.4);
    EXPECT_EQ(svc().topK(), 12);
    EXPECT_EQ(svc().apiKey(), "");
    // The profile is built after the copies were taken, so it shows claude and not the openai
    // entries of the keyring.
    ASSERT_EQ(svc().profiles().size(), 1u);
    EXPECT_EQ(svc().profiles()[0].provider(), LlmProvider::claude);
    EXPECT_EQ(svc().profiles()[0].model(), "claude-opus-4.5");
    EXPECT_TRUE(logs.contains("[LLM Settings] Loaded from shadow prefs – provider=claude"));
}

TEST_F(Settings_LlmSettingsStorage, KeyringFailingDuringLoadRecoversFromTheCopies) {
    await(svc().load());
    saveOpenAi();
    // The keyring can be reached, so the load begins normally and breaks when it comes to the
    // model entry.
    SecureStorage::setInstance(std::make_shared<KeyringFailingOnOneKey>("llm_model"));
    restart();
    test_support::LogCapture logs;
    await(svc().load());
    // Two lines are expected: the failure with the keyring's own text, then the recovery with the
    // provider found in the copies.
    EXPECT_TRUE(logs.contains("[LLM Settings] Failed to load: Libsecret: the keyring went away"));
    EXPECT_TRUE(logs.contains("[LLM Settings] Recovered from keyring error via shadow prefs – provider=openai"));
    EXPECT_TRUE(svc().isLoaded());
    // One failed read is not the same as an unreachable keyring, so the flag stays off while the
    // model comes from the copies.
    EXPECT_FALSE(svc().keyringUnavailable());
    EXPECT_EQ(svc().model(), "gpt-5");
    EXPECT_EQ(svc().apiKey(), kSecret); // the profile list still came from the keyring
}

TEST_F(Settings_LlmSettingsStorage, DamagedFallbackCopyIsLoggedAndTheRestGoesOn) {
    // The temperature is a text where a number belongs. Provider and model are intact, and the
    // damaged value must not cost them.
    await(prefs()->setValues({{"_llm_shadow_provider", "gemini"},
                              {"_llm_shadow_model", "gemini-3.1-pro"},
                              {"_llm_shadow_temperature", "hot"}}));
    // With the keyring out of reach, the copies are the only source for this load.
    useFailingKeyring();
    test_support::LogCapture logs;
    await(svc().load());
    EXPECT_TRUE(logs.contains("[LLM Settings] Shadow read failed (non-fatal): "));
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_EQ(svc().provider(), LlmProvider::gemini);
    EXPECT_EQ(svc().model(), "gemini-3.1-pro");
    // The default profile is still built, from whatever could be read before the damaged value.
    ASSERT_EQ(svc().profiles().size(), 1u);
    EXPECT_EQ(svc().profiles()[0].model(), "gemini-3.1-pro");
}

TEST_F(Settings_LlmSettingsStorage, MigrationOfOlderPlainSettingsRunsOnce) {
    // The older settings hold real numbers. The keyring stores texts, so 0.5 and 321 must arrive
    // there as "0.5" and "321".
    await(prefs()->setValues({{"llm_provider", "openai"},
                              {"llm_model", "gpt-5-mini"},
                              {"llm_api_key", "sk-old-plain"},
                              {"llm_temperature", 0.5},
                              {"llm_max_tokens", 321}}));
    await(svc().load());
    EXPECT_EQ(secureValue("llm_migrated_to_secure"), "true");
    EXPECT_EQ(secureValue("llm_temperature"), "0.5");
    EXPECT_EQ(secureValue("llm_max_tokens"), "321");
    EXPECT_EQ(svc().provider(), LlmProvider::openai);
    EXPECT_EQ(svc().apiKey(), "sk-old-plain");
    EXPECT_EQ(svc().maxTokens(), 321);
    // The plain entries are removed after the move, the key above all. The base URL was never set
    // and must not appear through the migration either.
    for (const char* key :
         {"llm_provider", "llm_model", "llm_api_key", "llm_base_url", "llm_temperature", "llm_max_tokens"})
        EXPECT_FALSE(prefs()->containsKey(key)) << key;
    EXPECT_FALSE(prefsFile().contains("sk-old-plain"));

    // With the marker set, nothing is copied or removed again.
    await(prefs()->setString("llm_model", "later-plain-model"));
    restart();
    await(svc().load());
    EXPECT_EQ(svc().model(), "gpt-5-mini");
    EXPECT_TRUE(prefs()->containsKey("llm_model"));
}

// ---- saving whole sets ----

TEST_F(Settings_LlmSettingsStorage, SaveClampsAndUpdatesTheSelectedProfile) {
    await(svc().load());
    // The list already has a selected profile, so p2 is added without being selected. It serves to
    // show that save() leaves other profiles alone.
    await(svc().saveProfile(profile("p2", LlmProvider::gemini, "g")));
    // Texts are trimmed and numbers are brought into range: the temperature goes from 3.5 to 2.0,
    // max tokens from -5 to 0, the output size from 20000000 to 10000000 and the warning threshold
    // from 10 up to 1000.
    await(svc().save({.apiKey = "  k  ",
                      .maxTokens = -5,
                      .maxToolOutputSize = 20000000,
                      .model = " gpt-5 ",
                      .provider = LlmProvider::openai,
                      .temperature = 3.5,
                      .tokenWarningThreshold = 10}));
    EXPECT_EQ(svc().model(), "gpt-5");
    EXPECT_EQ(svc().apiKey(), "k");
    EXPECT_DOUBLE_EQ(svc().temperature(), 2.0);
    EXPECT_EQ(svc().maxTokens(), 0);
    EXPECT_EQ(svc().maxToolOutputSize(), 10000000);
    EXPECT_EQ(svc().tokenWarningThreshold(), 1000);
    // The keyring must hold the corrected values. With the raw ones stored, the next load would
    // bring back what save() had just corrected.
    EXPECT_EQ(secureValue("llm_temperature"), "2.0");
    EXPECT_EQ(secureValue("llm_max_tokens"), "0");
    EXPECT_EQ(secureValue("llm_max_tool_output_size"), "10000000");
    EXPECT_EQ(secureValue("llm_token_warning_threshold"), "1000");
    EXPECT_EQ(secureValue("llm_model_openai"), "gpt-5");
    // The selected profile receives the corrected numbers as well, so selecting it again does not
    // bring the raw input back.
    const auto selected = svc().selectedProfile();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->id(), "llm1");
    EXPECT_DOUBLE_EQ(selected->temperature(), 2.0);
    EXPECT_EQ(selected->maxToolOutputSize(), 10000000);
    EXPECT_EQ(selected->tokenWarningThreshold(), 1000);
    EXPECT_EQ(svc().getProfile("p2")->provider(), LlmProvider::gemini); // only the selected one changes

    // Mistral with a blank base URL gets the default one, in the set and in the profile.
    await(svc().save(
        {.apiKey = "k", .baseUrl = "   ", .model = "mistral-small-latest", .provider = LlmProvider::mistral}));
    EXPECT_EQ(svc().baseUrl(), norbrel::kMistralDefaultBaseUrl);
    EXPECT_EQ(svc().selectedProfile()->baseUrl(), norbrel::kMistralDefaultBaseUrl);
    EXPECT_EQ(secureValue("llm_base_url"), norbrel::kMistralDefaultBaseUrl);
}

TEST_F(Settings_LlmSettingsStorage, Save2AndTheLlm2FallbackCopies) {
    await(svc().load());
    // Without a provider the model alone creates neither an LLM 2 profile nor fallback copies.
    await(svc().save2({.model = "x", .provider = LlmProvider::none}));
    EXPECT_FALSE(svc().getProfile("llm2"));
    EXPECT_FALSE(shadow("provider2"));

    // The negative temperature is raised to 0.0. No key is given, and for ollama the profile is
    // created without one.
    await(svc().save2({.baseUrl = "http://127.0.0.1:11434",
                       .maxTokens = 99,
                       .model = "llama3",
                       .provider = LlmProvider::ollama,
                       .temperature = -1}));
    const auto llm2 = svc().getProfile("llm2");
    ASSERT_TRUE(llm2);
    EXPECT_EQ(llm2->name(), "LLM 2");
    EXPECT_EQ(llm2->model(), "llama3");
    EXPECT_DOUBLE_EQ(svc().temperature2(), 0.0);
    EXPECT_EQ(secureValue("llm2_provider"), "ollama");
    EXPECT_EQ(secureValue("llm2_max_tokens"), "99");
    EXPECT_EQ(shadow("provider2"), "ollama");
    // Saving LLM 2 adds its profile to the list but does not move the selection, so LLM 1 stays
    // what it was.
    EXPECT_EQ(svc().selectedProfileId(), "llm1");

    // save2 with no provider leaves the copies; a load that finds no provider2 takes them back.
    await(svc().save2({.provider = LlmProvider::none}));
    EXPECT_EQ(shadow("provider2"), "ollama");
    EXPECT_EQ(shadow("model2"), "llama3");
    restart();
    test_support::LogCapture logs;
    await(svc().load());
    EXPECT_EQ(svc().provider2(), LlmProvider::ollama);
    EXPECT_EQ(svc().model2(), "llama3");
    EXPECT_EQ(svc().baseUrl2(), "http://127.0.0.1:11434");
    EXPECT_TRUE(logs.contains("[LLM Settings] LLM2 recovered from shadow – provider2=ollama"));
}

TEST_F(Settings_LlmSettingsStorage, PerProviderSecrets) {
    await(svc().load());
    saveOpenAi();
    // One entry for each rule. openai is LLM 1's provider at this point and keeps the values that
    // save() stored. "none" and the empty name stand for no provider. claude's blank key is
    // skipped while its URL is trimmed and stored. gemini's key is stored although its URL is a
    // number, and mistral is skipped because its value is no object.
    await(svc().savePerProviderSecrets(j(R"({
        "openai": {"apiKey": "sk-replaced", "baseUrl": "http://nope"},
        "none": {"apiKey": "k0"},
        "": {"apiKey": "k1"},
        "claude": {"apiKey": "   ", "baseUrl": " https://claude.example "},
        "gemini": {"apiKey": "gem-key", "baseUrl": 5},
        "mistral": "not a record"})")));
    EXPECT_EQ(secureValue("llm_api_key_openai"), kSecret);
    // Either no entry or some other text is accepted here. What counts is that the URL from the
    // call did not arrive.
    EXPECT_FALSE(secureValue("llm_base_url_openai").value_or("").contains("nope"));
    EXPECT_FALSE(secureValue("llm_api_key_claude"));
    EXPECT_EQ(secureValue("llm_base_url_claude"), "https://claude.example");
    EXPECT_EQ(secureValue("llm_api_key_gemini"), "gem-key");
    EXPECT_FALSE(secureValue("llm_base_url_gemini"));
    // The values can be used at once, without another load.
    EXPECT_EQ(svc().getApiKeyForProvider(LlmProvider::gemini), "gem-key");
    EXPECT_EQ(svc().getBaseUrlForProvider(LlmProvider::claude), "https://claude.example");
    EXPECT_FALSE(prefsFile().contains("gem-key"));

    // They come back with the next load.
    restart();
    await(svc().load());
    EXPECT_EQ(svc().getApiKeyForProvider(LlmProvider::gemini), "gem-key");

    // Each failing entry is logged on its own.
    useFailingKeyring();
    test_support::LogCapture logs;
    // Two entries, to show that the failure of one does not stop the loop before the other.
    await(svc().savePerProviderSecrets(j(R"({"gemini":{"apiKey":"a"},"claude":{"apiKey":"b"}})")));
    EXPECT_TRUE(logs.contains("[LLM Settings] savePerProviderSecrets: failed for gemini: "));
    EXPECT_TRUE(logs.contains("[LLM Settings] savePerProviderSecrets: failed for claude: "));
}

TEST_F(Settings_LlmSettingsStorage, ToolOptionSetters) {
    await(svc().load());
    int announced = 0;
    svc().addListener([&] { ++announced; });
    // Trimmed and put in lower case before it is stored, so memory, keyring and copy hold the same
    // spelling.
    await(svc().setToolDeliveryStrategy("  Progressive "));
    await(svc().setToolFilteringLlmSource("llm2"));
    await(svc().setEnable2ndStageToolFiltering(false));
    await(svc().setInjectToolCallingRules(false));
    // One announcement for each setter, including the ones that set false.
    EXPECT_EQ(announced, 4);
    EXPECT_EQ(svc().toolDeliveryStrategy(), "progressive");
    EXPECT_EQ(secureValue("llm_tool_delivery_strategy"), "progressive");
    EXPECT_EQ(secureValue("llm_tool_filtering_llm_source"), "llm2");
    EXPECT_EQ(secureValue("llm_enable_2nd_stage_tool_filtering"), "false");
    EXPECT_EQ(secureValue("llm_inject_tool_calling_rules"), "false");
    EXPECT_EQ(shadow("toolDeliveryStrategy"), "progressive");
    // The copy holds a real JSON false, while the keyring holds the text "false".
    EXPECT_EQ(shadow("enable2ndStageToolFiltering"), false);

    // A failing keyring keeps the value in memory and in the copies.
    useFailingKeyring();
    await(svc().setToolDeliveryStrategy("DIRECT"));
    EXPECT_EQ(svc().toolDeliveryStrategy(), "direct");
    EXPECT_EQ(shadow("toolDeliveryStrategy"), "direct");
    useWorkingKeyring();
    // Still the earlier value: "direct" went to memory and to the copies, and the keyring entry
    // was not touched.
    EXPECT_EQ(secureValue("llm_tool_delivery_strategy"), "progressive");

    // save() unsets second-stage filtering: its copy goes.
    await(svc().save({.model = "m", .provider = LlmProvider::embedded}));
    // This checks that the copy is absent. A stored false would count as present, because shadow()
    // returns an optional.
    EXPECT_FALSE(shadow("enable2ndStageToolFiltering"));
    EXPECT_FALSE(secureValue("llm_enable_2nd_stage_tool_filtering"));
}

// The stored names are what earlier installations and the fallback path read
// back: every key of a full save, by its exact name.
TEST_F(Settings_LlmSettingsStorage, FullSaveWritesExactlyTheKnownKeyNames) {
    await(svc().load());
    saveOpenAi();
    await(svc().save2(
        {.apiKey = "k2", .baseUrl = "http://127.0.0.1:11434", .model = "llama3", .provider = LlmProvider::ollama}));
    await(svc().setToolDeliveryStrategy("direct"));
    // Comes after the saves, because save() unsets second-stage filtering and would remove the
    // entry that the lists below expect.
    await(svc().setEnable2ndStageToolFiltering(true));

    QStringList secureKeys;
    // The prefix "llm" takes in the "llm2_" names too, and leaves out whatever else the keyring
    // may hold.
    for (const QString& k : secureAll().keys())
        if (k.startsWith("llm")) secureKeys << k;
    // Names by provider exist for openai alone: LLM 2's ollama gets none. Optional values that
    // were not set, such as llm_top_p and llm_seed, have no entry either.
    QStringList expectedSecure = {"llm_provider",
                                  "llm_model",
                                  "llm_api_key",
                                  "llm_base_url",
                                  "llm_temperature",
                                  "llm_max_tokens",
                                  "llm_max_tool_output_size",
                                  "llm_token_warning_threshold",
                                  "llm_is_slm",
                                  "llm_is_multi_modal",
                                  "llm_thinking",
                                  "llm_use_native_tool_call",
                                  "llm_use_safe_tool_call",
                                  "llm_enable_tool_parameter_auto_recovery",
                                  "llm_inject_tool_calling_rules",
                                  "llm_enable_2nd_stage_tool_filtering",
                                  "llm_tool_filtering_llm_source",
                                  "llm_tool_delivery_strategy",
                                  "llm_model_openai",
                                  "llm_api_key_openai",
                                  "llm_base_url_openai",
                                  "llm_profiles",
                                  "llm_selected_profile_id",
                                  "llm_migrated_to_secure",
                                  "llm2_provider",
                                  "llm2_model",
                                  "llm2_api_key",
                                  "llm2_base_url",
                                  "llm2_temperature",
                                  "llm2_max_tokens",
                                  "llm2_max_tool_output_size",
                                  "llm2_token_warning_threshold",
                                  "llm2_is_slm",
                                  "llm2_is_multi_modal",
                                  "llm2_thinking",
                                  "llm2_use_native_tool_call",
                                  "llm2_use_safe_tool_call"};
    // Both lists are sorted because the order of the keys does not matter. Comparing whole lists
    // also catches an additional name, not just a missing one.
    secureKeys.sort();
    expectedSecure.sort();
    EXPECT_EQ(secureKeys, expectedSecure);

    QStringList shadowKeys;
    // The prefix "_llm_shadow_" has 12 characters, so mid(12) leaves the bare field name.
    for (const QString& k : prefs()->keys())
        if (k.startsWith("_llm_shadow_")) shadowKeys << k.mid(12);
    // No field for a key appears here. LLM 2's fields are marked by a trailing 2 and not by a
    // prefix as in the keyring, while the profile list and the selected id keep their full keyring
    // names. A renamed field would cut existing copies off from the load.
    QStringList expectedShadow = {"provider",
                                  "model",
                                  "baseUrl",
                                  "temperature",
                                  "maxTokens",
                                  "maxToolOutputSize",
                                  "tokenWarningThreshold",
                                  "isSlm",
                                  "isMultiModal",
                                  "thinking",
                                  "useNativeToolCall",
                                  "useSafeToolCall",
                                  "enableToolParameterAutoRecovery",
                                  "injectToolCallingRules",
                                  "enable2ndStageToolFiltering",
                                  "toolFilteringLlmSource",
                                  "toolDeliveryStrategy",
                                  "provider2",
                                  "model2",
                                  "baseUrl2",
                                  "temperature2",
                                  "maxTokens2",
                                  "maxToolOutputSize2",
                                  "tokenWarningThreshold2",
                                  "isSlm2",
                                  "isMultiModal2",
                                  "thinking2",
                                  "useNativeToolCall2",
                                  "useSafeToolCall2",
                                  "llm_profiles",
                                  "llm_selected_profile_id"};
    shadowKeys.sort();
    expectedShadow.sort();
    EXPECT_EQ(shadowKeys, expectedShadow);
}

// ---- the stored profile list ----

using Settings_LlmProfiles = LlmSettingsStoreTest;

TEST_F(Settings_LlmProfiles, StoredListVariants) {
    struct Case {
        const char* what;
        const char* list;
        const char* selected;
        std::vector<QString> ids;
        QString selectedId;
        bool listRewritten; // the stored text was replaced by the defaults
    };
    // The rule behind listRewritten: an empty array holds nothing to lose and is replaced by the
    // defaults. A text that cannot be read, or holds no readable profile, stays in the keyring
    // while the defaults are used in memory, so the user's data is not overwritten.
    const std::vector<Case> cases = {
        {"an empty array gives the defaults, written back", "[]", nullptr, {"llm1"}, "llm1", true},
        {"an object gives the defaults, kept in memory only", R"({"id":"x"})", nullptr, {"llm1"}, "llm1", false},
        {"no JSON gives the defaults, kept in memory only", "[{\"id\":", nullptr, {"llm1"}, "llm1", false},
        {"a number among the elements is skipped",
         R"([{"id":"a","name":"A"},7,{"id":"b","name":"B"}])",
         "b",
         {"a", "b"},
         "b",
         false},
        {"an unreadable profile is skipped, the others stay",
         R"([{"id":"a","name":"A","api_key":"ka"},{"id":"bad","max_tokens":"many"},{"id":"c","name":"C"}])",
         "c",
         {"a", "c"},
         "c",
         false},
        {"only unreadable profiles: defaults in memory, the stored list kept",
         R"([{"id":"bad","is_slm":"yes"}])",
         nullptr,
         {"llm1"},
         "llm1",
         false},
        {"a selected id that names no profile selects the first",
         R"([{"id":"a","name":"A"},{"id":"b","name":"B"}])",
         "zzz",
         {"a", "b"},
         "a",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        putSecure("llm_profiles", c.list);
        // Without a stored selection the load has to choose one itself, which in these rows is the
        // default "llm1".
        if (c.selected) putSecure("llm_selected_profile_id", c.selected);
        test_support::LogCapture logs;
        await(svc().load());
        std::vector<QString> ids;
        for (const auto& p : svc().profiles()) ids.push_back(p.id());
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(svc().selectedProfileId(), c.selectedId);
        EXPECT_EQ(svc().selectedProfile()->id(), c.selectedId);
        // Compares the text and not its meaning, so the same list written back in another format
        // would also count as rewritten.
        const bool rewritten = secureValue("llm_profiles") != QString(c.list);
        EXPECT_EQ(rewritten, c.listRewritten);
        // The quotes keep the short key from matching inside ordinary words. A message about an
        // unreadable profile must not quote the list with its keys.
        for (const QString& line : logs.lines()) EXPECT_FALSE(line.contains("\"ka\"")) << line.toStdString();
        // The wording of the description is part of the test: a row that contains "unreadable"
        // must also produce the log line. Keep that in mind when adding or renaming rows.
        if (QString(c.what).contains("unreadable")) {
            EXPECT_TRUE(logs.contains("[LLM Settings] Failed to parse profiles: "));
        }
        TearDown();
    }
}

TEST_F(Settings_LlmProfiles, UnreadableProfileKeepsTheOthersAndTheirKeys) {
    // The three literals join into one JSON array. The middle profile has a text for its
    // temperature and is dropped, and its neighbours must keep their keys.
    putSecure("llm_profiles",
              R"([{"id":"a","name":"A","provider":"openai","model":"gpt-5","api_key":"key-a"},)"
              R"({"id":"b","temperature":"hot"},)"
              R"({"id":"c","name":"C","provider":"claude","model":"claude-opus-4.5","api_key":"key-c"}])");
    putSecure("llm_selected_profile_id", "c");
    await(svc().load());
    ASSERT_EQ(svc().profiles().size(), 2u);
    EXPECT_EQ(svc().getProfile("a")->apiKey(), "key-a");
    // No LLM 1 entries were stored. The key comes from profile c, which the stored selection names
    // and the load copies into LLM 1.
    EXPECT_EQ(svc().apiKey(), "key-c");
    EXPECT_TRUE(svc().isConfigured());
    EXPECT_EQ(svc().perProviderApiKeys().value("claude"), "key-c");
}

TEST_F(Settings_LlmProfiles, DefaultLlm2ProfileOnlyWithProviderAndAValue) {
    struct Case {
        const char* provider2;
        const char* key2; // one of model, key or base URL is enough here
        const char* value;
        bool expected;
    };
    // The provider is required, and beside it one value that is not empty. An empty model text
    // does not count, and neither does a model without a provider. Records from the server are
    // judged more strictly and need the model.
    const Case cases[] = {
        {"ollama", "llm2_base_url", "http://h", true},
        {"gemini", "llm2_api_key", "k", true},
        {"gemini", "llm2_model", "", false},
        {"", "llm2_model", "m", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.provider2) + " " + c.key2);
        SetUp();
        putSecure("llm2_provider", c.provider2);
        putSecure(c.key2, c.value);
        await(svc().load());
        EXPECT_EQ(svc().getProfile("llm2").has_value(), c.expected);
        TearDown();
    }
}

TEST_F(Settings_LlmProfiles, ProfileOperations) {
    // An empty list is allowed when the whole list is replaced, although deleteProfile() refuses
    // to remove the last profile.
    await(svc().saveAllProfiles({}));
    EXPECT_TRUE(svc().profiles().empty());
    EXPECT_FALSE(svc().selectedProfile());

    int announced = 0;
    svc().addListener([&] { ++announced; });
    // Into an empty list: selected.
    await(svc().saveProfile(profile("a", LlmProvider::openai, "gpt-5", "key-a")));
    EXPECT_EQ(svc().selectedProfileId(), "a");
    EXPECT_EQ(svc().model(), "gpt-5");
    await(svc().saveProfile(profile("b", LlmProvider::claude, "claude-opus-4.5", "key-b")));
    await(svc().saveProfile(profile("c", LlmProvider::gemini, "gemini-3.1-pro")));
    EXPECT_EQ(svc().selectedProfileId(), "a");
    EXPECT_EQ(svc().profiles().size(), 3u);
    // Replacing the selected profile in place syncs LLM 1.
    await(svc().saveProfile(profile("a", LlmProvider::openai, "o3", "key-a")));
    // Still at index 0: a profile with a known id is replaced where it stands and not appended.
    EXPECT_EQ(svc().profiles()[0].model(), "o3");
    EXPECT_EQ(svc().model(), "o3");
    // Four calls to saveProfile(), one announcement each, whether the profile was added or
    // replaced.
    EXPECT_EQ(announced, 4);

    // Selecting an unknown id changes and announces nothing.
    await(svc().selectProfile("nope"));
    EXPECT_EQ(announced, 4);
    EXPECT_EQ(svc().selectedProfileId(), "a");
    await(svc().selectProfile("b"));
    EXPECT_EQ(svc().provider(), LlmProvider::claude);
    EXPECT_EQ(svc().apiKey(), "key-b");
    EXPECT_EQ(secureValue("llm_selected_profile_id"), "b");
    // Selecting a profile also rewrites the LLM 1 entries, so a later load finds the same set in
    // both places.
    EXPECT_EQ(secureValue("llm_provider"), "claude");
    EXPECT_EQ(secureValue("llm_api_key"), "key-b");

    const NamedLlmProfile copy = await(svc().cloneProfile("b"));
    EXPECT_EQ(copy.name(), "Profile b (Copy)");
    EXPECT_NE(copy.id(), "b");
    // The copy goes to the end of the list with a new id, and the original stays selected.
    EXPECT_EQ(svc().profiles().back(), copy);
    EXPECT_EQ(svc().selectedProfileId(), "b");

    try {
        // The exception leaves the coroutine through await(). If none comes, the next line reports
        // it, since the catch block would simply be skipped.
        await(svc().cloneProfile("ghost"));
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Profile with ID ghost not found");
    }

    // Deleting the selected profile selects the first remaining one and syncs LLM 1.
    const int before = announced;
    await(svc().deleteProfile("b"));
    EXPECT_EQ(svc().selectedProfileId(), "a");
    EXPECT_EQ(svc().provider(), LlmProvider::openai);
    EXPECT_EQ(secureValue("llm_selected_profile_id"), "a");
    // An unknown id removes nothing but still persists and announces.
    await(svc().deleteProfile("ghost"));
    // a, c and the copy of b remain, so "ghost" took nothing away.
    EXPECT_EQ(svc().profiles().size(), 3u);
    // One announcement for deleting b and one for the unknown id. Selecting an unknown id, in
    // contrast, announced nothing.
    EXPECT_EQ(announced, before + 2);

    // The stored list matches memory, and its fallback copy has no key.
    const Json stored = Json::parse(secureValue("llm_profiles")->toStdString());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["api_key"], "key-a");
    // The copy is a JSON text stored inside a preferences value, so it has to be taken out as a
    // string and parsed a second time.
    const Json copyList = Json::parse(shadow("llm_profiles")->get<std::string>());
    ASSERT_EQ(copyList.size(), 3u);
    for (const Json& p : copyList) EXPECT_FALSE(p.contains("api_key"));

    // The selected "a" is not in the new list, so the first entry takes its place and is copied
    // into LLM 1.
    await(svc().saveAllProfiles({profile("x", LlmProvider::ollama, "llama3")}));
    EXPECT_EQ(svc().selectedProfileId(), "x");
    EXPECT_EQ(svc().model(), "llama3");
    try {
        await(svc().deleteProfile("x"));
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        // std::invalid_argument is a std::logic_error too, so it would land here as well. The
        // message tells the two errors apart.
        EXPECT_STREQ(e.what(), "Cannot delete the last remaining LLM profile");
    }
    // The refusal comes before anything is removed.
    EXPECT_EQ(svc().profiles().size(), 1u);
}

TEST_F(Settings_LlmProfiles, FallbackCopyOfTheListHasEmptyKeys) {
    await(svc().load());
    // Both the selected profile and another one carry a key, because the copy has to drop the key
    // from each element and not just from the one in use.
    await(svc().saveAllProfiles({profile("a", LlmProvider::openai, "gpt-5", kSecret),
                                 profile("b", LlmProvider::claude, "claude-haiku-4.5", "sk-other")}));
    useFailingKeyring();
    restart();
    await(svc().load());
    ASSERT_EQ(svc().profiles().size(), 2u);
    // The load must give profiles with an empty key and not reject them because the field is
    // missing from the copy.
    for (const auto& p : svc().profiles()) EXPECT_EQ(p.apiKey(), "") << p.id().toStdString();
    EXPECT_EQ(svc().profiles()[1].model(), "claude-haiku-4.5");
    EXPECT_FALSE(prefsFile().contains(kSecret.toUtf8()));
    EXPECT_FALSE(prefsFile().contains("sk-other"));
}

// ---- the task server's values stay out of the local stores ----

TEST_F(Settings_LlmSettingsStorage, RemoteStateLeavesBothStoresUnchanged) {
    await(svc().load());
    saveOpenAi();
    // Snapshots of both stores, taken after the local save. They are compared as a whole later, so
    // an additional entry would be noticed as well as a changed one.
    const auto keyringBefore = secureAll();
    const QByteArray fileBefore = prefsFile();

    svc().applyRemoteState(j(R"({"provider":"claude","model":"server-model","api_key":"server-key",
        "profiles":[{"id":"srv","name":"Server","provider":"claude","model":"server-model","api_key":"server-key"}],
        "selected_profile_id":"srv"})"));
    EXPECT_EQ(svc().model(), "server-model");
    EXPECT_TRUE(svc().isLoaded());
    // What the dialogs do in server mode changes memory only.
    await(svc().saveProfile(profile("srv", LlmProvider::claude, "edited", "server-key")));
    await(svc().selectProfile("srv"));
    await(svc().setToolDeliveryStrategy("direct"));
    await(svc().save({.apiKey = "server-key", .model = "edited-2", .provider = LlmProvider::claude}));
    await(svc().save2({.model = "m2", .provider = LlmProvider::ollama}));
    // Each of the calls above normally writes to the keyring and the copies. While the server's
    // values are held they work in memory, so the edit is visible here and the stores stay as they
    // were.
    EXPECT_EQ(svc().model(), "edited-2");
    EXPECT_EQ(secureAll(), keyringBefore);
    EXPECT_EQ(prefsFile(), fileBefore);

    // The next load brings the local settings back.
    await(svc().load());
    // load() ends the server mode: from here on, saving writes to the local stores again.
    EXPECT_FALSE(svc().holdsRemoteState());
    EXPECT_EQ(svc().model(), "gpt-5");
    EXPECT_EQ(svc().apiKey(), kSecret);
    // The server's profile lived in memory alone and is gone with the reload.
    EXPECT_FALSE(svc().getProfile("srv"));
}

TEST_F(Settings_LlmSettingsStorage, SettingsFetchedFromTheTaskServer) {
    await(svc().load());
    saveOpenAi();
    const auto keyringBefore = secureAll();
    const QByteArray fileBefore = prefsFile();

    test_support::FakeTaskServer server;
    // The server expects the same key that the client below is given, so the request also covers
    // the authentication.
    server.requireApiKey("srv-key");
    // The whole number for the temperature and the capital letter in the strategy are deliberate:
    // they must arrive as 1.0 and "progressive". LLM 2 comes with provider and model, which is
    // enough for a second profile.
    server.setSettings("llm", j(R"({"provider":"ollama","model":"llama3","base_url":"http://gpu-box:11434",
        "temperature":1,"tool_delivery_strategy":"Progressive","provider2":"gemini","model2":"gemini-3.1-flash",
        "api_key2":"g2"})"));
    const norbrel_api::ServerApiClient client(server.baseUrl(), QStringLiteral("srv-key"));
    int announced = 0;
    svc().addListener([&] { ++announced; });
    svc().applyRemoteState(await(client.getLlmSettings()));
    // One announcement for the whole record, not one for each field.
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(svc().provider(), LlmProvider::ollama);
    EXPECT_EQ(svc().baseUrl(), "http://gpu-box:11434");
    EXPECT_DOUBLE_EQ(svc().temperature(), 1.0);
    EXPECT_EQ(svc().toolDeliveryStrategy(), "progressive");
    EXPECT_TRUE(svc().isConfigured());
    EXPECT_TRUE(svc().isConfigured2());
    ASSERT_EQ(svc().profiles().size(), 2u);
    EXPECT_EQ(svc().profiles()[1].id(), "llm2");
    // The record names no selected profile, and "llm1" from the earlier load still matches a
    // profile in the new list.
    EXPECT_EQ(svc().selectedProfileId(), "llm1");
    EXPECT_EQ(secureAll(), keyringBefore);
    EXPECT_EQ(prefsFile(), fileBefore);
}

TEST_F(Settings_LlmSettingsStorage, KeyringFailingOnlyForWritesKeepsTheSaveInMemoryAndCopies) {
    await(svc().load());
    saveOpenAi();
    // The probe succeeded earlier; the keyring goes away afterwards.
    useFailingKeyring();
    test_support::LogCapture logs;
    await(svc().save({.apiKey = "k2", .model = "gemini-3.1-pro", .provider = LlmProvider::gemini}));
    // The flag reflects what the load found out. A write that fails later is logged but does not
    // change it.
    EXPECT_FALSE(svc().keyringUnavailable());
    EXPECT_TRUE(logs.contains("[LLM Settings] Keyring unavailable on Linux, using shadow prefs: "));
    // The failed write must not end save() early: the profile in memory and both kinds of copies
    // still have to follow.
    EXPECT_EQ(svc().selectedProfile()->model(), "gemini-3.1-pro");
    EXPECT_EQ(shadow("provider"), "gemini");
    const Json copyList = Json::parse(shadow("llm_profiles")->get<std::string>());
    // The list copy is checked in addition to the single field, because the next start without a
    // keyring takes its profiles from there.
    EXPECT_EQ(copyList[0]["model"], "gemini-3.1-pro");
}

} // namespace
