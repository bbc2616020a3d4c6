/*
 * Fetches a web page for the model and returns a slice of it, as Markdown where the page is HTML
 * or XML. executeTool passes the call to _fetchUrl, which checks the arguments, follows redirects
 * itself so that each address passes the outbound policy, reads the body under a size and a time
 * limit, and has a worker thread convert it. The conversion is a fixed sequence of text
 * replacements whose order matters. initialize stores the default length and the user agent that
 * later fetches read. Pages are not kept, so each further slice is a new request.
 */
#include "norbrel/mcp/servers/fetch_mcp_server.h"

#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/pinned_address.h"
#include "mcp_core/utils/run_on_worker.h"
#include "norbrel/config/outbound_url_policy.h"
#include "norbrel/utils/app_logger.h"

#include <QTimer>

#include <algorithm>
#include <array>
#include <optional>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;
using mcp_core::Json;

namespace {

// Both bounds apply to the configured default as well as to max_length of a single call, so a
// request for 20 characters returns up to 100.
constexpr int kMinLength = 100;
constexpr int kMaxLength = 100000;
// Counts the redirects followed: the first request plus five more may be sent, and a further
// redirect ends the fetch.
constexpr int kMaxRedirects = 5;

const QString kTag = u"[Fetch MCP] "_s;

// Entries are lower case because refusedExtension lowers the path before comparing. The size has
// to follow the list: a larger number would leave null pointers at the end.
constexpr std::array<const char*, 37> kRefusedExtensions = {
    "exe", "msi", "zip", "tar", "gz",  "tgz", "bz2", "tbz2", "xz",  "txz",  "7z",   "rar", "bin",
    "iso", "dmg", "pkg", "deb", "rpm", "apk", "aab", "pdf",  "png", "jpg",  "jpeg", "gif", "webp",
    "bmp", "ico", "svg", "mp3", "mp4", "wav", "ogg", "avi",  "mov", "webm", "wasm"};

// Also lower case, and searched for inside the header value, so parameters after the type do not
// matter.
constexpr std::array<const char*, 8> kBinaryTypes = {
    "application/octet-stream", "application/pdf",
    "application/zip",          "application/gzip",
    "application/x-tar",        "application/x-executable",
    "application/x-msdownload", "application/vnd.android.package-archive"};

// Failures are handed to the model as an ordinary result with an "error" key instead of an
// exception.
Json errorMap(const QString& text) { return Json{{"error", json::text(text)}}; }

QString trim(const QString& s) { return mcp_core::trimWhitespace(s); }

// The extension of the path's last "." when it is on the refused list.
std::optional<QString> refusedExtension(const QUrl& url) {
    // Only the path is looked at, so a file name in the query does not count. "/files/App.ZIP"
    // gives zip and is refused; "/v1.2/page" gives "2/page", which is on no list, and passes.
    const QString path = url.path().toLower();
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0 || dot == path.size() - 1) return std::nullopt;
    QString ext = path.mid(dot + 1);
    // path() returns decoded text, so a question mark written as %3F can appear here; what follows
    // it is not part of the extension.
    if (const qsizetype q = ext.indexOf(u'?'); q >= 0) ext.truncate(q);
    for (const char* refused : kRefusedExtensions)
        if (ext == QLatin1String(refused)) return ext;
    return std::nullopt;
}

Json extensionError(const QString& ext) {
    return errorMap(u"URL points to a binary or non-document file extension (."_s + ext +
                    u"). The fetch tool is intended for HTML, Markdown, and text documents."_s);
}

// Applied to the requested address and again to each redirect target, so a server cannot lead the
// fetch to another scheme such as file.
bool isHttp(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http"_s || scheme == u"https"_s);
}

// ---- the converter ----------------------------------------------------------------

constexpr auto kFlags = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

QRegularExpression re(const char* pattern,
                      QRegularExpression::PatternOptions options = QRegularExpression::CaseInsensitiveOption) {
    // Options passed in replace the default instead of adding to it, so a pattern given {} is
    // case-sensitive.
    return mcp_core::ecma::regex(QString::fromLatin1(pattern), options);
}

