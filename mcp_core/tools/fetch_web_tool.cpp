/*
 * Answers one GET request with the status line and the body as text. The arguments are checked
 * first, then the body is collected piece by piece up to bodyCapBytes, decoded, and shortened to
 * maxChars with a notice that says how much was cut. Two limits therefore apply in turn: one in
 * bytes while downloading, one in characters after decoding. Failures thrown inside the try block
 * become error results.
 */
#include "mcp_core/tools/fetch_web_tool.h"

#include "mcp_core/tools/tool_arguments.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_client.h"

#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace mcp_core {

namespace {

// The length of `bytes` without an unfinished UTF-8 sequence at its end, so a
// body cut at the cap still decodes.
qsizetype completeUtf8Prefix(const QByteArray& bytes) {
    // Steps back over at most three continuation bytes to the lead byte and compares how many it
    // needs with how many were found. A body ending in E2 82, the start of a three-byte character,
    // gives continuation 1 and need 2, so both bytes are dropped.
    qsizetype i = bytes.size();
    int continuation = 0;
    while (i > 0 && continuation < 3 && (static_cast<unsigned char>(bytes.at(i - 1)) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    // An empty body, or one of continuation bytes only, has no lead byte to judge by and stays
    // whole.
    if (i == 0) return bytes.size();
    const auto lead = static_cast<unsigned char>(bytes.at(i - 1));
    const int need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The last character is ASCII, or the bytes are malformed; neither is an unfinished sequence,
    // so nothing is cut.
    if (need == 0) return bytes.size();
    return continuation >= need ? bytes.size() : i - 1;
}

} // namespace

QString FetchWebTool::name() const { return QStringLiteral("fetch_web"); }

QString FetchWebTool::description() const {
    return QStringLiteral(
        "Fetch web page content, API JSON, or documentation via HTTP GET request (e.g., "
        "https://pypi.org/pypi/requests/json, https://registry.npmjs.org/express/latest).");
}

Json FetchWebTool::inputSchema() const {
    Json props = Json::object();
    props["url"] = tool_schema::property("string", QStringLiteral("The full HTTP/HTTPS URL to fetch."));
    props["maxChars"] = tool_schema::property(
        "integer", QStringLiteral("Maximum characters of response body to return. Defaults to 20000."));
    return tool_schema::object(std::move(props), {QStringLiteral("url")});
}

QString FetchWebTool::userAgent() {
    return QStringLiteral("Norbrel-Agent/1.1.1 (Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral("; Linux)");
}

QCoro::Task<MCPToolResult> FetchWebTool::execute(Json arguments) {
    const QString address = tool_args::textOr(arguments, "url").trimmed();
    const std::int64_t maxChars = tool_args::integerOr(arguments, "maxChars", 20000);
    if (address.isEmpty()) co_return MCPToolResult::error(QStringLiteral("URL parameter cannot be empty."));

    // StrictMode rejects a malformed address instead of repairing it. An address without a scheme,
    // such as "example.com", is refused by the scheme test below.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return MCPToolResult::error(QStringLiteral("Invalid URL scheme. Only http:// and https:// are supported."));

    const std::chrono::milliseconds responseTimeout = _responseTimeout;
    try {
        // Refused before anything is sent.
        if (maxChars < 0) throw std::invalid_argument("maxChars must not be negative");

        HttpClient client;
        const HttpRequest request = HttpRequest::get(url)
                                        .withHeader("User-Agent", userAgent().toUtf8())
                                        .withHeader("Accept", "application/json, text/plain, text/html, */*")
                                        .withTimeout(responseTimeout);
        HttpStream stream = co_await client.openStream(request);

        QByteArray body;
        bool capped = false;
        while (true) {
            const auto piece = co_await stream.next();
            if (!piece) break;
            const qint64 room = bodyCapBytes - body.size();
            // With 100 bytes of room and a piece of 150, the first 100 are kept and the transfer
            // is aborted. A body that ends exactly at the cap is not marked as capped.
            if (piece->size() > room) {
                body += piece->left(room);
                capped = true;
                stream.abort();
                break;
            }
            body += *piece;
        }
        if (capped) body.truncate(completeUtf8Prefix(body));
        QString text = decodeUtf8Strict(body);

        // A text of 25000 characters with maxChars 20000 keeps 20000 and reports 5000 cut. When
        // the download was capped the full length is unknown, so the notice says "more than" and
        // appears even if maxChars cut nothing.
        if (text.size() > maxChars || capped) {
            const qsizetype keep = std::min<qsizetype>(text.size(), static_cast<qsizetype>(maxChars));
            const qsizetype cut = text.size() - keep;
            text.truncate(keep);
            text += (capped ? QStringLiteral("\n\n[... truncated more than ") : QStringLiteral("\n\n[... truncated ")) +
                    QString::number(cut) + QStringLiteral(" additional characters ...]");
        }

        const int code = stream.status();
        const QString reason = QString::fromUtf8(stream.reason());
        const QString answer = QStringLiteral("HTTP ") + QString::number(code) + QStringLiteral(" (") + reason +
                               QStringLiteral(")\n\n") + text;
        // An error status still delivers the body, since servers often explain the failure there.
        co_return code >= 400 ? MCPToolResult::error(answer) : MCPToolResult::text(answer);
    } catch (const std::exception& e) {
        co_return MCPToolResult::error(QStringLiteral("Failed to fetch \"") + address + QStringLiteral("\": ") +
                                       errorText(e));
    }
}

} // namespace mcp_core
