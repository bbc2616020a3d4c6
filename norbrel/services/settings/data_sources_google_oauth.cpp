// The Google OAuth part of the data-source settings: the code exchange, the
// token refresh, and storing and forgetting the tokens.
#include "norbrel/services/settings/data_sources_settings_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/oauth_defaults.h"
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/utils/app_logger.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <utility>

namespace norbrel {

using mcp_core::DateTime;
using mcp_core::Json;
namespace js = mcp_core::json;

namespace {

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }
bool isBlank(const QString& s) { return trim(s).isEmpty(); }

// "+" is a blank, percent escapes are UTF-8 bytes.
QString decodeQueryComponent(const QString& text) {
    // Plus signs are replaced before the percent escapes are undone, so an escaped plus survives:
    // "a+b%2Bc" becomes "a b+c". In the other order both would end as blanks.
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// The decoded query parameters of a text that parses as a URI; the first
// occurrence of a name counts. Nullopt when the text is no URI or has no query.
std::optional<std::vector<std::pair<QString, QString>>> uriQuery(const QString& text) {
    // A bare "code=abc&scope=x" parses as a path without a query, so it gives nullopt here and is
    // left to the pattern in _extractAuthCode.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !url.hasQuery()) return std::nullopt;
    std::vector<std::pair<QString, QString>> out;
    // The split works on the encoded form, so an escaped "&" or "=" inside a value does not cut
    // it; each piece is decoded afterwards.
    for (const QString& part : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first "=" divides: "a=b=c" gives the name "a" and the value "b=c", and a lone
        // "flag" gets an empty value.
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString name = decodeQueryComponent(eq < 0 ? part : part.left(eq));
        const QString value = eq < 0 ? QString() : decodeQueryComponent(part.mid(eq + 1));
        out.emplace_back(name, value);
    }
    return out;
}

// Nullopt means the name does not occur; a name that occurs without a value gives an empty text
// instead.
std::optional<QString> param(const std::vector<std::pair<QString, QString>>& query, QStringView name) {
    for (const auto& [k, v] : query)
        if (k == name) return v;
    return std::nullopt;
}

// Percent-encodes names and values before joining them, so a "&", "=" or "+" inside a value cannot
// be taken for form syntax. A code "4/0A" is sent as "code=4%2F0A".
QByteArray formBody(const std::vector<std::pair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// The error text a token response gives: "error_description", else "error", else empty.
QString errorOf(const Json& body) {
    // The longer description is tried first. A member that is missing, empty or no string is
    // passed over, so an error given as an object does not raise here.
    for (const char* key : {"error_description", "error"}) {
        const Json* v = js::find(body, key);
        if (v && v->is_string()) {
            const QString text = QString::fromStdString(v->get<std::string>());
            if (!text.isEmpty()) return text;
        }
    }
    return {};
}

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Status and body travel together because tokenRequest judges both: an error status may still
// carry a JSON body that says why.
struct FormAnswer {
    int status = 0;
    Json body = Json::object();
};

// An empty body counts as an empty object; anything but an object fails.
Json decodeObject(const QByteArray& bytes, const char* what) {
    // Lets an answer without a body reach the status check in tokenRequest, which then builds its
    // message from the status number.
    if (bytes.isEmpty()) return Json::object();
    Json body = js::parse(mcp_core::decodeUtf8Strict(bytes));
    if (!body.is_object())
        throw mcp_core::HttpError::format(QStringLiteral("the %1 is no JSON object").arg(QLatin1String(what)));
    return body;
}

// The arguments are taken by value because they live on in the coroutine frame while the request
// is under way. A body that is JSON but no object raises whatever the status is, and the callers
// turn that into a failure answer.
QCoro::Task<FormAnswer> postForm(mcp_core::HttpClient http, QUrl url, QByteArray body,
                                 std::chrono::milliseconds timeout, mcp_core::CancelToken cancel) {
    mcp_core::HttpRequest request =
        mcp_core::HttpRequest::post(url, std::move(body), "application/x-www-form-urlencoded");
    request.withHeader("Accept", "application/json").withTimeout(timeout);
    const mcp_core::HttpResponse response = co_await http.send(std::move(request), cancel);
    co_return FormAnswer{response.status, decodeObject(response.body, "token response")};
}

} // namespace

// ---------------------------------------------------------------------------
// Pieces

std::optional<QString> DataSourcesSettingsService::_clientSecretForTokenRequest() const {
    // gmailClientSecret() already falls back to the installed secret, but only when the stored one
    // is empty. A stored secret made of blanks gets past that test and is trimmed to nothing here,
    // so the next line still has work to do.
    if (const QString s = trim(gmailClientSecret()); !s.isEmpty()) return s;
    if (const QString s = trim(OAuthDefaults::gmailClientSecret()); !s.isEmpty()) return s;
    return std::nullopt;
}

// Decides whether the provider turned down the client and not the code or token. Status 401 is
// enough by itself; with another status the "error" member must name one of two client errors, in
// any letter case. A 400 with "invalid_grant" is therefore not repeated.
bool DataSourcesSettingsService::_shouldRetryTokenRequestWithoutSecret(int status, const Json& body) {
    if (status == 401) return true;
    const Json* error = body.is_object() ? js::find(body, "error") : nullptr;
    if (!error || !error->is_string()) return false;
    const QString e = QString::fromStdString(error->get<std::string>()).toLower();
    return e == u"invalid_client" || e == u"unauthorized_client";
}

// Tries the readings from strict to loose: a real query, a "code=" anywhere, a leading "code="
// followed by blanks, and last the whole text as the code. An empty result means that no code was
// found.
QString DataSourcesSettingsService::_extractAuthCode(const QString& pasted) {
    const QString text = trim(pasted);
    if (text.isEmpty()) return {};

    if (const auto query = uriQuery(text)) {
        // This value was already decoded by uriQuery, so it is only trimmed; decoding again would
        // spoil a code that contains a literal "%" or "+".
        if (const auto code = param(*query, u"code"); code && !isBlank(*code)) return trim(*code);
    }

    // A "code=" at the start or after "?", "&" or "#", up to the next "&", "#" or blank.
    static const QRegularExpression pattern(
        QStringLiteral("(?:^|[?&#])code=([^&#\\s\\x{0085}\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                       "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]+)"));
    // The pattern runs on the raw text, so its match still has to be decoded:
    // "code=4%2F0A&scope=x" gives "4/0A". This also finds a code that stands after "#".
    if (const auto m = pattern.match(text); m.hasMatch()) {
        if (!isBlank(m.captured(1))) return decodeQueryComponent(m.captured(1));
    }

    // Reached for texts such as "code= abc&scope=x", where the blank after "=" stops the pattern.
    // The part before the first "&" is "code= abc", which leaves "abc".
    const QString first = trim(text.section(QLatin1Char('&'), 0, 0));
    if (first.startsWith(QLatin1String("code="))) {
        const QString rest = trim(first.mid(5));
        if (!rest.isEmpty()) return decodeQueryComponent(rest);
    }

    // A text without any trace of a callback query is taken as the bare code. With such a trace it
    // is a callback that lacks its code, and sending it would only earn an error from the server.
    if (!text.contains(QLatin1String("scope=")) && !text.contains(QLatin1String("authuser=")) &&
        !text.contains(QLatin1Char('&')))
        return text;
    return {};
}

// ---------------------------------------------------------------------------
// The token request

struct DataSourcesSettingsService::TokenRequestResult {
    // When false, only error has a meaning; the other members keep their defaults.
    bool success = false;
    QString accessToken;
    // Absent when the answer brings none; saveGmailOAuthTokens then keeps the stored one.
    std::optional<QString> refreshToken;
    DateTime expiresAt;
    QString error;
};

// Sends the form with the secret, if there is one, and once more without it when the answer blames
// the client. Answers with an error status become a result with a text, while exceptions raised on
// the way pass through to the caller.
QCoro::Task<DataSourcesSettingsService::TokenRequestResult> DataSourcesSettingsService::tokenRequest(
    std::vector<std::pair<QString, QString>> fields, bool refresh, std::optional<QString> secret,
    mcp_core::CancelToken cancel) {
    // Holds the service alive until the coroutine ends, even if resetInstance drops the shared
    // pointer during a wait. For an object that no shared_ptr owns this is simply null.
    auto keep = weak_from_this().lock();
    const QUrl endpoint(OAuthDefaults::tokenEndpoint());
    const std::chrono::milliseconds timeout = _googleTimeout;
    const mcp_core::HttpClient http = _http;

    // The secret goes into a copy, so fields stays as it was for the second attempt.
    auto withSecret = fields;
    if (secret) withSecret.emplace_back(QStringLiteral("client_secret"), *secret);
    const FormAnswer first = co_await postForm(http, endpoint, formBody(withSecret), timeout, cancel);
    FormAnswer last = first;
    // Without a secret a second request would be the same as the first, so it is not made.
    if (secret && _shouldRetryTokenRequestWithoutSecret(first.status, first.body))
        last = co_await postForm(http, endpoint, formBody(fields), timeout, cancel);

    TokenRequestResult result;
    // A 2xx answer that lacks the access token still counts as a failure.
    if (isSuccessStatus(last.status) && js::has(last.body, "access_token")) {
        result.success = true;
        result.accessToken = js::requiredText(last.body, "access_token");
        result.refreshToken = js::optionalText(last.body, "refresh_token");
        const std::optional<double> lifetime = js::optionalReal(last.body, "expires_in");
        // Fractions of a second are dropped, so 3599.9 becomes 3599; without a lifetime one hour
        // is assumed.
        const auto seconds = lifetime ? static_cast<std::int64_t>(std::trunc(*lifetime)) : std::int64_t{3600};
        result.expiresAt = DateTime::now().addSecs(seconds);
        co_return result;
    }

    QString error = errorOf(last.body);
    // For example, the first request gets 401 "client not found" and the second, sent without the
    // secret, gets "client_secret is missing". The user sent a secret, so the first text is the
    // one to show.
    if (error.toLower().contains(QLatin1String("client_secret is missing")) && !isSuccessStatus(first.status) &&
        !errorOf(first.body).isEmpty())
        error = errorOf(first.body); // the answer to the request that carried the secret tells more
    // With no text in the answer the status has to do, as in "Google token refresh failed (503).".
    if (error.isEmpty())
        error = (refresh ? QStringLiteral("Google token refresh failed (")
                         : QStringLiteral("Google token exchange failed (")) +
                QString::number(last.status) + QStringLiteral(").");
    result.error = error;
    co_return result;
}

// Gives nullopt on an error status, an empty body or any standard exception, so a caller needs no
// handling of its own. It takes no cancel token; the exchange checks for a cancel after it
// returns.
QCoro::Task<std::optional<QString>> DataSourcesSettingsService::fetchAccountEmail(QString accessToken) {
    auto keep = weak_from_this().lock();
    try {
        mcp_core::HttpRequest request = mcp_core::HttpRequest::get(QUrl(OAuthDefaults::userInfoEndpoint()));
        request.withHeader("Authorization", "Bearer " + accessToken.toUtf8())
            .withHeader("Accept", "application/json")
            .withTimeout(_googleTimeout);
        mcp_core::HttpClient http = _http;
        const mcp_core::HttpResponse response = co_await http.send(std::move(request));
        if (!response.isSuccess() || response.body.isEmpty()) co_return std::nullopt;
        co_return js::optionalText(decodeObject(response.body, "user information"), "email");
    } catch (const std::exception&) {
        // The address is a nicety; the exchange goes on without it.
    }
    co_return std::nullopt;
}

// ---------------------------------------------------------------------------
// Exchange and refresh

namespace {

// Plain functions, so no braced lists of literals end up in a coroutine frame.
Json failure(const QString& error) { return Json{{"success", false}, {"error", mcp_core::toStd(error)}}; }

Json exchangeSuccess(const QString& accessToken, const std::optional<QString>& refreshToken, const DateTime& expiresAt,
                     const std::optional<QString>& email) {
    return Json{{"success", true},
                {"access_token", mcp_core::toStd(accessToken)},
                {"refresh_token", js::optText(refreshToken)},
                {"expires_at", mcp_core::toStd(expiresAt.toLocal().toIso8601())},
                {"email", js::optText(email)}};
}

// Carries neither refresh token nor address, since a refresh changes neither.
Json refreshSuccess(const QString& accessToken, const DateTime& expiresAt) {
    return Json{{"success", true},
                {"access_token", mcp_core::toStd(accessToken)},
                {"expires_at", mcp_core::toStd(expiresAt.toLocal().toIso8601())}};
}

using Fields = std::vector<std::pair<QString, QString>>;

// The secret is left out on purpose of these fields: tokenRequest adds it and must be able to
// repeat the request without it.
Fields exchangeFields(const QString& code, const QString& clientId, const QString& redirectUri) {
    return {{QStringLiteral("code"), code},
            {QStringLiteral("client_id"), clientId},
            {QStringLiteral("redirect_uri"), redirectUri},
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}};
}

Fields refreshFields(const QString& clientId, const QString& refreshToken) {
    return {{QStringLiteral("client_id"), clientId},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}};
}

} // namespace