// PCRE2 checks the whole subject's UTF-16 on every call unless told not to, which made each
// search cost the length of the page. The converter's subject is valid (made so on entry, and
// cut only at match boundaries), so the check is skipped.
QRegularExpressionMatch matchFrom(const QRegularExpression& re, const QString& text, qsizetype offset) {
    // With the check off, PCRE2's behaviour on invalid UTF-16 is undefined. A new conversion step
    // therefore must not cut a surrogate pair in two or insert half of one.
    return re.match(text, offset, QRegularExpression::NormalMatch,
                    QRegularExpression::DontCheckSubjectStringMatchOption);
}

// Lone surrogates become U+FFFD, so the subject is valid UTF-16.
QString validUtf16(const QString& text) {
    // One unit is replaced by one unit, so the length and the positions in the text stay the same.
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

// One paired step: an opening pattern, lazily anything, a closing pattern.
struct PairStep {
    // The groups captured by the opening reach the replacement function; the link steps read their
    // address from group 1 this way.
    QRegularExpression open;
    QRegularExpression close;
};

using PairReplacement = std::function<QString(const QRegularExpressionMatch& open, const QString& inner)>;

// What a global replace of open(.*?)close gives, in one pass: when no closing
// follows an opening, none follows any later opening either, so the rest is
// left as it is instead of being searched again from every later opening.
QString replacePairs(const QString& text, const PairStep& step, const PairReplacement& make) {
    QString out;
    // Everything before pos is already in the output, so replaced text is not searched again
    // within the same step. The opening patterns cannot match an empty text, so each round moves
    // forward.
    qsizetype pos = 0;
    bool changed = false;
    for (;;) {
        const QRegularExpressionMatch open = matchFrom(step.open, text, pos);
        if (!open.hasMatch()) break;
        const QRegularExpressionMatch close = matchFrom(step.close, text, open.capturedEnd());
        if (!close.hasMatch()) break;
        if (!changed) out.reserve(text.size());
        changed = true;
        // First the untouched text since the last pair, then the replacement. The search then
        // continues after the closing tag, which is the first one after the opening, even if
        // another opening of the same kind lies between them.
        out += QStringView(text).mid(pos, open.capturedStart() - pos);
        out += make(open, text.mid(open.capturedEnd(), close.capturedStart() - open.capturedEnd()));
        pos = close.capturedEnd();
    }
    // Without a pair the text is returned as it came, which for a QString shares the data instead
    // of copying a large page.
    if (!changed) return text;
    out += QStringView(text).mid(pos);
    return out;
}

QString replaceAll(const QString& text, const QRegularExpression& pattern, const QString& replacement) {
    return mcp_core::ecma::replace(text, pattern, replacement, u"fetch markdown");
}

// "T" of the steps: the captured text without tags, trimmed.
QString inner(const QString& text) { return trim(FetchMcpServer::_stripTags(text)); }

// Both halves ignore case and let the dot match newlines.
PairStep pair(const char* open, const char* close) { return PairStep{re(open, kFlags), re(close, kFlags)}; }

// The compiled patterns of the conversion, which _htmlToMarkdown applies in its own order. An
// opening pattern allows attributes after the tag name; the text between the halves is not matched
// by a pattern but cut out by replacePairs.
struct Converter {
    PairStep title = pair("<title[^>]*>", "</title>");
    std::array<PairStep, 6> removed = {pair("<script[^>]*>", "</script>"),     pair("<style[^>]*>", "</style>"),
                                       pair("<noscript[^>]*>", "</noscript>"), pair("<svg[^>]*>", "</svg>"),
                                       pair("<canvas[^>]*>", "</canvas>"),     pair("<!--", "-->")};
    PairStep preCode = pair("<pre[^>]*><code[^>]*>", "</code></pre>");
    PairStep pre = pair("<pre[^>]*>", "</pre>");
    PairStep code = pair("<code[^>]*>", "</code>");
    PairStep h1 = pair("<h1[^>]*>", "</h1>");
    PairStep h2 = pair("<h2[^>]*>", "</h2>");
    PairStep h3 = pair("<h3[^>]*>", "</h3>");
    PairStep h4to6 = pair("<h[4-6][^>]*>", "</h[4-6]>");
    // One pattern for each kind of quote, because the captured address may hold the other kind but
    // not the one that ends it.
    PairStep linkDouble = pair("<a\\s+[^>]*href=\"([^\"]+)\"[^>]*>", "</a>");
    PairStep linkSingle = pair("<a\\s+[^>]*href='([^']+)'[^>]*>", "</a>");
    PairStep strong = pair("<(?:strong|b)[^>]*>", "</(?:strong|b)>");
    PairStep em = pair("<(?:em|i)[^>]*>", "</(?:em|i)>");
    PairStep blockquote = pair("<blockquote[^>]*>", "</blockquote>");
    PairStep li = pair("<li[^>]*>", "</li>");
    QRegularExpression br = re("<br\\s*/?>");
    // Matches opening and closing tags alike, so a paragraph is set off on both sides; blankLines
    // later reduces the surplus newlines.
    QRegularExpression block = re("</?(?:p|div|section|article|main|footer|header|tr)[^>]*>");
    QRegularExpression hr = re("<hr\\s*/?>");
    // Leaves newlines alone, since they carry the paragraphs that the earlier steps made.
    QRegularExpression spaces = re("[ \\t]+", {});
    QRegularExpression blankLines = re("\\n{3,}", kFlags);
    QRegularExpression hexReference = re("&#x([0-9a-fA-F]+);", {});
    QRegularExpression decimalReference = re("&#(\\d+);", {});
};

const Converter& converter() {
    // Compiled at the first call and then shared. C++ makes the initialisation of a local static
    // happen once even if several worker threads arrive together, and the object is const
    // afterwards.
    static const Converter c;
    return c;
}

QString link(const QRegularExpressionMatch& open, const QString& text, const QUrl& base) {
    const QString href = trim(open.captured(1));
    const QString label = inner(text);
    // An address that leads nowhere leaves just its label in the text. A link without label text,
    // such as one around an image, is dropped, since nothing readable would stand in the brackets.
    if (href.isEmpty() || href.startsWith(u"javascript:"_s)) return label;
    if (label.isEmpty()) return {};
    const QUrl address(href);
    // An address QUrl cannot parse is kept as written, so the reader still sees it.
    if (!address.isValid()) return u'[' + label + u"]("_s + href + u')';
    // Relative addresses are made absolute, as the model sees the text without its page: with a
    // base path of /docs/a, the address ../b becomes /b on the same host.
    const QUrl target = address.scheme().isEmpty() ? base.resolved(address) : address;
    return u'[' + label + u"]("_s + QString::fromUtf8(target.toEncoded()) + u')';
}

QString codePoint(const QString& digits, int base, const QString& whole) {
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, base);
    // A surrogate is no character on its own; as written it keeps the text valid.
    if (!ok || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return whole;
    const auto ucs4 = static_cast<char32_t>(value);
    return QString::fromUcs4(&ucs4, 1);
}

} // namespace

