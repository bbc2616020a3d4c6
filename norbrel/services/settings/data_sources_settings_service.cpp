/*
 * Holds the data-source settings in one record, _v, loads it, answers questions about it and
 * stores changes. The secure storage is the main store; a second copy in the plain preferences,
 * without the password, API-key and token fields, stands in when the keyring fails. A save method
 * sets the fields and builds a list of writes, then runSave stores them, refreshes that copy where
 * the section asks for it and tells the listeners. applyRemoteState fills the same record from a
 * task server and sets _holdsRemoteState, which keeps those values out of the copy until load()
 * runs again.
 */
#include "norbrel/services/settings/data_sources_settings_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;

namespace {

// Marks the keys of the fallback copy among the other preferences. clearAll finds the copy by this
// prefix, so changing it would leave existing copies unread and uncleared.
const QString kShadow = QStringLiteral("_ds_shadow_");
// The stored form of a flag. Reading compares with exactly this text, so another spelling such as
// "True" or "1" reads as false.
const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");
// Serves three places that must agree: the accessor for an empty field, the load of an absent key
// and the server state without file types.
const QString kDefaultFileTypes = QStringLiteral("pdf,md,docx");

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }
QString flagText(bool v) { return v ? kTrue : kFalse; }
void logLine(const QString& line) { log.info(line); }

// ---- stored text forms ----

QString dateText(const std::optional<DateTime>& dt) { return dt ? dt->toLocal().toIso8601() : QString(); }

// Absent, empty and unreadable texts all give nullopt, so a damaged date counts as "never" and
// does not stop the load. The empty case is normal: dateText writes it for an unset date.
std::optional<DateTime> parseDate(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return std::nullopt;
    const auto dt = DateTime::parse(*text);
    if (!dt) return std::nullopt;
    return dt->toLocal();
}

// Gives no default of its own; the callers add one that fits the field, such as 993 for the IMAP
// port.
std::optional<std::int64_t> parseWhole(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return mcp_core::json::parseDecimalInteger(*text);
}

std::optional<double> parseReal(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const double v = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// An absent key counts as off. For a flag that is on by default this is the wrong helper; see how
// ds_imap_use_ssl is read.
bool isTrue(const std::optional<QString>& text) { return text && *text == kTrue; }

std::shared_ptr<SecureStorage> secure() { return SecureStorage::instance(); }
std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }

// Builds the preference key, for example "_ds_shadow_imapHost" from "imapHost". Writer and reader
// of the copy must pass the same field name.
QString shadowKey(const char* field) { return kShadow + QLatin1String(field); }

// The fields of the fallback copy that clearLocation and clearGmailOAuthTokens forget.
const QStringList kLocationShadowFields = {"locationLat", "locationLng"};

} // namespace

// ---------------------------------------------------------------------------
// Enumerations

QString configKey(EmailProvider p) {
    // These texts are stored in both copies and also read from the server state, so renaming one
    // would turn existing settings into "none". The value none itself becomes the empty text.
    switch (p) {
    case EmailProvider::gmail: return QStringLiteral("gmail");
    case EmailProvider::imap: return QStringLiteral("imap");
    case EmailProvider::none: break;
    }
    return {};
}

QString configKey(WebSearchProvider p) {
    switch (p) {
    // The cases are listed without a default, so a compiler can warn when a new provider is added
    // to the enumeration but not here.
    case WebSearchProvider::duckduckgo: return QStringLiteral("duckduckgo");
    case WebSearchProvider::serper: return QStringLiteral("serper");
    case WebSearchProvider::serpapi: return QStringLiteral("serpapi");
    case WebSearchProvider::custom: return QStringLiteral("custom");
    case WebSearchProvider::none: break;
    }
    return {};
}

// Spells out "none", because configKey gives an empty text for it and the result would end in a
// bare dot.
QString toString(EmailProvider p) {
    return QStringLiteral("EmailProvider.") + (p == EmailProvider::none ? QStringLiteral("none") : configKey(p));
}

QString toString(WebSearchProvider p) {
    return QStringLiteral("WebSearchProvider.") +
           (p == WebSearchProvider::none ? QStringLiteral("none") : configKey(p));
}

// Searches the keys that configKey writes, so the two directions cannot drift apart. An unknown
// key, perhaps written by another program version, becomes none.
EmailProvider emailProviderFromConfigKey(const std::optional<QString>& key) {
    if (!key || key->isEmpty()) return EmailProvider::none;
    for (EmailProvider p : kAllEmailProviders)
        if (configKey(p) == *key) return p;
    return EmailProvider::none;
}

WebSearchProvider webSearchProviderFromConfigKey(const std::optional<QString>& key) {
    if (!key || key->isEmpty()) return WebSearchProvider::none;
    // An accepted alias that configKey never yields. Settings holding "google" load as serper, and
    // the next save writes "serper" in its place.
    if (*key == u"google") return WebSearchProvider::serper;
    for (WebSearchProvider p : kAllWebSearchProviders)
        if (configKey(p) == *key) return p;
    return WebSearchProvider::none;
}

// ---------------------------------------------------------------------------
// Instance

namespace {
// A static inside a function is created at the first call, so use during start-up does not depend
// on the order in which source files are initialised. Returning a reference lets instance() fill
// the same slot that resetInstance() empties.
std::shared_ptr<DataSourcesSettingsService>& instanceSlot() {
    static std::shared_ptr<DataSourcesSettingsService> slot;
    return slot;
}
} // namespace

// Creates the service on demand but does not load it; until load() or applyRemoteState() has run
// it holds the defaults of a new record.
DataSourcesSettingsService& DataSourcesSettingsService::instance() {
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_shared<DataSourcesSettingsService>();
    return *slot;
}

// References handed out before this call are valid only while somebody else owns the object, for
// instance a running coroutine through its keep pointer. The next instance() call builds a fresh,
// unloaded service.
void DataSourcesSettingsService::resetInstance() { instanceSlot().reset(); }

DataSourcesSettingsService::DataSourcesSettingsService() = default;

DataSourcesSettingsService& dataSourcesSettingsProvider() { return DataSourcesSettingsService::instance(); }

// ---------------------------------------------------------------------------
// Derived accessors and questions

std::shared_ptr<DataSourcesSettingsService> DataSourcesSettingsService::detached(DataSourcesValues values) {
    // This object never enters the slot, so the shared instance is unaffected by its values. It
    // counts as loaded at once because its record is given. Its save methods still write to the
    // same secure storage.
    auto service = std::make_shared<DataSourcesSettingsService>();
    service->_v = std::move(values);
    service->_isLoaded = true;
    return service;
}

// An ID that comes with the installation wins over the stored one. For the secret below the order
// is the other way round.
QString DataSourcesSettingsService::gmailClientId() const {
    const QString installed = trim(OAuthDefaults::gmailClientId());
    return installed.isEmpty() ? _v.gmailClientId : installed;
}

QString DataSourcesSettingsService::gmailClientSecret() const {
    return _v.gmailClientSecret.isEmpty() ? OAuthDefaults::gmailClientSecret() : _v.gmailClientSecret;
}

QString DataSourcesSettingsService::smtpHost() const {
    // A host the user entered is returned as it is; the rest of the method only guesses.
    if (!_v.smtpHost.isEmpty()) return _v.smtpHost;
    QString host = _v.imapHost;
    // Swaps the first "imap." found anywhere in the name: "imap.abc" gives "smtp.abc" and
    // "eu.imap.abc" gives "eu.smtp.abc". A name without it, such as "mail.abc", serves for both
    // directions.
    const qsizetype at = host.indexOf(QLatin1String("imap."));
    if (at >= 0) host.replace(at, 5, QStringLiteral("smtp."));
    return host;
}

QString DataSourcesSettingsService::smtpSender() const {
    // The IMAP login is usually a mail address, so it stands in for an empty sender.
    return _v.smtpSender.isEmpty() ? _v.imapUsername : _v.smtpSender;
}

