#include "tests/support/fake_google_apis.h"

#include "mcp_core/utils/json_read.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace test_support {

using Json = nlohmann::ordered_json;

namespace {

const QByteArray kSendPath = "/gmail/v1/users/me/messages/send";
const QByteArray kTokenPath = "/token";
const QByteArray kUsersPrefix = "/gmail/v1/users/";
const QByteArray kCalendarPrefix = "/calendar/v3/";

// Google's "metadata" form: the part tree without any body data.
void dropBodyData(Json& part) {
    if (!part.is_object()) return;
    if (part.contains("body") && part["body"].is_object()) part["body"].erase("data");
    if (part.contains("parts") && part["parts"].is_array())
        for (Json& child : part["parts"]) dropBodyData(child);
}

FakeResponse googleError(int status, const char* message, const char* word) {
    return FakeResponse::json(Json{{"error", {{"code", status}, {"message", message}, {"status", word}}}}, status);
}

} // namespace

FakeGoogleApis::FakeGoogleApis() {
    _server.route("POST", kSendPath, [this](const RecordedRequest& r) { return send(r); });
    _server.route("POST", kTokenPath, [this](const RecordedRequest& r) { return token(r); });
    _server.route("GET", "/oauth2/v2/userinfo", [this](const RecordedRequest& r) { return userInfo(r); });
    _server.setFallback([this](const RecordedRequest& r) {
        if (r.method == "GET" && r.path.startsWith(kUsersPrefix)) return read(r);
        if (r.path.startsWith(kCalendarPrefix)) return calendar(r);
        if (FakeGoogleDrive::isDrivePath(r.path)) {
            bool accepted = false;
            {
                std::lock_guard lock(_mutex);
                accepted = authorised(r);
            }
            return _drive.answer(r, accepted);
        }
        return FakeResponse::text({}, 404);
    });
}

void FakeGoogleApis::addGmailMessage(const Json& message) {
    std::lock_guard lock(_mutex);
    const QString id = QString::fromStdString(message.value("id", std::string()));
    _listed.push_back(id);
    _messages[id] = message;
}

void FakeGoogleApis::failGmailMessage(const QString& id, int status) {
    std::lock_guard lock(_mutex);
    _listed.push_back(id);
    _failing[id] = status;
}