// ---- the server ---------------------------------------------------------------------

FetchMcpServer::FetchMcpServer() : FetchMcpServer(Options{}) {}

// The options bring the time limit and the body limit that _fetchUrl applies to each fetch.
FetchMcpServer::FetchMcpServer(Options options) : _options(options) {}

QString FetchMcpServer::type() const { return u"fetch"_s; }
QString FetchMcpServer::displayName() const { return u"Web Page Fetcher"_s; }
QString FetchMcpServer::description() const {
    return u"Fetches web pages from the internet and converts HTML content into clean Markdown with pagination "
           "support."_s;
}
QString FetchMcpServer::iconName() const { return u"language"_s; }

mcp_core::Json FetchMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["defaultMaxLength"] = Json{{"type", "integer"},
                                          {"default", 5000},
                                          {"description", "Default maximum characters to return per fetch request."}};
    properties["userAgent"] = Json{{"type", "string"}, {"description", "Optional custom User-Agent header."}};
    return Json{{"type", "object"}, {"properties", properties}, {"required", Json::array()}};
}

// The same number stands in the schema above and as the fallback in initialize; they have to
// change together.
mcp_core::Json FetchMcpServer::defaultInitParams() const { return Json{{"defaultMaxLength", 5000}}; }

QString FetchMcpServer::defaultSystemPrompt() const {
    return u"You have access to the fetch tool to retrieve web page content directly from URLs as Markdown. Use "
           "fetch when you need to read documentation, articles, release notes, or web pages discovered via "
           "web_search or specified by the user. If content is truncated, pass start_index to continue reading."_s;
}

