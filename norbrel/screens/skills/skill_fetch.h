#pragma once
// The one way the skill screens fetch a file from an address: only http and
// https, at most kMaxBytes of body, and the whole exchange within a limit
// (kLimit unless a test shortens it), so a peer that never answers or sends
// without end cannot hold an import or the gallery.

#include "mcp_core/utils/cancel_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <stdexcept>

namespace norbrel::skill_fetch {

inline constexpr std::chrono::milliseconds kLimit{15000};
inline constexpr qint64 kMaxBytes = 10 * 1024 * 1024;

// Tests: the limit of every later fetch (zero or less: the default again).
void setLimitForTests(std::chrono::milliseconds limit);
std::chrono::milliseconds limit();

// A refusal or failure of a fetch; the text is for the user.
class FetchError : public std::runtime_error {
public:
    explicit FetchError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct Fetched {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// GET `url` with no extra headers. Every status is an answer; a scheme other
// than http/https, the size limit, the time limit and network failures throw.
QCoro::Task<Fetched> get(QString url, mcp_core::CancelToken cancel = {});

// The body as text by the charset of its Content-Type: UTF-8 for JSON
// without one, Latin-1 for anything else without one.
QString decodeBody(const QByteArray& body, const QByteArray& contentType);

} // namespace norbrel::skill_fetch
