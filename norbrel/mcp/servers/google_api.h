#pragma once
// What the servers over Google's REST APIs (Gmail, Calendar, Drive) share: an
// id as one path segment, the two query encodings, and the one repeat of a
// request after an answer 401, once the data-source settings have refreshed
// the stored Google grant. Tokens travel only in the Authorization header and
// are never logged.

#include "mcp_core/utils/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

namespace norbrel::google {

using Query = std::vector<std::pair<QString, QString>>;

// The id percent-encoded over UTF-8 as one path segment (letters, digits and
// - _ . ! ~ * ' ( ) stay). nullopt for "", "." and "..": as a segment they
// would address the collection or its parent instead.
std::optional<QByteArray> pathSegment(const QString& id);

enum class QueryEncoding {
    Percent, // everything but letters, digits and - . _ ~ is percent-encoded, blanks too
    Form,    // the same, but a blank becomes "+"
};

// ServiceEndpoints::googleApis() followed by `path` (already encoded) and the
// query, keys and values encoded as `encoding` says, in the given order.
QUrl apiUrl(const QByteArray& path, const Query& query = {}, QueryEncoding encoding = QueryEncoding::Form);

// When an answer 401 asks for a refresh of the stored grant.
enum class RefreshWhen {
    Always,
    RefreshTokenStored, // only while the settings hold a refresh token
};

struct TokenRefresh {
    bool attempted = false; // the settings were asked
    bool success = false;   // they refreshed, and hold a token now
    QString accessToken;    // that token, trimmed
    QString error;          // the settings' error text when they failed
};

// Has the data-source settings (loaded first when nobody has) refresh the
// stored Google grant.
QCoro::Task<TokenRefresh> refreshStoredToken(RefreshWhen when = RefreshWhen::Always);

struct Exchange {
    mcp_core::HttpResponse response; // the last answer
    TokenRefresh refresh;            // what happened after a first 401
};

// Sends the request with "Authorization: Bearer <token>". After an answer 401
// the grant is refreshed once (as `when` allows) and, when that gave a token,
// the same request is sent once more with it. Transport failures throw
// HttpError as HttpClient::send does.
QCoro::Task<Exchange> sendWithOneRefresh(mcp_core::HttpClient http, mcp_core::HttpRequest request, QString token,
                                         RefreshWhen when = RefreshWhen::Always);

struct StreamExchange {
    mcp_core::HttpStream stream;
    TokenRefresh refresh;
};

// The same for an answer whose body is read as it arrives; a first 401 that
// is repeated is aborted unread.
QCoro::Task<StreamExchange> openStreamWithOneRefresh(mcp_core::HttpClient http, mcp_core::HttpRequest request,
                                                     mcp_core::StreamOptions options, QString token,
                                                     RefreshWhen when = RefreshWhen::Always);

} // namespace norbrel::google