std::vector<McpToolDescriptor> FetchMcpServer::tools() const {
    Json properties = Json::object();
    properties["url"] = Json{{"type", "string"}, {"description", "The URL to fetch (must be HTTP or HTTPS)."}};
    properties["max_length"] = Json{{"type", "integer"},
                                    {"default", 5000},
                                    {"description", "Maximum number of characters to return (default: 5000)."}};
    properties["start_index"] = Json{
        {"type", "integer"}, {"default", 0}, {"description", "On return, start at this character index (default: 0)."}};
    properties["raw"] = Json{{"type", "boolean"},
                             {"default", false},
                             {"description", "If true, returns raw response body without markdown conversion."}};
    McpToolDescriptor fetch;
    fetch.name = u"fetch"_s;
    fetch.description =
        u"Fetches a URL from the internet and extracts its contents as markdown (or raw text). "
        "Supports pagination via start_index and max_length."_s;
    fetch.inputSchema = Json{{"type", "object"}, {"properties", properties}, {"required", Json::array({"url"})}};
    return {fetch};
}

QCoro::Task<void> FetchMcpServer::initialize(Json params) {
    const std::int64_t length = json::integerOr(params, "defaultMaxLength", 5000);
    // Clamped while still 64 bits wide, so a huge setting ends at the upper bound instead of
    // wrapping around in the cast to int.
    _defaultMaxLength = static_cast<int>(std::clamp<std::int64_t>(length, kMinLength, kMaxLength));
    // An empty agent is kept as such; _fetchUrl then sends its built-in one.
    _userAgent = trim(json::textOr(params, "userAgent"));
    log.debug(kTag + u"Initialized with defaultMaxLength="_s + QString::number(_defaultMaxLength));
    co_return;
}

QCoro::Task<mcp_core::Json> FetchMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"fetch"_s) {
        auto fetching = _fetchUrl(std::move(arguments));
        co_return co_await fetching;
    }
    co_return errorMap(u"Unknown tool: "_s + toolName);
}

