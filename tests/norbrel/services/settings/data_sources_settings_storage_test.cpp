// Loading, saving, the fallback copy and clearing of the data-source settings
// against the real test keyring and the real preferences file, then against
// keyrings that fail.
#include "norbrel/services/settings/data_sources_settings_service.h"

#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/keyring_session.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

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

// The real keyring, except that reading one key fails as if the keyring had
// gone away in the middle of a load.
class KeyringFailingOnRead : public SecureStorage {
public:
    explicit KeyringFailingOnRead(QString key) : _key(std::move(key)) {}
    QCoro::Task<ReadOutcome> tryRead(QString key) override {
        if (key == _key) co_return ReadOutcome{std::nullopt, QStringLiteral("Libsecret: the keyring went away")};
        auto reading = SecureStorage::tryRead(key);
        co_return co_await reading;
    }

private:
    QString _key;
};

// A store whose writes fail with an error that is no keyring failure.
class StoreFailingOtherwise : public SecureStorage {
public:
    QCoro::Task<void> write(QString, QString) override {
        throw std::runtime_error("disk quota exceeded");
        co_return;
    }
    QCoro::Task<void> remove(QString) override {
        throw std::runtime_error("disk quota exceeded");
        co_return;
    }
};

// The keys of our schema as libsecret's own command-line tool lists them.
QStringList keysSeenBySecretTool() {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                            QStringLiteral("xdg:schema"), QStringLiteral("org.norbrel.SecureStorage")});
    if (!p.waitForFinished(20000)) return {QStringLiteral("<secret-tool did not finish>")};
    const QString out = QString::fromUtf8(p.readAllStandardOutput() + "\n" + p.readAllStandardError());
    QStringList keys;
    static const QRegularExpression line(QStringLiteral("^attribute\\.key = (.*)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();) keys << it.next().captured(1).trimmed();
    return keys;
}

class DataSourcesStoreTest : public norbrel_test::CleanKeyringTest {
protected:
    DataSourcesSettingsService& svc() { return DataSourcesSettingsService::instance(); }
    void restart() {
        DataSourcesSettingsService::resetInstance();
        PreferencesStore::resetInstance();
    }
    void useFailingKeyring() {
        SecureStorage::setInstance(SecureStorage::forBusAddress("unix:path=" + home.file("no-bus-here")));
    }
    void useWorkingKeyring() { SecureStorage::setInstance(keyring); }

    std::optional<QString> secureValue(const QString& key) { return await(keyring->read(key)); }
    void putSecure(const QString& key, const QString& value) { await(keyring->write(key, value)); }
    QMap<QString, QString> secureAll() { return await(keyring->readAll()); }
    std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }
    QByteArray prefsFile() {
        QFile f(PreferencesStore::defaultFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::optional<Json> shadow(const char* field) { return prefs()->value("_ds_shadow_" + QString(field)); }
    QStringList shadowKeys() {
        QStringList out;
        for (const QString& k : prefs()->keys())
            if (k.startsWith("_ds_shadow_")) out << k;
        return out;
    }

    // One save of every section, secrets included.
    void saveEverything() {
        await(svc().saveEmail({.provider = EmailProvider::imap,
                               .enabled = true,
                               .gmailClientId = "cid",
                               .gmailClientSecret = "gmail-secret-1",
                               .imapHost = "imap.mail.example",
                               .imapPort = 143,
                               .imapUsername = "ann",
                               .imapPassword = "imap-secret-2",
                               .imapUseSsl = false,
                               .smtpPort = 25,
                               .notificationEmailEnabled = true}));
        await(svc().saveWebSearch({.provider = WebSearchProvider::serper,
                                   .enabled = true,
                                   .apiKey = "search-secret-3",
                                   .maxResults = 7,
                                   .customProviderName = "Mine",
                                   .customEndpoint = "http://s/q"}));
        await(svc().saveDuckDbSettings(2.5));
        await(svc().saveWebsiteIndex("0 3 * * *", 250, "https://a.example, https://b.example",
                                     DateTime::fromFields(2025, 3, 4, 5, 6, 7, 8000)));
        await(svc().saveDocumentIndex(
            "/docs;/more",
            {.fileTypes = "pdf,txt", .cron = "0 4 * * *", .lastIndexedAt = DateTime::fromFields(2025, 1, 2, 3, 4, 5)}));
        await(svc().saveCloudStorage(true, true, "od-client", "od-tenant"));
        await(svc().saveLocation(48.1, 11.5));
        await(svc().saveSsh("host.example", 2222, "deploy", "ssh-secret-4", "-----KEY ssh-secret-5-----"));
        await(svc().saveHomeAssistant("http://ha.local:8123/", "ha-secret-6"));
        await(svc().saveSlack(true, "https://hooks.example/slack-secret-7", "slack-secret-8", "#general"));
        await(svc().saveWhatsApp(true, "12345", "wa-secret-9", "+4912345",
                                 {.mode = "callmebot", .callMeBotApiKey = "cmb-secret-10"}));
        await(svc().saveGmailOAuthTokens("gmail-access-secret-11",
                                         {.refreshToken = "gmail-refresh-secret-12",
                                          .expiresAt = DateTime::fromFields(2030, 1, 1, 12, 0, 0),
                                          .accountEmail = "ann@example.com"}));
    }
};

using Settings_DataSourcesStorage = DataSourcesStoreTest;

// ---- loading ----

TEST_F(Settings_DataSourcesStorage, EmptyKeyringLoadsANewRecordExceptTheSearchProvider) {
    int announced = 0;
    svc().addListener([&] { ++announced; });
    test_support::LogCapture logs;
    await(svc().load());
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_FALSE(svc().keyringUnavailable());
    EXPECT_EQ(announced, 1);
    DataSourcesValues expected;
    expected.webSearchProvider = WebSearchProvider::none;
    EXPECT_EQ(svc().values(), expected);
    EXPECT_EQ(svc().configuredCount(), 0);
    EXPECT_TRUE(logs.contains("[DataSources] Loaded – email=, search=, gdrive=false, onedrive=false"));
    // A fallback copy was written, its marker first.
    ASSERT_FALSE(shadowKeys().isEmpty());
    EXPECT_EQ(shadowKeys().first(), "_ds_shadow_emailProvider");
    EXPECT_EQ(shadow("emailProvider"), Json(""));
    EXPECT_EQ(shadow("imapPort"), Json(993));
    EXPECT_FALSE(shadow("locationLat"));
    EXPECT_FALSE(shadow("documentFileTypes"));
}

// Every stored name by its exact text, and the fallback copy in its order,
// as a load from the keyring writes it in one go.
TEST_F(Settings_DataSourcesStorage, StoredKeyNamesAndFallbackOrder) {
    saveEverything();
    QStringList secureKeys;
    for (const QString& k : secureAll().keys())
        if (k.startsWith("ds_")) secureKeys << k;
    // No save writes ds_output_retention_days; it is only read.
    QStringList expectedSecure = {"ds_email_provider",
                                  "ds_email_enabled",
                                  "ds_gmail_client_id",
                                  "ds_gmail_client_secret",
                                  "ds_gmail_access_token",
                                  "ds_gmail_refresh_token",
                                  "ds_gmail_account_email",
                                  "ds_gmail_token_expiry",
                                  "ds_imap_host",
                                  "ds_imap_port",
                                  "ds_imap_username",
                                  "ds_imap_password",
                                  "ds_imap_use_ssl",
                                  "ds_smtp_host",
                                  "ds_smtp_port",
                                  "ds_smtp_sender",
                                  "ds_notification_email_enabled",
                                  "ds_websearch_provider",
                                  "ds_websearch_enabled",
                                  "ds_websearch_api_key",
                                  "ds_websearch_engine_id",
                                  "ds_websearch_max_results",
                                  "ds_websearch_custom_provider_name",
                                  "ds_websearch_custom_endpoint",
                                  "ds_duckdb_index_size_limit_gb",
                                  "ds_website_index_urls",
                                  "ds_website_index_max_pages",
                                  "ds_website_index_cron",
                                  "ds_website_index_last_indexed_at",
                                  "ds_document_root_paths",
                                  "ds_document_file_types",
                                  "ds_document_index_cron",
                                  "ds_document_index_last_indexed_at",
                                  "ds_gdrive_enabled",
                                  "ds_onedrive_enabled",
                                  "ds_onedrive_client_id",
                                  "ds_onedrive_tenant_id",
                                  "ds_location_lat",
                                  "ds_location_lng",
                                  "ds_ssh_host",
                                  "ds_ssh_port",
                                  "ds_ssh_username",
                                  "ds_ssh_password",
                                  "ds_ssh_private_key",
                                  "ds_ha_base_url",
                                  "ds_ha_token",
                                  "ds_slack_enabled",
                                  "ds_slack_webhook_url",
                                  "ds_slack_bot_token",
                                  "ds_slack_default_channel",
                                  "ds_whatsapp_enabled",
                                  "ds_whatsapp_mode",
                                  "ds_whatsapp_phone_number_id",
                                  "ds_whatsapp_access_token",
                                  "ds_whatsapp_default_recipient",
                                  "ds_whatsapp_callmebot_api_key"};
    secureKeys.sort();
    expectedSecure.sort();
    EXPECT_EQ(secureKeys, expectedSecure);

    await(prefs()->remove(shadowKeys()));
    restart();
    await(svc().load());
    QStringList expectedShadow;
    for (const char* field : {"emailProvider",
                              "emailEnabled",
                              "gmailClientId",
                              "gmailAccountEmail",
                              "gmailTokenExpiry",
                              "imapHost",
                              "imapPort",
                              "imapUsername",
                              "imapUseSsl",
                              "smtpHost",
                              "smtpPort",
                              "smtpSender",
                              "notificationEmailEnabled",
                              "webSearchProvider",
                              "webSearchEnabled",
                              "webSearchEngineId",
                              "webSearchMaxResults",
                              "webSearchCustomProviderName",
                              "webSearchCustomEndpoint",
                              "duckDbIndexSizeLimitGb",
                              "websiteIndexUrls",
                              "websiteIndexMaxPages",
                              "websiteIndexCron",
                              "websiteIndexLastIndexedAt",
                              "documentRootPaths",
                              "documentIndexCron",
                              "documentIndexLastIndexedAt",
                              "googleDriveEnabled",
                              "oneDriveEnabled",
                              "oneDriveClientId",
                              "oneDriveTenantId",
                              "outputRetentionDays",
                              "locationLat",
                              "locationLng",
                              "sshHost",
                              "sshPort",
                              "sshUsername",
                              "haBaseUrl",
                              "slackEnabled",
                              "slackDefaultChannel",
                              "whatsAppEnabled",
                              "whatsAppMode",
                              "whatsAppPhoneNumberId",
                              "whatsAppDefaultRecipient"})
        expectedShadow << QStringLiteral("_ds_shadow_") + QLatin1String(field);
    EXPECT_EQ(shadowKeys(), expectedShadow);
}

TEST_F(Settings_DataSourcesStorage, StoredTextsAreConvertedAndClampedOnLoad) {
    struct Case {
        const char* key;
        std::optional<QString> stored; // nullopt: the key is absent
        std::function<bool(const DataSourcesSettingsService&)> holds;
        const char* what;
    };
    const std::vector<Case> cases = {
        {"ds_website_index_max_pages", "5000", [](auto& s) { return s.websiteIndexMaxPages() == 1000; },
         "5000 -> 1000"},
        {"ds_website_index_max_pages", "0", [](auto& s) { return s.websiteIndexMaxPages() == 1; }, "0 -> 1"},
        {"ds_website_index_max_pages", "abc", [](auto& s) { return s.websiteIndexMaxPages() == 100; }, "abc -> 100"},
        {"ds_output_retention_days", "0", [](auto& s) { return s.outputRetentionDays() == 1; }, "days 0 -> 1"},
        {"ds_output_retention_days", "99", [](auto& s) { return s.outputRetentionDays() == 30; }, "days 99 -> 30"},
        {"ds_duckdb_index_size_limit_gb", "0.01", [](auto& s) { return s.duckDbIndexSizeLimitGb() == 0.1; },
         "0.01 -> 0.1"},
        {"ds_duckdb_index_size_limit_gb", "100", [](auto& s) { return s.duckDbIndexSizeLimitGb() == 50.0; },
         "100 -> 50"},
        {"ds_duckdb_index_size_limit_gb", "x", [](auto& s) { return s.duckDbIndexSizeLimitGb() == 1.0; }, "x -> 1.0"},
        {"ds_imap_use_ssl", std::nullopt, [](auto& s) { return s.imapUseSsl(); }, "ssl absent -> true"},
        {"ds_imap_use_ssl", "TRUE", [](auto& s) { return !s.imapUseSsl(); }, "ssl TRUE -> false"},
        {"ds_slack_enabled", "1", [](auto& s) { return !s.slackEnabled(); }, "flag 1 -> false"},
        {"ds_imap_port", "70000", [](auto& s) { return s.imapPort() == 70000; }, "ports are not clamped"},
        {"ds_websearch_max_results", "500", [](auto& s) { return s.webSearchMaxResults() == 500; },
         "results not clamped"},
        {"ds_ssh_port", "", [](auto& s) { return s.sshPort() == 22; }, "empty port -> 22"},
        {"ds_websearch_provider", "google", [](auto& s) { return s.webSearchProvider() == WebSearchProvider::serper; },
         "google -> serper"},
        {"ds_email_provider", "Gmail", [](auto& s) { return s.emailProvider() == EmailProvider::none; },
         "Gmail -> none"},
        {"ds_document_file_types", std::nullopt, [](auto& s) { return s.storedDocumentFileTypes() == "pdf,md,docx"; },
         "types absent -> default stored"},
        {"ds_document_file_types", "",
         [](auto& s) { return s.storedDocumentFileTypes().isEmpty() && s.documentFileTypes() == "pdf,md,docx"; },
         "types empty stays empty"},
        {"ds_whatsapp_mode", std::nullopt, [](auto& s) { return s.whatsAppMode() == "meta"; }, "mode absent -> meta"},
        {"ds_location_lat", "abc", [](auto& s) { return !s.locationLat(); }, "lat abc -> unset"},
        {"ds_location_lat", "48.25", [](auto& s) { return s.locationLat() == 48.25 && !s.hasLocation(); }, "lat only"},
        {"ds_gmail_token_expiry", "", [](auto& s) { return !s.gmailTokenExpiry(); }, "empty expiry -> unset"},
        {"ds_gmail_token_expiry", "soon", [](auto& s) { return !s.gmailTokenExpiry(); }, "bad expiry -> unset"},
        {"ds_website_index_last_indexed_at", "2025-03-04T05:06:07.008",
         [](auto& s) { return s.websiteIndexLastIndexedAt() == DateTime::fromFields(2025, 3, 4, 5, 6, 7, 8000); },
         "date read as local"},
    };
    for (const Case& c : cases) {
        for (const QString& key : secureAll().keys()) await(keyring->remove(key));
        if (c.stored) putSecure(c.key, *c.stored);
        restart();
        await(svc().load());
        EXPECT_TRUE(c.holds(svc())) << c.what;
    }
}

TEST_F(Settings_DataSourcesStorage, EverySectionSurvivesARestartInItsStoredForm) {
    await(svc().load());
    saveEverything();
    const DataSourcesValues saved = svc().values();
    EXPECT_EQ(saved.haBaseUrl, "http://ha.local:8123");
    EXPECT_EQ(secureValue("ds_duckdb_index_size_limit_gb"), "2.5");
    EXPECT_EQ(secureValue("ds_imap_use_ssl"), "false");
    EXPECT_EQ(secureValue("ds_email_provider"), "imap");
    EXPECT_EQ(secureValue("ds_website_index_last_indexed_at"), "2025-03-04T05:06:07.008");
    EXPECT_EQ(secureValue("ds_gmail_token_expiry"), "2030-01-01T12:00:00.000");
    EXPECT_EQ(secureValue("ds_location_lat"), "48.1");

    restart();
    await(svc().load());
    EXPECT_EQ(svc().values(), saved);
    EXPECT_EQ(svc().smtpHost(), "smtp.mail.example");
    EXPECT_EQ(svc().smtpSender(), "ann");
    EXPECT_EQ(svc().configuredCount(), 8);

    // A whole number written as the real it is.
    await(svc().saveDuckDbSettings(1));
    EXPECT_EQ(secureValue("ds_duckdb_index_size_limit_gb"), "1.0");

    // No secret reached the preferences file.
    const QByteArray file = prefsFile();
    for (const char* secret : {"gmail-secret-1", "imap-secret-2", "search-secret-3", "ssh-secret-4", "ssh-secret-5",
                               "ha-secret-6", "slack-secret-7", "slack-secret-8", "wa-secret-9", "cmb-secret-10",
                               "gmail-access-secret-11", "gmail-refresh-secret-12"})
        EXPECT_FALSE(file.contains(secret)) << secret;
    EXPECT_TRUE(file.contains("ann@example.com"));
}

TEST_F(Settings_DataSourcesStorage, SaveNormalisations) {
    await(svc().load());
    test_support::LogCapture logs;
    putSecure("ds_websearch_engine_id", "old-engine");
    for (auto [given, stored] : std::vector<std::pair<int, QString>>{{0, "1"}, {500, "50"}, {-3, "1"}, {12, "12"}}) {
        await(svc().saveWebSearch({.maxResults = given}));
        EXPECT_EQ(secureValue("ds_websearch_max_results"), stored) << given;
        EXPECT_EQ(secureValue("ds_websearch_engine_id"), "");
    }
    EXPECT_TRUE(logs.contains("[DataSources] WebSearch saved – provider=duckduckgo, enabled=false"));

    await(svc().saveDuckDbSettings(0.01));
    EXPECT_DOUBLE_EQ(svc().duckDbIndexSizeLimitGb(), 0.1);
    await(svc().saveWebsiteIndex(" 0 1 * * * ", 5000, " https://x.example "));
    EXPECT_EQ(svc().websiteIndexMaxPages(), 1000);
    EXPECT_EQ(svc().websiteIndexCron(), "0 1 * * *");
    EXPECT_FALSE(secureValue("ds_website_index_last_indexed_at")); // written only when given

    await(svc().saveHomeAssistant("  http://ha.local:8123///  ", " tok "));
    EXPECT_EQ(secureValue("ds_ha_base_url"), "http://ha.local:8123");
    EXPECT_EQ(secureValue("ds_ha_token"), "tok");
    EXPECT_TRUE(logs.contains("[DataSources] Home Assistant saved – url=http://ha.local:8123, hasToken=true"));

    await(svc().saveDocumentIndex("/a", {.fileTypes = "md", .cron = "0 2 * * *"}));
    await(svc().saveDocumentIndex("/b"));
    EXPECT_EQ(svc().documentFileTypes(), "md");
    EXPECT_EQ(svc().documentIndexCron(), "");
    EXPECT_EQ(secureValue("ds_document_index_cron"), "");

    await(svc().saveWhatsApp(true, "id", "tok", "+49"));
    EXPECT_EQ(secureValue("ds_whatsapp_mode"), "meta");
    EXPECT_EQ(secureValue("ds_whatsapp_callmebot_api_key"), "");
    await(svc().saveWhatsApp(true, "id", "tok", "+49", {.mode = " callmebot "}));
    EXPECT_EQ(svc().whatsAppMode(), " callmebot "); // the mode is taken as given

    await(svc().saveSsh(" h ", 22, " u ", "pw", ""));
    EXPECT_TRUE(logs.contains("[DataSources] SSH saved – host=h, port=22, username=u, hasKey=false"));
    EXPECT_FALSE(logs.contains("pw"));
}

// ---- a keyring that fails ----

TEST_F(Settings_DataSourcesStorage, KeyringFailureOnSaveKeepsValuesAndMarksOnlyCopiedSections) {
    struct Case {
        const char* what;
        std::function<QCoro::Task<void>(DataSourcesSettingsService&)> save;
        bool marksKeyring; // sets keyringUnavailable and writes the fallback copy
        const char* logLine;
        std::function<bool(const DataSourcesSettingsService&)> inMemory;
    };
    const std::vector<Case> cases = {
        {"email", [](auto& s) { return s.saveEmail({.provider = EmailProvider::imap, .imapHost = "imap.h"}); }, true,
         "[DataSources] Keyring unavailable, email saved to shadow prefs: ",
         [](auto& s) { return s.imapHost() == "imap.h"; }},
        {"web search", [](auto& s) { return s.saveWebSearch({.enabled = true}); }, true,
         "[DataSources] Keyring unavailable, web search saved to shadow prefs: ",
         [](auto& s) { return s.webSearchEnabled(); }},
        {"cloud", [](auto& s) { return s.saveCloudStorage(true, false, "", ""); }, true,
         "[DataSources] Keyring unavailable, cloud storage saved to shadow prefs: ",
         [](auto& s) { return s.googleDriveEnabled(); }},
        {"slack", [](auto& s) { return s.saveSlack(true, "", "xoxb-secret", "#ops"); }, true,
         "[DataSources] Keyring unavailable, Slack saved to shadow prefs: ",
         [](auto& s) { return s.slackBotToken() == "xoxb-secret"; }},
        {"whatsapp", [](auto& s) { return s.saveWhatsApp(true, "pid", "tok", "+1"); }, true,
         "[DataSources] Keyring unavailable, WhatsApp saved to shadow prefs: ",
         [](auto& s) { return s.whatsAppEnabled(); }},
        {"home assistant", [](auto& s) { return s.saveHomeAssistant("http://ha", "t"); }, true,
         "[DataSources] Keyring unavailable, Home Assistant saved to shadow prefs: ",
         [](auto& s) { return s.haToken() == "t"; }},
        {"ssh", [](auto& s) { return s.saveSsh("h", 22, "u", "p", ""); }, false,
         "[DataSources] Keyring unavailable, SSH in memory only: ", [](auto& s) { return s.sshHost() == "h"; }},
        {"location", [](auto& s) { return s.saveLocation(1.5, 2.5); }, false,
         "[DataSources] Keyring unavailable, location in memory only: ", [](auto& s) { return s.hasLocation(); }},
        {"duckdb", [](auto& s) { return s.saveDuckDbSettings(3); }, false,
         "[DataSources] Keyring unavailable, DuckDB settings in memory only: ",
         [](auto& s) { return s.duckDbIndexSizeLimitGb() == 3; }},
        {"website", [](auto& s) { return s.saveWebsiteIndex("", 5, "u"); }, false,
         "[DataSources] Keyring unavailable, website index in memory only: ",
         [](auto& s) { return s.websiteIndexMaxPages() == 5; }},
        {"documents", [](auto& s) { return s.saveDocumentIndex("/d"); }, false,
         "[DataSources] Keyring unavailable, document index in memory only: ",
         [](auto& s) { return s.documentRootPaths() == "/d"; }},
    };
    for (const Case& c : cases) {
        useWorkingKeyring();
        restart();
        QFile::remove(PreferencesStore::defaultFilePath());
        await(svc().load());
        await(prefs()->remove(shadowKeys()));
        useFailingKeyring();
        int announced = 0;
        svc().addListener([&] { ++announced; });
        test_support::LogCapture logs;
        EXPECT_NO_THROW(await(c.save(svc()))) << c.what;
        EXPECT_EQ(announced, 1) << c.what;
        EXPECT_TRUE(c.inMemory(svc())) << c.what;
        EXPECT_TRUE(logs.contains(c.logLine)) << c.what;
        EXPECT_EQ(svc().keyringUnavailable(), c.marksKeyring) << c.what;
        EXPECT_EQ(!shadowKeys().isEmpty(), c.marksKeyring) << c.what;
    }
}

TEST_F(Settings_DataSourcesStorage, SlackSavedDuringAnOutageComesBackWithoutItsToken) {
    await(svc().load());
    useFailingKeyring();
    await(svc().saveSlack(true, "", "xoxb-bot-secret", " #alerts "));
    EXPECT_TRUE(svc().keyringUnavailable());
    EXPECT_TRUE(svc().isSlackConfigured()); // the token lives in memory
    EXPECT_EQ(shadow("slackEnabled"), Json(true));
    EXPECT_EQ(shadow("slackDefaultChannel"), Json("#alerts"));
    EXPECT_FALSE(prefsFile().contains("xoxb-bot-secret"));

    restart(); // the keyring is still failing
    int announced = 0;
    svc().addListener([&] { ++announced; });
    await(svc().load());
    EXPECT_TRUE(svc().keyringUnavailable());
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(svc().slackEnabled());
    EXPECT_EQ(svc().slackDefaultChannel(), "#alerts");
    EXPECT_FALSE(svc().isSlackConfigured());
}

TEST_F(Settings_DataSourcesStorage, FailingKeyringWithoutAFallbackCopyGivesANewRecord) {
    useFailingKeyring();
    int announced = 0;
    svc().addListener([&] { ++announced; });
    await(svc().load());
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_TRUE(svc().keyringUnavailable());
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(svc().values(), DataSourcesValues{});
    EXPECT_TRUE(shadowKeys().isEmpty()); // a load from the copy writes none
}

TEST_F(Settings_DataSourcesStorage, KeyringLostInTheMiddleOfALoadFallsBackToTheCopy) {
    await(svc().load());
    saveEverything();
    restart();
    SecureStorage::setInstance(std::make_shared<KeyringFailingOnRead>("ds_ssh_host"));
    test_support::LogCapture logs;
    await(svc().load());
    EXPECT_TRUE(svc().isLoaded());
    EXPECT_FALSE(svc().keyringUnavailable());
    EXPECT_TRUE(logs.contains("[DataSources] Failed to load: Libsecret: the keyring went away"));
    // The copy has the provider the last save wrote.
    EXPECT_TRUE(logs.contains("[DataSources] Recovered from storage error via shadow prefs – email=imap"));
    EXPECT_EQ(svc().imapPassword(), "imap-secret-2"); // read from the keyring before the failure
    EXPECT_EQ(svc().sshHost(), "host.example");       // from the copy
    EXPECT_EQ(svc().sshPassword(), "");               // secrets are not in the copy
    EXPECT_EQ(svc().whatsAppMode(), "callmebot");
}

TEST_F(Settings_DataSourcesStorage, OtherStorageErrorsReachTheCallerWithoutAnAnnouncement) {
    await(svc().load());
    SecureStorage::setInstance(std::make_shared<StoreFailingOtherwise>());
    int announced = 0;
    svc().addListener([&] { ++announced; });
    test_support::LogCapture logs;
    EXPECT_THROW(await(svc().saveEmail({.provider = EmailProvider::gmail, .gmailClientId = "x"})), std::runtime_error);
    EXPECT_TRUE(logs.contains("[DataSources] Failed to save email: disk quota exceeded"));
    EXPECT_THROW(await(svc().saveWebsiteIndex("", 3, "")), std::runtime_error);
    EXPECT_TRUE(logs.contains("[DataSources] Failed to save website index settings: disk quota exceeded"));
    EXPECT_THROW(await(svc().clearLocation()), std::runtime_error);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(svc().storedGmailClientId(), "x"); // the new values stay in memory
    EXPECT_EQ(svc().websiteIndexMaxPages(), 3);
    EXPECT_FALSE(svc().keyringUnavailable());
}

// ---- clearing ----

TEST_F(Settings_DataSourcesStorage, ClearAllRemovesEveryEntryAndTheFallbackCopy) {
    await(svc().load());
    saveEverything();
    putSecure("llm_api_key", "other-family");
    ASSERT_TRUE(keysSeenBySecretTool().contains("ds_ssh_password"));
    ASSERT_FALSE(shadowKeys().isEmpty());
    int announced = 0;
    svc().addListener([&] { ++announced; });

    await(svc().clearAll());
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(svc().values(), DataSourcesValues{});
    EXPECT_TRUE(svc().isLoaded());
    const QStringList left = keysSeenBySecretTool();
    EXPECT_EQ(left, QStringList{"llm_api_key"});
    EXPECT_FALSE(prefsFile().contains("_ds_shadow_"));

    // Nothing comes back, neither from the keyring nor, when it fails, from the copy.
    restart();
    await(svc().load());
    EXPECT_EQ(svc().configuredCount(), 0);
    restart();
    QFile::remove(PreferencesStore::defaultFilePath());
    await(svc().load());
    saveEverything();
    await(svc().clearAll());
    restart();
    useFailingKeyring();
    await(svc().load());
    EXPECT_EQ(svc().values(), DataSourcesValues{});
}

TEST_F(Settings_DataSourcesStorage, ClearAllDuringAnOutageStillResetsAndDropsTheCopy) {
    await(svc().load());
    saveEverything();
    useFailingKeyring();
    int announced = 0;
    svc().addListener([&] { ++announced; });
    test_support::LogCapture logs;
    await(svc().clearAll());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(logs.contains("[DataSources] Keyring unavailable, clear may be incomplete: Libsecret"));
    EXPECT_EQ(svc().values(), DataSourcesValues{});
    EXPECT_TRUE(shadowKeys().isEmpty());

    SecureStorage::setInstance(std::make_shared<StoreFailingOtherwise>());
    logs.clear();
    EXPECT_THROW(await(svc().clearAll()), std::runtime_error);
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(logs.contains("[DataSources] Failed to clear: disk quota exceeded"));
}

TEST_F(Settings_DataSourcesStorage, ClearedLocationLeavesTheKeyringAndTheCopy) {
    await(svc().load());
    await(svc().saveLocation(48.1, 11.5));
    await(svc().saveSlack(false, "", "", "")); // a save that writes the copy, location included
    EXPECT_EQ(shadow("locationLat"), Json(48.1));
    await(svc().clearLocation());
    EXPECT_FALSE(svc().hasLocation());
    EXPECT_FALSE(secureValue("ds_location_lat"));
    EXPECT_FALSE(secureValue("ds_location_lng"));
    EXPECT_FALSE(shadow("locationLat"));
    EXPECT_FALSE(shadow("locationLng"));
    await(svc().saveSlack(true, "", "", ""));
    EXPECT_FALSE(shadow("locationLat"));

    useFailingKeyring();
    EXPECT_THROW(await(svc().clearLocation()), norbrel::SecureStorageError);
}

} // namespace
