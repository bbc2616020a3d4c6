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

} // namespace mcp_core
