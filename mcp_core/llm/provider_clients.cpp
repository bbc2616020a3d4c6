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
    const StreamOptions options;
    PatchedResponse response = co_await transport->send(request(body), options, cancel);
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

// ---- JSON providers -------------------------------------------------------------------

JsonProviderClient::JsonProviderClient(HttpHeaders headers, std::chrono::milliseconds timeout)
    : _http([] {
          HttpClient::Options options;
          options.retry = RetryPolicy::standard();
          return options;
      }()),
      _headers(std::move(headers)),
      _timeout(timeout) {}

HttpRequest JsonProviderClient::request(const QUrl& url, const Json& body) const {
    HttpRequest r = HttpRequest::postJson(url, body);
    for (const auto& [name, value] : _headers) r.withHeader(name, value);
    r.withTimeout(_timeout);
    return r;
}

QCoro::Task<Json> JsonProviderClient::postJson(QUrl url, Json body, CancelToken cancel) {
    HttpClient http = _http;
    HttpResponse response = co_await http.send(request(url, body), cancel);
    if (!response.isSuccess()) throw HttpError::fromStatus(response.status, response.body);
    co_return parseAnswer(response.body);
}

QCoro::Task<HttpStream> JsonProviderClient::openStream(QUrl url, Json body, std::chrono::milliseconds idleTimeout,
                                                       CancelToken cancel) {
    HttpClient http = _http;
    StreamOptions options;
    options.idleTimeout = idleTimeout;
    HttpStream stream = co_await http.openStream(request(url, body), options, cancel);
    co_await stream.requireSuccess();
    co_return stream;
}

namespace {
QString stripSuffix(QString base, const QString& suffix) {
    base = base.trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    if (base.endsWith(suffix)) base.chop(suffix.size());
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

QString modelPath(QString model) {
    model = model.trimmed();
    if (model.startsWith(QLatin1String("models/"))) model.remove(0, 7);
    return QString::fromLatin1(QUrl::toPercentEncoding(model, "-._~"));
}
} // namespace

GeminiClient::GeminiClient(const QString& apiKey, std::chrono::milliseconds timeout)
    : JsonProviderClient({{"x-goog-api-key", apiKey.toUtf8()}}, timeout) {}

QString GeminiClient::root(const QString& baseUrl) {
    if (baseUrl.trimmed().isEmpty()) return QStringLiteral("https://generativelanguage.googleapis.com");
    return stripSuffix(baseUrl, QStringLiteral("/v1beta"));
}

QUrl GeminiClient::generateUrl(const QString& baseUrl, const QString& model) {
    return QUrl(root(baseUrl) + QStringLiteral("/v1beta/models/") + modelPath(model) +
                QStringLiteral(":generateContent"));
}

QUrl GeminiClient::streamUrl(const QString& baseUrl, const QString& model) {
    return QUrl(root(baseUrl) + QStringLiteral("/v1beta/models/") + modelPath(model) +
                QStringLiteral(":streamGenerateContent?alt=sse"));
}

AnthropicClient::AnthropicClient(const QString& apiKey, std::chrono::milliseconds timeout)
    : JsonProviderClient({{"x-api-key", apiKey.toUtf8()}, {"anthropic-version", "2023-06-01"}}, timeout) {}

QString AnthropicClient::root(const QString& baseUrl) {
    if (baseUrl.trimmed().isEmpty()) return QStringLiteral("https://api.anthropic.com");
    return stripSuffix(baseUrl, QStringLiteral("/v1"));
}

QUrl AnthropicClient::messagesUrl(const QString& baseUrl) {
    return QUrl(root(baseUrl) + QStringLiteral("/v1/messages"));
}

namespace {
HttpHeaders ollamaHeaders(const QString& apiKey) {
    HttpHeaders h;
    if (!apiKey.trimmed().isEmpty()) h.emplace_back("Authorization", "Bearer " + apiKey.trimmed().toUtf8());
    return h;
}
} // namespace

OllamaClient::OllamaClient(const QString& baseUrl, const QString& apiKey, std::chrono::milliseconds timeout)
    : JsonProviderClient(ollamaHeaders(apiKey), timeout), _chatUrl(root(baseUrl) + QStringLiteral("/api/chat")) {}

QString OllamaClient::root(const QString& baseUrl) { return stripSuffix(baseUrl, QStringLiteral("/api")); }

} // namespace mcp_core
