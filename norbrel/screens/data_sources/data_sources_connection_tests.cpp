// The data-source page's Google sign-in, its test e-mail and its connection
// tests (web search, Google Drive, SSH, Slack, WhatsApp).

#include "norbrel/screens/data_sources/data_sources_view_model.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/l10n/l.h"
#include "norbrel/mcp/servers/google_drive_mcp_server.h"
#include "norbrel/mcp/servers/web_search_mcp_server.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/screens/data_sources/data_sources_model_parts.h"
#include "norbrel/services/delivery/email_delivery_service.h"
#include "norbrel/services/delivery/messaging_delivery_service.h"
#include "norbrel/utils/app_logger.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;
using namespace data_sources_parts;

namespace {

// The system generator is the operating system's secure source. Without padding, 16 bytes give 22
// characters and 32 bytes give 43.
QString randomUrlSafe(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator* generator = QRandomGenerator::system();
    for (char& c : raw) c = static_cast<char>(generator->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The PKCE challenge for a verifier. The hash is taken over the verifier's text, not over the
// random bytes behind it, and the padding is dropped; the provider repeats this calculation at the
// exchange, so a difference in either would make the codes mismatch.
QString s256(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Providers without a case of their own are tested as duckduckgo, so a new provider that needs its
// own key must be added here.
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
// The search asks for 3 results whatever limit the page has; that limit goes into webSearchInit.
Json webSearchArgs(const QString& query) { return Json{{"query", mcp_core::toStd(query)}, {"maxResults", 3}}; }
Json driveInit() { return Json{{"folderPath", ""}, {"fileTypes", "txt,md,docx,xlsx,pdf,csv"}}; }
Json driveArgs() { return Json{{"folderPath", ""}, {"maxResults", 10}}; }

} // namespace

// ---------------------------------------------------------------------------
// Google account and test e-mail

GoogleConsentRequest DataSourcesViewModel::makeGoogleConsentRequest(const QString& clientId) {
    // Nothing is stored here: the caller has to keep the result, because the exchange later needs
    // the state to recognise the callback and the verifier to complete PKCE.
    GoogleConsentRequest r;
    r.state = randomUrlSafe(16);
    r.codeVerifier = randomUrlSafe(32); // 43 characters, as PKCE asks
    const QStringList scopes = {
        u"https://www.googleapis.com/auth/gmail.readonly"_s, u"https://www.googleapis.com/auth/gmail.send"_s,
        u"https://www.googleapis.com/auth/userinfo.email"_s, u"https://www.googleapis.com/auth/drive.file"_s,
        u"https://www.googleapis.com/auth/calendar"_s};
    QUrlQuery query;
    // Values are encoded before they are added, because QUrlQuery leaves a literal plus as it is
    // and takes a percent sequence for one already encoded. The spaces between the scopes become
    // %20, and the slashes in them %2F.
    const auto add = [&query](const QString& key, const QString& value) {
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(u"client_id"_s, trim(clientId));
    add(u"redirect_uri"_s, OAuthDefaults::redirectUri());
    add(u"response_type"_s, u"code"_s);
    add(u"scope"_s, scopes.join(u' '));
    // Offline access asks for a refresh token, and the forced consent makes Google issue one again
    // for an account that has already agreed.
    add(u"access_type"_s, u"offline"_s);
    add(u"prompt"_s, u"consent"_s);
    add(u"state"_s, r.state);
    // Only the hash travels in the address; the verifier itself stays in the request until the
    // code is exchanged.
    add(u"code_challenge"_s, s256(r.codeVerifier));
    add(u"code_challenge_method"_s, u"S256"_s);
    r.url = QUrl(QString::fromLatin1(kGoogleAuthEndpoint));
    r.url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return r;
}

QCoro::Task<Notice> DataSourcesViewModel::openGoogleAuthorization(std::function<QCoro::Task<bool>(QUrl)> open) {
    // The model can be destroyed while a coroutine waits. The pointer then turns null, and the
    // checks after the awaits leave with an empty notice before a member is touched.
    QPointer<DataSourcesViewModel> self(this);
    const QString clientId = trim(_s.oauthClientId);
    if (clientId.isEmpty()) co_return failure(L::of().oauthClientId());
    // Kept before the browser opens, so the state and verifier are in place when the callback is
    // pasted. A second attempt replaces the request, and a callback carrying the first one's state
    // is then refused.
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
    // The text may carry a state, as a whole callback does. A state must equal that of the open
    // consent request, and is refused when there is none; text in which pastedState finds no state
    // goes on without this comparison.
    const QString pasted = trim(_s.authorizationCode);
    _s.authorizationCodeError.clear();
    if (pasted.isEmpty()) co_return failure(L::of().authorizationCodeRequired());
    // A callback of another attempt (another tab, an older consent page) is
    // refused before anything is sent: its code was not asked for here.
    if (const std::optional<QString> state = pastedState(pasted); state && (!_consent || *state != _consent->state)) {
        // The reason is shown through the field's error, so the notice returned is empty.
        _s.authorizationCodeError = L::of().authorizationStateMismatch();
        Q_EMIT changed();
        co_return Notice{};
    }
    // Without a consent request, or after one was used up, there is no verifier and the exchange
    // is called without it.
    const std::optional<QString> verifier =
        _consent ? std::optional<QString>(_consent->codeVerifier) : std::optional<QString>();
    // In server mode the client shown is the server's: the exchange uses it
    // as it is and writes none of it into this computer's settings.
    std::optional<GmailClientValues> client;
    if (_client) {
        client = GmailClientValues{_s.oauthClientId, _s.oauthClientSecret};
    } else {
        // Here `client` stays empty, so what was typed reaches the service by being stored first;
        // the save has to be finished before the exchange starts.
        auto saving = storeEmailSection();
        co_await saving;
        if (!self) co_return Notice{};
    }
    // A reference of the coroutine's own keeps the service alive through the wait, even if the
    // model goes away meanwhile.
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto exchanging = service->exchangeGmailAuthorizationCode(pasted, verifier, cancel, std::move(client));
    const Json answer = co_await exchanging;
    // A cancelled exchange reports nothing and leaves the pasted code and the consent request as
    // they were.
    if (!self || cancel.isCancelled()) co_return Notice{};
    // An answer without a success flag counts as a failure.
    if (answer.value("success", false)) {
        _s.authorizationCode.clear();
        _consent.reset(); // a code is good for one exchange
        // Filled in only while empty, so a recipient the user typed is not replaced.
        if (_s.testRecipient.isEmpty()) _s.testRecipient = service->gmailAccountEmail();
        Q_EMIT changed();
        co_return success(L::of().googleOAuthConnected());
    }
    // The fallback covers a missing error, the test below one that is present but empty. The
    // consent request is kept on this path, so another code can be tried with the same verifier.
    const QString error = js::textOr(answer, "error", u"unknown"_s);
    co_return failure(L::of().googleOAuthExchangeFailed() + (error.isEmpty() ? u"unknown"_s : error), 10);
}

// The clearing does not depend on the page: if the model goes away meanwhile it still finishes,
// and only the change signal is left out.
QCoro::Task<void> DataSourcesViewModel::clearGmailTokens() {
    QPointer<DataSourcesViewModel> self(this);
    std::shared_ptr<DataSourcesSettingsService> service = _service;
    auto clearing = service->clearGmailOAuthTokens();
    co_await clearing;
    if (self) Q_EMIT changed();
}

QCoro::Task<Notice> DataSourcesViewModel::sendTestEmail() {
    QPointer<DataSourcesViewModel> self(this);
    // Recipient, subject and route are copied before the first wait, so an edit made while the
    // section is being saved does not alter this message.
    const QString recipient = trim(_s.testRecipient);
    if (recipient.isEmpty()) co_return failure(L::of().testRecipientRequired());
    const QString subject = trim(_s.testSubject);
    const QString via = _s.testVia;
    std::optional<EmailDeliveryService::SmtpAccount> account;
    if (_client) {
        // The server's account, sent through as it is: none of it is written into this computer's settings.
        EmailDeliveryService::SmtpAccount a;
        a.host = trim(_s.smtpHost);
        // Without an SMTP host the IMAP one is used, with its first "imap." (5 characters) turned
        // into "smtp.": imap.mail becomes smtp.mail, while a host without that part is taken as it
        // is.
        if (a.host.isEmpty()) {
            a.host = trim(_s.imapHost);
            if (const qsizetype at = a.host.indexOf(u"imap."_s); at >= 0) a.host.replace(at, 5, u"smtp."_s);
        }
        a.port = intOr(_s.smtpPort, 587);
        // The encryption flag, user name and password are the IMAP ones, and a blank sender
        // becomes the IMAP user name.
        a.useSsl = _s.imapUseSsl;
        a.username = _s.imapUsername;
        a.password = _s.imapPassword;
        a.sender = trim(_s.smtpSender).isEmpty() ? _s.imapUsername : _s.smtpSender;
        account = std::move(a);
    } else {
        // `account` stays empty on this path, so the page's mail fields count only once they have
        // been stored.
        auto saving = storeEmailSection();
        co_await saving;
        if (!self) co_return Notice{};
    }
    // Lives in the coroutine's frame, so it outlasts the wait for the sending.
    EmailDeliveryService delivery;
    auto sending = delivery.sendTestEmail(recipient, subject, via, std::nullopt, std::move(account));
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
    // An empty query is a hint to the user and not a failed test: nothing is saved or sent.
    if (query.isEmpty()) co_return Notice{L::of().testSearchQueryHint(), NoticeTone::warning};
    const std::int64_t maxResults = intOr(_s.maxResults, 5);
    const WebSearchProvider provider = _s.webSearchProvider;
    QString error;
    try {
        // The fields are gathered before the first wait, once for both modes: they are either
        // saved or handed to a detached settings object.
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
        // Outside server mode the options keep their defaults, so the save has to be finished
        // before the server below is built.
        WebSearchMcpServer::Options searchOptions;
        if (_client) {
            // The server's values, tested as they are: none of them is written into this computer's settings.
            DataSourcesValues v;
            v.webSearchProvider = w.provider;
            v.webSearchEnabled = w.enabled;
            v.webSearchApiKey = w.apiKey;
            v.webSearchMaxResults = w.maxResults;
            v.webSearchCustomProviderName = w.customProviderName;
            v.webSearchCustomEndpoint = w.customEndpoint;
            searchOptions.settings = DataSourcesSettingsService::detached(std::move(v));
        } else {
            std::shared_ptr<DataSourcesSettingsService> service = _service;
            auto saving = service->saveWebSearch(std::move(w));
            co_await saving;
            // The snapshot taken before the save is recorded, not the form as it is now, so an
            // edit typed meanwhile still differs from what was stored. If the page has gone, the
            // test runs on with its local values and its result is dropped after the search.
            if (self) markStored("web_search", stored);
        }
        auto server = std::make_shared<WebSearchMcpServer>(searchOptions);
        auto init = server->initialize(webSearchInit(provider, maxResults));
        co_await init;
        auto searching = server->executeTool(u"web_search"_s, webSearchArgs(query));
        const Json result = co_await searching;
        if (!self) co_return Notice{};
        // A failing tool can answer with an error field as well as throw; both ways end in the
        // same text for the user.
        if (const QString e = js::textOr(result, "error"); !e.isEmpty())
            co_return failure(L::of().searchTestFailed() + e);
        const std::int64_t returned = js::lenientIntegerOr(result, {"returned"}, 0);
        // A missing count is shown as 0 and a missing provider as a question mark.
        co_return success(L::of().searchSuccessful().arg(returned).arg(js::textOr(result, "providerUsed", u"?"_s)));
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    co_return failure(L::of().searchTestFailed() + error);
}

QCoro::Task<Notice> DataSourcesViewModel::testGoogleDrive() {
    QPointer<DataSourcesViewModel> self(this);
    // The test server gets no settings from the page, so the form is saved first. The save's
    // notice is passed on separately, which means one test can show two notices.
    auto saving = save(false);
    const Notice saved = co_await saving;
    if (!self) co_return Notice{};
    notify(saved);
    // The reason was shown by the notify above, hence the empty notice.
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
        // Emptied after the error check, so a failed test leaves the entries of the previous
        // listing in place.
        _driveEntries.clear();
        if (const auto it = result.find("files"); it != result.end() && it->is_array()) {
            for (const Json& entry : *it) {
                // Items that are not objects are skipped and not counted: ten items with one null
                // among them are reported as 9. An answer without a files array still counts as
                // connected, with 0.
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
    // The password is trimmed but the private key is passed on unchanged. The save below takes its
    // values from the same variables, so what is stored is what is tested.
    SshEndpoint endpoint{host, port, user, trim(_s.sshPassword), _s.sshPrivateKey};
    _s.sshTestDetail.clear();
    const Json stored = sectionOf(editedForm(), "ssh");
    QString error;
    // In server mode the page holds the server's values: the test uses them as
    // they are and writes none of them into this computer's settings.
    if (!_client) {
        try {
            std::shared_ptr<DataSourcesSettingsService> service = _service;
            auto saving = service->saveSsh(host, port, user, endpoint.password, endpoint.privateKey);
            co_await saving;
        } catch (const std::exception& e) {
            // The text is kept and judged after the page check below. A failed save ends the test
            // there, before a connection is tried.
            error = mcp_core::errorText(e);
        }
    }
    if (!self) co_return Notice{};
    if (!error.isEmpty()) co_return Notice{L::of().sshErrorPrefix() + error, NoticeTone::error, 4, 0xFFF44336};
    markStored("ssh", stored);
    // The one SSH client of the application: its known-hosts file and its
    // trust-on-first-use rule hold for this test too.
    QString detail;
    try {
        // Opening is the whole test: no command is sent, and the connection is released at once. A
        // failure arrives as an exception.
        auto opening = SshConnection::open(endpoint);
        std::shared_ptr<SshConnection> connection = co_await opening;
        connection.reset();
    } catch (const SshLibraryUnavailable& e) {
        // Handlers are tried in order, so the one for a missing library stands before the general
        // one.
        detail = L::of().libraryUnavailable().arg(e.library());
    } catch (const std::exception& e) {
        detail = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    // Success is read from the empty detail, so a handler above has to leave text in it.
    if (detail.isEmpty()) {
        log.info(tagged(u"SSH test succeeded: "_s + host + u':' + QString::number(port)));
        co_return success(L::of().sshSucceeded().arg(host).arg(port));
    }
    log.info(tagged(u"SSH test failed: "_s + detail));
    // The full reason goes into the page's state, while the notice carries just the short message.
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
        // An empty channel is passed as no channel, not as an empty name.
        const std::optional<QString> channel =
            _s.slackDefaultChannel.isEmpty() ? std::nullopt : std::optional<QString>(_s.slackDefaultChannel);
        // Declared before the task that it starts, so it is destroyed after it.
        MessagingDeliveryService messaging;
        // The two branches start different sends but share one wait and one evaluation; the
        // optional holds whichever task was started.
        std::optional<QCoro::Task<MessagingDeliveryOutcome>> sending;
        if (_client) {
            // The server's values, tested as they are: none of them is written into this computer's settings.
            sending = messaging.sendSlackTest(
                channel, SlackTestValues{_s.slack, _s.slackWebhookUrl, _s.slackBotToken, _s.slackDefaultChannel});
        } else {
            std::shared_ptr<DataSourcesSettingsService> service = _service;
            auto saving = service->saveSlack(_s.slack, _s.slackWebhookUrl, _s.slackBotToken, _s.slackDefaultChannel);
            co_await saving;
            if (self) markStored("slack", stored);
            // Called without values, so the save must have finished before this send begins. From
            // the save onwards the page's fields are not read again, which lets the test go on
            // without the page.
            sending = messaging.sendSlackTest(channel);
        }
        const MessagingDeliveryOutcome outcome = co_await std::move(*sending);
        if (!self) co_return Notice{};
        // A message that was refused and an exception have different texts: failed here, error in
        // the last line of the method.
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
        // The mode and the CallMeBot key reach the save through these options, the other values as
        // plain arguments. In server mode all six are handed to the test directly.
        WhatsAppOptions options;
        options.mode = _s.whatsAppMode;
        options.callMeBotApiKey = _s.whatsAppCallMeBotApiKey;
        // Read before the first await: the page may be gone after it.
        const Json stored = sectionOf(editedForm(), "whatsapp");
        const std::optional<QString> recipient =
            _s.whatsAppRecipient.isEmpty() ? std::nullopt : std::optional<QString>(_s.whatsAppRecipient);
        // Same order as in the Slack test: the service first, then the task that uses it.
        MessagingDeliveryService messaging;
        std::optional<QCoro::Task<MessagingDeliveryOutcome>> sending;
        if (_client) {
            // The server's values, tested as they are: none of them is written into this computer's settings.
            sending = messaging.sendWhatsAppTest(
                recipient,
                WhatsAppTestValues{_s.whatsApp, _s.whatsAppMode, _s.whatsAppPhoneNumberId, _s.whatsAppAccessToken,
                                   _s.whatsAppRecipient, _s.whatsAppCallMeBotApiKey});
        } else {
            auto saving = service->saveWhatsApp(_s.whatsApp, _s.whatsAppPhoneNumberId, _s.whatsAppAccessToken,
                                                _s.whatsAppRecipient, options);
            co_await saving;
            if (self) markStored("whatsapp", stored);
            sending = messaging.sendWhatsAppTest(recipient);
        }
        // The task is moved out of the optional, since it is awaited once and not needed
        // afterwards.
        const MessagingDeliveryOutcome outcome = co_await std::move(*sending);
        if (!self) co_return Notice{};
        if (outcome.sent) co_return success(L::of().whatsAppTestSent());
        co_return failure(L::of().whatsAppTestFailed() + outcome.message.value_or(L::of().unknownError()));
    } catch (const std::exception& e) {
        error = mcp_core::errorText(e);
    }
    if (!self) co_return Notice{};
    co_return failure(L::of().whatsAppTestError() + error);
}

} // namespace norbrel
