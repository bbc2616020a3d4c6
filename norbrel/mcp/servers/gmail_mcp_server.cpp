#include "norbrel/mcp/servers/gmail_mcp_server.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/mcp/servers/google_api.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/output_conventions.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;
namespace json = mcp_core::json;

namespace {

using Json = mcp_core::Json;

const QString kTag = u"[Gmail MCP] "_s;
const QString kExampleSender = u"alice@example.com"_s;

Json errorMap(const QString& message) { return output::errorResult(message); }

// A member's text form; absent or null gives an empty text.
QString memberText(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const Json* v = json::find(object, key);
    return v ? json::textForm(*v) : QString();
}

const Json* member(const Json* object, const char* key) {
    if (!object || !object->is_object()) return nullptr;
    return json::find(*object, key);
}

QString bodyData(const Json* part) {
    const Json* body = member(part, "body");
    return body ? memberText(*body, "data") : QString();
}

QString attachmentId(const Json* part) {
    const Json* body = member(part, "body");
    return body ? memberText(*body, "attachmentId").trimmed() : QString();
}

QString mimeTypeOf(const Json* part) { return part ? memberText(*part, "mimeType") : QString(); }

std::vector<const Json*> childParts(const Json* part) {
    std::vector<const Json*> out;
    const Json* parts = member(part, "parts");
    if (!parts || !parts->is_array()) return out;
    for (const Json& p : *parts)
        if (p.is_object()) out.push_back(&p);
    return out;
}

QString collapseWhitespace(QString text) {
    static const QRegularExpression space(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    return text.replace(space, u" "_s).trimmed();
}

QRegularExpression wordPattern(const char* word) {
    return QRegularExpression(u"\\b"_s + QRegularExpression::escape(QString::fromLatin1(word)) + u"\\b"_s,
                              QRegularExpression::CaseInsensitiveOption);
}

Json valueOrNull(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

} // namespace

QString GmailMcpServer::type() const { return u"gmail"_s; }
QString GmailMcpServer::displayName() const { return u"Gmail"_s; }
QString GmailMcpServer::description() const {
    return u"Search and read Gmail messages via Gmail API (OAuth2). Supports Gmail query syntax using the standard q "
           "parameter."_s;
}
QString GmailMcpServer::iconName() const { return u"email"_s; }

mcp_core::Json GmailMcpServer::initParamSchema() const {
    Json properties = Json::object();
    properties["userId"] = {{"type", "string"}, {"description", "Gmail user id. Usually \"me\"."}, {"default", "me"}};
    properties["accessToken"] = {{"type", "string"}, {"description", "OAuth2 bearer access token for Gmail API."}};
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    return schema;
}

mcp_core::Json GmailMcpServer::defaultInitParams() const { return Json{{"userId", "me"}, {"accessToken", ""}}; }

QString GmailMcpServer::defaultSystemPrompt() const {
    return u"Gmail tools: use search_gmail with Gmail q syntax (e.g. from:"_s + kExampleSender +
           u", is:unread, has:attachment, subject:invoice). Do NOT add time filters (newer_than, older_than, after, "
           "before) unless the user explicitly requests them. Return ALL matching messages within the requested "
           "maxResults limit. Summaries should include sender, subject, date, and key points."_s;
}

std::vector<McpToolDescriptor> GmailMcpServer::tools() const {
    Json search = Json::object();
    search["q"] = {{"type", "string"}, {"description", "Gmail query string (standard Gmail search syntax)."}};
    search["maxResults"] = {
        {"type", "integer"}, {"description", "Maximum results (default: 20, max: 100)."}, {"default", 20}};
    search["labelIds"] = {{"type", "array"},
                          {"items", {{"type", "string"}}},
                          {"description", "Optional label filters (e.g. INBOX, UNREAD)."}};
    search["includeBody"] = {{"type", "boolean"},
                             {"description", "Include extracted plain text body (default: false)."},
                             {"default", false}};
    search["accessToken"] = {{"type", "string"},
                             {"description", "Optional token override. If omitted, uses init accessToken."}};
    Json searchSchema = Json::object();
    searchSchema["type"] = "object";
    searchSchema["properties"] = std::move(search);
    searchSchema["required"] = Json::array({"q"});

    Json get = Json::object();
    get["id"] = {{"type", "string"}, {"description", "Gmail message id."}};
    get["format"] = {{"type", "string"}, {"enum", Json::array({"metadata", "full", "minimal"})}, {"default", "full"}};
    get["accessToken"] = {{"type", "string"}, {"description", "Optional token override."}};
    Json getSchema = Json::object();
    getSchema["type"] = "object";
    getSchema["properties"] = std::move(get);
    getSchema["required"] = Json::array({"id"});

    return {
        {u"search_gmail"_s,
         u"Search Gmail messages using Gmail API q parameter. Example queries: \"from:"_s + kExampleSender +
             u"\", \"from:amazon has:attachment\", \"is:unread subject:invoice\". Only add time filters "
             "(newer_than, older_than) when the user explicitly asks for recent or old emails."_s,
         std::move(searchSchema)},
        {u"get_gmail_message"_s, u"Fetch one Gmail message by id."_s, std::move(getSchema)},
    };
}

QCoro::Task<void> GmailMcpServer::initialize(Json params) {
    const Json* user = json::find(params, "userId");
    QString userId = user && user->is_string() ? mcp_core::trimWhitespace(json::asText(*user)) : u"me"_s;
    _userId = userId.isEmpty() ? u"me"_s : userId;
    if (const Json* token = json::find(params, "accessToken"); token && token->is_string()) {
        const QString trimmed = mcp_core::trimWhitespace(json::asText(*token));
        if (!trimmed.isEmpty()) _accessToken = trimmed;
    }
    log.info(kTag + u"Initialized for userId="_s + _userId);
    co_return;
}

QCoro::Task<mcp_core::Json> GmailMcpServer::executeTool(QString toolName, Json arguments) {
    if (toolName == u"search_gmail"_s) {
        auto running = _searchGmail(std::move(arguments));
        co_return co_await running;
    }
    if (toolName == u"get_gmail_message"_s) {
        auto running = _getGmailMessage(std::move(arguments));
        co_return co_await running;
    }
    co_return output::unknownToolResult(toolName);
}

std::optional<QString> GmailMcpServer::_resolveToken(const Json& arguments) const {
    if (const Json* token = json::find(arguments, "accessToken"); token && token->is_string()) {
        const QString trimmed = mcp_core::trimWhitespace(json::asText(*token));
        if (!trimmed.isEmpty()) return trimmed;
    }
    return _accessToken;
}

std::optional<QUrl> GmailMcpServer::_messagesUrl(const std::optional<QString>& messageId, const Query& query) const {
    const std::optional<QByteArray> user = google::pathSegment(_userId);
    if (!user) return std::nullopt;
    QByteArray path = "/gmail/v1/users/" + *user + "/messages";
    if (messageId) {
        const std::optional<QByteArray> id = google::pathSegment(*messageId);
        if (!id) return std::nullopt;
        path += '/' + *id;
    }
    return google::apiUrl(path, query, google::QueryEncoding::Percent);
}

QCoro::Task<mcp_core::Json> GmailMcpServer::_gmailGet(QUrl url, QString token) {
    int status = 0;
    QByteArray reason;
    Json body = Json::object();
    try {
        mcp_core::HttpRequest request = mcp_core::HttpRequest::get(url);
        request.withHeader("Accept", "application/json").withTimeout(kRequestTimeout);
        auto sending = google::sendWithOneRefresh(_http, std::move(request), std::move(token));
        const google::Exchange exchange = co_await sending;
        if (exchange.refresh.success) _accessToken = exchange.refresh.accessToken;
        else if (exchange.refresh.attempted) log.warning(kTag + u"Token refresh failed: "_s + exchange.refresh.error);
        status = exchange.response.status;
        reason = exchange.response.reason;
        if (!exchange.response.body.isEmpty()) {
            body = exchange.response.json();
            if (!body.is_object()) throw mcp_core::HttpError::format(u"The answer is not a JSON object"_s);
        }
    } catch (...) {
        const QString error = mcp_core::errorText(std::current_exception());
        log.warning(kTag + u"Request failed: "_s + error);
        co_return errorMap(u"Gmail request failed: "_s + error);
    }
    if (status >= 200 && status <= 299) co_return Json{{"data", std::move(body)}};
    const Json* detail = json::find(body, "error");
    const QString text =
        detail ? (detail->is_string() ? json::asText(*detail) : json::dump(*detail)) : QString::fromUtf8(reason);
    Json error = errorMap(u"Gmail API error "_s + QString::number(status) + u": "_s + text);
    error["statusCode"] = status;
    co_return error;
}

QString GmailMcpServer::_normalizeGmailQuery(const QString& query) {
    QString q = mcp_core::trimWhitespace(query);
    if (q.isEmpty()) return q;
    static const QRegularExpression afterYesterday = wordPattern("after:yesterday");
    static const QRegularExpression beforeToday = wordPattern("before:today");
    static const QRegularExpression afterToday = wordPattern("after:today");
    static const QRegularExpression beforeYesterday = wordPattern("before:yesterday");
    if (q.contains(afterYesterday) && q.contains(beforeToday)) {
        q.replace(afterYesterday, QString()).replace(beforeToday, QString());
        return collapseWhitespace(q + u" newer_than:2d older_than:1d"_s);
    }
    q.replace(afterToday, u"newer_than:1d"_s)
        .replace(beforeToday, u"older_than:1d"_s)
        .replace(afterYesterday, u"newer_than:2d"_s)
        .replace(beforeYesterday, u"older_than:2d"_s);
    return collapseWhitespace(q);
}

QCoro::Task<mcp_core::Json> GmailMcpServer::_searchGmail(Json arguments) {
    const QString original = mcp_core::trimWhitespace(json::optionalText(arguments, "q").value_or(QString()));
    const std::int64_t maxResults = std::clamp<std::int64_t>(json::integerOr(arguments, "maxResults", 20), 1, 100);
    const Json* include = json::find(arguments, "includeBody");
    const bool includeBody = include && include->is_boolean() && include->get<bool>();
    const QStringList labelIds = json::optionalTextFormList(arguments, "labelIds").value_or(QStringList());
    if (original.isEmpty()) co_return errorMap(u"Parameter \"q\" is required for Gmail search."_s);
    const QString query = _normalizeGmailQuery(original);
    if (query.isEmpty()) co_return errorMap(u"Gmail query is empty after normalization."_s);
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token || token->isEmpty())
        co_return errorMap(
            u"No OAuth access token available. Pass `accessToken` in tool args or initialize gmail "
            "MCP with accessToken."_s);

    Query params{{u"q"_s, query}, {u"maxResults"_s, QString::number(maxResults)}};
    if (!labelIds.isEmpty()) params.emplace_back(u"labelIds"_s, labelIds.join(u','));
    const std::optional<QUrl> url = _messagesUrl(std::nullopt, params);
    if (!url) co_return errorMap(u"Invalid Gmail user id."_s);
    auto listing = _gmailGet(*url, *token);
    const Json answer = co_await listing;
    if (json::has(answer, "error")) co_return answer;
    const Json& data = answer["data"];

    std::vector<const Json*> listed;
    if (const Json* messages = member(&data, "messages"); messages && messages->is_array())
        for (const Json& m : *messages)
            if (m.is_object()) listed.push_back(&m);

    Json result = Json::object();
    result["originalQuery"] = json::text(original);
    result["query"] = json::text(query);
    result["maxResults"] = maxResults;
    const Json* estimate = member(&data, "resultSizeEstimate");
    if (listed.empty()) {
        result["totalEstimated"] = estimate ? *estimate : Json(0);
        result["messages"] = Json::array();
        co_return result;
    }
    Json summaries = Json::array();
    for (const Json* m : listed) {
        const QString id = memberText(*m, "id");
        if (id.isEmpty()) continue;
        auto fetching = _fetchMessageSummary(id, *token, includeBody);
        Json summary = co_await fetching;
        if (json::has(summary, "error")) continue;
        summaries.push_back(std::move(summary));
    }
    result["totalEstimated"] = estimate ? *estimate : Json(static_cast<std::int64_t>(summaries.size()));
    result["returned"] = static_cast<std::int64_t>(summaries.size());
    result["messages"] = std::move(summaries);
    co_return result;
}

QCoro::Task<mcp_core::Json> GmailMcpServer::_fetchMessageSummary(QString id, QString token, bool includeBodies) {
    const std::optional<QUrl> metadataUrl = _messagesUrl(id, {{u"format"_s, u"metadata"_s}});
    if (!metadataUrl) co_return errorMap(u"Invalid Gmail message id."_s);
    auto getting = _gmailGet(*metadataUrl, token);
    const Json answer = co_await getting;
    if (json::has(answer, "error")) co_return answer;
    const Json& message = answer["data"];
    const Json* payload = member(&message, "payload");
    static const Json emptyObject = Json::object();
    if (!payload || !payload->is_object()) payload = &emptyObject;

    const int attachmentCount = _countAttachments(payload);
    const QStringList attachmentNames = _extractAttachmentNames(payload);
    std::map<QString, QString> headers;
    if (const Json* list = member(payload, "headers"); list && list->is_array())
        for (const Json& h : *list)
            if (h.is_object()) headers[memberText(h, "name").toLower()] = memberText(h, "value");
    auto header = [&](const char* name) {
        const auto it = headers.find(QString::fromLatin1(name));
        return it == headers.end() ? QString() : it->second;
    };

    QString plain;
    QString html;
    if (includeBodies) {
        const std::optional<QUrl> fullUrl = _messagesUrl(id, {{u"format"_s, u"full"_s}});
        auto full = _gmailGet(*fullUrl, token);
        const Json fullAnswer = co_await full;
        if (!json::has(fullAnswer, "error")) {
            const Json* fullPayload = member(&fullAnswer["data"], "payload");
            plain = _extractPlainTextBody(fullPayload);
            html = _extractHtmlBody(fullPayload);
        }
    }
    const QString snippet = memberText(message, "snippet");

    Json summary = Json::object();
    summary["id"] = valueOrNull(message, "id");
    summary["threadId"] = valueOrNull(message, "threadId");
    summary["subject"] = json::text(_pickSubject(header("subject"), snippet));
    summary["from"] = json::text(header("from"));
    summary["to"] = json::text(header("to"));
    summary["cc"] = json::text(header("cc"));
    summary["date"] = json::text(header("date"));
    summary["snippet"] = json::text(snippet);
    summary["internalDate"] = valueOrNull(message, "internalDate");
    summary["hasAttachments"] = attachmentCount > 0;
    summary["attachmentCount"] = attachmentCount;
    if (!attachmentNames.isEmpty()) summary["attachmentNames"] = json::textList(attachmentNames);
    if (includeBodies) {
        summary["body"] = json::text(plain);
        summary["htmlBody"] = json::text(html);
    }
    co_return summary;
}

QCoro::Task<mcp_core::Json> GmailMcpServer::_getGmailMessage(Json arguments) {
    const QString id = mcp_core::trimWhitespace(json::optionalText(arguments, "id").value_or(QString()));
    const QString format = mcp_core::trimWhitespace(json::optionalText(arguments, "format").value_or(u"full"_s));
    if (id.isEmpty()) co_return errorMap(u"Parameter \"id\" is required."_s);
    const std::optional<QString> token = _resolveToken(arguments);
    if (!token || token->isEmpty())
        co_return errorMap(
            u"No OAuth access token available. Pass `accessToken` in tool args or initialize gmail "
            "MCP with accessToken."_s);
    if (!google::pathSegment(_userId)) co_return errorMap(u"Invalid Gmail user id."_s);
    const std::optional<QUrl> url = _messagesUrl(id, {{u"format"_s, format}});
    if (!url) co_return errorMap(u"Invalid Gmail message id."_s);
    auto getting = _gmailGet(*url, *token);
    const Json answer = co_await getting;
    if (json::has(answer, "error")) co_return answer;
    const Json& message = answer["data"];
    Json result = Json::object();
    for (const char* key : {"id", "threadId", "labelIds", "snippet", "historyId", "internalDate", "payload"})
        result[key] = valueOrNull(message, key);
    if (format == u"full"_s) result["plainTextBody"] = json::text(_extractPlainTextBody(member(&message, "payload")));
    co_return result;
}

QString GmailMcpServer::_extractPlainTextBody(const Json* part) {
    if (!part || !part->is_object()) return {};
    const QString data = bodyData(part);
    const QString type = mimeTypeOf(part);
    if (!data.isEmpty() && (type == u"text/plain"_s || type.isEmpty())) return _decodeBase64Url(data);
    for (const Json* child : childParts(part)) {
        const QString childData = bodyData(child);
        if (mimeTypeOf(child) == u"text/plain"_s && !childData.isEmpty()) return _decodeBase64Url(childData);
        const QString nested = _extractPlainTextBody(child);
        if (!nested.trimmed().isEmpty()) return nested;
    }
    return {};
}

QString GmailMcpServer::_extractHtmlBody(const Json* part) {
    if (!part || !part->is_object()) return {};
    const QString data = bodyData(part);
    if (!data.isEmpty() && mimeTypeOf(part) == u"text/html"_s) return _decodeBase64Url(data);
    const std::vector<const Json*> children = childParts(part);
    for (const Json* child : children) {
        const QString childData = bodyData(child);
        if (mimeTypeOf(child) == u"text/html"_s && !childData.isEmpty()) return _decodeBase64Url(childData);
    }
    for (const Json* child : children) {
        const QString nested = _extractHtmlBody(child);
        if (!nested.trimmed().isEmpty()) return nested;
    }
    return {};
}

QString GmailMcpServer::_decodeBase64Url(const QString& text) {
    QByteArray b64 = text.toLatin1();
    b64.replace('-', '+').replace('_', '/');
    while (b64.size() % 4 != 0) b64 += '=';
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    return QString::fromUtf8(*decoded);
}

int GmailMcpServer::_countAttachments(const Json* part) {
    if (!part || !part->is_object()) return 0;
    int count = (!memberText(*part, "filename").trimmed().isEmpty() || !attachmentId(part).isEmpty()) ? 1 : 0;
    for (const Json* child : childParts(part)) count += _countAttachments(child);
    return count;
}

QStringList GmailMcpServer::_extractAttachmentNames(const Json* part) {
    QStringList names;
    if (!part || !part->is_object()) return names;
    const QString fileName = memberText(*part, "filename").trimmed();
    const QString type = mimeTypeOf(part);
    if (!fileName.isEmpty()) names << (type.isEmpty() ? fileName : fileName + u" ("_s + type + u')');
    else if (!attachmentId(part).isEmpty() && !type.isEmpty() && !type.startsWith(u"multipart"_s)) names << type;
    for (const Json* child : childParts(part)) names << _extractAttachmentNames(child);
    return names;
}

QString GmailMcpServer::_pickSubject(const QString& subject, const QString& snippet) {
    const QString s = subject.trimmed();
    if (!s.isEmpty()) return s;
    const QString t = snippet.trimmed();
    if (t.size() > 120) {
        QString cut = t.left(120);
        while (!cut.isEmpty() && cut.back().isSpace()) cut.chop(1);
        return cut;
    }
    return t;
}

} // namespace norbrel
