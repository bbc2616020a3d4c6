// The data-source settings record: enumerations, derived accessors, which
// sources count as configured, change announcements, and the values taken
// from the task server in server mode.
#include "norbrel/services/settings/data_sources_settings_service.h"

#include "norbrel/config/oauth_defaults.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel_api/services/server_api_client.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/fake_task_server.h"
#include "tests/support/keyring_session.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>

using mcp_core::DateTime;
using mcp_core::Json;
using norbrel::DataSourcesSettingsService;
using norbrel::DataSourcesValues;
using norbrel::EmailProvider;
using norbrel::PreferencesStore;
using norbrel::SecureStorage;
using norbrel::WebSearchProvider;
using test_support::await;

namespace {

Json j(const char* text) { return Json::parse(text); }

// A service in memory: nothing it does may reach a keyring or a file that matters.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=" + home.file("no-bus")));
    }
    DataSourcesSettingsService& svc() { return DataSourcesSettingsService::instance(); }

    test_support::TempHome home;
};

using Settings_DataSourcesRecord = RecordTest;

TEST(Settings_DataSourcesEnums, ConfigKeysAndTexts) {
    for (EmailProvider p : norbrel::kAllEmailProviders)
        EXPECT_EQ(norbrel::emailProviderFromConfigKey(norbrel::configKey(p)), p);
    for (WebSearchProvider p : norbrel::kAllWebSearchProviders)
        EXPECT_EQ(norbrel::webSearchProviderFromConfigKey(norbrel::configKey(p)), p);
    EXPECT_EQ(norbrel::configKey(EmailProvider::none), "");
    EXPECT_EQ(norbrel::configKey(WebSearchProvider::serpapi), "serpapi");
    EXPECT_EQ(norbrel::webSearchProviderFromConfigKey(QString("google")), WebSearchProvider::serper);
    EXPECT_EQ(norbrel::webSearchProviderFromConfigKey(QString("Serper")), WebSearchProvider::none);
    EXPECT_EQ(norbrel::emailProviderFromConfigKey(QString("Gmail")), EmailProvider::none);
    EXPECT_EQ(norbrel::emailProviderFromConfigKey(std::nullopt), EmailProvider::none);
    EXPECT_EQ(norbrel::toString(EmailProvider::gmail), "EmailProvider.gmail");
    EXPECT_EQ(norbrel::toString(WebSearchProvider::none), "WebSearchProvider.none");
}

TEST_F(Settings_DataSourcesRecord, NewRecord) {
    EXPECT_FALSE(svc().isLoaded());
    EXPECT_EQ(svc().values(), DataSourcesValues{});
    EXPECT_EQ(svc().webSearchProvider(), WebSearchProvider::duckduckgo);
    EXPECT_EQ(svc().imapPort(), 993);
    EXPECT_EQ(svc().smtpPort(), 587);
    EXPECT_EQ(svc().sshPort(), 22);
    EXPECT_EQ(svc().documentFileTypes(), "pdf,md,docx");
    EXPECT_EQ(svc().whatsAppMode(), "meta");
    EXPECT_EQ(svc().configuredCount(), 0);
    EXPECT_FALSE(svc().isWebSearchConfigured());
    EXPECT_TRUE(svc().isGmailAccessTokenExpired());
    EXPECT_FALSE(norbrel::OAuthDefaults::hasGmailClientId());
}

TEST_F(Settings_DataSourcesRecord, DerivedAccessors) {
    struct Case {
        const char* state;
        QString smtpHost, smtpSender, fileTypes;
    };
    const std::vector<Case> cases = {
        {R"({"email":{"imap_host":"imap.mail.example","imap_username":"ann"}})", "smtp.mail.example", "ann",
         "pdf,md,docx"},
        {R"({"email":{"imap_host":"mx.imap.example.imap.x"}})", "mx.smtp.example.imap.x", "", "pdf,md,docx"},
        {R"({"email":{"imap_host":"mail.example"}})", "mail.example", "", "pdf,md,docx"},
        {R"({"email":{"imap_host":"imap.a","smtp_host":"out.a","smtp_sender":"me@a","imap_username":"u"},
             "document_index":{"file_types":"txt"}})",
         "out.a", "me@a", "txt"},
        {R"({"document_index":{"file_types":""}})", "", "", "pdf,md,docx"},
    };
    for (const Case& c : cases) {
        svc().applyRemoteState(j(c.state));
        EXPECT_EQ(svc().smtpHost(), c.smtpHost) << c.state;
        EXPECT_EQ(svc().smtpSender(), c.smtpSender) << c.state;
        EXPECT_EQ(svc().documentFileTypes(), c.fileTypes) << c.state;
    }
}

