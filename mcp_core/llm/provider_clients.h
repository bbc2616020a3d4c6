#pragma once
// The provider clients the library gateway caches: thin speakers of each
// provider's HTTP protocol over the shared HTTP layer. They send what the
// gateway built and hand back the decoded answer; an answer outside 200..299
// fails with HttpError::fromStatus, a transport failure with its HttpError.
//
// A client is made once per configuration key and lives until the process ends.

#include "mcp_core/llm/openai_patch_client.h"
#include "mcp_core/utils/http_client.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace mcp_core {

// "base" without trailing slashes, then "/" and the path.
QUrl joinUrl(const QString& base, const QString& path);

// OpenAI-style chat completions, sent through the patch client.
class OpenAiChatClient {
public:
    OpenAiChatClient(QString apiKey, QString baseUrl, std::shared_ptr<_OpenAiCompatiblePatchClient> transport);

    const QString& apiKey() const { return _apiKey; }
    const QString& baseUrl() const { return _baseUrl; }
    const _OpenAiCompatiblePatchClient& transport() const { return *_transport; }

    // POST <base>/chat/completions; the answer's JSON.
    QCoro::Task<Json> createChatCompletion(Json body, CancelToken cancel = {});
    // The same with "stream": true added; returns once a successful head arrived, with the
    // event stream to read.
    QCoro::Task<PatchedResponse> createChatCompletionStream(Json body, std::chrono::milliseconds idleTimeout,
                                                            CancelToken cancel = {});

private:
    HttpRequest request(const Json& body) const;

    QString _apiKey;
    QString _baseUrl;
    std::shared_ptr<_OpenAiCompatiblePatchClient> _transport;
};

// The HTTP part shared by the Gemini, Anthropic and Ollama clients: JSON requests under
// the providers' retry policy, whole turns within a time-out, streams opened with one.
class JsonProviderClient {
public:
    JsonProviderClient(HttpHeaders headers, std::chrono::milliseconds timeout);

    const HttpHeaders& headers() const { return _headers; }
    std::chrono::milliseconds timeout() const { return _timeout; }

    // The whole answer's JSON, within the time-out.
    QCoro::Task<Json> postJson(QUrl url, Json body, CancelToken cancel = {});
    // Returns once a successful head arrived (the head within the time-out), the body to
    // be read with at most `idleTimeout` between two pieces.
    QCoro::Task<HttpStream> openStream(QUrl url, Json body, std::chrono::milliseconds idleTimeout,
                                       CancelToken cancel = {});

private:
    HttpRequest request(const QUrl& url, const Json& body) const;

    HttpClient _http;
    HttpHeaders _headers;
    std::chrono::milliseconds _timeout;
};

// Google AI content generation (v1beta). The key travels in the "x-goog-api-key" header.
class GeminiClient : public JsonProviderClient {
public:
    GeminiClient(const QString& apiKey, std::chrono::milliseconds timeout);
    // The service root: a configured base URL (with or without "/v1beta"), else the public host.
    static QString root(const QString& baseUrl);
    static QUrl generateUrl(const QString& baseUrl, const QString& model);
    static QUrl streamUrl(const QString& baseUrl, const QString& model); // server-sent events
};

// Anthropic messages, API version 2023-06-01.
class AnthropicClient : public JsonProviderClient {
public:
    AnthropicClient(const QString& apiKey, std::chrono::milliseconds timeout);
    // The service root: a configured base URL (with or without "/v1"), else the public host.
    static QString root(const QString& baseUrl);
    static QUrl messagesUrl(const QString& baseUrl);
};

// Ollama chat. Made for one server root; every chat request is a POST to "/api/chat".
class OllamaClient : public JsonProviderClient {
public:
    // `baseUrl` with or without "/api"; `apiKey` trimmed into a bearer header when not blank.
    OllamaClient(const QString& baseUrl, const QString& apiKey, std::chrono::milliseconds timeout);
    static QString root(const QString& baseUrl);
    const QUrl& chatUrl() const { return _chatUrl; }

private:
    QUrl _chatUrl;
};

} // namespace mcp_core
