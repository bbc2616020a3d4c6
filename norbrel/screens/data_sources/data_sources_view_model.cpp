#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/paths.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/screens/data_sources/data_sources_model_parts.h"
#include "norbrel/services/runner/heartbeat.h"
#include "norbrel/services/settings/location_service.h"
#include "norbrel/utils/app_logger.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;
using namespace data_sources_parts;

namespace data_sources_parts {

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

QString tagged(const QString& text) { return QString::fromLatin1(DataSourcesViewModel::kLogTag) + u' ' + text; }

Json sectionOf(const QString& form, const char* group, std::initializer_list<const char*> keys) {
    const Json all = js::parse(form);
    const auto it = all.find(group);
    if (it == all.end() || !it->is_object()) return Json::object();
    if (keys.size() == 0) return *it;
    Json part = Json::object();
    for (const char* key : keys)
        if (const auto k = it->find(key); k != it->end()) part[key] = *k;
    return part;
}

} // namespace data_sources_parts

namespace {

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
    if (_client) {
        // The page shows the server's values: those are what is cleared. This
        // computer's own credentials are not the page's to delete.
        if (_loading || !_loadError.isEmpty()) co_return Notice{};
        const DataSourcesState shown = _s;
        _s = DataSourcesState{};
        _s.testVia = u"imap"_s;
        const Json body = serverSettingsBody();
        _s = shown;
        const norbrel_api::ServerApiClient client = *_client;
        QString error;
        try {
            auto putting = client.putDataSourcesSettings(body);
            co_await putting;
        } catch (const std::exception& e) {
            error = mcp_core::messageOf(e);
        }
        if (!self) co_return Notice{};
        if (!error.isEmpty()) co_return failure(L::of().userStoreFailed().arg(shownError(L::of(), error)));
    } else {
        std::shared_ptr<DataSourcesSettingsService> service = _service;
        auto clearing = service->clearAll();
        co_await clearing;
    }
    if (!self) co_return Notice{};
    _s = DataSourcesState{};
    if (_client) _s.testVia = u"imap"_s;
    auto reloading = initFromService();
    co_await reloading;
    if (!self) co_return Notice{};
    co_return plain(L::of().dataSourcesCleared());
}

} // namespace norbrel