QString DataSourcesSettingsService::documentFileTypes() const {
    return _v.documentFileTypes.isEmpty() ? kDefaultFileTypes : _v.documentFileTypes;
}

// Either token is enough: a refresh token can fetch a new access token, and an access token alone
// works until it expires.
bool DataSourcesSettingsService::hasGmailOAuthTokens() const {
    return !_v.gmailRefreshToken.isEmpty() || !_v.gmailAccessToken.isEmpty();
}

bool DataSourcesSettingsService::isGmailAccessTokenExpired() const {
    // Without a known expiry the token is treated as used up, which leads to a refresh and not to
    // a request that may fail.
    if (!_v.gmailTokenExpiry) return true;
    // Counts a token as expired a minute early, so it does not run out on the way to the server.
    // With an expiry of 12:00:00 the answer turns true just after 11:59:00.
    return DateTime::now().isAfter(_v.gmailTokenExpiry->addSecs(-60));
}

// Tests whether the coordinates are present, not their values, so latitude 0 and longitude 0 is a
// valid location.
bool DataSourcesSettingsService::hasLocation() const { return _v.locationLat && _v.locationLng; }

// The switch must be on, and the chosen provider must have what it needs. Only presence is
// checked; no connection is tried.
bool DataSourcesSettingsService::isEmailConfigured() const {
    if (!_v.emailEnabled) return false;
    switch (_v.emailProvider) {
    // The client ID is needed besides the tokens, because refreshGmailAccessToken refuses to work
    // without one.
    case EmailProvider::gmail: return !gmailClientId().isEmpty() && hasGmailOAuthTokens();
    case EmailProvider::imap: return !_v.imapHost.isEmpty() && !_v.imapUsername.isEmpty() && !_v.imapPassword.isEmpty();
    case EmailProvider::none: break;
    }
    return false;
}

bool DataSourcesSettingsService::isWebSearchConfigured() const {
    if (!_v.webSearchEnabled) return false;
    switch (_v.webSearchProvider) {
    // The only provider here that needs neither a key nor an endpoint.
    case WebSearchProvider::duckduckgo: return true;
    case WebSearchProvider::serper:
    case WebSearchProvider::serpapi: return !_v.webSearchApiKey.isEmpty();
    // An endpoint of blanks counts as none; the applied server state is not trimmed, so such a
    // text can get into the record.
    case WebSearchProvider::custom: return !trim(_v.webSearchCustomEndpoint).isEmpty();
    case WebSearchProvider::none: break;
    }
    return false;
}

// Drive uses the same Google client ID as Gmail. Tokens are not asked for here, so "configured"
// does not mean that somebody has signed in.
bool DataSourcesSettingsService::isGoogleDriveConfigured() const {
    return _v.googleDriveEnabled && !gmailClientId().isEmpty();
}

bool DataSourcesSettingsService::isOneDriveConfigured() const {
    return _v.oneDriveEnabled && !_v.oneDriveClientId.isEmpty();
}

// Neither password nor private key is required for a yes, and there is no separate switch for SSH.
bool DataSourcesSettingsService::isSshConfigured() const { return !_v.sshHost.isEmpty() && !_v.sshUsername.isEmpty(); }

bool DataSourcesSettingsService::isHomeAssistantConfigured() const {
    return !_v.haBaseUrl.isEmpty() && !_v.haToken.isEmpty();
}

bool DataSourcesSettingsService::isSlackConfigured() const {
    // One of the two ways to send is enough, the webhook or the bot token.
    return _v.slackEnabled && (!_v.slackWebhookUrl.isEmpty() || !_v.slackBotToken.isEmpty());
}

bool DataSourcesSettingsService::isWhatsAppConfigured() const {
    if (!_v.whatsAppEnabled) return false;
    // This mode needs a key and a fixed recipient. Every other mode text, an unknown one included,
    // is judged by the phone number ID and access token that "meta" uses.
    if (_v.whatsAppMode == u"callmebot")
        return !_v.whatsAppCallMeBotApiKey.isEmpty() && !_v.whatsAppDefaultRecipient.isEmpty();
    return !_v.whatsAppPhoneNumberId.isEmpty() && !_v.whatsAppAccessToken.isEmpty();
}

int DataSourcesSettingsService::configuredCount() const {
    // A new data source joins the count only when its question is added to this list. The result
    // lies between 0 and 8.
    const bool all[] = {isEmailConfigured(),    isWebSearchConfigured(), isGoogleDriveConfigured(),
                        isOneDriveConfigured(), isSshConfigured(),       isHomeAssistantConfigured(),
                        isSlackConfigured(),    isWhatsAppConfigured()};
    return static_cast<int>(std::count(std::begin(all), std::end(all), true));
}