FakeResponse FakeGoogleApis::read(const RecordedRequest& r) {
    const QByteArray auth = r.header("Authorization");
    const QString bearer = auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
    std::lock_guard lock(_mutex);
    if (!_accepted.count(bearer))
        return googleError(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
    // <user>/messages[/<id>], each segment still percent-encoded as sent.
    const QList<QByteArray> segments = r.path.mid(kUsersPrefix.size()).split('/');
    if (segments.size() == 2 && segments[1] == "messages") {
        Json list = Json::object();
        Json messages = Json::array();
        for (const QString& id : _listed)
            messages.push_back({{"id", id.toStdString()}, {"threadId", "t-" + id.toStdString()}});
        if (!messages.empty()) list["messages"] = messages;
        if (!_omitEstimate) list["resultSizeEstimate"] = static_cast<int>(_listed.size());
        return FakeResponse::json(list);
    }
    if (segments.size() != 3 || segments[1] != "messages")
        return googleError(404, "Requested entity was not found.", "NOT_FOUND");
    const QString id = QUrl::fromPercentEncoding(segments[2]);
    if (const auto failing = _failing.find(id); failing != _failing.end())
        return googleError(failing->second, "Backend Error", "INTERNAL");
    const auto found = _messages.find(id);
    if (found == _messages.end()) return googleError(404, "Requested entity was not found.", "NOT_FOUND");
    Json message = found->second;
    const QString format = r.queryValue(QStringLiteral("format"));
    if (format == QLatin1String("metadata") && message.contains("payload")) dropBodyData(message["payload"]);
    if (format == QLatin1String("minimal")) message.erase("payload");
    return FakeResponse::json(message);
}

bool FakeGoogleApis::authorised(const RecordedRequest& r) const {
    const QByteArray auth = r.header("Authorization");
    return auth.startsWith("Bearer ") && _accepted.count(QString::fromUtf8(auth.mid(7)));
}

void FakeGoogleApis::addCalendar(const Json& entry) {
    std::lock_guard lock(_mutex);
    _calendars.push_back(entry);
}

void FakeGoogleApis::addCalendarEvent(const QString& calendarId, const Json& event) {
    std::lock_guard lock(_mutex);
    _events[calendarId].push_back(event);
}

Json FakeGoogleApis::calendarEvent(const QString& calendarId, const QString& eventId) const {
    std::lock_guard lock(_mutex);
    const auto events = _events.find(calendarId);
    if (events == _events.end()) return nullptr;
    for (const Json& e : events->second)
        if (e.value("id", std::string()) == eventId.toStdString()) return e;
    return nullptr;
}

FakeResponse FakeGoogleApis::calendar(const RecordedRequest& r) {
    std::lock_guard lock(_mutex);
    if (!authorised(r)) return googleError(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
    const QList<QByteArray> segments = r.path.mid(kCalendarPrefix.size()).split('/');
    if (r.method == "GET" && segments == QList<QByteArray>{"users", "me", "calendarList"}) {
        Json items = Json::array();
        for (const Json& c : _calendars) items.push_back(c);
        return FakeResponse::json(Json{{"kind", "calendar#calendarList"}, {"items", items}});
    }
    if ((segments.size() != 3 && segments.size() != 4) || segments[0] != "calendars" || segments[2] != "events")
        return googleError(404, "Not Found", "NOT_FOUND");
    const QString calendarId = QUrl::fromPercentEncoding(segments[1]);
    std::vector<Json>& events = _events[calendarId];
    if (segments.size() == 3) {
        if (r.method == "GET") {
            Json items = Json::array();
            for (const Json& e : events) items.push_back(e);
            return FakeResponse::json(Json{{"kind", "calendar#events"}, {"items", items}});
        }
        if (r.method != "POST") return googleError(405, "Method Not Allowed", "METHOD_NOT_ALLOWED");
        Json body;
        try {
            body = r.json();
        } catch (const std::exception&) {
            return googleError(400, "Parse Error", "INVALID_ARGUMENT");
        }
        if (!body.is_object() || !body.contains("start") || !body.contains("end"))
            return googleError(400, "Missing end time.", "INVALID_ARGUMENT");
        Json event = {{"id", "event-" + std::to_string(++_created)},
                      {"status", "confirmed"},
                      {"htmlLink", "https://calendar.example/event?eid=" + std::to_string(_created)}};
        for (auto it = body.begin(); it != body.end(); ++it) event[it.key()] = it.value();
        event["organizer"] = {{"email", calendarId == QLatin1String("primary") ? std::string("me@example.org")
                                                                               : calendarId.toStdString()}};
        events.push_back(event);
        return FakeResponse::json(event);
    }
    const std::string eventId = QUrl::fromPercentEncoding(segments[3]).toStdString();
    const auto found = std::find_if(events.begin(), events.end(),
                                    [&](const Json& e) { return e.value("id", std::string()) == eventId; });
    if (found == events.end()) return googleError(404, "Not Found", "NOT_FOUND");
    if (r.method == "GET") return FakeResponse::json(*found);
    if (r.method == "DELETE") {
        events.erase(found);
        return FakeResponse::text({}, 204);
    }
    if (r.method != "PATCH") return googleError(405, "Method Not Allowed", "METHOD_NOT_ALLOWED");
    Json body;
    try {
        body = r.json();
    } catch (const std::exception&) {
        return googleError(400, "Parse Error", "INVALID_ARGUMENT");
    }
    for (auto it = body.begin(); it != body.end(); ++it) (*found)[it.key()] = it.value();
    return FakeResponse::json(*found);
}

std::vector<RecordedRequest> FakeGoogleApis::calendarRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : _server.requests())
        if (r.path.startsWith(kCalendarPrefix)) out.push_back(r);
    return out;
}

std::vector<RecordedRequest> FakeGoogleApis::driveRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : _server.requests())
        if (FakeGoogleDrive::isDrivePath(r.path)) out.push_back(r);
    return out;
}

std::vector<RecordedRequest> FakeGoogleApis::gmailReadRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : _server.requests())
        if (r.method == "GET" && r.path.startsWith(kUsersPrefix)) out.push_back(r);
    return out;
}

void FakeGoogleApis::acceptAccessToken(const QString& token) {
    std::lock_guard lock(_mutex);
    _accepted.insert(token);
}

void FakeGoogleApis::addRefreshToken(const QString& refreshToken, const QString& accessToken,
                                     std::optional<int> expiresIn, bool accepted) {
    std::lock_guard lock(_mutex);
    _grants[refreshToken] = {accessToken, expiresIn};
    if (accepted) _accepted.insert(accessToken);
}