// Turns what the user pasted into stored tokens: pick the client, look for a reported error,
// extract the code, request the tokens, read the address, save. Each outcome is a JSON object
// whose "success" tells which kind it is; standard exceptions from the requests and the save end
// up as its "error".
QCoro::Task<Json> DataSourcesSettingsService::exchangeGmailAuthorizationCode(QString pasted,
                                                                             std::optional<QString> codeVerifier,
                                                                             mcp_core::CancelToken cancel,
                                                                             std::optional<GmailClientValues> client) {
    auto keep = weak_from_this().lock();
    const QString installedId = trim(OAuthDefaults::gmailClientId());
    // With client values passed in, an installed ID still wins over the given one. Without them
    // the usual accessor decides.
    const QString clientId = !client ? gmailClientId() : installedId.isEmpty() ? trim(client->clientId) : installedId;
    if (trim(clientId).isEmpty()) co_return failure(QStringLiteral("Gmail OAuth client ID not configured."));
    std::optional<QString> secret = _clientSecretForTokenRequest();
    // Here the given secret wins over the installed one, the reverse of the ID above. The stored
    // secret is not considered, so it is not mixed with client values that came from the caller.
    if (client) {
        const QString given = trim(client->clientSecret);
        const QString installed = trim(OAuthDefaults::gmailClientSecret());
        secret = !given.isEmpty()       ? std::optional<QString>(given)
                 : !installed.isEmpty() ? std::optional<QString>(installed)
                                        : std::nullopt;
    }

    const QString input = trim(pasted);
    // A refused consent comes back as a callback with "error" in place of a code.
    // "?error=access_denied" is thus reported as "access_denied" and not as a missing code.
    if (const auto query = uriQuery(input)) {
        const QString error = trim(param(*query, u"error").value_or(QString()));
        if (!error.isEmpty()) {
            const QString description = trim(param(*query, u"error_description").value_or(QString()));
            const QString reported = description.isEmpty() ? error : description;
            co_return failure(reported);
        }
    }
    const QString code = _extractAuthCode(input);
    if (code.isEmpty())
        co_return failure(QStringLiteral(
            "No authorization code found. Paste the full callback URL containing code=... or only the code value."));

    const QString redirectUri = OAuthDefaults::redirectUri();
    // OAuth wants the same redirect URI here as in the authorization request, or the code is
    // refused.
    Fields fields = exchangeFields(code, clientId, redirectUri);
    // The PKCE verifier is sent exactly as given, since the server compares its hash with the
    // challenge from the start of the sign-in.
    if (codeVerifier && !isBlank(*codeVerifier)) fields.emplace_back(QStringLiteral("code_verifier"), *codeVerifier);
    QString caught;
    try {
        const TokenRequestResult token = co_await tokenRequest(std::move(fields), false, secret, cancel);
        if (!token.success) {
            // Applies only when the whole error is this one word, in any case; a longer message
            // explains itself and is passed on as it is.
            if (token.error.toLower() == u"unauthorized")
                co_return failure(
                    QStringLiteral("Unauthorized. Check Google OAuth client type (Desktop App), ensure Gmail API is "
                                   "enabled, and use redirect URI ") +
                    redirectUri + QStringLiteral(" exactly."));
            co_return failure(token.error);
        }
        // Needs the new token, and runs before the save so that tokens and address are stored
        // together.
        const std::optional<QString> email = co_await fetchAccountEmail(token.accessToken);
        // A cancel that came while the address was read still keeps the stored tokens.
        if (cancel.isCancelled()) co_return failure(QStringLiteral("Google token exchange cancelled."));
        GmailTokenOptions options;
        options.refreshToken = token.refreshToken;
        options.expiresAt = token.expiresAt;
        options.accountEmail = email;
        co_await saveGmailOAuthTokens(token.accessToken, options);
        co_return exchangeSuccess(token.accessToken, token.refreshToken, token.expiresAt, email);
    } catch (const std::exception& e) {
        caught = mcp_core::errorText(e);
    }
    co_return failure(QStringLiteral("Google token exchange failed: ") + caught);
}

