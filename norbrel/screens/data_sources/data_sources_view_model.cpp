#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/paths.h"
#include "mcp_core/utils/run_on_worker.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/database/duck_db_service.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/servers/document_mcp_server.h"
#include "norbrel/mcp/servers/google_drive_mcp_server.h"
#include "norbrel/mcp/servers/index_server_support.h"
#include "norbrel/mcp/servers/web_search_mcp_server.h"
#include "norbrel/mcp/servers/website_search_mcp_server.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/services/delivery/email_delivery_service.h"
#include "norbrel/services/delivery/messaging_delivery_service.h"
#include "norbrel/services/runner/heartbeat.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/utils/app_logger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;

namespace {

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

QString tagged(const QString& text) { return QString::fromLatin1(DataSourcesViewModel::kLogTag) + u' ' + text; }

Notice success(const QString& text) { return Notice{text, NoticeTone::success}; }
Notice failure(const QString& text, int seconds = 4) { return Notice{text, NoticeTone::error, seconds}; }
Notice plain(const QString& text) { return Notice{text, NoticeTone::neutral}; }

// Lenient readers of the server's map: a missing key or one of another type gives the default.
const Json& group(const Json& map, const char* key) {
    static const Json empty = Json::object();
    if (!map.is_object()) return empty;
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : empty;
}
QString textOf(const Json& g, const char* key) {
    const auto it = g.find(key);
    return it != g.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}
bool flagOf(const Json& g, const char* key, bool fallback) {
    const auto it = g.find(key);
    return it != g.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
std::optional<double> numberOf(const Json& g, const char* key) {
    const auto it = g.find(key);
    if (it == g.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}
QString integerTextOf(const Json& g, const char* key, std::int64_t fallback) {
    const std::optional<double> v = numberOf(g, key);
    return QString::number(v ? static_cast<std::int64_t>(*v) : fallback);
}
std::optional<DateTime> timeOf(const Json& g, const char* key) {
    const QString text = textOf(g, key);
    if (text.isEmpty()) return std::nullopt;
    std::optional<DateTime> t = DateTime::parse(text);
    if (t) return t->toLocal();
    return std::nullopt;
}

QStringList splitTrimmed(const QString& text, QChar separator) {
    QStringList out;
    for (const QString& part : text.split(separator)) {
        const QString t = trim(part);
        if (!t.isEmpty()) out << t;
    }
    return out;
}

QStringList uniqueSplit(const QString& text, QChar separator) {
    QStringList out;
    for (const QString& part : splitTrimmed(text, separator))
        if (!out.contains(part)) out << part;
    return out;
}

QString sixDecimals(double v) { return QString::number(v, 'f', 6); }

std::optional<double> parseNumber(const QString& text) {
    bool ok = false;
    const double v = trim(text).toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString randomUrlSafe(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* generator = QRandomGenerator::system();
    for (char& c : raw) c = static_cast<char>(generator->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString s256(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString providerKeyForTest(WebSearchProvider p) {
    switch (p) {
    case WebSearchProvider::serpapi: return u"serpapi"_s;
    case WebSearchProvider::serper: return u"serper"_s;
    case WebSearchProvider::custom: return u"custom"_s;
    default: return u"duckduckgo"_s;
    }
}

Json webSearchInit(WebSearchProvider provider, std::int64_t maxResults) {
    return Json{{"provider", mcp_core::toStd(providerKeyForTest(provider))}, {"maxResults", maxResults}};
}
Json webSearchArgs(const QString& query) { return Json{{"query", mcp_core::toStd(query)}, {"maxResults", 3}}; }
Json driveInit() { return Json{{"folderPath", ""}, {"fileTypes", "txt,md,docx,xlsx,pdf,csv"}}; }
Json driveArgs() { return Json{{"folderPath", ""}, {"maxResults", 10}}; }
Json websiteInit(const QString& urls, std::int64_t maxPages) {
    return Json{
        {"websiteUrls", mcp_core::toStd(urls)}, {"maxPages", maxPages}, {"indexingStrategy", "before_first_run"}};
}
Json documentInit(const QString& roots, const QString& types) {
    return Json{{"rootPath", mcp_core::toStd(roots)},
                {"fileTypes", mcp_core::toStd(types)},
                {"indexingStrategy", "before_first_run"}};
}
Json emptyObject() { return Json::object(); }

// The keys of one group of the edited form, as they stand now: what a test
// stores of its section before it runs.
Json sectionOf(const QString& form, const char* group, std::initializer_list<const char*> keys = {}) {
    const Json all = js::parse(form);
    const auto it = all.find(group);
    if (it == all.end() || !it->is_object()) return Json::object();
    if (keys.size() == 0) return *it;
    Json part = Json::object();
    for (const char* key : keys)
        if (const auto k = it->find(key); k != it->end()) part[key] = *k;
    return part;
}

// `unedited` with `part` written over its `group`: a stored section is no edit.
QString withStored(const QString& unedited, const char* group, const Json& part) {
    Json form = js::parse(unedited);
    if (!form.is_object() || !form.contains(group) || !form[group].is_object()) return unedited;
    for (const auto& [key, value] : part.items()) form[group][key] = value;
    return js::dump(form);
}

} // namespace

DataSourcesViewModel::DataSourcesViewModel(std::shared_ptr<DataSourcesSettingsService> service,
                                           std::optional<norbrel_api::ServerApiClient> client, QObject* parent)
    : QObject(parent), _service(std::move(service)), _client(std::move(client)) {
    if (_client) _s.testVia = u"imap"_s;
}

// A local run goes on without the page; only the polls belong to it.
DataSourcesViewModel::~DataSourcesViewModel() = default;

void DataSourcesViewModel::notify(const Notice& notice) {
    if (!notice.isEmpty() && onNotice) onNotice(notice);
}

// ---------------------------------------------------------------------------
// Opening

QCoro::Task<void> DataSourcesViewModel::initFromService() {
    QPointer<DataSourcesViewModel> self(this);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    _loading = true;
    _loadError.clear();
    Q_EMIT changed();
    if (!service->isLoaded()) {
        auto loading = service->load();
        co_await loading;
        if (!self) co_return;
    }
    std::optional<Json> remote;
    QString error;
    if (_client) {
        try {
            const norbrel_api::ServerApiClient client = *_client;
            auto fetching = client.getDataSourcesSettings();
            remote = co_await fetching;
        } catch (const std::exception& e) {
            error = mcp_core::errorText(e);
        }
        if (!self) co_return;
        if (!remote) log.warning(tagged(u"Failed to fetch server settings: "_s + error));
    }
    if (_client && !remote) {
        _loadError = error;
    } else if (remote) {
        loadFromRemote(*remote);
    } else {
        loadFromLocal();
    }
    _loading = false;
    markUnedited();
    Q_EMIT changed();
    if (!_client && !service->locationLat() && !service->locationLng()) {
        // Not awaited: the page opens without waiting for a fix.
        [](QPointer<DataSourcesViewModel> model) -> QCoro::Task<void> {
            if (!model) co_return;
            auto fetching = model->autoFetchLocation();
            co_await fetching;
        }(self);
    }
}

void DataSourcesViewModel::_openedOn(const Json& map) {
    loadFromRemote(map);
    _loading = false;
    _loadError.clear();
    markUnedited();
    Q_EMIT changed();
}

void DataSourcesViewModel::loadFromLocal() {
    const DataSourcesSettingsService& svc = *_service;
    DataSourcesState s = _s;
    s.emailProvider = svc.emailProvider();
    s.emailEnabled = svc.emailEnabled();
    s.gmailSwitch = svc.emailProvider() != EmailProvider::imap && svc.emailEnabled();
    s.emailSendSwitch = !svc.imapHost().isEmpty();
    s.oauthClientId = svc.gmailClientId();
    s.oauthClientSecret = svc.gmailClientSecret();
    s.testRecipient = svc.gmailAccountEmail();
    s.imapHost = svc.imapHost();
    s.imapPort = QString::number(svc.imapPort());
    s.imapUsername = svc.imapUsername();
    s.imapPassword = svc.imapPassword();
    s.imapUseSsl = svc.imapUseSsl();
    s.smtpHost = svc.smtpHost();
    s.smtpPort = QString::number(svc.smtpPort());
    s.notificationEmail = svc.notificationEmailEnabled();
    s.smtpSender = svc.smtpSender();
    s.testVia = !svc.gmailRefreshToken().isEmpty() || !svc.gmailAccessToken().isEmpty() ? u"gmail"_s : u"imap"_s;
    s.webSearchProvider =
        svc.webSearchProvider() == WebSearchProvider::none ? WebSearchProvider::duckduckgo : svc.webSearchProvider();
    s.webSearchEnabled = svc.webSearchEnabled();
    s.webSearchApiKey = svc.webSearchApiKey();
    s.customProviderName = svc.webSearchCustomProviderName();
    s.customEndpoint = svc.webSearchCustomEndpoint();
    s.maxResults = QString::number(svc.webSearchMaxResults());
    s.sizeLimit = formatSizeLimit(svc.duckDbIndexSizeLimitGb());
    s.websiteUrls = splitTrimmed(svc.websiteIndexUrls(), u',');
    s.maxPages = QString::number(svc.websiteIndexMaxPages());
    s.websiteCron = svc.websiteIndexCron();
    s.websiteLastIndexed = svc.websiteIndexLastIndexedAt();
    s.rootPaths = uniqueSplit(svc.documentRootPaths(), u';');
    s.fileTypes = uniqueSplit(svc.documentFileTypes(), u',');
    s.documentCron = svc.documentIndexCron();
    s.documentLastIndexed = svc.documentIndexLastIndexedAt();
    s.googleDrive = svc.googleDriveEnabled();
    s.oneDrive = svc.oneDriveEnabled();
    s.oneDriveClientId = svc.oneDriveClientId();
    s.oneDriveTenantId = svc.oneDriveTenantId();
    if (svc.locationLat()) s.latitude = sixDecimals(*svc.locationLat());
    if (svc.locationLng()) s.longitude = sixDecimals(*svc.locationLng());
    s.sshHost = svc.sshHost();
    s.sshPort = QString::number(svc.sshPort());
    s.sshUsername = svc.sshUsername();
    s.sshPassword = svc.sshPassword();
    s.sshPrivateKey = svc.sshPrivateKey();
    s.sshKeyLabel = s.sshPrivateKey.isEmpty() ? QString() : L::of().keyLoaded();
    s.homeAssistant = !svc.haBaseUrl().isEmpty() && !svc.haToken().isEmpty();
    s.haBaseUrl = svc.haBaseUrl();
    s.haToken = svc.haToken();
    s.slack = svc.slackEnabled();
    s.slackWebhookUrl = svc.slackWebhookUrl();
    s.slackBotToken = svc.slackBotToken();
    s.slackDefaultChannel = svc.slackDefaultChannel();
    s.whatsApp = svc.whatsAppEnabled();
    s.whatsAppMode = svc.whatsAppMode();
    s.whatsAppPhoneNumberId = svc.whatsAppPhoneNumberId();
    s.whatsAppAccessToken = svc.whatsAppAccessToken();
    s.whatsAppRecipient = svc.whatsAppDefaultRecipient();
    s.whatsAppCallMeBotApiKey = svc.whatsAppCallMeBotApiKey();
    _s = std::move(s);
}

void DataSourcesViewModel::loadFromRemote(const Json& map) {
    DataSourcesState s = _s;
    const Json& email = group(map, "email");
    s.emailProvider = emailProviderFromConfigKey(email.contains("provider") && email["provider"].is_string()
                                                     ? std::optional<QString>(textOf(email, "provider"))
                                                     : std::nullopt);
    s.emailEnabled = flagOf(email, "enabled", false);
    s.gmailSwitch = s.emailEnabled && s.emailProvider == EmailProvider::gmail;
    s.imapHost = textOf(email, "imap_host");
    s.emailSendSwitch = !s.imapHost.isEmpty();
    s.oauthClientId = textOf(email, "gmail_client_id");
    s.oauthClientSecret = textOf(email, "gmail_client_secret");
    s.imapPort = integerTextOf(email, "imap_port", 993);
    s.imapUsername = textOf(email, "imap_username");
    s.imapPassword = textOf(email, "imap_password");
    s.imapUseSsl = flagOf(email, "imap_use_ssl", true);
    s.smtpHost = textOf(email, "smtp_host");
    s.smtpPort = integerTextOf(email, "smtp_port", 587);
    s.smtpSender = textOf(email, "smtp_sender");
    s.notificationEmail = flagOf(email, "notification_email_enabled", false);
    s.testRecipient = textOf(email, "gmail_account_email");
    s.testVia = u"imap"_s;

    const Json& web = group(map, "web_search");
    const WebSearchProvider provider = webSearchProviderFromConfigKey(
        web.contains("provider") && web["provider"].is_string() ? std::optional<QString>(textOf(web, "provider"))
                                                                : std::nullopt);
    s.webSearchProvider = provider == WebSearchProvider::none ? WebSearchProvider::duckduckgo : provider;
    s.webSearchEnabled = flagOf(web, "enabled", false);
    s.webSearchApiKey = textOf(web, "api_key");
    s.customProviderName = textOf(web, "custom_provider_name");
    s.customEndpoint = textOf(web, "custom_endpoint");
    s.maxResults = integerTextOf(web, "max_results", 5);
    s.sizeLimit = formatSizeLimit(numberOf(web, "duckdb_index_size_limit_gb").value_or(1.0));

    const Json& website = group(map, "website_index");
    s.websiteUrls = splitTrimmed(textOf(website, "urls"), u',');
    s.maxPages = integerTextOf(website, "max_pages", 100);
    s.websiteCron = textOf(website, "cron");
    s.websiteLastIndexed = timeOf(website, "last_indexed_at");

    const Json& documents = group(map, "document_index");
    s.rootPaths = uniqueSplit(textOf(documents, "root_paths"), u';');
    const QString types = documents.contains("file_types") ? textOf(documents, "file_types") : u"pdf,md,docx"_s;
    s.fileTypes = uniqueSplit(types, u',');
    if (s.fileTypes.isEmpty()) s.fileTypes = {u"pdf"_s, u"md"_s, u"docx"_s};
    s.documentCron = textOf(documents, "cron");
    s.documentLastIndexed = timeOf(documents, "last_indexed_at");

    const Json& cloud = group(map, "cloud_storage");
    s.googleDrive = flagOf(cloud, "google_drive_enabled", false);
    s.oneDrive = flagOf(cloud, "one_drive_enabled", false);
    s.oneDriveClientId = textOf(cloud, "one_drive_client_id");
    s.oneDriveTenantId = textOf(cloud, "one_drive_tenant_id");

    const Json& location = group(map, "location");
    if (const auto lat = numberOf(location, "lat")) s.latitude = sixDecimals(*lat);
    if (const auto lng = numberOf(location, "lng")) s.longitude = sixDecimals(*lng);

    const Json& ssh = group(map, "ssh");
    s.sshHost = textOf(ssh, "host");
    s.sshUsername = textOf(ssh, "username");
    s.sshPassword = textOf(ssh, "password");
    s.sshPort = integerTextOf(ssh, "port", 22);
    s.sshPrivateKey = textOf(ssh, "private_key");
    s.sshKeyLabel = s.sshPrivateKey.isEmpty() ? QString() : L::of().keyLoaded();

    const Json& ha = group(map, "home_assistant");
    s.haBaseUrl = textOf(ha, "base_url");
    s.haToken = textOf(ha, "token");
    s.homeAssistant = !s.haBaseUrl.isEmpty() && !s.haToken.isEmpty();

    const Json& slack = group(map, "slack");
    s.slack = flagOf(slack, "enabled", false);
    s.slackWebhookUrl = textOf(slack, "webhook_url");
    s.slackBotToken = textOf(slack, "bot_token");
    s.slackDefaultChannel = textOf(slack, "default_channel");

    const Json& wa = group(map, "whatsapp");
    s.whatsApp = flagOf(wa, "enabled", false);
    s.whatsAppMode = wa.contains("mode") && wa["mode"].is_string() ? textOf(wa, "mode") : u"meta"_s;
    s.whatsAppPhoneNumberId = textOf(wa, "phone_number_id");
    s.whatsAppAccessToken = textOf(wa, "access_token");
    s.whatsAppRecipient = textOf(wa, "default_recipient");
    s.whatsAppCallMeBotApiKey = textOf(wa, "callmebot_api_key");
    _s = std::move(s);
}

QCoro::Task<void> DataSourcesViewModel::autoFetchLocation() {
    QPointer<DataSourcesViewModel> self(this);
    try {
        LocationService location;
        auto fetching = location.fetchGpsLocation();
        const std::optional<GeoPosition> fix = co_await fetching;
        if (!self || !fix) co_return;
        const bool edited = isEdited();
        _s.latitude = sixDecimals(fix->latitude);
        _s.longitude = sixDecimals(fix->longitude);
        // The fetch has stored the position itself: it is no edit of the user's.
        if (!edited) markUnedited();
        Q_EMIT changed();
    } catch (const std::exception&) {
        // Quietly: "Refetch GPS Position" is the way to retry with messages.
    }
}

void DataSourcesViewModel::updateEmailProvider() {
    _s.emailProvider = _s.gmailSwitch       ? EmailProvider::gmail
                       : _s.emailSendSwitch ? EmailProvider::imap
                                            : EmailProvider::none;
}

// ---------------------------------------------------------------------------
// Rules

double DataSourcesViewModel::parseSizeLimit(const QString& text) {
    return std::clamp(parseNumber(text).value_or(1.0), 0.1, 50.0);
}

QString DataSourcesViewModel::formatSizeLimit(double gb) {
    if (std::isfinite(gb) && gb == std::floor(gb)) return QString::number(static_cast<std::int64_t>(gb));
    return QString::number(gb, 'f', 1);
}

std::int64_t DataSourcesViewModel::intOr(const QString& text, std::int64_t fallback) {
    return js::parseDecimalInteger(trim(text)).value_or(fallback);
}

std::int64_t DataSourcesViewModel::effectiveMaxPages(const QString& text) {
    return std::clamp<std::int64_t>(intOr(text, 100), 1, 1000);
}

QString DataSourcesViewModel::cronCategory(const QString& cron) {
    static const QRegularExpression blanks(u"\\s+"_s);
    const QStringList f = trim(cron).split(blanks, Qt::SkipEmptyParts);
    if (f.size() != 5) return {};
    const QString &hour = f[1], &dom = f[2], &month = f[3], &dow = f[4];
    const QString star = u"*"_s;
    if (month == star && dom == star && dow == star)
        return hour == star || hour.contains(u'/') ? u"hourly"_s : u"daily"_s;
    if (dom != star && month == star && dow == star) return u"monthly"_s;
    if (dow == star) return u"daily"_s;
    return u"weekly"_s;
}

QString DataSourcesViewModel::urlLabel(const QString& url) {
    const QString withScheme = url.contains(u"://"_s) ? url : u"https://"_s + url;
    const QUrl parsed(withScheme, QUrl::StrictMode);
    if (!parsed.isValid()) return url;
    const QString path = trim(parsed.path());
    if (!path.isEmpty() && path != u"/") return parsed.host() + u'/' + (path.startsWith(u'/') ? path.mid(1) : path);
    return parsed.host().isEmpty() ? url : parsed.host();
}

QString DataSourcesViewModel::folderLabel(const QString& root) {
    static const QRegularExpression separators(u"[/\\\\]"_s);
    const QStringList parts = root.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? root : parts.last();
}

QString DataSourcesViewModel::formatLastIndexed(const DateTime& time, const DateTime& now) {
    const std::int64_t seconds = (now.microsSinceEpoch() - time.microsSinceEpoch()) / 1000000;
    if (seconds < 60) return u"just now"_s;
    if (seconds < 3600) return QString::number(seconds / 60) + u"m ago"_s;
    if (seconds < 86400) return QString::number(seconds / 3600) + u"h ago"_s;
    if (seconds < 7 * 86400) return QString::number(seconds / 86400) + u"d ago"_s;
    const DateTime::Fields f = time.toLocal().fields();
    return u"%1-%2-%3"_s.arg(f.year).arg(f.month, 2, 10, QLatin1Char('0')).arg(f.day, 2, 10, QLatin1Char('0'));
}

QString DataSourcesViewModel::normaliseServerPath(const QString& typed) {
    QString path = trim(typed);
    while (path.endsWith(u'/')) path.chop(1);
    return path.startsWith(u'/') ? path : QString();
}

QString DataSourcesViewModel::copiedFilesFolder() {
    return QDir(mcp_core::paths::applicationSupportDir()).filePath(u"norbrel_indexed_files"_s);
}

std::optional<QString> DataSourcesViewModel::pastedState(const QString& pasted) {
    static const QRegularExpression pattern(u"(?:^|[?&#])state=([^&#\\s]*)"_s);
    const QRegularExpressionMatch m = pattern.match(trim(pasted));
    if (!m.hasMatch()) return std::nullopt;
    QByteArray bytes = m.captured(1).toUtf8();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// ---------------------------------------------------------------------------
// Saving

Json DataSourcesViewModel::serverSettingsBody() const {
    const DataSourcesState& s = _s;
    const double size = parseSizeLimit(s.sizeLimit);
    const std::optional<double> lat = parseNumber(s.latitude);
    const std::optional<double> lng = parseNumber(s.longitude);
    const auto t = [](const QString& text) { return mcp_core::toStd(text); };
    Json body = Json::object();
    body["email"] = Json{{"provider", t(configKey(s.emailProvider))},
                         {"enabled", s.emailEnabled},
                         {"gmail_client_id", t(s.oauthClientId)},
                         {"gmail_client_secret", t(s.oauthClientSecret)},
                         {"imap_host", t(s.imapHost)},
                         {"imap_port", intOr(s.imapPort, 993)},
                         {"imap_username", t(s.imapUsername)},
                         {"imap_password", t(s.imapPassword)},
                         {"imap_use_ssl", s.imapUseSsl},
                         {"smtp_host", t(s.smtpHost)},
                         {"smtp_port", intOr(s.smtpPort, 587)},
                         {"smtp_sender", t(s.smtpSender)},
                         {"notification_email_enabled", s.notificationEmail}};
    body["web_search"] = Json{{"provider", t(configKey(s.webSearchProvider))},
                              {"enabled", s.webSearchEnabled},
                              {"api_key", t(s.webSearchApiKey)},
                              {"engine_id", ""},
                              {"max_results", intOr(s.maxResults, 5)},
                              {"custom_provider_name", t(s.customProviderName)},
                              {"custom_endpoint", t(s.customEndpoint)},
                              {"duckdb_index_size_limit_gb", size},
                              {"output_retention_days", _service->outputRetentionDays()}};
    body["website_index"] = Json{{"urls", t(s.websiteUrls.join(u", "_s))},
                                 {"max_pages", effectiveMaxPages(s.maxPages)},
                                 {"cron", t(s.websiteCron)}};
    body["document_index"] = Json{{"root_paths", t(s.rootPaths.join(u';'))},
                                  {"file_types", t(s.fileTypes.join(u','))},
                                  {"cron", t(s.documentCron)}};
    body["cloud_storage"] = Json{{"google_drive_enabled", s.googleDrive},
                                 {"one_drive_enabled", s.oneDrive},
                                 {"one_drive_client_id", t(s.oneDriveClientId)},
                                 {"one_drive_tenant_id", t(s.oneDriveTenantId)}};
    const bool both = lat && lng;
    body["location"] = Json{{"lat", both ? Json(*lat) : Json(nullptr)}, {"lng", both ? Json(*lng) : Json(nullptr)}};
    body["ssh"] = Json{{"host", t(s.sshHost)},
                       {"port", intOr(s.sshPort, 22)},
                       {"username", t(s.sshUsername)},
                       {"password", t(s.sshPassword)},
                       {"private_key", t(s.sshPrivateKey)}};
    body["slack"] = Json{{"enabled", s.slack},
                         {"webhook_url", t(s.slackWebhookUrl)},
                         {"bot_token", t(s.slackBotToken)},
                         {"default_channel", t(s.slackDefaultChannel)}};
    body["home_assistant"] = Json{{"base_url", t(s.haBaseUrl)}, {"token", t(s.haToken)}};
    body["whatsapp"] = Json{{"enabled", s.whatsApp},
                            {"mode", t(s.whatsAppMode)},
                            {"phone_number_id", t(s.whatsAppPhoneNumberId)},
                            {"access_token", t(s.whatsAppAccessToken)},
                            {"default_recipient", t(s.whatsAppRecipient)},
                            {"callmebot_api_key", t(s.whatsAppCallMeBotApiKey)}};
    return body;
}

QCoro::Task<void> DataSourcesViewModel::saveEmailSection(std::optional<bool> enabled) {
    EmailSaveArgs a;
    a.provider = _s.emailProvider;
    a.enabled = enabled.value_or(_s.emailEnabled);
    a.gmailClientId = _s.oauthClientId;
    a.gmailClientSecret = _s.oauthClientSecret;
    a.imapHost = _s.imapHost;
    a.imapPort = intOr(_s.imapPort, 993);
    a.imapUsername = _s.imapUsername;
    a.imapPassword = _s.imapPassword;
    a.imapUseSsl = _s.imapUseSsl;
    a.smtpHost = _s.smtpHost;
    a.smtpPort = intOr(_s.smtpPort, 587);
    a.smtpSender = _s.smtpSender;
    a.notificationEmailEnabled = _s.notificationEmail;
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto saving = service->saveEmail(std::move(a));
    co_await saving;
}

QCoro::Task<void> DataSourcesViewModel::storeEmailSection() {
    QPointer<DataSourcesViewModel> self(this);
    // Stored as the switches show it, as Save would: an enabled flag left
    // from loading would store a source the user just turned on as off.
    // In server mode the page's copy is the server's and waits for Save.
    const bool enabled = _s.gmailSwitch || _s.emailSendSwitch;
    if (!_client) {
        _s.emailEnabled = enabled;
        updateEmailProvider();
    }
    const Json stored = sectionOf(editedForm(), "email");
    auto saving = saveEmailSection(enabled);
    co_await saving;
    if (self) markStored("email", stored);
}

QCoro::Task<Notice> DataSourcesViewModel::save(bool pop) {
    QPointer<DataSourcesViewModel> self(this);
    if (!canSave()) co_return Notice{};
    _saving = true;
    Q_EMIT changed();
    _s.emailEnabled = _s.gmailSwitch || _s.emailSendSwitch;
    updateEmailProvider();
    const DataSourcesState s = _s;
    const QString savedForm = editedForm();
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    QString error;
    bool refused = false;
    try {
        if (_client) {
            const Json body = serverSettingsBody();
            const norbrel_api::ServerApiClient client = *_client;
            auto putting = client.putDataSourcesSettings(body);
            co_await putting;
        } else {
            auto email = saveEmailSection();
            co_await email;
            WebSearchSaveArgs w;
            w.provider = s.webSearchProvider;
            w.enabled = s.webSearchEnabled;
            w.apiKey = s.webSearchApiKey;
            w.maxResults = intOr(s.maxResults, 5);
            w.customProviderName = s.customProviderName;
            w.customEndpoint = s.customEndpoint;
            auto web = service->saveWebSearch(std::move(w));
            co_await web;
            auto cloud = service->saveCloudStorage(s.googleDrive, s.oneDrive, s.oneDriveClientId, s.oneDriveTenantId);
            co_await cloud;
            auto size = service->saveDuckDbSettings(parseSizeLimit(s.sizeLimit));
            co_await size;
            auto website =
                service->saveWebsiteIndex(s.websiteCron, effectiveMaxPages(s.maxPages), s.websiteUrls.join(u", "_s));
            co_await website;
            scheduleWebsiteIndexAlarm();
            const std::optional<double> lat = parseNumber(s.latitude);
            const std::optional<double> lng = parseNumber(s.longitude);
            if (lat && lng) {
                auto location = service->saveLocation(*lat, *lng);
                co_await location;
            } else if (trim(s.latitude).isEmpty() && trim(s.longitude).isEmpty()) {
                auto clearing = service->clearLocation();
                co_await clearing;
            }
            auto ssh = service->saveSsh(s.sshHost, intOr(s.sshPort, 22), s.sshUsername, s.sshPassword, s.sshPrivateKey);
            co_await ssh;
            auto slack = service->saveSlack(s.slack, s.slackWebhookUrl, s.slackBotToken, s.slackDefaultChannel);
            co_await slack;
            WhatsAppOptions options;
            options.mode = s.whatsAppMode;
            options.callMeBotApiKey = s.whatsAppCallMeBotApiKey;
            auto whatsApp = service->saveWhatsApp(s.whatsApp, s.whatsAppPhoneNumberId, s.whatsAppAccessToken,
                                                  s.whatsAppRecipient, options);
            co_await whatsApp;
            auto ha = service->saveHomeAssistant(s.haBaseUrl, s.haToken);
            co_await ha;
        }
    } catch (const norbrel_api::SecretsRefusedError&) {
        // The passwords, keys and tokens of the body went nowhere: the notice says why.
        refused = true;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    _saving = false;
    Q_EMIT changed();
    if (refused) co_return failure(L::of().serverSecretsRefused());
    if (!error.isEmpty()) {
        log.warning(tagged(u"save error: "_s + error));
        co_return failure(L::of().saveFailedPrefix() + error);
    }
    // What was saved is the new starting point; edits typed during the save still count.
    _unedited = savedForm;
    Notice done = success(L::of().dataSourcesSaved());
    done.closePage = pop;
    co_return done;
}

QString DataSourcesViewModel::editedForm() const {
    Json body = serverSettingsBody();
    if (!_client) body.erase("document_index");
    return mcp_core::json::dump(body);
}

void DataSourcesViewModel::markUnedited() { _unedited = editedForm(); }

void DataSourcesViewModel::markStored(const char* group, const Json& stored) {
    // In server mode the tests store on this machine only: the server's copy
    // still waits for Save.
    if (_client) return;
    _unedited = withStored(_unedited, group, stored);
}

bool DataSourcesViewModel::isEdited() const { return !_loading && _loadError.isEmpty() && editedForm() != _unedited; }

QCoro::Task<Notice> DataSourcesViewModel::clearAll() {
    QPointer<DataSourcesViewModel> self(this);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto clearing = service->clearAll();
    co_await clearing;
    if (!self) co_return Notice{};
    _s = DataSourcesState{};
    if (_client) _s.testVia = u"imap"_s;
    auto reloading = initFromService();
    co_await reloading;
    if (!self) co_return Notice{};
    co_return plain(L::of().dataSourcesCleared());
}

// ---------------------------------------------------------------------------
// Google account and test e-mail

GoogleConsentRequest DataSourcesViewModel::makeGoogleConsentRequest(const QString& clientId) {
    GoogleConsentRequest r;
    r.state = randomUrlSafe(16);
    r.codeVerifier = randomUrlSafe(32); // 43 characters, as PKCE asks
    const QStringList scopes = {
        u"https://www.googleapis.com/auth/gmail.readonly"_s, u"https://www.googleapis.com/auth/gmail.send"_s,
        u"https://www.googleapis.com/auth/userinfo.email"_s, u"https://www.googleapis.com/auth/drive.file"_s,
        u"https://www.googleapis.com/auth/calendar"_s};
    QUrlQuery query;
    const auto add = [&query](const QString& key, const QString& value) {
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(u"client_id"_s, trim(clientId));
    add(u"redirect_uri"_s, OAuthDefaults::redirectUri());
    add(u"response_type"_s, u"code"_s);
    add(u"scope"_s, scopes.join(u' '));
    add(u"access_type"_s, u"offline"_s);
    add(u"prompt"_s, u"consent"_s);
    add(u"state"_s, r.state);
    add(u"code_challenge"_s, s256(r.codeVerifier));
    add(u"code_challenge_method"_s, u"S256"_s);
    r.url = QUrl(QString::fromLatin1(kGoogleAuthEndpoint));
    r.url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return r;
}

QCoro::Task<Notice> DataSourcesViewModel::openGoogleAuthorization(std::function<QCoro::Task<bool>(QUrl)> open) {
    QPointer<DataSourcesViewModel> self(this);
    const QString clientId = trim(_s.oauthClientId);
    if (clientId.isEmpty()) co_return failure(L::of().oauthClientId());
    _consent = makeGoogleConsentRequest(clientId);
    const QUrl url = _consent->url;
    auto opening = open(url);
    const bool opened = co_await opening;
    if (!self) co_return Notice{};
    if (opened) co_return plain(L::of().googleConsentOpened());
    co_return failure(L::of().googleConsentOpenFailed());
}

QCoro::Task<Notice> DataSourcesViewModel::exchangeAuthorizationCode(mcp_core::CancelToken cancel) {
    QPointer<DataSourcesViewModel> self(this);
    const QString pasted = trim(_s.authorizationCode);
    _s.authorizationCodeError.clear();
    if (pasted.isEmpty()) co_return failure(L::of().authorizationCodeRequired());
    // A callback of another attempt (another tab, an older consent page) is
    // refused before anything is sent: its code was not asked for here.
    if (const std::optional<QString> state = pastedState(pasted); state && (!_consent || *state != _consent->state)) {
        _s.authorizationCodeError = L::of().authorizationStateMismatch();
        Q_EMIT changed();
        co_return Notice{};
    }
    const std::optional<QString> verifier =
        _consent ? std::optional<QString>(_consent->codeVerifier) : std::optional<QString>();
    auto saving = storeEmailSection();
    co_await saving;
    if (!self) co_return Notice{};
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto exchanging = service->exchangeGmailAuthorizationCode(pasted, verifier, cancel);
    const Json answer = co_await exchanging;
    if (!self || cancel.isCancelled()) co_return Notice{};
    if (answer.value("success", false)) {
        _s.authorizationCode.clear();
        _consent.reset(); // a code is good for one exchange
        if (_s.testRecipient.isEmpty()) _s.testRecipient = service->gmailAccountEmail();
        Q_EMIT changed();
        co_return success(L::of().googleOAuthConnected());
    }
    const QString error = js::textOr(answer, "error", u"unknown"_s);
    co_return failure(L::of().googleOAuthExchangeFailed() + (error.isEmpty() ? u"unknown"_s : error), 10);
}

QCoro::Task<void> DataSourcesViewModel::clearGmailTokens() {
    QPointer<DataSourcesViewModel> self(this);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto clearing = service->clearGmailOAuthTokens();
    co_await clearing;
    if (self) Q_EMIT changed();
}

QCoro::Task<Notice> DataSourcesViewModel::sendTestEmail() {
    QPointer<DataSourcesViewModel> self(this);
    const QString recipient = trim(_s.testRecipient);
    if (recipient.isEmpty()) co_return failure(L::of().testRecipientRequired());
    const QString subject = trim(_s.testSubject);
    const QString via = _s.testVia;
    auto saving = storeEmailSection();
    co_await saving;
    if (!self) co_return Notice{};
    EmailDeliveryService delivery;
    auto sending = delivery.sendTestEmail(recipient, subject, via);
    const EmailDeliveryOutcome outcome = co_await sending;
    if (!self) co_return Notice{};
    if (outcome.sent) co_return success(L::of().testEmailSent());
    co_return failure(L::of().testEmailFailed() + outcome.message.value_or(u"unknown"_s));
}

// ---------------------------------------------------------------------------
// Connection tests

QCoro::Task<Notice> DataSourcesViewModel::testWebSearch() {
    QPointer<DataSourcesViewModel> self(this);
    const QString query = trim(_s.testQuery);
    if (query.isEmpty()) co_return Notice{L::of().testSearchQueryHint(), NoticeTone::warning};
    const std::int64_t maxResults = intOr(_s.maxResults, 5);
    const WebSearchProvider provider = _s.webSearchProvider;
    QString error;
    try {
        WebSearchSaveArgs w;
        w.provider = provider;
        w.enabled = _s.webSearchEnabled;
        w.apiKey = _s.webSearchApiKey;
        w.maxResults = maxResults;
        w.customProviderName = _s.customProviderName;
        w.customEndpoint = _s.customEndpoint;
        // The size limit shares the group but is stored by Save alone.
        const Json stored = sectionOf(
            editedForm(), "web_search",
            {"provider", "enabled", "api_key", "engine_id", "max_results", "custom_provider_name", "custom_endpoint"});
        std::shared_ptr<DataSourcesSettingsService> service = _service;
        auto saving = service->saveWebSearch(std::move(w));
        co_await saving;
        if (self) markStored("web_search", stored);
        auto server = std::make_shared<WebSearchMcpServer>();
        auto init = server->initialize(webSearchInit(provider, maxResults));
        co_await init;
        auto searching = server->executeTool(u"web_search"_s, webSearchArgs(query));
        const Json result = co_await searching;
        if (!self) co_return Notice{};
        if (const QString e = js::textOr(result, "error"); !e.isEmpty())
            co_return failure(L::of().searchTestFailed() + e);
        const std::int64_t returned = js::lenientIntegerOr(result, {"returned"}, 0);
        co_return success(L::of().searchSuccessful().arg(returned).arg(js::textOr(result, "providerUsed", u"?"_s)));
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    co_return failure(L::of().searchTestFailed() + error);
}

QCoro::Task<Notice> DataSourcesViewModel::testGoogleDrive() {
    QPointer<DataSourcesViewModel> self(this);
    auto saving = save(false);
    const Notice saved = co_await saving;
    if (!self) co_return Notice{};
    notify(saved);
    if (saved.tone == NoticeTone::error) co_return Notice{};
    QString error;
    try {
        auto server = std::make_shared<GoogleDriveMcpServer>();
        auto init = server->initialize(driveInit());
        co_await init;
        auto listing = server->executeTool(u"list_drive_folder"_s, driveArgs());
        const Json result = co_await listing;
        if (!self) co_return Notice{};
        if (const QString e = js::textOr(result, "error"); !e.isEmpty())
            co_return failure(L::of().driveTestFailed() + e);
        _driveEntries.clear();
        if (const auto it = result.find("files"); it != result.end() && it->is_array()) {
            for (const Json& entry : *it) {
                if (!entry.is_object()) continue;
                _driveEntries.push_back(DriveEntry{js::textOr(entry, "name", u"?"_s), js::textOr(entry, "mimeType"),
                                                   entry.value("isFolder", false)});
            }
        }
        co_return success(L::of().driveConnected().arg(_driveEntries.size()));
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    co_return failure(L::of().driveTestFailed() + error);
}

QCoro::Task<Notice> DataSourcesViewModel::testSshConnection() {
    QPointer<DataSourcesViewModel> self(this);
    const QString host = trim(_s.sshHost);
    const QString user = trim(_s.sshUsername);
    if (host.isEmpty() || user.isEmpty())
        co_return Notice{L::of().sshEnterHostFirst(), NoticeTone::warning, 4, 0xFFFF9800};
    const int port = static_cast<int>(intOr(_s.sshPort, 22));
    SshEndpoint endpoint{host, port, user, trim(_s.sshPassword), _s.sshPrivateKey};
    _s.sshTestDetail.clear();
    const Json stored = sectionOf(editedForm(), "ssh");
    QString error;
    try {
        std::shared_ptr<DataSourcesSettingsService> service = _service;
        auto saving = service->saveSsh(host, port, user, endpoint.password, endpoint.privateKey);
        co_await saving;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    if (!error.isEmpty()) co_return Notice{L::of().sshErrorPrefix() + error, NoticeTone::error, 4, 0xFFF44336};
    markStored("ssh", stored);
    // The one SSH client of the application: its known-hosts file and its
    // trust-on-first-use rule hold for this test too.
    QString detail;
    try {
        auto opening = SshConnection::open(endpoint);
        std::shared_ptr<SshConnection> connection = co_await opening;
        connection.reset();
    } catch (const SshLibraryUnavailable& e) {
        detail = L::of().libraryUnavailable().arg(e.library());
    } catch (const std::exception& e) {
        detail = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    if (detail.isEmpty()) {
        log.info(tagged(u"SSH test succeeded: "_s + host + u':' + QString::number(port)));
        co_return success(L::of().sshSucceeded().arg(host).arg(port));
    }
    log.info(tagged(u"SSH test failed: "_s + detail));
    _s.sshTestDetail = detail;
    Q_EMIT changed();
    co_return Notice{L::of().sshFailed(), NoticeTone::error, 4, 0xFFF44336};
}

QCoro::Task<Notice> DataSourcesViewModel::testSlack() {
    QPointer<DataSourcesViewModel> self(this);
    QString error;
    try {
        // Read before the first await: the page may be gone after it.
        const Json stored = sectionOf(editedForm(), "slack");
        const std::optional<QString> channel =
            _s.slackDefaultChannel.isEmpty() ? std::nullopt : std::optional<QString>(_s.slackDefaultChannel);
        std::shared_ptr<DataSourcesSettingsService> service = _service;
        auto saving = service->saveSlack(_s.slack, _s.slackWebhookUrl, _s.slackBotToken, _s.slackDefaultChannel);
        co_await saving;
        if (self) markStored("slack", stored);
        MessagingDeliveryService messaging;
        auto sending = messaging.sendSlackTest(channel);
        const MessagingDeliveryOutcome outcome = co_await sending;
        if (!self) co_return Notice{};
        if (outcome.sent) co_return success(L::of().slackTestSent());
        co_return failure(L::of().slackTestFailed() + outcome.message.value_or(L::of().unknownError()));
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    co_return failure(L::of().slackTestError() + error);
}

QCoro::Task<Notice> DataSourcesViewModel::testWhatsApp() {
    QPointer<DataSourcesViewModel> self(this);
    QString error;
    try {
        std::shared_ptr<DataSourcesSettingsService> service = _service;
        WhatsAppOptions options;
        options.mode = _s.whatsAppMode;
        options.callMeBotApiKey = _s.whatsAppCallMeBotApiKey;
        // Read before the first await: the page may be gone after it.
        const Json stored = sectionOf(editedForm(), "whatsapp");
        const std::optional<QString> recipient =
            _s.whatsAppRecipient.isEmpty() ? std::nullopt : std::optional<QString>(_s.whatsAppRecipient);
        auto saving = service->saveWhatsApp(_s.whatsApp, _s.whatsAppPhoneNumberId, _s.whatsAppAccessToken,
                                            _s.whatsAppRecipient, options);
        co_await saving;
        if (self) markStored("whatsapp", stored);
        MessagingDeliveryService messaging;
        auto sending = messaging.sendWhatsAppTest(recipient);
        const MessagingDeliveryOutcome outcome = co_await sending;
        if (!self) co_return Notice{};
        if (outcome.sent) co_return success(L::of().whatsAppTestSent());
        co_return failure(L::of().whatsAppTestFailed() + outcome.message.value_or(L::of().unknownError()));
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    co_return failure(L::of().whatsAppTestError() + error);
}

// ---------------------------------------------------------------------------
// Website index

QString DataSourcesViewModel::addWebsiteUrl() {
    QString text = trim(_s.urlInput);
    if (text.isEmpty()) return {};
    if (!text.contains(u"://"_s)) text = u"https://"_s + text;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.authority().isEmpty()) return L::of().invalidUrl();
    if (_s.websiteUrls.contains(text)) return {};
    if (_s.websiteUrls.size() >= 10) return L::of().maxUrlsReached();
    _s.websiteUrls << text;
    _s.urlInput.clear();
    Q_EMIT changed();
    return {};
}

void DataSourcesViewModel::removeWebsiteUrl(const QString& url) {
    if (_s.websiteIndexing) return;
    _s.websiteUrls.removeAll(url);
    Q_EMIT changed();
}

QString DataSourcesViewModel::websiteProgressText() const {
    if (_s.pagesTotal < 1) return L::of().indexingEllipsis();
    return L::of().indexingPagesProgress().arg(_s.pagesDone).arg(_s.pagesTotal);
}

QCoro::Task<Notice> DataSourcesViewModel::runWebsiteIndex() {
    QPointer<DataSourcesViewModel> self(this);
    if (_s.websiteUrls.isEmpty() || _s.websiteIndexing) co_return Notice{};
    const QString urls = _s.websiteUrls.join(u", "_s);
    const std::int64_t maxPages = effectiveMaxPages(_s.maxPages);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    _s.websiteIndexing = true;
    _s.pagesDone = _s.pagesTotal = 0;
    Q_EMIT changed();

    if (_client) {
        QString error;
        try {
            const norbrel_api::ServerApiClient client = *_client;
            auto starting = client.startWebsiteIndex(static_cast<int>(maxPages), urls);
            co_await starting;
        } catch (const std::exception& e) {
            error = mcp_core::errorText(e);
        }
        if (!self) co_return Notice{};
        if (!error.isEmpty()) {
            _s.websiteIndexing = false;
            Q_EMIT changed();
            co_return failure(L::of().serverStartFailed() + error);
        }
        followWebsiteRun(urls, maxPages);
        co_return Notice{};
    }

    auto server = std::make_shared<WebsiteSearchMcpServer>();
    server->onProgress = [self](int stored, int planned, const QString&) {
        if (!self) return;
        self->_s.pagesDone = stored;
        self->_s.pagesTotal = planned;
        Q_EMIT self->changed();
    };
    _websiteServer = server;
    Notice notice;
    QString error;
    try {
        auto init = server->initialize(websiteInit(urls, maxPages));
        co_await init;
        auto indexing = server->executeTool(u"reindex_websites"_s, emptyObject());
        const Json result = co_await indexing;
        auto disposing = server->dispose();
        co_await disposing;
        if (self) self->_websiteServer.reset();
        if (!self) co_return Notice{};
        const index_support::IndexRunOutcome run =
            index_support::readIndexRunOutcome(result, index_support::IndexKind::websites);
        if (run.cancelled) {
            // Stopped by the user: the pages stored so far stay in the index,
            // but the run is no finished build and its time is not recorded.
            notice = plain(L::of().indexingCancelledPages().arg(run.count));
        } else if (run.error) {
            notice = failure(L::of().indexingFailed() + *run.error);
        } else {
            const DateTime now = DateTime::now();
            auto storing = service->saveWebsiteIndex(_s.websiteCron, maxPages, urls, now);
            co_await storing;
            if (!self) co_return Notice{};
            scheduleWebsiteIndexAlarm();
            _s.websiteLastIndexed = now;
            notice = plain((run.count == 1 ? L::of().indexedPageDb() : L::of().indexedPagesDb())
                               .arg(run.count)
                               .arg(js::textOr(result, "duckDbPath", u"local"_s)));
        }
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    if (!error.isEmpty()) {
        _websiteServer.reset();
        notice = failure(L::of().indexingError() + error);
    }
    _s.websiteIndexing = false;
    _s.pagesDone = _s.pagesTotal = 0;
    Q_EMIT changed();
    co_return notice;
}

void DataSourcesViewModel::cancelWebsiteIndex() {
    if (_client) {
        [](norbrel_api::ServerApiClient client) -> QCoro::Task<void> {
            try {
                auto stopping = client.stopWebsiteIndex();
                co_await stopping;
            } catch (const std::exception&) {
                // The poll reports the end either way.
            }
        }(*_client);
        return;
    }
    if (_websiteServer) _websiteServer->cancelIndexing();
}

// Follows the task server's run to its end, then stores and reports it.
QCoro::Task<void> DataSourcesViewModel::followWebsiteRun(QString urls, std::int64_t maxPages) {
    QPointer<DataSourcesViewModel> self(this);
    if (!_client) co_return;
    const norbrel_api::ServerApiClient client = *_client;
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    QString error;
    try {
        auto following = index_support::followServerIndexRun(
            client, index_support::IndexKind::websites, _pollInterval,
            [self](int done, int total) {
                if (!self) return;
                self->_s.pagesDone = done;
                self->_s.pagesTotal = total;
                Q_EMIT self->changed();
            },
            [self] { return !self.isNull(); }, {});
        const Json last = co_await following;
        if (!self) co_return;
        _s.websiteIndexing = false;
        const int indexed = _s.pagesDone;
        _s.pagesDone = _s.pagesTotal = 0;
        Q_EMIT changed();
        const index_support::IndexRunOutcome run =
            index_support::readIndexRunOutcome(last, index_support::IndexKind::websites);
        if (run.error) {
            notify(failure(L::of().serverIndexingFailed() + *run.error));
            co_return;
        }
        const std::int64_t n = run.hasCount ? run.count : indexed;
        const DateTime now = DateTime::now();
        auto storing = service->saveWebsiteIndex(_s.websiteCron, maxPages, urls, now);
        co_await storing;
        if (!self) co_return;
        scheduleWebsiteIndexAlarm();
        _s.websiteLastIndexed = now;
        Q_EMIT changed();
        notify(plain(run.cancelled ? L::of().serverCancelledPages().arg(n)
                                   : (n == 1 ? L::of().serverIndexedPage() : L::of().serverIndexedPages()).arg(n)));
        co_return;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return;
    _s.websiteIndexing = false;
    _s.pagesDone = _s.pagesTotal = 0;
    Q_EMIT changed();
    notify(failure(L::of().pollingError() + error));
}

QCoro::Task<Notice> DataSourcesViewModel::clearWebsiteIndexDb() {
    QPointer<DataSourcesViewModel> self(this);
    const QString urls = _s.websiteUrls.join(u", "_s);
    const std::int64_t maxPages = effectiveMaxPages(_s.maxPages);
    const QString cron = _s.websiteCron;
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    QString error;
    std::int64_t count = 0;
    try {
        if (_client) {
            const norbrel_api::ServerApiClient client = *_client;
            auto purging = client.purgeStaleWebsiteIndex();
            const Json answer = co_await purging;
            count = js::lenientIntegerOr(answer, {"purgedRows"}, 0);
        } else {
            DuckDbService& db = DuckDbService::instance();
            auto counting = db.query(u"SELECT COUNT(*) FROM website_index"_s);
            const DbRows rows = co_await counting;
            if (!rows.empty() && !rows.front().empty()) count = DocumentMcpServer::_toInt(rows.front().front());
            auto deleting = db.execute(u"DELETE FROM website_index"_s);
            co_await deleting;
        }
        auto storing = service->saveWebsiteIndex(cron, maxPages, urls);
        co_await storing;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    if (!error.isEmpty()) co_return failure(L::of().clearWebsiteDbFailed() + error);
    _s.websiteLastIndexed.reset();
    Q_EMIT changed();
    if (count < 1) co_return plain(L::of().websiteDbEmpty());
    co_return plain((count == 1 ? L::of().clearedPage() : L::of().clearedPages()).arg(count));
}

// ---------------------------------------------------------------------------
// Document index

QString DataSourcesViewModel::rootsText() const { return _s.rootPaths.join(u';'); }

QString DataSourcesViewModel::fileTypesText() const {
    return _s.fileTypes.isEmpty() ? u"pdf,md,docx"_s : _s.fileTypes.join(u',');
}

QCoro::Task<void> DataSourcesViewModel::storeDocumentSettings(bool withFileTypes, std::optional<DateTime> lastIndexed) {
    DocumentIndexOptions options;
    options.fileTypes = withFileTypes ? _s.fileTypes.join(u',') : QString();
    options.cron = _s.documentCron;
    options.lastIndexedAt = lastIndexed;
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto storing = service->saveDocumentIndex(rootsText(), options);
    co_await storing;
}

QCoro::Task<void> DataSourcesViewModel::addDocumentRoot(QString path) {
    if (path.isEmpty()) co_return;
    if (!_s.rootPaths.contains(path)) _s.rootPaths << path;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(true, std::nullopt);
    co_await storing;
}

QCoro::Task<QString> DataSourcesViewModel::addServerPath(QString typed) {
    const QString path = normaliseServerPath(typed);
    if (path.isEmpty()) co_return L::of().serverPathRequired();
    auto adding = addDocumentRoot(path);
    co_await adding;
    co_return QString();
}

QCoro::Task<void> DataSourcesViewModel::removeDocumentRoot(QString root) {
    QStringList roots = _s.rootPaths;
    roots.removeAll(root);
    _s.rootPaths = roots;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(false, std::nullopt);
    co_await storing;
}

QCoro::Task<void> DataSourcesViewModel::addPickedFiles(QStringList localFiles) {
    QPointer<DataSourcesViewModel> self(this);
    if (localFiles.isEmpty()) co_return;
    const QString folder = copiedFilesFolder();
    if (localFiles.size() > kMaxPickedFiles) localFiles = localFiles.mid(0, kMaxPickedFiles);
    auto copying = mcp_core::runOnWorker([folder, localFiles]() -> bool {
        if (!QDir().mkpath(folder)) return false;
        for (const QString& file : localFiles) {
            const QString target = QDir(folder).filePath(QFileInfo(file).fileName());
            QFile::remove(target);
            if (!QFile::copy(file, target)) return false;
        }
        return true;
    });
    const bool copied = co_await copying;
    if (!self || !copied) co_return;
    auto adding = addDocumentRoot(folder);
    co_await adding;
}

QCoro::Task<void> DataSourcesViewModel::setDocumentCron(QString cron) {
    _s.documentCron = cron;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(false, std::nullopt);
    co_await storing;
    scheduleWebsiteIndexAlarm();
}

QCoro::Task<void> DataSourcesViewModel::setDocumentFileTypes(QStringList types) {
    if (types.isEmpty()) co_return;
    _s.fileTypes = types;
    Q_EMIT changed();
    auto storing = storeDocumentSettings(true, std::nullopt);
    co_await storing;
}

QString DataSourcesViewModel::documentProgressText() const {
    if (_s.documentsTotal < 1) return L::of().indexingEllipsis();
    return L::of().indexingProgress().arg(_s.documentsDone).arg(_s.documentsTotal);
}

QCoro::Task<Notice> DataSourcesViewModel::runDocumentIndex() {
    QPointer<DataSourcesViewModel> self(this);
    if (_s.rootPaths.isEmpty() || _s.documentIndexing) co_return Notice{};
    QString roots = rootsText();
    if (_client) {
        QStringList absolute;
        for (const QString& root : _s.rootPaths)
            if (const QString t = trim(root); t.startsWith(u'/')) absolute << t;
        if (absolute.isEmpty()) co_return plain(L::of().noAbsoluteServerPaths());
        roots = absolute.join(u';');
    }
    const QString types = fileTypesText();
    _s.documentIndexing = true;
    _s.documentsDone = _s.documentsTotal = 0;
    Q_EMIT changed();

    if (_client) {
        QString error;
        try {
            const norbrel_api::ServerApiClient client = *_client;
            auto starting = client.startDocumentIndex(types, roots);
            co_await starting;
        } catch (const std::exception& e) {
            error = mcp_core::errorText(e);
        }
        if (!self) co_return Notice{};
        if (!error.isEmpty()) {
            _s.documentIndexing = false;
            Q_EMIT changed();
            co_return failure(L::of().serverStartFailed() + error);
        }
        followDocumentRun(roots, types);
        co_return Notice{};
    }

    auto server = std::make_shared<DocumentMcpServer>();
    server->onProgress = [self](int indexed, int found, const QString&) {
        if (!self) return;
        self->_s.documentsDone = indexed;
        self->_s.documentsTotal = found;
        Q_EMIT self->changed();
    };
    _documentServer = server;
    Notice notice;
    QString error;
    try {
        auto init = server->initialize(documentInit(roots, types));
        co_await init;
        auto indexing = server->executeTool(u"reindex"_s, emptyObject());
        const Json result = co_await indexing;
        auto disposing = server->dispose();
        co_await disposing;
        if (self) self->_documentServer.reset();
        if (!self) co_return Notice{};
        const index_support::IndexRunOutcome run =
            index_support::readIndexRunOutcome(result, index_support::IndexKind::documents);
        if (run.error) {
            notice = failure(L::of().indexingFailed() + *run.error);
        } else if (run.cancelled) {
            // Like the website run: a stopped run is reported as stopped and
            // is no finished build.
            notice = plain(
                (run.count == 1 ? L::of().stoppedAfterDocument() : L::of().stoppedAfterDocuments()).arg(run.count));
        } else {
            const DateTime now = DateTime::now();
            auto storing = storeDocumentSettings(true, now);
            co_await storing;
            if (!self) co_return Notice{};
            _s.documentLastIndexed = now;
            notice = plain((run.count == 1 ? L::of().indexedDocument() : L::of().indexedDocuments()).arg(run.count));
        }
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    if (!error.isEmpty()) {
        _documentServer.reset();
        notice = failure(L::of().indexingError() + error);
    }
    _s.documentIndexing = false;
    _s.documentsDone = _s.documentsTotal = 0;
    Q_EMIT changed();
    co_return notice;
}

void DataSourcesViewModel::cancelDocumentIndex() {
    if (_client) {
        [](norbrel_api::ServerApiClient client) -> QCoro::Task<void> {
            try {
                auto stopping = client.stopDocumentIndex();
                co_await stopping;
            } catch (const std::exception&) {
                // The poll reports the end either way.
            }
        }(*_client);
        return;
    }
    if (_documentServer) _documentServer->cancelIndexing();
}

QCoro::Task<void> DataSourcesViewModel::followDocumentRun(QString roots, QString types) {
    QPointer<DataSourcesViewModel> self(this);
    if (!_client) co_return;
    const norbrel_api::ServerApiClient client = *_client;
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    QString error;
    try {
        auto following = index_support::followServerIndexRun(
            client, index_support::IndexKind::documents, _pollInterval,
            [self](int done, int total) {
                if (!self) return;
                self->_s.documentsDone = done;
                self->_s.documentsTotal = total;
                Q_EMIT self->changed();
            },
            [self] { return !self.isNull(); }, {});
        const Json last = co_await following;
        if (!self) co_return;
        const int indexed = _s.documentsDone;
        _s.documentIndexing = false;
        _s.documentsDone = _s.documentsTotal = 0;
        Q_EMIT changed();
        const index_support::IndexRunOutcome run =
            index_support::readIndexRunOutcome(last, index_support::IndexKind::documents);
        if (run.error) {
            notify(failure(L::of().serverIndexingFailed() + *run.error));
            co_return;
        }
        const std::int64_t n = run.hasCount ? run.count : indexed;
        const DateTime now = DateTime::now();
        DocumentIndexOptions options;
        options.fileTypes = types;
        options.cron = _s.documentCron;
        options.lastIndexedAt = now;
        auto storing = service->saveDocumentIndex(roots, options);
        co_await storing;
        if (!self) co_return;
        _s.documentLastIndexed = now;
        Q_EMIT changed();
        notify(plain(run.cancelled
                         ? L::of().serverCancelledDocuments().arg(n)
                         : (n == 1 ? L::of().serverIndexedDocument() : L::of().serverIndexedDocuments()).arg(n)));
        co_return;
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return;
    _s.documentIndexing = false;
    _s.documentsDone = _s.documentsTotal = 0;
    Q_EMIT changed();
    notify(failure(L::of().pollingError() + error));
}

} // namespace norbrel
