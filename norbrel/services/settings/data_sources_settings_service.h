#pragma once
// The application-wide settings of the outside services and local indexes:
// the e-mail account (Gmail through OAuth, or IMAP with SMTP), web search,
// the index size limit and output retention, the website and document
// auto-index, cloud storage, a fixed location, the SSH host, Home Assistant,
// Slack and WhatsApp, and the Google OAuth tokens.
//
// Every value lives in secure storage as text under its "ds_" key. The
// non-secret values also have a fallback copy under "_ds_shadow_" in the plain
// preferences store, read when the keyring fails; no secret ever goes there.
// In server mode the service holds the task server's values
// (applyRemoteState) until the next load, and the fallback copy keeps the
// local values meanwhile.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/utils/change_notifier.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace norbrel {

enum class EmailProvider { none, gmail, imap };
enum class WebSearchProvider { none, duckduckgo, serper, serpapi, custom };

inline constexpr std::array<EmailProvider, 3> kAllEmailProviders = {EmailProvider::none, EmailProvider::gmail,
                                                                    EmailProvider::imap};
inline constexpr std::array<WebSearchProvider, 5> kAllWebSearchProviders = {
    WebSearchProvider::none, WebSearchProvider::duckduckgo, WebSearchProvider::serper, WebSearchProvider::serpapi,
    WebSearchProvider::custom};

// "" for none, else the member name ("gmail", "duckduckgo", ...).
QString configKey(EmailProvider p);
QString configKey(WebSearchProvider p);
// "EmailProvider.gmail", "WebSearchProvider.none".
QString toString(EmailProvider p);
QString toString(WebSearchProvider p);
// Exact, case-sensitive; absent, empty or unknown gives none. The older web
// search key "google" gives serper.
EmailProvider emailProviderFromConfigKey(const std::optional<QString>& key);
WebSearchProvider webSearchProviderFromConfigKey(const std::optional<QString>& key);

// Every field with its value in a new record. Texts hold what was stored
// (for the five derived accessors see the service).
struct DataSourcesValues {
    // e-mail
    EmailProvider emailProvider = EmailProvider::none;
    bool emailEnabled = false;
    QString gmailClientId;
    QString gmailClientSecret; // secret
    QString gmailAccessToken;  // secret
    QString gmailRefreshToken; // secret
    QString gmailAccountEmail;
    std::optional<mcp_core::DateTime> gmailTokenExpiry;
    QString imapHost;
    std::int64_t imapPort = 993;
    QString imapUsername;
    QString imapPassword; // secret
    bool imapUseSsl = true;
    QString smtpHost;
    std::int64_t smtpPort = 587;
    QString smtpSender;
    bool notificationEmailEnabled = false;
    // web search
    WebSearchProvider webSearchProvider = WebSearchProvider::duckduckgo;
    bool webSearchEnabled = false;
    QString webSearchApiKey; // secret
    QString webSearchEngineId;
    std::int64_t webSearchMaxResults = 5;
    QString webSearchCustomProviderName;
    QString webSearchCustomEndpoint;
    // indexes
    double duckDbIndexSizeLimitGb = 1.0;
    std::int64_t outputRetentionDays = 2;
    // website index
    QString websiteIndexUrls;
    std::int64_t websiteIndexMaxPages = 100;
    QString websiteIndexCron;
    std::optional<mcp_core::DateTime> websiteIndexLastIndexedAt;
    // document index
    QString documentRootPaths;
    QString documentFileTypes = QStringLiteral("pdf,md,docx");
    QString documentIndexCron;
    std::optional<mcp_core::DateTime> documentIndexLastIndexedAt;
    // cloud storage
    bool googleDriveEnabled = false;
    bool oneDriveEnabled = false;
    QString oneDriveClientId;
    QString oneDriveTenantId;
    // location
    std::optional<double> locationLat;
    std::optional<double> locationLng;
    // SSH
    QString sshHost;
    std::int64_t sshPort = 22;
    QString sshUsername;
    QString sshPassword;   // secret
    QString sshPrivateKey; // secret
    // Home Assistant
    QString haBaseUrl;
    QString haToken; // secret
    // Slack
    bool slackEnabled = false;
    QString slackWebhookUrl; // secret
    QString slackBotToken;   // secret
    QString slackDefaultChannel;
    // WhatsApp
    bool whatsAppEnabled = false;
    QString whatsAppMode = QStringLiteral("meta");
    QString whatsAppPhoneNumberId;
    QString whatsAppAccessToken; // secret
    QString whatsAppDefaultRecipient;
    QString whatsAppCallMeBotApiKey; // secret

    bool operator==(const DataSourcesValues&) const = default;
};