QCoro::Task<Json> DataSourcesSettingsService::refreshGmailAccessToken() {
    auto keep = weak_from_this().lock();
    const QString clientId = gmailClientId();
    if (trim(clientId).isEmpty()) co_return failure(QStringLiteral("Gmail OAuth client ID not configured."));
    // Copied before the first wait, because _v can change while the request is under way.
    const QString refreshToken = _v.gmailRefreshToken;
    if (trim(refreshToken).isEmpty()) co_return failure(QStringLiteral("No Gmail refresh token available."));
    const std::optional<QString> secret = _clientSecretForTokenRequest();

    QString caught;
    try {
        const TokenRequestResult token = co_await tokenRequest(refreshFields(clientId, refreshToken), true, secret);
        if (!token.success) co_return failure(token.error);
        // A new refresh token in the answer is not taken: the stored one stays.
        GmailTokenOptions options;
        // Refresh token and address stay unset in the options, which tells saveGmailOAuthTokens to
        // keep the present ones.
        options.expiresAt = token.expiresAt;
        co_await saveGmailOAuthTokens(token.accessToken, options);
        co_return refreshSuccess(token.accessToken, token.expiresAt);
    } catch (const std::exception& e) {
        caught = mcp_core::errorText(e);
    }
    co_return failure(QStringLiteral("Google token refresh failed: ") + caught);
}