// Takes the arguments by value, so they live in the coroutine's own frame and outlast every
// suspension.
QCoro::Task<mcp_core::Json> FetchMcpServer::_fetchUrl(Json arguments) {
    // Arguments of the wrong type are raised to the caller, before anything is sent.
    const QString url = trim(json::textOr(arguments, "url"));
    const std::optional<std::int64_t> startArg = json::optionalInteger(arguments, "start_index");
    const std::optional<std::int64_t> lengthArg = json::optionalInteger(arguments, "max_length");
    // Unlike the two integers, a "raw" that is not a boolean raises nothing and counts as false.
    const bool raw = json::has(arguments, "raw") && arguments["raw"].is_boolean() && arguments["raw"].get<bool>();
    if (url.isEmpty()) co_return errorMap(u"Parameter \"url\" is required."_s);

    const QUrl requested(url);
    if (!isHttp(requested))
        co_return errorMap(u"Invalid URL: \""_s + url + u"\". URL must start with http:// or https://."_s);
    if (const auto ext = refusedExtension(requested)) co_return extensionError(*ext);

    // Not clamped yet, because the upper bound is the length of the converted text, which is known
    // only at the end.
    const std::int64_t start = startArg.value_or(0);
    const int maxLength =
        static_cast<int>(std::clamp<std::int64_t>(lengthArg.value_or(_defaultMaxLength), kMinLength, kMaxLength));

    // Used for failures once the arguments have passed. It holds a reference to url, which is
    // sound because both live in the same coroutine frame.
    const auto failed = [&url](const QString& why) {
        log.debug(kTag + u"Failed to fetch "_s + url + u": "_s + why);
        return Json{{"error", json::text(u"Failed to fetch "_s + url + u": "_s + why)}, {"url", json::text(url)}};
    };

    // One limit over the whole exchange; it aborts whatever is in flight.
    mcp_core::CancelToken cancel;
    // Declared before the timer whose handler refers to it and to the token. Locals are destroyed
    // in reverse order, so the timer goes first and cannot fire into dead variables.
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&cancel, &timedOut] {
        timedOut = true;
        cancel.cancel();
    });
    // Started before the first address check, so time spent on checks and redirects counts towards
    // the limit too.
    deadline.start(_options.responseTimeout);

    // Taken once, so every hop of this fetch is judged by the same policy object.
    const OutboundUrlPolicy policy = OutboundUrlPolicy::current();
    mcp_core::HttpClient http = _http;
    QUrl current = requested;
    try {
        mcp_core::HttpStream stream;
        // Each round checks one address, requests it and either leaves with the open stream or
        // moves on to the redirect target. hop runs from 0 to 5, and a redirect answered at 5 is
        // refused.
        for (int hop = 0;; ++hop) {
            auto checking = policy.check(current);
            const OutboundUrlPolicy::Verdict verdict = co_await checking;
            // The check is not given the cancel token, so a deadline that passes meanwhile shows
            // only in the flag. The exception leads to the handler below, which reports it as a
            // timeout.
            if (timedOut) throw mcp_core::HttpError::cancelled();
            if (!verdict.allowed()) co_return failed(verdict.reason());

            mcp_core::HttpRequest request = mcp_core::HttpRequest::get(current);
            request.withHeader("Accept",
                               "text/html,application/xhtml+xml,application/xml;q=0.9,text/plain;q=0.8,"
                               "text/markdown;q=0.7,*/*;q=0.5");
            request.withHeader("Accept-Language", "en-US,en;q=0.9,de;q=0.8");
            request.withHeader("User-Agent", _userAgent.isEmpty()
                                                 ? QByteArray("Mozilla/5.0 (compatible; Norbrel-Fetch/1.0; "
                                                              "ModelContextProtocol/1.0)")
                                                 : _userAgent.toUtf8());
            // The client must not follow redirects itself: the new address would then skip the
            // policy, scheme and extension checks of this loop.
            request.redirects = mcp_core::RedirectPolicy::Manual;
            mcp_core::pinToAddress(request, verdict.addresses); // the address checked, not a second look-up
            mcp_core::StreamOptions streaming;
            streaming.bodyLimit = _options.bodyLimit; // past it the transfer stops at once
            auto opening = http.openStream(request, streaming, cancel);
            stream = co_await opening;

            const QByteArray location = stream.header("Location");
            // A 3xx answer without a Location, such as 304, also leaves the loop and is reported
            // below as a failed status.
            if (stream.status() < 300 || stream.status() > 399 || location.isEmpty()) break;
            stream.abort();
            if (hop == kMaxRedirects) co_return failed(u"too many redirects."_s);
            // A Location may be relative, and it is relative to the address that sent it, not to
            // the one first requested.
            const QUrl next = current.resolved(QUrl(QString::fromUtf8(location)));
            if (!isHttp(next)) co_return failed(u"redirect to a non-HTTP address refused."_s);
            if (const auto ext = refusedExtension(next)) co_return extensionError(*ext);
            current = next;
        }

        const int status = stream.status();
        // The answer has arrived but is not a success, so the result carries the status as a
        // number beside the message. The body is not read.
        if (status < 200 || status > 299) {
            stream.abort();
            const QString reason = stream.reason().isEmpty() ? u"Unknown"_s : QString::fromUtf8(stream.reason());
            co_return Json{{"error", json::text(u"HTTP request failed with status code "_s + QString::number(status) +
                                                u": "_s + reason)},
                           {"status", status},
                           {"url", json::text(url)}};
        }
        const QString contentType = QString::fromUtf8(stream.header("Content-Type")).toLower();
        if (_isBinaryContentType(contentType)) {
            stream.abort();
            co_return Json{{"error", json::text(u"Unsupported content-type: \""_s + contentType +
                                                u"\". The fetch tool is intended for text, HTML, and Markdown."_s)},
                           {"content_type", json::text(contentType)},
                           {"url", json::text(url)}};
        }

        const QString tooLarge = u"the response is larger than 10 MB."_s;
        bool lengthOk = false;
        const qint64 announced = stream.header("Content-Length").toLongLong(&lengthOk);
        // Saves reading a body that is announced as too large. The header may be missing or
        // unreadable, so the limit given to the stream still has to hold while reading.
        if (lengthOk && announced > _options.bodyLimit) {
            stream.abort();
            co_return failed(tooLarge);
        }
        QByteArray bytes;
        bool overLimit = false;
        try {
            for (;;) {
                auto reading = stream.next();
                const std::optional<QByteArray> piece = co_await reading;
                // An empty optional marks the end of the body.
                if (!piece) break;
                bytes += *piece;
            }
        } catch (const mcp_core::HttpError&) {
            // Only passing the size limit is handled here. Other errors, a cancelled read among
            // them, go on to the outer handler, which knows about the deadline.
            if (!stream.bodyLimitExceeded()) throw;
            overLimit = true;
        }
        if (overLimit) co_return failed(tooLarge);
        // The limit covers the exchange with the server, not the conversion that follows.
        deadline.stop();

        // Decoding and converting a page of up to 10 MB takes long enough to freeze a window.
        auto converting = mcp_core::runOnWorker([bytes = std::move(bytes), contentType, raw, requested] {
            // The lambda owns what it uses: the bytes are moved in and the rest is copied, so the
            // worker touches nothing of the waiting coroutine.
            QString body = QString::fromUtf8(bytes);
            // The type header decides first; a page sent without a fitting one can still be
            // recognised by how its text begins. XML of any kind is converted too, unless raw was
            // asked for.
            const bool isHtml = contentType.contains(u"text/html"_s) ||
                                contentType.contains(u"application/xhtml+xml"_s) ||
                                QStringView(body).trimmed().startsWith(u"<!DOCTYPE"_s) ||
                                QStringView(body).trimmed().startsWith(u"<html"_s);
            if (!raw && (isHtml || contentType.contains(u"xml"_s))) body = _htmlToMarkdown(body, requested);
            return body;
        });
        const QString body = co_await converting;

        const qsizetype total = body.size();
        // Positions count UTF-16 units of the converted text. With 12000 units and a length of
        // 5000, a start of 5000 ends at 10000 with more to come, and a start of 10000 ends at
        // 12000. A negative start counts as 0, and one past the end gives empty contents.
        const qsizetype startIndex = static_cast<qsizetype>(std::clamp<std::int64_t>(start, 0, total));
        const qsizetype endIndex = std::clamp<qsizetype>(startIndex + maxLength, startIndex, total);
        const QString contents = body.mid(startIndex, endIndex - startIndex);
        const bool hasMore = endIndex < total;
        // "text" is the slice with a heading and a note on how to go on, while "contents" holds
        // the slice alone.
        QString text = u"Contents of "_s + url + u":\n\n"_s + contents;
        if (hasMore)
            text += u"\n\n[Content truncated. Showing characters "_s + QString::number(startIndex) + u" to "_s +
                    QString::number(endIndex) + u" of "_s + QString::number(total) +
                    u". Call fetch with start_index: "_s + QString::number(endIndex) + u" to continue reading.]"_s;

        Json result = Json::object();
        result["url"] = json::text(url);
        result["status"] = status;
        result["contents"] = json::text(contents);
        result["text"] = json::text(text);
        result["start_index"] = startIndex;
        result["end_index"] = endIndex;
        result["total_length"] = total;
        result["has_more"] = hasMore;
        // Present only when something is left, so its absence also tells the caller to stop.
        if (hasMore) result["next_start_index"] = endIndex;
        co_return result;
    } catch (const mcp_core::HttpError& e) {
        // Cancelling makes the request fail with an HttpError like any other; the flag tells the
        // deadline apart from a real network error.
        if (timedOut) co_return failed(mcp_core::HttpError::timeout(_options.responseTimeout, current).text());
        co_return failed(e.text());
    } catch (const std::exception& e) {
        co_return failed(mcp_core::messageOf(e));
    }
}