FakeResponse FakeGoogleApis::send(const RecordedRequest& r) {
    const QByteArray auth = r.header("Authorization");
    const QString bearer = auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
    std::lock_guard lock(_mutex);
    if (!_accepted.count(bearer))
        return googleError(401, "Request had invalid authentication credentials.", "UNAUTHENTICATED");
    Json body;
    try {
        body = r.json();
    } catch (const std::exception&) {
        return googleError(400, "Invalid JSON payload received.", "INVALID_ARGUMENT");
    }
    if (!body.is_object() || !body.contains("raw") || !body["raw"].is_string())
        return googleError(400, "Invalid value for ByteString", "INVALID_ARGUMENT");
    ++_sent;
    return FakeResponse::json(
        Json{{"id", "msg-" + std::to_string(_sent)}, {"threadId", "thread-1"}, {"labelIds", Json::array({"SENT"})}});
}

FakeResponse FakeGoogleApis::token(const RecordedRequest& r) {
    const QUrlQuery form(QString::fromUtf8(r.body));
    const QString grantType = form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
    const QString refresh = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    if (form.queryItemValue(QStringLiteral("client_id")).isEmpty())
        return FakeResponse::json(
            Json{{"error", "invalid_request"}, {"error_description", "Missing required parameter: client_id"}}, 400);
    if (grantType == QLatin1String("authorization_code")) return codeGrant(form);
    if (grantType != QLatin1String("refresh_token"))
        return FakeResponse::json(Json{{"error", "unsupported_grant_type"}}, 400);
    std::lock_guard lock(_mutex);
    const auto it = _grants.find(refresh);
    if (it == _grants.end())
        return FakeResponse::json(
            Json{{"error", "invalid_grant"}, {"error_description", "Token has been expired or revoked."}}, 400);
    Json answer = {{"access_token", it->second.accessToken.toStdString()}};
    if (it->second.expiresIn) answer["expires_in"] = *it->second.expiresIn;
    answer["scope"] = "https://www.googleapis.com/auth/gmail.send";
    answer["token_type"] = "Bearer";
    return FakeResponse::json(answer);
}

void FakeGoogleApis::addAuthorizationCode(const AuthorizationCode& grant) {
    std::lock_guard lock(_mutex);
    _codes[grant.code] = grant;
}

QString FakeGoogleApis::s256Challenge(const QString& verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

FakeResponse FakeGoogleApis::codeGrant(const QUrlQuery& form) {
    const QString code = form.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString redirect = form.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    const QString verifier = form.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded);
    std::lock_guard lock(_mutex);
    const auto it = _codes.find(code);
    if (it == _codes.end())
        return FakeResponse::json(Json{{"error", "invalid_grant"}, {"error_description", "Malformed auth code."}}, 400);
    if (redirect != it->second.redirectUri)
        return FakeResponse::json(Json{{"error", "redirect_uri_mismatch"}, {"error_description", "Bad Request"}}, 400);
    if (it->second.codeChallenge) {
        if (verifier.isEmpty())
            return FakeResponse::json(Json{{"error", "invalid_grant"}, {"error_description", "Missing code verifier."}},
                                      400);
        if (s256Challenge(verifier) != *it->second.codeChallenge)
            return FakeResponse::json(Json{{"error", "invalid_grant"}, {"error_description", "Invalid code verifier."}},
                                      400);
    }
    const AuthorizationCode grant = it->second;
    _codes.erase(it); // a code is good for one exchange
    _accepted.insert(grant.accessToken);
    _emails[grant.accessToken] = grant.email;
    Json answer = {{"access_token", grant.accessToken.toStdString()},
                   {"expires_in", grant.expiresIn},
                   {"refresh_token", grant.refreshToken.toStdString()},
                   {"scope", "https://www.googleapis.com/auth/gmail.send"},
                   {"token_type", "Bearer"}};
    return FakeResponse::json(answer);
}

FakeResponse FakeGoogleApis::userInfo(const RecordedRequest& r) {
    const QByteArray auth = r.header("Authorization");
    const QString token = auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
    std::lock_guard lock(_mutex);
    const auto it = _emails.find(token);
    if (it == _emails.end())
        return FakeResponse::json(Json{{"error", {{"code", 401}, {"message", "Invalid Credentials"}}}}, 401);
    return FakeResponse::json(Json{{"id", "1"}, {"email", it->second.toStdString()}, {"verified_email", true}});
}

std::vector<RecordedRequest> FakeGoogleApis::sendRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : _server.requests())
        if (r.path == kSendPath) out.push_back(r);
    return out;
}

std::vector<RecordedRequest> FakeGoogleApis::tokenRequests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : _server.requests())
        if (r.path == kTokenPath) out.push_back(r);
    return out;
}

QByteArray FakeGoogleApis::rawMessage(const RecordedRequest& send) {
    const Json body = send.json();
    return QByteArray::fromBase64(QByteArray::fromStdString(body.value("raw", std::string())),
                                  QByteArray::Base64UrlEncoding);
}

} // namespace test_support