TEST_F(Settings_DataSourcesRecord, WhichSourcesCountAsConfigured) {
    using Check = std::function<bool(const DataSourcesSettingsService&)>;
    struct Case {
        const char* state;
        Check check;
        bool expected;
    };
    const Check web = [](auto& s) { return s.isWebSearchConfigured(); };
    const Check slack = [](auto& s) { return s.isSlackConfigured(); };
    const Check wa = [](auto& s) { return s.isWhatsAppConfigured(); };
    const Check mail = [](auto& s) { return s.isEmailConfigured(); };
    const Check od = [](auto& s) { return s.isOneDriveConfigured(); };
    const Check gd = [](auto& s) { return s.isGoogleDriveConfigured(); };
    const Check ssh = [](auto& s) { return s.isSshConfigured(); };
    const Check ha = [](auto& s) { return s.isHomeAssistantConfigured(); };
    const std::vector<Case> cases = {
        {R"({"web_search":{"enabled":true}})", web, true},
        {R"({"web_search":{"enabled":false,"provider":"duckduckgo"}})", web, false},
        {R"({"web_search":{"enabled":true,"provider":"serper"}})", web, false},
        {R"({"web_search":{"enabled":true,"provider":"serpapi","api_key":"k"}})", web, true},
        {R"({"web_search":{"enabled":true,"provider":"custom","custom_endpoint":"   "}})", web, false},
        {R"({"web_search":{"enabled":true,"provider":"custom","custom_endpoint":" http://s "}})", web, true},
        {R"({"slack":{"enabled":true,"bot_token":"xoxb"}})", slack, true},
        {R"({"slack":{"enabled":false,"webhook_url":"https://h"}})", slack, false},
        {R"({"whatsapp":{"enabled":true,"mode":"callmebot","callmebot_api_key":"k"}})", wa, false},
        {R"({"whatsapp":{"enabled":true,"mode":"callmebot","callmebot_api_key":"k","default_recipient":"+1"}})", wa,
         true},
        {R"({"whatsapp":{"enabled":true,"callmebot_api_key":"k","default_recipient":"+1"}})", wa, false},
        {R"({"whatsapp":{"enabled":true,"phone_number_id":"p","access_token":"t"}})", wa, true},
        {R"({"email":{"enabled":true,"provider":"imap","imap_host":"h","imap_username":"u"}})", mail, false},
        {R"({"email":{"enabled":true,"provider":"imap","imap_host":"h","imap_username":"u","imap_password":"p"}})",
         mail, true},
        {R"({"email":{"enabled":false,"provider":"imap","imap_host":"h","imap_username":"u","imap_password":"p"}})",
         mail, false},
        {R"({"email":{"enabled":true,"provider":"gmail"}})", mail, false},
        {R"({"cloud_storage":{"one_drive_enabled":true}})", od, false},
        {R"({"cloud_storage":{"one_drive_enabled":true,"one_drive_client_id":"c"}})", od, true},
        {R"({"cloud_storage":{"google_drive_enabled":true}})", gd, false}, // no Google client anywhere
        {R"({"ssh":{"host":"h"}})", ssh, false},
        {R"({"ssh":{"host":"h","username":"u"}})", ssh, true},
        {R"({"home_assistant":{"base_url":"http://ha"}})", ha, false},
        {R"({"home_assistant":{"base_url":"http://ha","token":"t"}})", ha, true},
    };
    for (const Case& c : cases) {
        svc().applyRemoteState(j(c.state));
        EXPECT_EQ(c.check(svc()), c.expected) << c.state;
        EXPECT_EQ(svc().configuredCount(), c.expected ? 1 : 0) << c.state;
    }

    // Gmail and Drive need a Google client and, for mail, tokens.
    test_support::ScopedEnv id(norbrel::OAuthDefaults::kClientIdEnv, QString("inst-id"));
    svc().applyRemoteState(j(R"({"email":{"enabled":true,"provider":"gmail"},
                                 "cloud_storage":{"google_drive_enabled":true}})"));
    EXPECT_TRUE(svc().isGoogleDriveConfigured());
    EXPECT_FALSE(svc().isEmailConfigured());
    await(svc().saveGmailOAuthTokens("", {.refreshToken = "r"})); // memory only here
    EXPECT_TRUE(svc().isEmailConfigured());
    EXPECT_EQ(svc().configuredCount(), 2);
}

TEST_F(Settings_DataSourcesRecord, AnnouncementWaitsForTheEndOfALayoutFrame) {
    bool building = true;
    std::vector<std::function<void()>> afterFrame;
    norbrel::setFramePhaseHooks({[&] { return building; }, [&](std::function<void()> f) { afterFrame.push_back(f); }});
    int announced = 0;
    svc().addListener([&] { ++announced; });
    svc().applyRemoteState(Json::object());
    EXPECT_EQ(announced, 0);
    ASSERT_EQ(afterFrame.size(), 1u);
    building = false;
    afterFrame[0]();
    EXPECT_EQ(announced, 1);
    svc().applyRemoteState(Json::object());
    EXPECT_EQ(announced, 2);
    norbrel::setFramePhaseHooks({});
}

// ---- the task server's values ----

TEST_F(Settings_DataSourcesRecord, EmptyServerObjectGivesDefaultsAndKeepsLocalOnlyValues) {
    svc().applyRemoteState(j(R"({"email":{"gmail_account_email":"ann@example.com"},
                                 "web_search":{"output_retention_days":9}})"));
    await(svc().saveGmailOAuthTokens("acc", {.refreshToken = "ref"}));
    svc().applyRemoteState(j(R"({"email":{"enabled":true,"provider":"imap","imap_port":1143},"ssh":{"port":2}})"));
    int announced = 0;
    svc().addListener([&] { ++announced; });

    svc().applyRemoteState(Json::object());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_TRUE(svc().holdsRemoteState());
    DataSourcesValues expected;
    expected.gmailAccountEmail = "ann@example.com";
    expected.outputRetentionDays = 9;
    expected.gmailAccessToken = "acc";
    expected.gmailRefreshToken = "ref";
    EXPECT_EQ(svc().values(), expected);
}

TEST_F(Settings_DataSourcesRecord, ServerValuesAreTakenAsTheyCome) {
    svc().applyRemoteState(j(R"({
        "web_search":{"provider":"google","max_results":500,"duckdb_index_size_limit_gb":200},
        "website_index":{"max_pages":5000,"last_indexed_at":"2025-01-02T03:04:05Z"},
        "document_index":{"last_indexed_at":"yesterday"},
        "location":{"lat":48.1},
        "whatsapp":{"mode":" callmebot "},
        "email":{"provider":"Gmail","smtp_host":"  padded  "}})"));
    EXPECT_EQ(svc().webSearchProvider(), WebSearchProvider::serper);
    EXPECT_EQ(svc().webSearchMaxResults(), 500);
    EXPECT_DOUBLE_EQ(svc().duckDbIndexSizeLimitGb(), 200.0);
    EXPECT_EQ(svc().websiteIndexMaxPages(), 5000);
    ASSERT_TRUE(svc().websiteIndexLastIndexedAt());
    EXPECT_EQ(svc().websiteIndexLastIndexedAt()->millisSinceEpoch(),
              DateTime::fromFields(2025, 1, 2, 3, 4, 5, 0, true)->millisSinceEpoch());
    EXPECT_FALSE(svc().documentIndexLastIndexedAt());
    EXPECT_EQ(svc().locationLat(), 48.1);
    EXPECT_FALSE(svc().hasLocation());
    EXPECT_EQ(svc().whatsAppMode(), " callmebot ");
    EXPECT_EQ(svc().emailProvider(), EmailProvider::none);
    EXPECT_EQ(svc().storedSmtpHost(), "  padded  ");

    svc().applyRemoteState(j(R"({"web_search":{"provider":"bing","api_key":"k"}})"));
    EXPECT_EQ(svc().webSearchProvider(), WebSearchProvider::duckduckgo);
    EXPECT_EQ(svc().webSearchApiKey(), "k");
    svc().applyRemoteState(j(R"({"web_search":{"provider":"serper"}})"));
    EXPECT_EQ(svc().webSearchApiKey(), ""); // a secret the server leaves out is emptied
}

TEST_F(Settings_DataSourcesRecord, ServerNeverSetsTheGoogleClientOrTokens) {
    svc().applyRemoteState(j(R"({"email":{"gmail_client_id":"srv","gmail_client_secret":"srv-s",
        "gmail_access_token":"srv-a","gmail_refresh_token":"srv-r","gmail_token_expiry":"2030-01-01T00:00:00"}})"));
    EXPECT_EQ(svc().storedGmailClientId(), "");
    EXPECT_EQ(svc().storedGmailClientSecret(), "");
    EXPECT_FALSE(svc().hasGmailOAuthTokens());
    EXPECT_FALSE(svc().gmailTokenExpiry());
}

TEST_F(Settings_DataSourcesRecord, WrongMemberTypeEndsTheTakingHalfWay) {
    const std::vector<const char*> cases = {
        R"({"email":{"imap_host":"new.host","imap_use_ssl":"true"}})",
        R"({"email":{"imap_host":"new.host","imap_port":993.0}})",
        R"({"email":{"imap_host":"new.host"},"ssh":{"port":"22"}})",
        R"({"email":{"imap_host":"new.host"},"location":{"lat":"48.1"}})",
        R"({"email":{"imap_host":"new.host"},"slack":"on"})",
    };
    for (const char* state : cases) {
        DataSourcesSettingsService::resetInstance();
        int announced = 0;
        svc().addListener([&] { ++announced; });
        EXPECT_THROW(svc().applyRemoteState(j(state)), mcp_core::JsonReadError) << state;
        EXPECT_EQ(svc().imapHost(), "new.host") << state; // taken before the bad member
        EXPECT_FALSE(svc().isLoaded()) << state;
        EXPECT_EQ(announced, 0) << state;
    }
    EXPECT_THROW(svc().applyRemoteState(Json::array()), mcp_core::JsonReadError);
}

// ---- server mode against the local stores ----

class ServerModeTest : public norbrel_test::CleanKeyringTest {
protected:
    QByteArray prefsFile() {
        QFile f(PreferencesStore::defaultFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    DataSourcesSettingsService& svc() { return DataSourcesSettingsService::instance(); }
};

using Settings_DataSourcesServerMode = ServerModeTest;

TEST_F(Settings_DataSourcesServerMode, ServerSettingsLiveInMemoryUntilTheNextLoad) {
    await(svc().load());
    await(svc().saveSsh("local.host", 22, "me", "local-pw", ""));
    await(svc().saveSlack(true, "", "local-bot", "#local"));

    test_support::FakeTaskServer server;
    server.requireApiKey("srv-key");
    server.setSettings("data_sources", j(R"({"ssh":{"host":"srv.host","username":"srv","password":"srv-pw"},
        "slack":{"enabled":false},"web_search":{"enabled":true,"provider":"serper","api_key":"srv-key-1"}})"));
    const norbrel_api::ServerApiClient client(server.baseUrl(), QStringLiteral("srv-key"));
    const auto keyringBefore = await(keyring->readAll());
    const QByteArray fileBefore = prefsFile();

    svc().applyRemoteState(await(client.getDataSourcesSettings()));
    EXPECT_EQ(svc().sshHost(), "srv.host");
    EXPECT_EQ(svc().sshPassword(), "srv-pw");
    EXPECT_TRUE(svc().isWebSearchConfigured());
    EXPECT_FALSE(svc().slackEnabled());
    // A token refresh while in server mode stores its tokens but leaves the
    // fallback copy to the local settings.
    await(svc().saveGmailOAuthTokens("tok"));
    EXPECT_EQ(prefsFile(), fileBefore);
    auto keyringNow = await(keyring->readAll());
    for (const char* key :
         {"ds_gmail_access_token", "ds_gmail_refresh_token", "ds_gmail_account_email", "ds_gmail_token_expiry"})
        keyringNow.remove(key);
    EXPECT_EQ(keyringNow, keyringBefore);

    await(svc().load());
    EXPECT_FALSE(svc().holdsRemoteState());
    EXPECT_EQ(svc().sshHost(), "local.host");
    EXPECT_EQ(svc().sshPassword(), "local-pw");
    EXPECT_TRUE(svc().slackEnabled());
    EXPECT_EQ(svc().webSearchProvider(), WebSearchProvider::none);
    EXPECT_EQ(svc().gmailAccessToken(), "tok");
}

} // namespace