// The arguments of saveEmail.
struct EmailSaveArgs {
    EmailProvider provider = EmailProvider::none;
    bool enabled = false;
    QString gmailClientId;
    QString gmailClientSecret;
    QString imapHost;
    std::int64_t imapPort = 993;
    QString imapUsername;
    QString imapPassword;
    bool imapUseSsl = true;
    QString smtpHost;
    std::int64_t smtpPort = 587;
    QString smtpSender;
    bool notificationEmailEnabled = false;
};

// The arguments of saveWebSearch.
struct WebSearchSaveArgs {
    WebSearchProvider provider = WebSearchProvider::duckduckgo;
    bool enabled = false;
    QString apiKey;
    std::int64_t maxResults = 5;
    QString customProviderName;
    QString customEndpoint;
};

// The named arguments of saveDocumentIndex.
struct DocumentIndexOptions {
    QString fileTypes; // blank: the current file types stay
    QString cron;      // always replaces the schedule, so leaving it out clears it
    std::optional<mcp_core::DateTime> lastIndexedAt;
};

// The named arguments of saveWhatsApp.
struct WhatsAppOptions {
    QString mode = QStringLiteral("meta"); // stored untrimmed
    QString callMeBotApiKey;
};

// The named arguments of saveGmailOAuthTokens.
struct GmailTokenOptions {
    std::optional<QString> refreshToken;         // blank or absent: the stored one stays
    std::optional<mcp_core::DateTime> expiresAt; // absent: the expiry becomes unset
    std::optional<QString> accountEmail;         // blank or absent: the stored one stays
};

// The OAuth client an exchange uses when it is not this computer's stored one
// (the data sources page in server mode shows the server's).
struct GmailClientValues {
    QString clientId;     // blank: the installed default
    QString clientSecret; // blank: the installed default, else none
};