// Goes by the exception type alone: each SecureStorageError counts as a keyring failure, on any
// platform. Callers use the answer to choose between carrying on with the values in memory and
// passing the error on.
bool DataSourcesSettingsService::_isLinuxKeyringError(const std::exception& error) {
    return dynamic_cast<const SecureStorageError*>(&error) != nullptr;
}

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<void> DataSourcesSettingsService::readFromSecureStorage() {
    // Reads key after key straight into _v. When a read throws midway, the fields before it are
    // already new and those after it still old; load() then lays the fallback copy over the
    // result.
    auto store = secure();
    // Only starts the read and returns its task, so each call below has to be awaited. The
    // reference to store stays valid because both live in this coroutine's frame.
    auto read = [&store](const char* key) { return store->read(QString::fromLatin1(key)); };
    DataSourcesValues& v = _v;

    v.emailProvider = emailProviderFromConfigKey(co_await read("ds_email_provider"));
    v.emailEnabled = isTrue(co_await read("ds_email_enabled"));
    v.gmailClientId = (co_await read("ds_gmail_client_id")).value_or(QString());
    v.gmailClientSecret = (co_await read("ds_gmail_client_secret")).value_or(QString());
    v.gmailAccessToken = (co_await read("ds_gmail_access_token")).value_or(QString());
    v.gmailRefreshToken = (co_await read("ds_gmail_refresh_token")).value_or(QString());
    v.gmailAccountEmail = (co_await read("ds_gmail_account_email")).value_or(QString());
    v.gmailTokenExpiry = parseDate(co_await read("ds_gmail_token_expiry"));
    v.imapHost = (co_await read("ds_imap_host")).value_or(QString());
    // An absent port and one that is no whole number both end at the default.
    v.imapPort = parseWhole(co_await read("ds_imap_port")).value_or(993);
    v.imapUsername = (co_await read("ds_imap_username")).value_or(QString());
    v.imapPassword = (co_await read("ds_imap_password")).value_or(QString());
    {
        const auto ssl = co_await read("ds_imap_use_ssl");
        // This flag is on by default: an absent key means true, while any stored text other than
        // "true" means false. isTrue would turn encryption off for users who never saved the
        // setting.
        v.imapUseSsl = !ssl || *ssl == kTrue;
    }
    v.smtpHost = (co_await read("ds_smtp_host")).value_or(QString());
    v.smtpPort = parseWhole(co_await read("ds_smtp_port")).value_or(587);
    v.smtpSender = (co_await read("ds_smtp_sender")).value_or(QString());
    v.notificationEmailEnabled = isTrue(co_await read("ds_notification_email_enabled"));

    // An absent provider loads as none here, unlike a new record.
    v.webSearchProvider = webSearchProviderFromConfigKey(co_await read("ds_websearch_provider"));
    v.webSearchEnabled = isTrue(co_await read("ds_websearch_enabled"));
    v.webSearchApiKey = (co_await read("ds_websearch_api_key")).value_or(QString());
    v.webSearchEngineId = (co_await read("ds_websearch_engine_id")).value_or(QString());
    v.webSearchMaxResults = parseWhole(co_await read("ds_websearch_max_results")).value_or(5);
    v.webSearchCustomProviderName = (co_await read("ds_websearch_custom_provider_name")).value_or(QString());
    v.webSearchCustomEndpoint = (co_await read("ds_websearch_custom_endpoint")).value_or(QString());

    // The default is applied before the limits, and the limits also catch values stored by hand or
    // by other versions: "80" becomes 50.0, "0" becomes 0.1, and a missing text gives 1.0.
    v.duckDbIndexSizeLimitGb =
        std::clamp(parseReal(co_await read("ds_duckdb_index_size_limit_gb")).value_or(1.0), 0.1, 50.0);
    // Kept between 1 and 30 days: a stored 0 becomes 1 and 45 becomes 30.
    v.outputRetentionDays =
        std::clamp<std::int64_t>(parseWhole(co_await read("ds_output_retention_days")).value_or(2), 1, 30);

    v.websiteIndexUrls = (co_await read("ds_website_index_urls")).value_or(QString());
    // A stored 5000 becomes 1000, and 0 becomes 1. saveWebsiteIndex uses the same limits, so its
    // own values pass through unchanged.
    v.websiteIndexMaxPages =
        std::clamp<std::int64_t>(parseWhole(co_await read("ds_website_index_max_pages")).value_or(100), 1, 1000);
    v.websiteIndexCron = (co_await read("ds_website_index_cron")).value_or(QString());
    v.websiteIndexLastIndexedAt = parseDate(co_await read("ds_website_index_last_indexed_at"));

    v.documentRootPaths = (co_await read("ds_document_root_paths")).value_or(QString());
    // The default replaces only an absent key. A stored empty text stays empty in the record, and
    // documentFileTypes() covers that case when asked.
    v.documentFileTypes = (co_await read("ds_document_file_types")).value_or(kDefaultFileTypes);
    v.documentIndexCron = (co_await read("ds_document_index_cron")).value_or(QString());
    v.documentIndexLastIndexedAt = parseDate(co_await read("ds_document_index_last_indexed_at"));

    v.googleDriveEnabled = isTrue(co_await read("ds_gdrive_enabled"));
    v.oneDriveEnabled = isTrue(co_await read("ds_onedrive_enabled"));
    v.oneDriveClientId = (co_await read("ds_onedrive_client_id")).value_or(QString());
    v.oneDriveTenantId = (co_await read("ds_onedrive_tenant_id")).value_or(QString());

    // There is no default for a coordinate: an absent or unreadable text leaves it unset, and
    // hasLocation() then answers false.
    v.locationLat = parseReal(co_await read("ds_location_lat"));
    v.locationLng = parseReal(co_await read("ds_location_lng"));

    v.sshHost = (co_await read("ds_ssh_host")).value_or(QString());
    v.sshPort = parseWhole(co_await read("ds_ssh_port")).value_or(22);
    v.sshUsername = (co_await read("ds_ssh_username")).value_or(QString());
    v.sshPassword = (co_await read("ds_ssh_password")).value_or(QString());
    v.sshPrivateKey = (co_await read("ds_ssh_private_key")).value_or(QString());

    v.haBaseUrl = (co_await read("ds_ha_base_url")).value_or(QString());
    v.haToken = (co_await read("ds_ha_token")).value_or(QString());

    v.slackEnabled = isTrue(co_await read("ds_slack_enabled"));
    v.slackWebhookUrl = (co_await read("ds_slack_webhook_url")).value_or(QString());
    v.slackBotToken = (co_await read("ds_slack_bot_token")).value_or(QString());
    v.slackDefaultChannel = (co_await read("ds_slack_default_channel")).value_or(QString());

    v.whatsAppEnabled = isTrue(co_await read("ds_whatsapp_enabled"));
    // The mode is never left empty by an absent key; "meta" is also the fallback when a server
    // state names no mode.
    v.whatsAppMode = (co_await read("ds_whatsapp_mode")).value_or(QStringLiteral("meta"));
    v.whatsAppPhoneNumberId = (co_await read("ds_whatsapp_phone_number_id")).value_or(QString());
    v.whatsAppAccessToken = (co_await read("ds_whatsapp_access_token")).value_or(QString());
    v.whatsAppDefaultRecipient = (co_await read("ds_whatsapp_default_recipient")).value_or(QString());
    v.whatsAppCallMeBotApiKey = (co_await read("ds_whatsapp_callmebot_api_key")).value_or(QString());
}

// Probes the keyring, then reads either the secure storage or the fallback copy. Every path ends
// with _isLoaded set and the listeners told, so nobody waits forever for settings that could not
// be read.
QCoro::Task<void> DataSourcesSettingsService::load() {
    auto keep = weak_from_this().lock();
    // From here on the record holds local settings again, so _writeShadowPrefs may write. Left
    // set, the flag would make the refresh of the copy below do nothing.
    _holdsRemoteState = false;
    // Once the keyring is known to be missing, later loads skip the probe. runSave sets the same
    // flag when a save fails for that reason.
    if (!_keyringUnavailable) {
        // Without a keyring this read fails at every start: its failure is a value, not a throw.
        try {
            auto pinging = secure()->tryRead(QStringLiteral("ping"));
            _keyringUnavailable = (co_await pinging).failed();
        } catch (const std::exception&) {
            // A storage that throws in spite of tryRead is treated like one that reports a
            // failure.
            _keyringUnavailable = true;
        }
    }
    // The secure storage is not touched on this path. The copy holds no passwords or tokens, so
    // those fields keep what _v had before, which is empty in a new service.
    if (_keyringUnavailable) {
        _loadFromShadowPrefs();
        _isLoaded = true;
        notifyListeners();
        co_return;
    }

    // The outcome is noted in locals and dealt with after the handler, where waiting is allowed
    // again.
    bool failed = false;
    QString failure;
    try {
        co_await readFromSecureStorage();
    } catch (const std::exception& e) {
        failed = true;
        failure = mcp_core::messageOf(e);
    }
    if (!failed) {
        _isLoaded = true;
        logLine(QStringLiteral("[DataSources] Loaded – email=") + configKey(_v.emailProvider) +
                QStringLiteral(", search=") + configKey(_v.webSearchProvider) + QStringLiteral(", gdrive=") +
                flagText(_v.googleDriveEnabled) + QStringLiteral(", onedrive=") + flagText(_v.oneDriveEnabled));
        // Each good load renews the copy, so it matches the last state that was read successfully
        // and picks up sections whose saves do not write it.
        co_await _writeShadowPrefs();
        notifyListeners();
        co_return;
    }

    // The probe succeeded but a later read failed. Here _keyringUnavailable stays false, so the
    // next load tries the secure storage again.
    logLine(QStringLiteral("[DataSources] Failed to load: ") + failure);
    try {
        // Called directly and not through _loadFromShadowPrefs, which swallows exceptions: this
        // way the log line about the recovery appears only when the read did not throw.
        readShadowCopy();
        logLine(QStringLiteral("[DataSources] Recovered from storage error via shadow prefs – email=") +
                configKey(_v.emailProvider));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DataSources] Shadow fallback also failed: ") + mcp_core::messageOf(e));
    }
    _isLoaded = true;
    notifyListeners();
}

// ---------------------------------------------------------------------------
// Fallback copy