// ---- conversion ---------------------------------------------------------------------

QString FetchMcpServer::_stripTags(const QString& text) {
    // By hand: "<[^>]+>" run by a regex engine rescans to the end from every "<" that no ">" follows.
    QString out;
    // pos is where the text not yet copied begins, and from is where the next search starts. They
    // differ only after an empty pair of brackets, which is passed over but stays in the output.
    qsizetype pos = 0;
    qsizetype from = 0;
    bool changed = false;
    for (;;) {
        const qsizetype open = text.indexOf(u'<', from);
        if (open < 0) break;
        const qsizetype close = text.indexOf(u'>', open + 1);
        if (close < 0) break; // no later "<" can be closed either
        if (close == open + 1) {
            from = close; // "<>" holds nothing; the ">" may not open a tag, so search on after it
            continue;
        }
        if (!changed) out.reserve(text.size());
        changed = true;
        out += QStringView(text).mid(pos, open - pos);
        // The space keeps words apart that only a tag separated, such as two table cells. Surplus
        // spaces are collapsed or trimmed later.
        out += u' ';
        pos = close + 1;
        from = pos;
    }
    if (!changed) return text;
    out += QStringView(text).mid(pos);
    return out;
}

QString FetchMcpServer::_decodeHtmlEntities(const QString& text) {
    QString s = text;
    // Named references outside this short list stay as written. Numeric ones are handled by the
    // two patterns below, which cannot match the same text, as one needs an x where the other
    // needs a digit.
    s.replace(u"&nbsp;"_s, u" "_s);
    s.replace(u"&amp;"_s, u"&"_s);
    s.replace(u"&lt;"_s, u"<"_s);
    s.replace(u"&gt;"_s, u">"_s);
    s.replace(u"&quot;"_s, u"\""_s);
    s.replace(u"&#39;"_s, u"'"_s);
    s.replace(u"&apos;"_s, u"'"_s);
    const Converter& c = converter();
    s = mcp_core::ecma::replaceEach(
        s, c.hexReference, [](const QRegularExpressionMatch& m) { return codePoint(m.captured(1), 16, m.captured(0)); },
        u"fetch entities");
    s = mcp_core::ecma::replaceEach(
        s, c.decimalReference,
        [](const QRegularExpressionMatch& m) { return codePoint(m.captured(1), 10, m.captured(0)); },
        u"fetch entities");
    return s;
}