// ---------------------------------------------------------------------------
// Storing and forgetting

QCoro::Task<void> DataSourcesSettingsService::saveGmailOAuthTokens(QString accessToken, GmailTokenOptions o) {
    // The record is changed before the first wait, so other code sees the new token at once,
    // whatever the storage does later.
    auto keep = weak_from_this().lock();
    DataSourcesValues& v = _v;
    v.gmailAccessToken = trim(accessToken);
    if (o.refreshToken && !isBlank(*o.refreshToken)) v.gmailRefreshToken = trim(*o.refreshToken);
    // Unlike the refresh token and the address, a missing expiry erases the old one, which
    // belonged to the previous access token. isGmailAccessTokenExpired then answers true.
    v.gmailTokenExpiry = o.expiresAt ? std::optional<DateTime>(o.expiresAt->toLocal()) : std::nullopt;
    if (o.accountEmail && !isBlank(*o.accountEmail)) v.gmailAccountEmail = trim(*o.accountEmail);

    // A local, not a conditional temporary inside the awaited call: g++ 12
    // destroys such temporaries twice in a coroutine.
    const QString expiryText = v.gmailTokenExpiry ? v.gmailTokenExpiry->toIso8601() : QString();
    // The failure is carried out of the handler because C++ allows no co_await inside a catch
    // block and the type must survive for the rethrow.
    std::exception_ptr failed;
    QString failureText;
    bool keyringFailure = false;
    try {
        auto store = SecureStorage::instance();
        co_await store->write(QStringLiteral("ds_gmail_access_token"), v.gmailAccessToken);
        co_await store->write(QStringLiteral("ds_gmail_refresh_token"), v.gmailRefreshToken);
        co_await store->write(QStringLiteral("ds_gmail_account_email"), v.gmailAccountEmail);
        co_await store->write(QStringLiteral("ds_gmail_token_expiry"), expiryText);
    } catch (const std::exception& e) {
        failed = std::current_exception();
        failureText = mcp_core::messageOf(e);
        keyringFailure = _isLinuxKeyringError(e);
    }
    if (!failed) {
        // The fallback copy gets the address and the expiry, but neither token.
        co_await _writeShadowPrefs();
        notifyListeners();
        co_return;
    }
    // A keyring failure is no error for the caller: the tokens work until the program ends. Other
    // storage failures are thrown again below.
    if (keyringFailure) {
        log.info(QStringLiteral("[DataSources] Keyring unavailable, Gmail tokens in memory only: ") + failureText);
        notifyListeners();
        co_return;
    }
    std::rethrow_exception(failed);
}

QCoro::Task<void> DataSourcesSettingsService::clearGmailOAuthTokens() {
    auto keep = weak_from_this().lock();
    // Memory is emptied before the first wait, so hasGmailOAuthTokens answers false while the
    // removals are still running.
    _v.gmailAccessToken.clear();
    _v.gmailRefreshToken.clear();
    _v.gmailAccountEmail.clear();
    _v.gmailTokenExpiry.reset();
    // The address and expiry leave the fallback copy as well.
    QStringList fields;
    fields << QStringLiteral("gmailAccountEmail") << QStringLiteral("gmailTokenExpiry");
    // Failures in the preferences are only logged there, so the removal from the secure storage
    // below still takes place.
    co_await removeShadowKeys(fields);
    auto store = SecureStorage::instance();
    co_await store->remove(QStringLiteral("ds_gmail_access_token"));
    co_await store->remove(QStringLiteral("ds_gmail_refresh_token"));
    co_await store->remove(QStringLiteral("ds_gmail_token_expiry"));
    co_await store->remove(QStringLiteral("ds_gmail_account_email"));
    notifyListeners();
}

} // namespace norbrel