QCoro::Task<void> DataSourcesSettingsService::_writeShadowPrefs() {
    // Gathers the whole record first and writes it with one call. Since all values are collected
    // before the first wait, a change made meanwhile cannot leave a mix of old and new in the
    // copy.
    auto keep = weak_from_this().lock();
    // The copy mirrors the local settings; the task server's stay out of it.
    if (_holdsRemoteState) co_return;
    const DataSourcesValues& d = _v;
    std::vector<std::pair<QString, Json>> v;
    // The list holds finished keys with the prefix. The fields named below must match those in
    // readShadowCopy, or a value is written that nobody reads.
    auto put = [&v](const char* field, Json value) { v.emplace_back(shadowKey(field), std::move(value)); };
    auto text = [](const QString& s) { return mcp_core::json::text(s); };
    // The provider is written each time, even when it is none and its text is empty.
    // readShadowCopy takes the presence of this key as the sign that a copy exists.
    put("emailProvider", text(configKey(d.emailProvider)));
    put("emailEnabled", d.emailEnabled);
    put("gmailClientId", text(d.gmailClientId));
    put("gmailAccountEmail", text(d.gmailAccountEmail));
    // An unset date is written as an empty text, which replaces an older date in the preferences.
    put("gmailTokenExpiry", text(dateText(d.gmailTokenExpiry)));
    put("imapHost", text(d.imapHost));
    put("imapPort", d.imapPort);
    put("imapUsername", text(d.imapUsername));
    put("imapUseSsl", d.imapUseSsl);
    put("smtpHost", text(d.smtpHost));
    put("smtpPort", d.smtpPort);
    put("smtpSender", text(d.smtpSender));
    put("notificationEmailEnabled", d.notificationEmailEnabled);
    put("webSearchProvider", text(configKey(d.webSearchProvider)));
    put("webSearchEnabled", d.webSearchEnabled);
    put("webSearchEngineId", text(d.webSearchEngineId));
    put("webSearchMaxResults", d.webSearchMaxResults);
    put("webSearchCustomProviderName", text(d.webSearchCustomProviderName));
    put("webSearchCustomEndpoint", text(d.webSearchCustomEndpoint));
    put("duckDbIndexSizeLimitGb", d.duckDbIndexSizeLimitGb);
    put("websiteIndexUrls", text(d.websiteIndexUrls));
    put("websiteIndexMaxPages", d.websiteIndexMaxPages);
    put("websiteIndexCron", text(d.websiteIndexCron));
    put("websiteIndexLastIndexedAt", text(dateText(d.websiteIndexLastIndexedAt)));
    put("documentRootPaths", text(d.documentRootPaths));
    put("documentIndexCron", text(d.documentIndexCron));
    put("documentIndexLastIndexedAt", text(dateText(d.documentIndexLastIndexedAt)));
    put("googleDriveEnabled", d.googleDriveEnabled);
    put("oneDriveEnabled", d.oneDriveEnabled);
    put("oneDriveClientId", text(d.oneDriveClientId));
    put("oneDriveTenantId", text(d.oneDriveTenantId));
    put("outputRetentionDays", d.outputRetentionDays);
    // Coordinates have no text for "unset", so their keys must be removed. Merely leaving them out
    // of the list would let an earlier location stay in the preferences and return with the next
    // fallback.
    QStringList unset;
    if (d.locationLat) put("locationLat", *d.locationLat);
    else unset << shadowKey("locationLat");
    if (d.locationLng) put("locationLng", *d.locationLng);
    else unset << shadowKey("locationLng");
    put("sshHost", text(d.sshHost));
    put("sshPort", d.sshPort);
    put("sshUsername", text(d.sshUsername));
    put("haBaseUrl", text(d.haBaseUrl));
    put("slackEnabled", d.slackEnabled);
    put("slackDefaultChannel", text(d.slackDefaultChannel));
    put("whatsAppEnabled", d.whatsAppEnabled);
    put("whatsAppMode", text(d.whatsAppMode));
    put("whatsAppPhoneNumberId", text(d.whatsAppPhoneNumberId));
    put("whatsAppDefaultRecipient", text(d.whatsAppDefaultRecipient));
    // The copy is only a fallback, so its failure is logged and goes no further. A save that
    // reached the secure storage still counts as successful.
    try {
        auto plain = prefs();
        co_await plain->setValues(std::move(v));
        if (!unset.isEmpty()) co_await plain->remove(unset);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DataSources] Shadow write failed (non-fatal): ") + mcp_core::messageOf(e));
    }
}

// Lays the copy over _v. Most helpers below change a field only when its key exists, so a copy
// that lacks some fields leaves the present values of those fields alone.
void DataSourcesSettingsService::readShadowCopy() {
    auto plain = prefs();
    // Without this key no copy was ever written or it has been cleared; the record then stays
    // untouched.
    if (!plain->containsKey(shadowKey("emailProvider"))) return;
    DataSourcesValues& v = _v;
    auto str = [&](const char* field, QString& target) {
        if (auto x = plain->getString(shadowKey(field))) target = *x;
    };
    auto flag = [&](const char* field, bool& target) {
        if (auto x = plain->getBool(shadowKey(field))) target = *x;
    };
    auto whole = [&](const char* field, std::int64_t& target) {
        if (auto x = plain->getInt(shadowKey(field))) target = *x;
    };
    auto date = [&](const char* field, std::optional<DateTime>& target) {
        const auto x = plain->getString(shadowKey(field));
        // An empty text leaves the target as it is, while a text that cannot be parsed resets it
        // to unset.
        if (x && !x->isEmpty()) target = parseDate(x);
    };

    // Set without a condition, because the check above has already found the key.
    v.emailProvider = emailProviderFromConfigKey(plain->getString(shadowKey("emailProvider")));
    flag("emailEnabled", v.emailEnabled);
    str("gmailClientId", v.gmailClientId);
    str("gmailAccountEmail", v.gmailAccountEmail);
    date("gmailTokenExpiry", v.gmailTokenExpiry);
    str("imapHost", v.imapHost);
    whole("imapPort", v.imapPort);
    str("imapUsername", v.imapUsername);
    flag("imapUseSsl", v.imapUseSsl);
    str("smtpHost", v.smtpHost);
    whole("smtpPort", v.smtpPort);
    str("smtpSender", v.smtpSender);
    flag("notificationEmailEnabled", v.notificationEmailEnabled);
    // If this key is missing the provider becomes none, unlike the fields read through the
    // helpers, which would keep their value.
    v.webSearchProvider = webSearchProviderFromConfigKey(plain->getString(shadowKey("webSearchProvider")));
    flag("webSearchEnabled", v.webSearchEnabled);
    str("webSearchEngineId", v.webSearchEngineId);
    whole("webSearchMaxResults", v.webSearchMaxResults);
    str("webSearchCustomProviderName", v.webSearchCustomProviderName);
    str("webSearchCustomEndpoint", v.webSearchCustomEndpoint);
    if (auto x = plain->getDouble(shadowKey("duckDbIndexSizeLimitGb"))) v.duckDbIndexSizeLimitGb = *x;
    str("websiteIndexUrls", v.websiteIndexUrls);
    whole("websiteIndexMaxPages", v.websiteIndexMaxPages);
    str("websiteIndexCron", v.websiteIndexCron);
    date("websiteIndexLastIndexedAt", v.websiteIndexLastIndexedAt);
    str("documentRootPaths", v.documentRootPaths);
    str("documentIndexCron", v.documentIndexCron);
    date("documentIndexLastIndexedAt", v.documentIndexLastIndexedAt);
    flag("googleDriveEnabled", v.googleDriveEnabled);
    flag("oneDriveEnabled", v.oneDriveEnabled);
    str("oneDriveClientId", v.oneDriveClientId);
    str("oneDriveTenantId", v.oneDriveTenantId);
    whole("outputRetentionDays", v.outputRetentionDays);
    // Assigned directly, so a missing key clears the coordinate. That fits the writer, which
    // removes the key of an unset one.
    v.locationLat = plain->getDouble(shadowKey("locationLat"));
    v.locationLng = plain->getDouble(shadowKey("locationLng"));
    str("sshHost", v.sshHost);
    whole("sshPort", v.sshPort);
    str("sshUsername", v.sshUsername);
    str("haBaseUrl", v.haBaseUrl);
    flag("slackEnabled", v.slackEnabled);
    str("slackDefaultChannel", v.slackDefaultChannel);
    flag("whatsAppEnabled", v.whatsAppEnabled);
    str("whatsAppMode", v.whatsAppMode);
    str("whatsAppPhoneNumberId", v.whatsAppPhoneNumberId);
    str("whatsAppDefaultRecipient", v.whatsAppDefaultRecipient);
    logLine(QStringLiteral("[DataSources] Loaded from shadow prefs – email=") + configKey(v.emailProvider) +
            QStringLiteral(", gdrive=") + flagText(v.googleDriveEnabled));
}