bool FetchMcpServer::_isBinaryContentType(const QString& contentType) {
    // A missing type is let through; the start of the text then decides whether the page is
    // converted.
    if (contentType.isEmpty()) return false;
    if (contentType.startsWith(u"image/"_s) || contentType.startsWith(u"audio/"_s) ||
        contentType.startsWith(u"video/"_s))
        return true;
    for (const char* type : kBinaryTypes)
        if (contentType.contains(QLatin1String(type))) return true;
    return false;
}

QString FetchMcpServer::_htmlToMarkdown(const QString& input, const QUrl& requestedUrl) {
    const Converter& c = converter();
    const QString html = validUtf16(input);
    QString title;
    {
        // Taken from the untouched page, before any step below removes tags. Only the first title
        // counts, and without a closing tag there is none.
        const QRegularExpressionMatch open = matchFrom(c.title.open, html, 0);
        if (open.hasMatch()) {
            const QRegularExpressionMatch close = matchFrom(c.title.close, html, open.capturedEnd());
            if (close.hasMatch())
                title = inner(html.mid(open.capturedEnd(), close.capturedStart() - open.capturedEnd()));
        }
    }

    const auto space = [](const QRegularExpressionMatch&, const QString&) { return u" "_s; };
    const auto codeBlock = [](const QRegularExpressionMatch&, const QString& t) {
        return u"\n\n```\n"_s + inner(t) + u"\n```\n\n"_s;
    };
    // The returned function owns its two strings, since the parameters are gone by the time
    // replacePairs calls it.
    const auto wrap = [](QString before, QString after) {
        return [before = std::move(before), after = std::move(after)](
                   const QRegularExpressionMatch&, const QString& t) { return before + inner(t) + after; };
    };
    const auto linkStep = [&requestedUrl](const QRegularExpressionMatch& m, const QString& t) {
        return link(m, t, requestedUrl);
    };

    QString s = html;
    // These go first and with their contents. _stripTags removes only the tags, so script and
    // style source would otherwise end up in the text, and markup inside comments would be
    // converted.
    for (const PairStep& step : c.removed) s = replacePairs(s, step, space);
    // Both pre steps come before the code step. The other way round, a code element inside pre
    // would first get backticks of its own, and these would then stand inside the fence.
    s = replacePairs(s, c.preCode, codeBlock);
    s = replacePairs(s, c.pre, codeBlock);
    s = replacePairs(s, c.code, wrap(u"`"_s, u"`"_s));
    // Each step strips the tags left inside its match, so markup in a heading whose own step comes
    // later, such as a link, is reduced to its text.
    s = replacePairs(s, c.h1, wrap(u"\n\n# "_s, u"\n\n"_s));
    s = replacePairs(s, c.h2, wrap(u"\n\n## "_s, u"\n\n"_s));
    s = replacePairs(s, c.h3, wrap(u"\n\n### "_s, u"\n\n"_s));
    s = replacePairs(s, c.h4to6, wrap(u"\n\n#### "_s, u"\n\n"_s));
    s = replacePairs(s, c.linkDouble, linkStep);
    s = replacePairs(s, c.linkSingle, linkStep);
    s = replacePairs(s, c.strong, wrap(u"**"_s, u"**"_s));
    s = replacePairs(s, c.em, wrap(u"*"_s, u"*"_s));
    s = replacePairs(s, c.blockquote, wrap(u"\n> "_s, u"\n"_s));
    // Runs after the links, so a link inside a list item is already Markdown and survives the
    // stripping of the item.
    s = replacePairs(s, c.li, wrap(u"\n- "_s, QString()));
    // Has to come before _stripTags, which would turn the line break into a space.
    s = replaceAll(s, c.br, u"\n"_s);
    s = replaceAll(s, c.block, u"\n\n"_s);
    s = replaceAll(s, c.hr, u"\n\n---\n\n"_s);
    s = _stripTags(s);
    // Decoded only after the tags are gone. A page that shows markup as text writes it with
    // references, and decoding earlier would make it look like tags and remove it.
    s = _decodeHtmlEntities(s);
    // Comes after decoding, because non-breaking spaces have become plain ones there.
    s = replaceAll(s, c.spaces, u" "_s);
    s = replaceAll(s, c.blankLines, u"\n\n"_s);
    s = trim(s);
    // The text is trimmed by now, so a main heading would stand at its very start. If there is
    // one, the title is not added; a text that begins with a lower heading still gets it.
    if (!title.isEmpty() && !s.startsWith(u"# "_s)) return u"# "_s + title + u"\n\n"_s + s;
    return s;
}

} // namespace norbrel
