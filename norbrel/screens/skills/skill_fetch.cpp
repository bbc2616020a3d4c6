/*
 * Downloads one http or https address within a size and a time limit and turns the bytes into
 * text. get joins the caller's cancel and a timer in one token for the HTTP stream, and reports
 * failures as FetchError, except a cancel by the caller, which passes through unchanged.
 * decodeBody is a separate step for callers that need text instead of raw bytes.
 */
#include "norbrel/screens/skills/skill_fetch.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"

#include <QStringDecoder>
#include <QUrl>

#include <memory>

namespace norbrel::skill_fetch {

using namespace Qt::Literals::StringLiterals;

namespace {
std::chrono::milliseconds g_limit{0};
}

void setLimitForTests(std::chrono::milliseconds value) { g_limit = value; }

std::chrono::milliseconds limit() { return g_limit.count() > 0 ? g_limit : kLimit; }

QCoro::Task<Fetched> get(QString url, mcp_core::CancelToken cancel) {
    // StrictMode refuses a malformed address instead of repairing it.
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != "http"_L1 && scheme != "https"_L1))
        throw FetchError(u"Only http and https addresses can be fetched: "_s + url);

    // The whole exchange ends at the limit: a local token that the deadline
    // cancels, and that the caller's cancel cancels too.
    mcp_core::CancelToken deadline;
    const auto forward = cancel.onCancel([deadline]() mutable { deadline.cancel(); });
    // Both kinds of cancel reach the stream through the same token, so this flag tells them apart
    // afterwards. The timer sets it before cancelling, so it is already true when the stream
    // fails.
    auto timedOut = std::make_shared<bool>(false);
    const std::chrono::milliseconds within = limit();
    mcp_core::ClockTimer timer = mcp_core::Clock::instance().startTimer(within, [deadline, timedOut]() mutable {
        *timedOut = true;
        deadline.cancel();
    });

    mcp_core::HttpClient client;
    mcp_core::HttpRequest request = mcp_core::HttpRequest::get(address);
    request.timeout = within;
    request.redirects = mcp_core::RedirectPolicy::AnyHostNoDowngrade;
    mcp_core::StreamOptions options;
    options.bodyLimit = kMaxBytes;
    Fetched fetched;
    try {
        auto opening = client.openStream(request, options, deadline);
        mcp_core::HttpStream stream = co_await opening;
        fetched.status = stream.status();
        fetched.contentType = stream.header("Content-Type");
        try {
            auto reading = stream.readAll();
            fetched.body = co_await reading;
        } catch (...) {
            if (stream.bodyLimitExceeded()) throw FetchError(u"The file is larger than 10 MB: "_s + url);
            throw;
        }
    } catch (const FetchError&) {
        throw;
    } catch (const std::exception& e) {
        // Asked before the caller's cancel, so a timeout wins when both happened. A limit of 15000
        // ms reads as "15 s".
        if (*timedOut) throw FetchError(u"No answer within %1 s: %2"_s.arg(double(within.count()) / 1000.0).arg(url));
        if (cancel.isCancelled()) throw;
        throw FetchError(mcp_core::errorText(e));
    }
    co_return fetched;
}

QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    const QString type = QString::fromLatin1(contentType).toLower();
    QString charset;
    for (const QString& part : type.split(u';')) {
        const QString trimmed = part.trimmed();
        // Skips the eight characters of "charset=" and drops quotes: `text/plain; charset="UTF-8"`
        // gives utf-8.
        if (trimmed.startsWith("charset="_L1)) charset = trimmed.mid(8).remove(u'"').trimmed();
    }
    if (charset.isEmpty()) {
        if (type.contains("application/json"_L1)) return QString::fromUtf8(body);
        return QString::fromLatin1(body);
    }
    QStringDecoder decoder(charset.toLatin1().constData());
    // A charset name that Qt does not know falls back to UTF-8.
    if (!decoder.isValid()) return QString::fromUtf8(body);
    return decoder.decode(body);
}

} // namespace norbrel::skill_fetch