// The variant for a start without a keyring: when even the preferences fail, the program goes on
// with the values it has.
void DataSourcesSettingsService::_loadFromShadowPrefs() {
    try {
        readShadowCopy();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DataSources] Shadow read failed (non-fatal): ") + mcp_core::messageOf(e));
    }
}

// Takes the bare field names and adds the prefix itself; passing full keys would double it and
// remove nothing.
QCoro::Task<void> DataSourcesSettingsService::removeShadowKeys(QStringList fields) {
    auto keep = weak_from_this().lock();
    // While server settings are in the record, the copy still describes the local ones and must
    // not lose fields because of a change made there.
    if (_holdsRemoteState) co_return;
    QStringList keys;
    for (const QString& f : fields) keys << kShadow + f;
    try {
        // A failure ends here in the log, so clearLocation and clearGmailOAuthTokens go on to the
        // secure storage.
        co_await prefs()->remove(keys);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DataSources] Shadow write failed (non-fatal): ") + mcp_core::messageOf(e));
    }
}

// ---------------------------------------------------------------------------
// Saving

struct DataSourcesSettingsService::SaveSection {
    QString name;              // in "Failed to save <name>: "
    QString keyringLine;       // logged before the error on a keyring failure
    bool shadowOnSuccess;      // a successful save writes the fallback copy
    bool shadowOnKeyringError; // a keyring failure marks the keyring unavailable and writes the copy
    // Built before the writes start, but logged only after all of them succeeded.
    QString successLine;
};

// The save operations are plain functions that set their fields and build
// their writes before they hand over to this coroutine: so every field is set
// before the first wait, and no braced list of literals lives in a coroutine
// frame (which g++ 12 mishandles).
QCoro::Task<void> DataSourcesSettingsService::runSave(SaveSection section,
                                                      std::vector<std::pair<QString, QString>> writes) {
    // Writes the list and sorts the outcome into three cases: success, a keyring failure that the
    // caller does not notice, and any other failure, which is thrown again. The fields in _v were
    // set by the save method and are not rolled back in any of them.
    auto keep = weak_from_this().lock();
    std::exception_ptr failure;
    QString failureText;
    bool keyringFailure = false;
    try {
        auto store = secure();
        // The writes run one after another, and the first failure ends the loop: if the third of
        // five fails, two are stored and the last two are never tried.
        for (const auto& [key, value] : writes) co_await store->write(key, value);
    } catch (const std::exception& e) {
        // Kept for later because the code below has to wait for the fallback copy, which a catch
        // block does not allow. The pointer also preserves the exact type for the rethrow.
        failure = std::current_exception();
        failureText = mcp_core::messageOf(e);
        keyringFailure = _isLinuxKeyringError(e);
    }
    if (!failure) {
        // The copy is written before the listeners hear of the change.
        if (section.shadowOnSuccess) co_await _writeShadowPrefs();
        logLine(section.successLine);
        notifyListeners();
        co_return;
    }
    if (keyringFailure) {
        logLine(section.keyringLine + failureText);
        // Setting the flag makes the next load read the copy at once. Sections with false here
        // leave both alone: their values last until the program ends, and the next load probes the
        // keyring again.
        if (section.shadowOnKeyringError) {
            _keyringUnavailable = true;
            co_await _writeShadowPrefs();
        }
        notifyListeners();
        co_return;
    }
    // Only a failure that is not the keyring's gets here. The caller receives the original
    // exception.
    logLine(QStringLiteral("[DataSources] Failed to save ") + section.name + QStringLiteral(": ") + failureText);
    std::rethrow_exception(failure);
}

// Sets the account and server fields for both kinds of mail. The Gmail tokens, their expiry and
// the address are not part of it; they belong to saveGmailOAuthTokens and clearGmailOAuthTokens.
QCoro::Task<void> DataSourcesSettingsService::saveEmail(EmailSaveArgs a) {
    DataSourcesValues& v = _v;
    v.emailProvider = a.provider;
    v.emailEnabled = a.enabled;
    v.gmailClientId = trim(a.gmailClientId);
    v.gmailClientSecret = trim(a.gmailClientSecret);
    v.imapHost = trim(a.imapHost);
    v.imapPort = a.imapPort;
    v.imapUsername = trim(a.imapUsername);
    // Passwords are trimmed as well, so blanks picked up while pasting do not break the login; a
    // password that really begins or ends with a blank cannot be kept.
    v.imapPassword = trim(a.imapPassword);
    v.imapUseSsl = a.imapUseSsl;
    v.smtpHost = trim(a.smtpHost);
    v.smtpPort = a.smtpPort;
    v.smtpSender = trim(a.smtpSender);
    v.notificationEmailEnabled = a.notificationEmailEnabled;
    // The texts come from _v and not from the arguments, so the storage receives the trimmed
    // values and a later load gives the same record.
    std::vector<std::pair<QString, QString>> writes = {
        {"ds_email_provider", configKey(v.emailProvider)},
        {"ds_email_enabled", flagText(v.emailEnabled)},
        {"ds_gmail_client_id", v.gmailClientId},
        {"ds_gmail_client_secret", v.gmailClientSecret},
        {"ds_imap_host", v.imapHost},
        {"ds_imap_port", QString::number(v.imapPort)},
        {"ds_imap_username", v.imapUsername},
        {"ds_imap_password", v.imapPassword},
        {"ds_imap_use_ssl", flagText(v.imapUseSsl)},
        {"ds_smtp_host", v.smtpHost},
        {"ds_smtp_port", QString::number(v.smtpPort)},
        {"ds_smtp_sender", v.smtpSender},
        {"ds_notification_email_enabled", flagText(v.notificationEmailEnabled)}};
    // The two true values ask for the fallback copy both after a success and after a keyring
    // failure. The log line names provider and switch, but none of the credentials.
    const SaveSection section{QStringLiteral("email"),
                              QStringLiteral("[DataSources] Keyring unavailable, email saved to shadow prefs: "), true,
                              true,
                              QStringLiteral("[DataSources] Email saved – provider=") + configKey(v.emailProvider) +
                                  QStringLiteral(", enabled=") + flagText(v.emailEnabled)};
    return runSave(section, std::move(writes));
}

// Works like saveEmail: fields first, then the writes, then runSave.
QCoro::Task<void> DataSourcesSettingsService::saveWebSearch(WebSearchSaveArgs a) {
    DataSourcesValues& v = _v;
    v.webSearchProvider = a.provider;
    v.webSearchEnabled = a.enabled;
    v.webSearchApiKey = trim(a.apiKey);
    // The arguments carry no engine ID, so the old one is dropped. The empty text is written below
    // too, which overwrites an ID stored earlier.
    v.webSearchEngineId.clear();
    // Keeps the number between 1 and 50: 0 becomes 1 and 200 becomes 50.
    v.webSearchMaxResults = std::clamp<std::int64_t>(a.maxResults, 1, 50);
    v.webSearchCustomProviderName = trim(a.customProviderName);
    v.webSearchCustomEndpoint = trim(a.customEndpoint);
    std::vector<std::pair<QString, QString>> writes = {
        {"ds_websearch_provider", configKey(v.webSearchProvider)},
        {"ds_websearch_enabled", flagText(v.webSearchEnabled)},
        {"ds_websearch_api_key", v.webSearchApiKey},
        {"ds_websearch_engine_id", v.webSearchEngineId},
        {"ds_websearch_max_results", QString::number(v.webSearchMaxResults)},
        {"ds_websearch_custom_provider_name", v.webSearchCustomProviderName},
        {"ds_websearch_custom_endpoint", v.webSearchCustomEndpoint}};
    // After a keyring failure the copy holds provider, endpoint and limits but not the API key, so
    // a provider that needs a key has to be given it again after a restart.
    const SaveSection section{
        QStringLiteral("web search"),
        QStringLiteral("[DataSources] Keyring unavailable, web search saved to shadow prefs: "), true, true,
        QStringLiteral("[DataSources] WebSearch saved – provider=") + configKey(v.webSearchProvider) +
            QStringLiteral(", enabled=") + flagText(v.webSearchEnabled)};
    return runSave(section, std::move(writes));
}

