#include "mcp_core/llm/provider_clients.h"

namespace mcp_core {

QUrl joinUrl(const QString& base, const QString& path) {
    QString b = base.trimmed();
    while (b.endsWith(QLatin1Char('/'))) b.chop(1);
    QString p = path;
    while (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
    return QUrl(b + QLatin1Char('/') + p);
}

namespace {
Json parseAnswer(const QByteArray& body) {
    const QString text = decodeUtf8Strict(body);
    auto parsed = json::tryParse(toStd(text));
    if (!parsed) throw HttpError::format(QStringLiteral("the answer is not JSON"));
    return *parsed;
}
} // namespace

// ---- OpenAI-style ----------------------------------------------------------------------

OpenAiChatClient::OpenAiChatClient(QString apiKey, QString baseUrl,
                                   std::shared_ptr<_OpenAiCompatiblePatchClient> transport)
    : _apiKey(std::move(apiKey)), _baseUrl(std::move(baseUrl)), _transport(std::move(transport)) {}

HttpRequest OpenAiChatClient::request(const Json& body) const {
    HttpRequest r = HttpRequest::postJson(joinUrl(_baseUrl, QStringLiteral("chat/completions")), body);
    if (!_apiKey.isEmpty()) r.withHeader("Authorization", "Bearer " + _apiKey.toUtf8());
    return r;
}

QCoro::Task<Json> OpenAiChatClient::createChatCompletion(Json body, CancelToken cancel) {
    auto transport = _transport;
    PatchedResponse response = co_await transport->send(request(body), {}, cancel);
    const QByteArray raw = co_await response.readAll();
    if (!response.isSuccess()) throw HttpError::fromStatus(response.status(), raw);
    co_return parseAnswer(raw);
}

QCoro::Task<PatchedResponse> OpenAiChatClient::createChatCompletionStream(Json body,
                                                                          std::chrono::milliseconds idleTimeout,
                                                                          CancelToken cancel) {
    auto transport = _transport;
    body["stream"] = true;
    StreamOptions options;
    options.idleTimeout = idleTimeout;
    PatchedResponse response = co_await transport->send(request(body), options, cancel);
    co_await response.requireSuccess();
    co_return response;
}

} // namespace mcp_core
