#pragma once
// The transport under every OpenAI-compatible set-up of the application's
// gateway. It tells the task server's model proxy which provider, endpoint
// and key to forward to (the "X-Llm-*" headers), rewrites chat requests into
// the form Mistral accepts, and repairs chat answers the client would fail to
// read: token-detail counters that are not integers, content sent as a list
// of parts, tool calls without a type.
//
// A streamed answer is repaired line by line, and a line is decoded only once
// it is complete: a character whose bytes the network split between two
// pieces arrives intact.

#include "norbrel/services/llm/openai_client.h"

#include "mcp_core/utils/http_client.h"
#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace norbrel {

class _MistralPatchClient : public ChatHttpTransport {
public:
    // The key goes only to requests whose host is the host of `keyEndpoint`
    // (the configured base URL): a request elsewhere never learns it. A request
    // that would carry it over plain http to another computer is refused
    // (norbrel_api::SecretsRefusedError) before it is sent.
    _MistralPatchClient(mcp_core::HttpClient inner, std::optional<QString> targetProvider,
                        std::optional<QString> targetBaseUrl, std::optional<QString> targetApiKey, bool mistral,
                        QUrl keyEndpoint);

    const std::optional<QString>& targetProvider() const { return _targetProvider; }
    const std::optional<QString>& targetBaseUrl() const { return _targetBaseUrl; }
    const std::optional<QString>& targetApiKey() const { return _targetApiKey; }
    bool isMistral() const { return _mistral; }

    QCoro::Task<ChatHttpResponse> send(mcp_core::HttpRequest request, mcp_core::StreamOptions options = {},
                                       mcp_core::CancelToken cancel = {}) override;
    // Nothing is held beyond what the inner client frees when it goes.
    void close() override {}

    // Mistral's form of a chat request: image parts carry their URL as a
    // plain text, and a tool message that does not follow the assistant
    // message declaring its call gets a declaration inserted before it.
    static mcp_core::Json _sanitizeMistralChatRequest(mcp_core::Json body);
    // The repair of one answer object, in place; tells whether it changed
    // anything. `streamEvent` also repairs the choices' "delta".
    static bool _repairAnswer(mcp_core::Json& answer, bool streamEvent);
    // One complete stream line (with or without its "\n"), repaired when it is
    // a data line whose JSON needed it; otherwise the bytes as they came.
    static QByteArray _repairStreamLine(const QByteArray& line);

private:
    mcp_core::HttpRequest withProxyHeaders(mcp_core::HttpRequest request) const;

    mcp_core::HttpClient _inner;
    std::optional<QString> _targetProvider;
    std::optional<QString> _targetBaseUrl;
    std::optional<QString> _targetApiKey;
    bool _mistral;
    QString _keyHost;
};

} // namespace norbrel