// Limits the size to between 0.1 and 50 gigabytes, so 0.05 becomes 0.1 and 80 becomes 50. The test
// for a finite number has to come first, because the comparisons inside std::clamp do not bound a
// NaN.
QCoro::Task<void> DataSourcesSettingsService::saveDuckDbSettings(double sizeLimitGb) {
    // A value that is no number keeps the limit a new record has.
    _v.duckDbIndexSizeLimitGb = std::isfinite(sizeLimitGb) ? std::clamp(sizeLimitGb, 0.1, 50.0) : 1.0;
    // The same text goes to the storage and to the log, so the log shows exactly what was stored.
    const QString text = storedRealText(_v.duckDbIndexSizeLimitGb);
    std::vector<std::pair<QString, QString>> writes = {{"ds_duckdb_index_size_limit_gb", text}};
    // With both flags false this save leaves the fallback copy alone. The copy catches up at the
    // next good load or with the next save of a section that writes it.
    const SaveSection section{QStringLiteral("DuckDB settings"),
                              QStringLiteral("[DataSources] Keyring unavailable, DuckDB settings in memory only: "),
                              false, false,
                              QStringLiteral("[DataSources] DuckDB settings saved – sizeLimitGb=") + text};
    return runSave(section, std::move(writes));
}

// The time of the last indexing is optional: without it, memory and storage both keep the earlier
// time, so a change of the schedule does not make the index look new.
QCoro::Task<void> DataSourcesSettingsService::saveWebsiteIndex(QString cron, std::int64_t maxPages, QString urls,
                                                               std::optional<DateTime> lastIndexedAt) {
    DataSourcesValues& v = _v;
    v.websiteIndexUrls = trim(urls);
    // The limits match those in readFromSecureStorage; a value stored outside them would change at
    // the next load.
    v.websiteIndexMaxPages = std::clamp<std::int64_t>(maxPages, 1, 1000);
    v.websiteIndexCron = trim(cron);
    if (lastIndexedAt) v.websiteIndexLastIndexedAt = lastIndexedAt->toLocal();
    std::vector<std::pair<QString, QString>> writes = {
        {"ds_website_index_urls", v.websiteIndexUrls},
        {"ds_website_index_max_pages", QString::number(v.websiteIndexMaxPages)},
        {"ds_website_index_cron", v.websiteIndexCron}};
    // Added only when a time was given, in step with the field above.
    if (lastIndexedAt) writes.emplace_back("ds_website_index_last_indexed_at", dateText(v.websiteIndexLastIndexedAt));
    const SaveSection section{QStringLiteral("website index settings"),
                              QStringLiteral("[DataSources] Keyring unavailable, website index in memory only: "),
                              false, false,
                              QStringLiteral("[DataSources] WebsiteIndex saved – urls=") + v.websiteIndexUrls +
                                  QStringLiteral(", maxPages=") + QString::number(v.websiteIndexMaxPages) +
                                  QStringLiteral(", cron=") + v.websiteIndexCron};
    return runSave(section, std::move(writes));
}

// Follows saveWebsiteIndex, with one more field that can be left as it is: the file types.
QCoro::Task<void> DataSourcesSettingsService::saveDocumentIndex(QString rootPaths, DocumentIndexOptions o) {
    DataSourcesValues& v = _v;
    v.documentRootPaths = trim(rootPaths);
    // A blank argument means "no change": if the record holds "pdf,md" and blanks are passed,
    // "pdf,md" stays and is written again below.
    if (const QString types = trim(o.fileTypes); !types.isEmpty()) v.documentFileTypes = types;
    v.documentIndexCron = trim(o.cron);
    if (o.lastIndexedAt) v.documentIndexLastIndexedAt = o.lastIndexedAt->toLocal();
    std::vector<std::pair<QString, QString>> writes = {{"ds_document_root_paths", v.documentRootPaths},
                                                       {"ds_document_file_types", v.documentFileTypes},
                                                       {"ds_document_index_cron", v.documentIndexCron}};
    // Skipping the write leaves the stored time in place; an empty text here would erase it at the
    // next load.
    if (o.lastIndexedAt)
        writes.emplace_back("ds_document_index_last_indexed_at", dateText(v.documentIndexLastIndexedAt));
    const SaveSection section{
        QStringLiteral("document index settings"),
        QStringLiteral("[DataSources] Keyring unavailable, document index in memory only: "), false, false,
        QStringLiteral("[DataSources] DocumentIndex saved – rootPaths=") + v.documentRootPaths +
            QStringLiteral(", fileTypes=") + v.documentFileTypes + QStringLiteral(", cron=") + v.documentIndexCron};
    return runSave(section, std::move(writes));
}

// Covers the switches of both drives but only the OneDrive client. The Google client ID comes
// through gmailClientId() and is stored by saveEmail.
QCoro::Task<void> DataSourcesSettingsService::saveCloudStorage(bool googleDriveEnabled, bool oneDriveEnabled,
                                                               QString oneDriveClientId, QString oneDriveTenantId) {
    DataSourcesValues& v = _v;
    v.googleDriveEnabled = googleDriveEnabled;
    v.oneDriveEnabled = oneDriveEnabled;
    v.oneDriveClientId = trim(oneDriveClientId);
    v.oneDriveTenantId = trim(oneDriveTenantId);
    std::vector<std::pair<QString, QString>> writes = {{"ds_gdrive_enabled", flagText(v.googleDriveEnabled)},
                                                       {"ds_onedrive_enabled", flagText(v.oneDriveEnabled)},
                                                       {"ds_onedrive_client_id", v.oneDriveClientId},
                                                       {"ds_onedrive_tenant_id", v.oneDriveTenantId}};
    const SaveSection section{
        QStringLiteral("cloud storage"),
        QStringLiteral("[DataSources] Keyring unavailable, cloud storage saved to shadow prefs: "), true, true,
        QStringLiteral("[DataSources] CloudStorage saved – gdrive=") + flagText(v.googleDriveEnabled) +
            QStringLiteral(", onedrive=") + flagText(v.oneDriveEnabled)};
    return runSave(section, std::move(writes));
}

QCoro::Task<void> DataSourcesSettingsService::saveLocation(double latitude, double longitude) {
    // Both coordinates are set together, as hasLocation() needs the pair.
    _v.locationLat = latitude;
    _v.locationLng = longitude;
    const QString lat = storedRealText(latitude);
    const QString lng = storedRealText(longitude);
    std::vector<std::pair<QString, QString>> writes = {{"ds_location_lat", lat}, {"ds_location_lng", lng}};
    // The copy is not written here, so directly after this save a fallback start would still show
    // the earlier location, if there was one.
    const SaveSection section{
        QStringLiteral("location"), QStringLiteral("[DataSources] Keyring unavailable, location in memory only: "),
        false, false, QStringLiteral("[DataSources] Location saved – lat=") + lat + QStringLiteral(", lng=") + lng};
    return runSave(section, std::move(writes));
}