class DataSourcesSettingsService : public ChangeNotifier,
                                   public std::enable_shared_from_this<DataSourcesSettingsService> {
public:
    // The time-out of each request to Google's token and user-information endpoints.
    static constexpr std::chrono::milliseconds kGoogleRequestTimeout{30000};

    // The process-wide service, made on first use.
    static DataSourcesSettingsService& instance();
    // Tests: drops the process-wide service; the next instance() makes a new
    // one. Operations still under way keep the old one alive until they end.
    static void resetInstance();

    DataSourcesSettingsService();
    // A service that holds `values` as loaded and is never read from nor
    // written to storage: a test of values that are not this computer's
    // (the data sources page in server mode shows the server's).
    static std::shared_ptr<DataSourcesSettingsService> detached(DataSourcesValues values);

    // Every field as it is held (stored values, not the derived ones).
    const DataSourcesValues& values() const { return _v; }

    // ---- e-mail ----
    EmailProvider emailProvider() const { return _v.emailProvider; }
    bool emailEnabled() const { return _v.emailEnabled; }
    // The effective OAuth client: the installation's client id before the
    // user's, the user's client secret before the installation's (OAuthDefaults).
    QString gmailClientId() const;
    QString gmailClientSecret() const;
    const QString& storedGmailClientId() const { return _v.gmailClientId; }
    const QString& storedGmailClientSecret() const { return _v.gmailClientSecret; }
    const QString& gmailAccessToken() const { return _v.gmailAccessToken; }
    const QString& gmailRefreshToken() const { return _v.gmailRefreshToken; }
    const QString& gmailAccountEmail() const { return _v.gmailAccountEmail; }
    std::optional<mcp_core::DateTime> gmailTokenExpiry() const { return _v.gmailTokenExpiry; }
    const QString& imapHost() const { return _v.imapHost; }
    std::int64_t imapPort() const { return _v.imapPort; }
    const QString& imapUsername() const { return _v.imapUsername; }
    const QString& imapPassword() const { return _v.imapPassword; }
    bool imapUseSsl() const { return _v.imapUseSsl; }
    // The stored host, else the IMAP host with its first "imap." turned into "smtp.".
    QString smtpHost() const;
    const QString& storedSmtpHost() const { return _v.smtpHost; }
    std::int64_t smtpPort() const { return _v.smtpPort; }
    // The stored sender, else the IMAP user name.
    QString smtpSender() const;
    const QString& storedSmtpSender() const { return _v.smtpSender; }
    bool notificationEmailEnabled() const { return _v.notificationEmailEnabled; }

    // ---- web search ----
    WebSearchProvider webSearchProvider() const { return _v.webSearchProvider; }
    bool webSearchEnabled() const { return _v.webSearchEnabled; }
    const QString& webSearchApiKey() const { return _v.webSearchApiKey; }
    const QString& webSearchEngineId() const { return _v.webSearchEngineId; }
    std::int64_t webSearchMaxResults() const { return _v.webSearchMaxResults; }
    const QString& webSearchCustomProviderName() const { return _v.webSearchCustomProviderName; }
    const QString& webSearchCustomEndpoint() const { return _v.webSearchCustomEndpoint; }

    // ---- indexes ----
    double duckDbIndexSizeLimitGb() const { return _v.duckDbIndexSizeLimitGb; }
    std::int64_t outputRetentionDays() const { return _v.outputRetentionDays; }
    const QString& websiteIndexUrls() const { return _v.websiteIndexUrls; }
    std::int64_t websiteIndexMaxPages() const { return _v.websiteIndexMaxPages; }
    const QString& websiteIndexCron() const { return _v.websiteIndexCron; }
    std::optional<mcp_core::DateTime> websiteIndexLastIndexedAt() const { return _v.websiteIndexLastIndexedAt; }
    const QString& documentRootPaths() const { return _v.documentRootPaths; }
    // The stored file types, else "pdf,md,docx".
    QString documentFileTypes() const;
    const QString& storedDocumentFileTypes() const { return _v.documentFileTypes; }
    const QString& documentIndexCron() const { return _v.documentIndexCron; }
    std::optional<mcp_core::DateTime> documentIndexLastIndexedAt() const { return _v.documentIndexLastIndexedAt; }

    // ---- cloud storage, location ----
    bool googleDriveEnabled() const { return _v.googleDriveEnabled; }
    bool oneDriveEnabled() const { return _v.oneDriveEnabled; }
    const QString& oneDriveClientId() const { return _v.oneDriveClientId; }
    const QString& oneDriveTenantId() const { return _v.oneDriveTenantId; }
    std::optional<double> locationLat() const { return _v.locationLat; }
    std::optional<double> locationLng() const { return _v.locationLng; }

    // ---- SSH, Home Assistant, Slack, WhatsApp ----
    const QString& sshHost() const { return _v.sshHost; }
    std::int64_t sshPort() const { return _v.sshPort; }
    const QString& sshUsername() const { return _v.sshUsername; }
    const QString& sshPassword() const { return _v.sshPassword; }
    const QString& sshPrivateKey() const { return _v.sshPrivateKey; }
    const QString& haBaseUrl() const { return _v.haBaseUrl; }
    const QString& haToken() const { return _v.haToken; }
    bool slackEnabled() const { return _v.slackEnabled; }
    const QString& slackWebhookUrl() const { return _v.slackWebhookUrl; }
    const QString& slackBotToken() const { return _v.slackBotToken; }
    const QString& slackDefaultChannel() const { return _v.slackDefaultChannel; }
    bool whatsAppEnabled() const { return _v.whatsAppEnabled; }
    const QString& whatsAppMode() const { return _v.whatsAppMode; }
    const QString& whatsAppPhoneNumberId() const { return _v.whatsAppPhoneNumberId; }
    const QString& whatsAppAccessToken() const { return _v.whatsAppAccessToken; }
    const QString& whatsAppDefaultRecipient() const { return _v.whatsAppDefaultRecipient; }
    const QString& whatsAppCallMeBotApiKey() const { return _v.whatsAppCallMeBotApiKey; }

    // ---- state ----
    bool isLoaded() const { return _isLoaded; }
    bool keyringUnavailable() const { return _keyringUnavailable; }
    // True from applyRemoteState until the next load.
    bool holdsRemoteState() const { return _holdsRemoteState; }

    // ---- questions ----
    bool hasGmailOAuthTokens() const;
    // True when the expiry is unset or less than 60 s ahead.
    bool isGmailAccessTokenExpired() const;
    bool hasLocation() const;
    bool isEmailConfigured() const;
    bool isWebSearchConfigured() const;
    bool isGoogleDriveConfigured() const;
    bool isOneDriveConfigured() const;
    bool isSshConfigured() const;
    bool isHomeAssistantConfigured() const;
    bool isSlackConfigured() const;
    bool isWhatsAppConfigured() const;
    int configuredCount() const; // 0..8, the location not counted

    // ---- loading and saving ----
    // Never fails.
    QCoro::Task<void> load();
    // A keyring failure keeps the values in memory (and, where a fallback copy
    // is kept, there too) and completes normally; any other storage error is
    // passed on after the values were set in memory.
    QCoro::Task<void> saveEmail(EmailSaveArgs args);
    QCoro::Task<void> saveWebSearch(WebSearchSaveArgs args);
    QCoro::Task<void> saveDuckDbSettings(double sizeLimitGb);
    QCoro::Task<void> saveWebsiteIndex(QString cron, std::int64_t maxPages, QString urls,
                                       std::optional<mcp_core::DateTime> lastIndexedAt = std::nullopt);
    QCoro::Task<void> saveDocumentIndex(QString rootPaths, DocumentIndexOptions options = {});
    QCoro::Task<void> saveCloudStorage(bool googleDriveEnabled, bool oneDriveEnabled, QString oneDriveClientId,
                                       QString oneDriveTenantId);
    QCoro::Task<void> saveLocation(double latitude, double longitude);
    QCoro::Task<void> saveSsh(QString host, std::int64_t port, QString username, QString password, QString privateKey);
    QCoro::Task<void> saveHomeAssistant(QString baseUrl, QString token);
    QCoro::Task<void> saveSlack(bool enabled, QString webhookUrl, QString botToken, QString defaultChannel);
    QCoro::Task<void> saveWhatsApp(bool enabled, QString phoneNumberId, QString accessToken, QString defaultRecipient,
                                   WhatsAppOptions options = {});

    // Unsets the location; a storage error is passed on.
    QCoro::Task<void> clearLocation();
    // Back to a new record: every "ds_" entry of secure storage and every
    // fallback-copy entry is removed. A keyring failure is logged and the
    // change announced; any other error is passed on.
    QCoro::Task<void> clearAll();

    // ---- Google OAuth ----
    // Results are objects with "success", and "error" or "access_token",
    // "expires_at" (and, for an exchange, "refresh_token" and "email", null
    // when none). Never fail.
    // `codeVerifier`: the PKCE verifier of the consent request, sent with the
    // code. A cancel aborts the token request; nothing is stored then and the
    // answer's "error" says so. `client`: the OAuth client to use instead of
    // the stored one; it is not stored (the tokens are).
    QCoro::Task<mcp_core::Json> exchangeGmailAuthorizationCode(QString pasted,
                                                               std::optional<QString> codeVerifier = std::nullopt,
                                                               mcp_core::CancelToken cancel = {},
                                                               std::optional<GmailClientValues> client = std::nullopt);
    QCoro::Task<mcp_core::Json> refreshGmailAccessToken();
    QCoro::Task<void> saveGmailOAuthTokens(QString accessToken, GmailTokenOptions options = {});
    // Forgets the tokens and the account address; the client stays. A storage
    // error is passed on.
    QCoro::Task<void> clearGmailOAuthTokens();
    // Tests: the time-out of the Google requests (kGoogleRequestTimeout by default).
    void setGoogleRequestTimeout(std::chrono::milliseconds timeout) { _googleTimeout = timeout; }

    // ---- server mode ----
    // Takes the task server's nested data-source settings into memory; writes
    // nothing. A member of the wrong JSON type throws mcp_core::JsonReadError
    // (the members before it keep their new values; nothing is announced).
    void applyRemoteState(const mcp_core::Json& state);

    // ---- helpers, public for their tests ----
    static QString _extractAuthCode(const QString& pasted);
    static bool _shouldRetryTokenRequestWithoutSecret(int status, const mcp_core::Json& body);
    // A failure of the keyring itself (a SecureStorageError), told apart by type.
    static bool _isLinuxKeyringError(const std::exception& error);
    // The secret sent with token requests: the effective secret, else the
    // installation's, trimmed; nullopt when there is none.
    std::optional<QString> _clientSecretForTokenRequest() const;
    QCoro::Task<void> _writeShadowPrefs();
    void _loadFromShadowPrefs();

private:
    struct SaveSection;
    struct TokenRequestResult;
    QCoro::Task<void> runSave(SaveSection section, std::vector<std::pair<QString, QString>> writes);
    QCoro::Task<void> readFromSecureStorage();
    void readShadowCopy(); // throws what the preferences store throws
    // `secret`: the client secret to send, none for a request without one.
    QCoro::Task<TokenRequestResult> tokenRequest(std::vector<std::pair<QString, QString>> fields, bool refresh,
                                                 std::optional<QString> secret, mcp_core::CancelToken cancel = {});
    QCoro::Task<std::optional<QString>> fetchAccountEmail(QString accessToken);
    QCoro::Task<void> removeShadowKeys(QStringList fields);

    DataSourcesValues _v;
    bool _isLoaded = false;
    bool _keyringUnavailable = false;
    bool _holdsRemoteState = false;
    std::chrono::milliseconds _googleTimeout = kGoogleRequestTimeout;
    mcp_core::HttpClient _http;
};

// Hands out DataSourcesSettingsService::instance() to the screens.
DataSourcesSettingsService& dataSourcesSettingsProvider();

} // namespace norbrel
