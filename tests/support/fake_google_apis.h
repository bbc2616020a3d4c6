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
//         GET  /gmail/v1/users/<user>/messages     q, maxResults, labelIds: every
//              message added, in order, with "resultSizeEstimate"
//         GET  /gmail/v1/users/<user>/messages/<id> format full (as added),
//              metadata (no body data), minimal (no payload)
// Calendar: GET /calendar/v3/users/me/calendarList     every calendar added
//         GET|POST /calendar/v3/calendars/<cal>/events   the events of <cal> / a new one
//         GET|PATCH|DELETE /calendar/v3/calendars/<cal>/events/<event>
//              ids decoded from their segment; 404 "Not Found" for an unknown event
// Drive:  /drive/v3/files..., /upload/drive/v3/files...: see fake_google_drive.h
// OAuth:  POST /token                             form: client_id, client_secret,
//                                                 refresh_token, grant_type; or code,
//                                                 redirect_uri, code_verifier (PKCE S256)
//         GET  /oauth2/v2/userinfo                {"email"} for an accepted access token

#include "tests/support/fake_google_drive.h"
#include "tests/support/loopback_http_server.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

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
    QString userInfoUrl() const { return _server.baseUrl() + QStringLiteral("/oauth2/v2/userinfo"); }

    // Gmail accepts this access token from now on.
    void acceptAccessToken(const QString& token);
    // The token endpoint answers a refresh with `refreshToken` by issuing
    // `accessToken` (which Gmail then accepts unless `accepted` is false),
    // with "expires_in" when given.
    void addRefreshToken(const QString& refreshToken, const QString& accessToken, std::optional<int> expiresIn = 3599,
                         bool accepted = true);

    // The authorization-code grant: `code` (sent with `redirectUri`) is
    // exchanged once for `accessToken` and `refreshToken`, and the user
    // information then names `email`. With a challenge, the request must carry
    // the code_verifier whose base64url SHA-256 it is ("invalid_grant" otherwise).
    struct AuthorizationCode {
        QString code;
        QString accessToken;
        QString refreshToken;
        QString email;
        QString redirectUri = QStringLiteral("http://localhost/");
        std::optional<QString> codeChallenge;
        int expiresIn = 3599;
    };
    void addAuthorizationCode(const AuthorizationCode& grant);
    // The base64url (unpadded) SHA-256 of `verifier`, as S256 asks.
    static QString s256Challenge(const QString& verifier);

    // Gmail's read methods list and serve this message (Google's "full"
    // form: id, threadId, snippet, payload, ...).
    void addGmailMessage(const nlohmann::ordered_json& message);
    // Lists the id, but answers its GET with this status and Google's error.
    void failGmailMessage(const QString& id, int status);
    // The list leaves "resultSizeEstimate" out.
    void omitGmailResultSizeEstimate() { _omitEstimate = true; }
    // Requests to the read methods, in order.
    std::vector<RecordedRequest> gmailReadRequests() const;

    // A calendar-list entry, served as given.
    void addCalendar(const nlohmann::ordered_json& entry);
    // An event of the calendar with that (decoded) id; it must carry "id".
    void addCalendarEvent(const QString& calendarId, const nlohmann::ordered_json& event);
    // The event as stored now (after creates and patches); null when absent.
    nlohmann::ordered_json calendarEvent(const QString& calendarId, const QString& eventId) const;
    std::vector<RecordedRequest> calendarRequests() const;

    // The Drive this fake serves; it takes the access tokens accepted here.
    FakeGoogleDrive& drive() { return _drive; }
    std::vector<RecordedRequest> driveRequests() const;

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
    FakeResponse codeGrant(const QUrlQuery& form);
    FakeResponse userInfo(const RecordedRequest& r);
    FakeResponse read(const RecordedRequest& r);
    FakeResponse calendar(const RecordedRequest& r);
    bool authorised(const RecordedRequest& r) const; // under _mutex

    mutable std::mutex _mutex; // the handlers run on the server's thread
    std::set<QString> _accepted;
    std::map<QString, Grant> _grants;
    std::map<QString, AuthorizationCode> _codes;
    std::map<QString, QString> _emails; // access token -> account address
    int _sent = 0;
    std::vector<QString> _listed;
    std::map<QString, nlohmann::ordered_json> _messages;
    std::map<QString, int> _failing;
    bool _omitEstimate = false;
    std::vector<nlohmann::ordered_json> _calendars;
    // calendar id -> events in the order they were added
    std::map<QString, std::vector<nlohmann::ordered_json>> _events;
    int _created = 0;
    FakeGoogleDrive _drive;
    LoopbackHttpServer _server;
};

} // namespace test_support