// Password and private key are both stored when given; nothing here chooses between them.
QCoro::Task<void> DataSourcesSettingsService::saveSsh(QString host, std::int64_t port, QString username,
                                                      QString password, QString privateKey) {
    DataSourcesValues& v = _v;
    v.sshHost = trim(host);
    v.sshPort = port;
    v.sshUsername = trim(username);
    v.sshPassword = trim(password);
    // Trimming removes the line break at the end of a key file as well, so the stored key may
    // differ from the file in that one place.
    v.sshPrivateKey = trim(privateKey);
    std::vector<std::pair<QString, QString>> writes = {{"ds_ssh_host", v.sshHost},
                                                       {"ds_ssh_port", QString::number(v.sshPort)},
                                                       {"ds_ssh_username", v.sshUsername},
                                                       {"ds_ssh_password", v.sshPassword},
                                                       {"ds_ssh_private_key", v.sshPrivateKey}};
    // The only section with true and false: a success renews host, port and username in the copy,
    // while a keyring failure leaves both the copy and _keyringUnavailable as they were. The log
    // line says whether a key is set, not what it is.
    const SaveSection section{
        QStringLiteral("SSH"), QStringLiteral("[DataSources] Keyring unavailable, SSH in memory only: "), true, false,
        QStringLiteral("[DataSources] SSH saved – host=") + v.sshHost + QStringLiteral(", port=") +
            QString::number(v.sshPort) + QStringLiteral(", username=") + v.sshUsername + QStringLiteral(", hasKey=") +
            flagText(!v.sshPrivateKey.isEmpty())};
    return runSave(section, std::move(writes));
}

QCoro::Task<void> DataSourcesSettingsService::saveHomeAssistant(QString baseUrl, QString token) {
    // After the trim all slashes at the end are cut off, so "base//" and "base" are stored alike.
    // A text made only of slashes ends up empty, and isHomeAssistantConfigured() then answers
    // false.
    QString url = trim(baseUrl);
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    _v.haBaseUrl = url;
    _v.haToken = trim(token);
    std::vector<std::pair<QString, QString>> writes = {{"ds_ha_base_url", _v.haBaseUrl}, {"ds_ha_token", _v.haToken}};
    // The copy receives the base URL without the token, so after a start without a keyring Home
    // Assistant counts as not configured until the token is entered again.
    const SaveSection section{
        QStringLiteral("Home Assistant"),
        QStringLiteral("[DataSources] Keyring unavailable, Home Assistant saved to shadow prefs: "), true, true,
        QStringLiteral("[DataSources] Home Assistant saved – url=") + _v.haBaseUrl + QStringLiteral(", hasToken=") +
            flagText(!_v.haToken.isEmpty())};
    return runSave(section, std::move(writes));
}

// Switching Slack off does not erase its addresses and tokens; they are stored as passed in, and
// only isSlackConfigured() turns to false.
QCoro::Task<void> DataSourcesSettingsService::saveSlack(bool enabled, QString webhookUrl, QString botToken,
                                                        QString defaultChannel) {
    DataSourcesValues& v = _v;
    v.slackEnabled = enabled;
    v.slackWebhookUrl = trim(webhookUrl);
    v.slackBotToken = trim(botToken);
    v.slackDefaultChannel = trim(defaultChannel);
    std::vector<std::pair<QString, QString>> writes = {{"ds_slack_enabled", flagText(v.slackEnabled)},
                                                       {"ds_slack_webhook_url", v.slackWebhookUrl},
                                                       {"ds_slack_bot_token", v.slackBotToken},
                                                       {"ds_slack_default_channel", v.slackDefaultChannel}};
    // Webhook and bot token are missing from the fallback copy, since either of them is enough to
    // post messages. Only the switch and the channel survive there.
    const SaveSection section{QStringLiteral("Slack"),
                              QStringLiteral("[DataSources] Keyring unavailable, Slack saved to shadow prefs: "), true,
                              true, QStringLiteral("[DataSources] Slack saved – enabled=") + flagText(v.slackEnabled)};
    return runSave(section, std::move(writes));
}

// Stores the fields of both modes whichever one is chosen, so a change of mode does not lose the
// other's values as long as the caller passes them along.
QCoro::Task<void> DataSourcesSettingsService::saveWhatsApp(bool enabled, QString phoneNumberId, QString accessToken,
                                                           QString defaultRecipient, WhatsAppOptions o) {
    DataSourcesValues& v = _v;
    v.whatsAppEnabled = enabled;
    // Taken over without trimming. isWhatsAppConfigured() compares the text exactly, so
    // "callmebot" has to arrive in this spelling.
    v.whatsAppMode = o.mode;
    v.whatsAppPhoneNumberId = trim(phoneNumberId);
    v.whatsAppAccessToken = trim(accessToken);
    v.whatsAppDefaultRecipient = trim(defaultRecipient);
    v.whatsAppCallMeBotApiKey = trim(o.callMeBotApiKey);
    std::vector<std::pair<QString, QString>> writes = {{"ds_whatsapp_enabled", flagText(v.whatsAppEnabled)},
                                                       {"ds_whatsapp_mode", v.whatsAppMode},
                                                       {"ds_whatsapp_phone_number_id", v.whatsAppPhoneNumberId},
                                                       {"ds_whatsapp_access_token", v.whatsAppAccessToken},
                                                       {"ds_whatsapp_default_recipient", v.whatsAppDefaultRecipient},
                                                       {"ds_whatsapp_callmebot_api_key", v.whatsAppCallMeBotApiKey}};
    // The log line names switch and mode; recipient, token and key stay out of it.
    const SaveSection section{QStringLiteral("WhatsApp"),
                              QStringLiteral("[DataSources] Keyring unavailable, WhatsApp saved to shadow prefs: "),
                              true, true,
                              QStringLiteral("[DataSources] WhatsApp saved – enabled=") + flagText(v.whatsAppEnabled) +
                                  QStringLiteral(", mode=") + v.whatsAppMode};
    return runSave(section, std::move(writes));
}

// ---------------------------------------------------------------------------
// Clearing

QCoro::Task<void> DataSourcesSettingsService::clearLocation() {
    auto keep = weak_from_this().lock();
    // Memory is cleared before the first wait, so hasLocation() answers false at once.
    _v.locationLat.reset();
    _v.locationLng.reset();
    // The fallback copy forgets it too, so the location cannot come back on a
    // start whose keyring fails.
    co_await removeShadowKeys(kLocationShadowFields);
    // Removing the keys, and not writing empty texts, brings the storage back to the state before
    // a location was ever saved.
    auto store = secure();
    co_await store->remove(QStringLiteral("ds_location_lat"));
    co_await store->remove(QStringLiteral("ds_location_lng"));
    notifyListeners();
}

