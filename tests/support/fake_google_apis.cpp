#include "tests/support/fake_google_apis.h"

#include "mcp_core/utils/json_read.h"

#include <QUrlQuery>

namespace test_support {

using Json = nlohmann::ordered_json;

namespace {

const QByteArray kSendPath = "/gmail/v1/users/me/messages/send";
const QByteArray kTokenPath = "/token";

FakeResponse googleError(int status, const char* message, const char* word) {
    return FakeResponse::json(Json{{"error", {{"code", status}, {"message", message}, {"status", word}}}}, status);
}

} // namespace

FakeGoogleApis::FakeGoogleApis() {
    _server.route("POST", kSendPath, [this](const RecordedRequest& r) { return send(r); });
    _server.route("POST", kTokenPath, [this](const RecordedRequest& r) { return token(r); });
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
