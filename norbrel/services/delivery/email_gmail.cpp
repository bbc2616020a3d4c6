// The Gmail way of sending of EmailDeliveryService: a valid OAuth access
// token (refreshed when it is about to expire or when Gmail answers 401), the
// message in RFC 822 form with its attachments, posted in base64url form.
#include "norbrel/services/delivery/email_delivery_service.h"

#include "norbrel/config/oauth_defaults.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/delivery/mime_text.h"
#include "norbrel/services/delivery/loaded_settings.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"

#include <QDateTime>
#include <QUrl>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::HttpRequest;
using mcp_core::HttpResponse;
using mcp_core::Json;
using mcp_core::trimWhitespace;
using norbrel_api::EmailNotification;
using norbrel_api::EmailProviderConfig;
using norbrel_api::WorkflowTask;

namespace {

// The two flags tell "not tried" from "tried and failed": in this part, attempted is false solely
// when no Gmail tokens exist at all, and true for each failure after that point.
EmailDeliveryOutcome outcome(bool attempted, bool sent, const QString& message) { return {attempted, sent, message}; }

// The body as a JSON object; an empty body is an empty object, anything but an
// object throws (the callers turn that into their failure text).
Json objectBody(const HttpResponse& response) {
    // A body of nothing but whitespace counts as empty here, so an error answer without content
    // still reaches the callers' fallback texts and does not fail in the parser.
    if (response.body.trimmed().isEmpty()) return Json::object();
    Json body = response.json();
    if (!body.is_object()) throw mcp_core::HttpError::format(QStringLiteral("The answer is not a JSON object"));
    return body;
}

// A missing key and a null value both give an empty string, which lets callers chain fallbacks
// with isEmpty().
QString textEntry(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return mcp_core::json::textForm(*it);
}

// The value is percent-encoded because the fields are later joined with '&': "1/a+b" becomes
// "1%2Fa%2Bb", while a raw '+' would be read as a space in a form body. The name is written as it
// is, so it must be plain ASCII without reserved characters.
QByteArray formField(const char* name, const QString& value) {
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

// Packs the settings' Gmail values under the same keys that _sendViaGmailApi reads back through
// _authEntry. Because the tokens are copies of the stored ones, that method recognises the grant
// as the settings' own and writes a refreshed token back there.
EmailProviderConfig EmailDeliveryService::_buildGlobalGmailProvider(const DataSourcesSettingsService& settings) {
    Json auth = Json::object();
    auth["client_id"] = mcp_core::json::text(settings.gmailClientId());
    auth["client_secret"] = mcp_core::json::text(settings.gmailClientSecret());
    auth["access_token"] = mcp_core::json::text(settings.gmailAccessToken());
    auth["refresh_token"] = mcp_core::json::text(settings.gmailRefreshToken());
    // The expiry is added only when it is known; a token without one counts as still valid in
    // _isExpired.
    if (const auto expiry = settings.gmailTokenExpiry()) auth["expires_at"] = mcp_core::json::text(expiry->toIso8601());
    if (!settings.gmailAccountEmail().isEmpty()) auth["email"] = mcp_core::json::text(settings.gmailAccountEmail());
    return EmailProviderConfig(QStringLiteral("google"), norbrel_api::EmailAuthData(std::move(auth)));
}

// An unknown expiry counts as not expired, so such a token is tried as it is and the 401 retry in
// _sendViaGmailApi deals with it if Gmail refuses it. Otherwise the token is given up 60 seconds
// early, so that it does not run out during the send: one that ends at 12:00:00 is refreshed once
// the clock has passed 11:59:00.
bool EmailDeliveryService::_isExpired(const std::optional<DateTime>& expiry) {
    if (!expiry) return false;
    return mcp_core::Clock::instance().now().isAfter(expiry->addSecs(-60));
}

QCoro::Task<EmailDeliveryService::_TokenOutcome> EmailDeliveryService::_ensureValidAccessToken(
    QString accessToken, QString clientId, QString clientSecret, DataSourcesSettingsService* settings,
    std::optional<DateTime> expiry, QString refreshToken) {
    // The refresh token is handed back even though it was not used, since the caller needs it if
    // Gmail answers 401 to a token that looked valid here.
    if (!accessToken.isEmpty() && !_isExpired(expiry))
        co_return _TokenOutcome{true, accessToken, refreshToken, expiry, {}};
    // Reached with an access token that is missing or about to expire; without a refresh token
    // there is no way to get a new one, so no request is made.
    if (refreshToken.isEmpty())
        co_return _TokenOutcome{false,
                                {},
                                {},
                                {},
                                QStringLiteral("Missing Gmail OAuth refresh token. Please authorize Gmail in Data "
                                               "Sources settings.")};
    co_return co_await _refreshAccessToken(clientId, clientSecret, settings, refreshToken);
}

QCoro::Task<EmailDeliveryService::_TokenOutcome> EmailDeliveryService::_refreshAccessToken(
    QString clientId, QString clientSecret, DataSourcesSettingsService* settings, QString refreshToken) {
    // The client id is required, whereas the secret is optional and is left out of the form below
    // when blank.
    if (trimWhitespace(clientId).isEmpty())
        co_return _TokenOutcome{false, {}, {}, {}, QStringLiteral("Gmail OAuth client id missing.")};
    // Keeps the settings alive across the request when they are to take the new token.
    const auto keep = settings ? settings->shared_from_this() : nullptr;
    QString failure;
    try {
        QList<QByteArray> fields;
        fields << formField("client_id", clientId);
        if (!trimWhitespace(clientSecret).isEmpty()) fields << formField("client_secret", clientSecret);
        fields << formField("refresh_token", refreshToken);
        fields << formField("grant_type", QStringLiteral("refresh_token"));
        HttpRequest request = HttpRequest::post(QUrl(OAuthDefaults::tokenEndpoint()), fields.join('&'),
                                                "application/x-www-form-urlencoded");
        request.withTimeout(kTokenRefreshTimeout);
        const HttpResponse response = co_await _http.send(std::move(request));
        const Json body = objectBody(response);
        const auto token = body.find("access_token");
        // Success needs both a success status and a text token. An answer of 200 without
        // access_token goes on to the error texts below.
        if (response.isSuccess() && token != body.end() && token->is_string()) {
            const QString accessToken = QString::fromStdString(token->get<std::string>());
            // One hour is assumed when the answer gives no numeric expires_in. The lifetime counts
            // from the moment the answer has arrived: 3599 seconds received at 10:00:00 give
            // 10:59:59, and with the margin of _isExpired the next refresh comes after 10:58:59.
            std::int64_t seconds = 3600;
            if (const auto it = body.find("expires_in"); it != body.end() && it->is_number())
                seconds = static_cast<std::int64_t>(it->get<double>());
            const DateTime expiry = mcp_core::Clock::instance().now().addSecs(seconds);
            // With null settings the new token lives only in the returned outcome, so a later send
            // starts again from the task's own tokens. Otherwise the save is awaited before
            // returning, and the refresh token just used is stored next to the new access token so
            // that the two stay one grant.
            if (settings) {
                GmailTokenOptions options;
                options.refreshToken = refreshToken;
                options.expiresAt = expiry;
                co_await settings->saveGmailOAuthTokens(accessToken, options);
            }
            co_return _TokenOutcome{true, accessToken, refreshToken, expiry, {}};
        }
        // The longer description is preferred to the short error code, and the fixed text is used
        // when the answer has neither.
        QString error = textEntry(body, "error_description");
        if (error.isEmpty()) error = textEntry(body, "error");
        if (error.isEmpty()) error = QStringLiteral("Token refresh failed.");
        co_return _TokenOutcome{false, {}, {}, {}, error};
    } catch (const std::exception& e) {
        // Covers a failed request as well as an answer that objectBody rejects; the caller sees an
        // ordinary outcome with ok false in place of an exception.
        failure = QStringLiteral("Token refresh failed: ") + mcp_core::errorText(e);
    }
    co_return _TokenOutcome{false, {}, {}, {}, failure};
}

// Cuts the text into lines of 76 characters, the longest that MIME allows for base64. 100 bytes
// give 136 base64 characters, hence one line of 76 and one of 60. The last line also ends in a
// newline, and empty input gives an empty string.
QString EmailDeliveryService::_splitBase64(const QString& base64) {
    QString out;
    for (qsizetype i = 0; i < base64.size(); i += 76) out += base64.mid(i, 76) + QLatin1Char('\n');
    return out;
}

QString EmailDeliveryService::_buildGmailMimeMessage(const std::vector<EmailAttachmentPayload>& attachments,
                                                     const QString& body, const std::optional<QString>& sender,
                                                     const QStringList& recipients, const QString& subject,
                                                     std::optional<std::int64_t> boundaryMillis) {
    // A header ends at its line break, so text from outside passes through the mime helpers before
    // it is placed in one. Do the same for a header added here.
    QStringList to;
    for (const QString& r : recipients) to << mime::singleLine(r);
    QStringList head;
    if (sender) head << QStringLiteral("From: ") + mime::singleLine(*sender);
    head << QStringLiteral("To: ") + to.join(QStringLiteral(", "));
    head << QStringLiteral("Subject: ") + QString::fromLatin1(mime::headerText(subject));
    head << QStringLiteral("MIME-Version: 1.0");

    // Without attachments a single text part is enough. The empty string in the list yields the
    // blank line that separates the headers from the body.
    if (attachments.empty()) {
        QStringList lines = head;
        lines << QStringLiteral("Content-Type: text/plain; charset=\"UTF-8\"") << QString() << body;
        return lines.join(QStringLiteral("\r\n"));
    }

    // A given time makes the message reproducible: 1700000000000 gives
    // "----wistrel-1700000000000". Delimiter lines put two more dashes in front of it, and the
    // last one also has two behind it.
    const QString boundary =
        QStringLiteral("----wistrel-") + QString::number(boundaryMillis.value_or(QDateTime::currentMSecsSinceEpoch()));
    QString out;
    const auto line = [&out](const QString& text) { out += text + QLatin1Char('\n'); };
    for (const QString& h : head) line(h);
    line(QStringLiteral("Content-Type: multipart/mixed; boundary=\"") + boundary + QLatin1Char('"'));
    line(QString());
    line(QStringLiteral("--") + boundary);
    line(QStringLiteral("Content-Type: text/plain; charset=\"UTF-8\""));
    line(QStringLiteral("Content-Transfer-Encoding: 7bit"));
    line(QString());
    line(body);
    for (const EmailAttachmentPayload& a : attachments) {
        const mime::NameParameters params = mime::nameParameters(mime::attachmentBaseName(a.fileName));
        // An attachment whose type is blank after trimming is sent as generic binary data, because
        // the Content-Type line must name some type.
        QString type = mime::singleLine(a.mimeType).trimmed();
        if (type.isEmpty()) type = QStringLiteral("application/octet-stream");
        line(QStringLiteral("--") + boundary);
        line(QStringLiteral("Content-Type: ") + type + QStringLiteral("; ") + QString::fromLatin1(params.name));
        line(QStringLiteral("Content-Disposition: attachment; ") + QString::fromLatin1(params.filename));
        line(QStringLiteral("Content-Transfer-Encoding: base64"));
        line(QString());
        // Appended directly and not through line(), since _splitBase64 already ends its last line
        // with a newline.
        out += _splitBase64(QString::fromLatin1(a.bytes.toBase64()));
        line(QString());
    }
    // The trailing "--" marks the end of the multipart body; without it a reader cannot tell a
    // complete message from one that was cut off.
    line(QStringLiteral("--") + boundary + QStringLiteral("--"));
    return out;
}

QCoro::Task<EmailDeliveryOutcome> EmailDeliveryService::_sendViaGmailApi(
    std::vector<EmailAttachmentPayload> attachments, std::optional<QString> error, EmailNotification settings,
    EmailProviderConfig provider, QString output, WorkflowTask task, bool success) {
    const auto store = co_await loadedDataSourcesSettings();

    // One grant per send: the provider's tokens with the provider's client.
    // When they are the settings' own grant (the provider was built from the
    // settings, or keeps a copy of their refresh token), the settings' current
    // values are used and a refreshed token goes back there; a task's own
    // grant never overwrites the settings.
    const QString providerAccess = _authEntry(provider, "access_token");
    const QString providerRefresh = _authEntry(provider, "refresh_token");
    // Trimmed like the values from _authEntry, so that stray whitespace cannot make the same token
    // look like another grant below.
    const QString storedAccess = trimWhitespace(store->gmailAccessToken());
    const QString storedRefresh = trimWhitespace(store->gmailRefreshToken());
    const bool providerHasGrant = !providerAccess.isEmpty() || !providerRefresh.isEmpty();
    // A refresh token identifies the grant even when the access tokens differ: a provider with
    // access A0 and refresh R1 matches stored A1 and R1, and A1 is then used. A provider that has
    // just an access token matches only if the settings hold that same token and no refresh token.
    const bool settingsGrant =
        !providerHasGrant || (!providerRefresh.isEmpty() ? providerRefresh == storedRefresh
                                                         : storedRefresh.isEmpty() && providerAccess == storedAccess);

    QString clientId = _authEntry(provider, "client_id");
    QString clientSecret = _authEntry(provider, "client_secret");
    QString accessToken = providerAccess;
    QString refreshToken = providerRefresh;
    std::optional<DateTime> expiry = provider.authData().expiresAt();
    // The client values fill gaps, but the tokens are replaced outright, because the provider's
    // copy may be older than what a previous refresh stored.
    if (settingsGrant) {
        if (clientId.isEmpty()) clientId = trimWhitespace(store->gmailClientId());
        if (clientSecret.isEmpty()) clientSecret = trimWhitespace(store->gmailClientSecret());
        accessToken = storedAccess;
        refreshToken = storedRefresh;
        if (const auto stored = store->gmailTokenExpiry()) expiry = stored;
    }

    // The one exit that reports no attempt, as no request has been made yet. Having either token
    // is enough to go on.
    if (accessToken.isEmpty() && refreshToken.isEmpty())
        co_return outcome(false, false,
                          QStringLiteral("Gmail OAuth not configured. Authorize Gmail in Settings → Data Sources → "
                                         "Email to enable delivery."));

    // A plain pointer is enough, since `store` stays in this coroutine until the send has ended.
    DataSourcesSettingsService* const tokenHome = settingsGrant ? store.get() : nullptr;
    const _TokenOutcome token =
        co_await _ensureValidAccessToken(accessToken, clientId, clientSecret, tokenHome, expiry, refreshToken);
    // A refresh can succeed formally with an empty token text, so the token itself is checked as
    // well as ok.
    if (!token.ok || token.accessToken.value_or(QString()).isEmpty())
        co_return outcome(true, false, token.error.value_or(QStringLiteral("Missing Gmail OAuth access token.")));

    const QString subject = _buildEmailSubject(settings, task);
    // The provider's own address comes first, then the IMAP user name; with neither, the message
    // has no From header.
    std::optional<QString> sender;
    if (const QString own = _authEntry(provider, "email"); !own.isEmpty()) sender = own;
    else if (const QString user = trimWhitespace(store->imapUsername()); !user.isEmpty()) sender = user;
    const QString body = _buildEmailBody(task, success, output, error);
    const QString message = _buildGmailMimeMessage(attachments, body, sender, settings.recipients(), subject);
    Json payload = Json::object();
    // Gmail expects the whole message in the URL-safe base64 alphabet, with '-' and '_' in place
    // of '+' and '/'.
    payload["raw"] = message.toUtf8().toBase64(QByteArray::Base64UrlEncoding).toStdString();

    const QUrl url(ServiceEndpoints::googleApis() + QStringLiteral("/gmail/v1/users/me/messages/send"));
    // Builds a fresh request at each call, because sending consumes it and the retry needs another
    // one with a new token. The captured url and payload are locals that outlive both sends.
    const auto post = [&](const QString& bearer) {
        HttpRequest request = HttpRequest::postJson(url, payload);
        request.withHeader("Authorization", "Bearer " + bearer.toUtf8())
            .withHeader("Accept", "application/json")
            .withTimeout(kGmailSendTimeout);
        return _http.send(std::move(request));
    };

    QString failure;
    try {
        HttpResponse response = co_await post(*token.accessToken);
        // One retry covers a token that was revoked early or whose expiry was unknown. If no
        // refresh token exists or the refresh fails, `response` remains the first 401 and is
        // reported below; a second 401 is not retried.
        if (response.status == 401) {
            const QString retryToken =
                token.refreshToken.value_or(QString()).isEmpty() ? refreshToken : *token.refreshToken;
            if (!retryToken.isEmpty()) {
                const _TokenOutcome renewed =
                    co_await _refreshAccessToken(clientId, clientSecret, tokenHome, retryToken);
                if (renewed.ok && !renewed.accessToken.value_or(QString()).isEmpty())
                    response = co_await post(*renewed.accessToken);
            }
        }
        if (response.isSuccess()) co_return outcome(true, true, QStringLiteral("Email sent via Gmail API."));
        // If the error answer is not a JSON object, this throws and the result carries the "Email
        // delivery failed" text in place of the one with the status.
        const Json body = objectBody(response);
        QString detail = textEntry(body, "error");
        if (detail.isEmpty()) detail = QString::fromUtf8(response.reason);
        co_return outcome(
            true, false,
            QStringLiteral("Gmail send failed (") + QString::number(response.status) + QStringLiteral("): ") + detail);
    } catch (const std::exception& e) {
        failure = QStringLiteral("Email delivery failed: ") + mcp_core::errorText(e);
    }
    co_return outcome(true, false, failure);
}

} // namespace norbrel