// Resets memory, secure storage and fallback copy in that order. A failure in one store does not
// keep the other from being cleared; the errors are weighed only at the end.
QCoro::Task<void> DataSourcesSettingsService::clearAll() {
    auto keep = weak_from_this().lock();
    // Puts every field back to the default of a new record. _isLoaded and _holdsRemoteState are
    // not part of the record and keep their values.
    _v = DataSourcesValues{};

    std::exception_ptr secureFailure;
    QString secureText;
    bool keyringFailure = false;
    try {
        auto store = secure();
        // Goes by the "ds_" prefix and not by a list of names, so keys of settings that are no
        // longer written disappear too. The loop walks over a local map, which the removals do not
        // change, and leaves keys without the prefix alone.
        const QMap<QString, QString> all = co_await store->readAll();
        for (auto it = all.keyBegin(); it != all.keyEnd(); ++it)
            if (it->startsWith(QLatin1String("ds_"))) co_await store->remove(*it);
    } catch (const std::exception& e) {
        // Noted and not thrown yet, because the preferences still have to be cleared.
        secureFailure = std::current_exception();
        secureText = mcp_core::messageOf(e);
        keyringFailure = _isLinuxKeyringError(e);
    }

    // The fallback copy goes as well: otherwise a later start with a failing
    // keyring would bring the cleared settings back.
    std::exception_ptr prefsFailure;
    QString prefsText;
    try {
        auto plain = prefs();
        // The keys are gathered first and removed with one call, so the list is not changed while
        // it is being walked over.
        QStringList copies;
        for (const QString& key : plain->keys())
            if (key.startsWith(kShadow)) copies << key;
        if (!copies.isEmpty()) co_await plain->remove(copies);
    } catch (const std::exception& e) {
        prefsFailure = std::current_exception();
        prefsText = mcp_core::messageOf(e);
    }

    // A storage failure that is not the keyring's comes first. If both stores failed, only this
    // exception reaches the caller and the one from the preferences is dropped.
    if (secureFailure && !keyringFailure) {
        logLine(QStringLiteral("[DataSources] Failed to clear: ") + secureText);
        std::rethrow_exception(secureFailure);
    }
    // A failure here is thrown, unlike in removeShadowKeys: whoever asks to clear everything must
    // learn that a copy may remain.
    if (prefsFailure) {
        logLine(QStringLiteral("[DataSources] Failed to clear: ") + prefsText);
        std::rethrow_exception(prefsFailure);
    }
    // Only a keyring failure is left at this point. It is logged and the clearing counts as done,
    // since memory and the fallback copy are empty.
    if (secureFailure)
        logLine(QStringLiteral("[DataSources] Keyring unavailable, clear may be incomplete: ") + secureText);
    notifyListeners();
}

// ---------------------------------------------------------------------------
// Server mode

void DataSourcesSettingsService::applyRemoteState(const Json& state) {
    namespace js = mcp_core::json;
    // Comes before anything is changed, so it can turn down a state of the wrong kind while the
    // record is still whole.
    js::requireObject(state, "data-source settings");
    // Static because the lambda below returns a reference to it; a temporary object would be gone
    // before the fields are read.
    static const Json kEmpty = Json::object();
    // A missing section reads like an empty one, so its fields fall back to their defaults and do
    // not keep local values. The few exceptions test for their member before assigning.
    auto section = [&state](const char* name) -> const Json& {
        const Json* s = js::optionalObject(state, name);
        return s ? *s : kEmpty;
    };
    auto date = [](const Json& obj, const char* key) { return parseDate(js::optionalText(obj, key)); };

    // Set before the first field is overwritten. If a member of the wrong kind raises midway, the
    // partly replaced record is already barred from the local fallback copy.
    _holdsRemoteState = true;
    DataSourcesValues& v = _v;

    const Json& email = section("email");
    v.emailProvider = emailProviderFromConfigKey(js::optionalText(email, "provider"));
    v.emailEnabled = js::boolOr(email, "enabled", false);
    v.imapHost = js::textOr(email, "imap_host");
    v.imapPort = js::integerOr(email, "imap_port", 993);
    v.imapUsername = js::textOr(email, "imap_username");
    v.imapPassword = js::textOr(email, "imap_password");
    // Encryption stays on unless the server says otherwise, matching the load from the secure
    // storage.
    v.imapUseSsl = js::boolOr(email, "imap_use_ssl", true);
    v.smtpHost = js::textOr(email, "smtp_host");
    v.smtpPort = js::integerOr(email, "smtp_port", 587);
    v.smtpSender = js::textOr(email, "smtp_sender");
    v.notificationEmailEnabled = js::boolOr(email, "notification_email_enabled", false);
    // Replaced only when the server sends it. The Gmail client ID, secret, tokens and expiry are
    // not read from the state at all and keep their present values.
    if (auto x = js::optionalText(email, "gmail_account_email")) v.gmailAccountEmail = *x;

    const Json& search = section("web_search");
    v.webSearchProvider = webSearchProviderFromConfigKey(js::optionalText(search, "provider"));
    // Differs from readFromSecureStorage, where an absent provider stays none. Here an absent,
    // empty or unknown one becomes duckduckgo, though the search stays off unless "enabled" is
    // sent as true.
    if (v.webSearchProvider == WebSearchProvider::none) v.webSearchProvider = WebSearchProvider::duckduckgo;
    v.webSearchEnabled = js::boolOr(search, "enabled", false);
    v.webSearchApiKey = js::textOr(search, "api_key");
    v.webSearchEngineId = js::textOr(search, "engine_id");
    v.webSearchMaxResults = js::integerOr(search, "max_results", 5);
    v.webSearchCustomProviderName = js::textOr(search, "custom_provider_name");
    v.webSearchCustomEndpoint = js::textOr(search, "custom_endpoint");
    v.duckDbIndexSizeLimitGb = js::realOr(search, "duckdb_index_size_limit_gb", 1.0);
    // Without this member the present retention time stays, while the size limit above falls back
    // to 1.0.
    if (auto x = js::optionalInteger(search, "output_retention_days")) v.outputRetentionDays = *x;

    const Json& website = section("website_index");
    v.websiteIndexUrls = js::textOr(website, "urls");
    v.websiteIndexMaxPages = js::integerOr(website, "max_pages", 100);
    v.websiteIndexCron = js::textOr(website, "cron");
    // An absent, empty or unreadable time clears the field, so a local time of indexing is not
    // shown for the server's index.
    v.websiteIndexLastIndexedAt = date(website, "last_indexed_at");

    const Json& documents = section("document_index");
    v.documentRootPaths = js::textOr(documents, "root_paths");
    // The default applies here as it does for an absent key in the secure storage.
    v.documentFileTypes = js::textOr(documents, "file_types", kDefaultFileTypes);
    v.documentIndexCron = js::textOr(documents, "cron");
    v.documentIndexLastIndexedAt = date(documents, "last_indexed_at");

    const Json& cloud = section("cloud_storage");
    v.googleDriveEnabled = js::boolOr(cloud, "google_drive_enabled", false);
    v.oneDriveEnabled = js::boolOr(cloud, "one_drive_enabled", false);
    v.oneDriveClientId = js::textOr(cloud, "one_drive_client_id");
    v.oneDriveTenantId = js::textOr(cloud, "one_drive_tenant_id");

    const Json& location = section("location");
    // Each coordinate is replaced even when it is absent, so a local location does not linger
    // beside the server's settings.
    v.locationLat = js::optionalReal(location, "lat");
    v.locationLng = js::optionalReal(location, "lng");

    const Json& ssh = section("ssh");
    v.sshHost = js::textOr(ssh, "host");
    v.sshPort = js::integerOr(ssh, "port", 22);
    v.sshUsername = js::textOr(ssh, "username");
    v.sshPassword = js::textOr(ssh, "password");
    v.sshPrivateKey = js::textOr(ssh, "private_key");

    const Json& slack = section("slack");
    v.slackEnabled = js::boolOr(slack, "enabled", false);
    v.slackWebhookUrl = js::textOr(slack, "webhook_url");
    v.slackBotToken = js::textOr(slack, "bot_token");
    v.slackDefaultChannel = js::textOr(slack, "default_channel");

    const Json& ha = section("home_assistant");
    v.haBaseUrl = js::textOr(ha, "base_url");
    v.haToken = js::textOr(ha, "token");

    const Json& whatsApp = section("whatsapp");
    v.whatsAppEnabled = js::boolOr(whatsApp, "enabled", false);
    v.whatsAppMode = js::textOr(whatsApp, "mode", QStringLiteral("meta"));
    v.whatsAppPhoneNumberId = js::textOr(whatsApp, "phone_number_id");
    v.whatsAppAccessToken = js::textOr(whatsApp, "access_token");
    v.whatsAppDefaultRecipient = js::textOr(whatsApp, "default_recipient");
    v.whatsAppCallMeBotApiKey = js::textOr(whatsApp, "callmebot_api_key");

    // The state lives in memory only: nothing is written to the secure storage or the preferences
    // here, and a later load() brings the local settings back.
    _isLoaded = true;
    notifyListeners();
}

} // namespace norbrel
