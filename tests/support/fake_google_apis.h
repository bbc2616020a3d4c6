#pragma once
// A loopback fake of Google's REST APIs and its OAuth 2.0 token endpoint,
// answering as Google does: Gmail's send method takes only access tokens it
// knows (401 with Google's error object otherwise), and the token endpoint
// hands out the access token registered for a refresh token (400
// "invalid_grant" for an unknown one). Point ServiceEndpoints::googleApis()
// at baseUrl() and OAuthDefaults::tokenEndpoint() at tokenUrl() through their
// environment variables. Further APIs add their routes here.
//
// Gmail:  POST /gmail/v1/users/me/messages/send   {"raw": base64url}
// OAuth:  POST /token                             form: client_id, client_secret,
//                                                 refresh_token, grant_type

#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace test_support {

class FakeGoogleApis {
public:
    FakeGoogleApis();

    LoopbackHttpServer& server() { return _server; }
    QString baseUrl() const { return _server.baseUrl(); }
    QString tokenUrl() const { return _server.baseUrl() + QStringLiteral("/token"); }

    // Gmail accepts this access token from now on.
    void acceptAccessToken(const QString& token);
    // The token endpoint answers a refresh with `refreshToken` by issuing
    // `accessToken` (which Gmail then accepts unless `accepted` is false),
    // with "expires_in" when given.
    void addRefreshToken(const QString& refreshToken, const QString& accessToken, std::optional<int> expiresIn = 3599,
                         bool accepted = true);

    std::vector<RecordedRequest> sendRequests() const;
    std::vector<RecordedRequest> tokenRequests() const;
    // The message of a send request, decoded from its base64url "raw".
    static QByteArray rawMessage(const RecordedRequest& send);

private:
    struct Grant {
        QString accessToken;
        std::optional<int> expiresIn;
    };
    FakeResponse send(const RecordedRequest& r);
    FakeResponse token(const RecordedRequest& r);

    mutable std::mutex _mutex; // the handlers run on the server's thread
    std::set<QString> _accepted;
    std::map<QString, Grant> _grants;
    int _sent = 0;
    LoopbackHttpServer _server;
};

} // namespace test_support
