#include "norbrel/services/llm/request_patch_client.h"

#include "mcp_core/llm/openai_patch_client.h"
#include "mcp_core/utils/stream_parsers.h"
#include "norbrel_api/services/server_api_client.h"

namespace norbrel {

using mcp_core::HttpRequest;
using mcp_core::HttpStream;
using mcp_core::Json;
using mcp_core::toQ;
using mcp_core::toStd;

namespace {

// A value as text the way ids and roles are compared: a text as it is,
// nothing as empty, anything else as its JSON text.
QString valueText(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return toQ(it->get<std::string>());
    return toQ(it->dump());
}

bool repairMessage(Json& message) {
    bool changed = false;
    if (const auto content = message.find("content"); content != message.end() && content->is_array()) {
        // The parts' text is the answer: keep it rather than dropping the reply.
        std::optional<std::string> text;
        for (const auto& part : *content) {
            if (!part.is_object()) continue;
            const auto t = part.find("text");
            if (t == part.end() || !t->is_string()) continue;
            if (!text) text.emplace();
            *text += t->get<std::string>();
        }
        if (text) *content = *text;
        else *content = nullptr;
        changed = true;
    }
    if (const auto calls = message.find("tool_calls"); calls != message.end() && calls->is_array()) {
        for (auto& call : *calls) {
            if (call.is_object() && !call.contains("type")) {
                call["type"] = "function";
                changed = true;
            }
        }
    }
    return changed;
}

// Whether a data line can hold anything the repair changes: token details, a
// content list or tool calls. Most stream events are plain text deltas, and
// this spares them a JSON decode on the way through.
bool mayNeedRepair(QByteArrayView line) {
    if (line.contains("tokens_details") || line.contains("tool_calls")) return true;
    static const QByteArray key = "\"content\"";
    for (qsizetype at = line.indexOf(key); at >= 0; at = line.indexOf(key, at + 1)) {
        qsizetype i = at + key.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == ':')) ++i;
        if (i < line.size() && line[i] == '[') return true;
    }
    return false;
}

// Passes on the complete lines of each piece, repaired; the unfinished rest
// waits for its line end.
class StreamRepair : public ChatHttpResponse::Filter {
public:
    QByteArray feed(QByteArrayView bytes) override {
        QByteArray out;
        for (const QByteArray& line : _lines.feed(bytes)) out += _MistralPatchClient::_repairStreamLine(line);
        return out;
    }
    QByteArray finish() override {
        if (auto rest = _lines.finish()) return _MistralPatchClient::_repairStreamLine(*rest);
        return {};
    }

private:
    mcp_core::LineSplitter _lines{true};
};

Json declaredCall(const QString& id) {
    Json function = Json::object();
    function["name"] = "unknown_tool";
    function["arguments"] = "{}";
    Json call = Json::object();
    call["id"] = toStd(id);
    call["type"] = "function";
    call["function"] = std::move(function);
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = nullptr;
    message["tool_calls"] = Json::array({std::move(call)});
    return message;
}

bool declares(const Json& message, const QString& id) {
    if (!message.is_object() || valueText(message, "role") != QLatin1String("assistant")) return false;
    const auto calls = message.find("tool_calls");
    if (calls == message.end() || !calls->is_array()) return false;
    for (const auto& call : *calls)
        if (call.is_object() && valueText(call, "id").trimmed() == id) return true;
    return false;
}

} // namespace

_MistralPatchClient::_MistralPatchClient(mcp_core::HttpClient inner, std::optional<QString> targetProvider,
                                         std::optional<QString> targetBaseUrl, std::optional<QString> targetApiKey,
                                         bool mistral, QUrl keyEndpoint)
    : _inner(std::move(inner)),
      _targetProvider(std::move(targetProvider)),
      _targetBaseUrl(std::move(targetBaseUrl)),
      _targetApiKey(std::move(targetApiKey)),
      _mistral(mistral),
      _keyHost(keyEndpoint.host().toLower()) {}

HttpRequest _MistralPatchClient::withProxyHeaders(HttpRequest request) const {
    if (_targetProvider && !_targetProvider->isEmpty()) request.withHeader("X-Llm-Provider", _targetProvider->toUtf8());
    if (_targetBaseUrl && !_targetBaseUrl->isEmpty()) request.withHeader("X-Llm-Base-Url", _targetBaseUrl->toUtf8());
    // The provider key is a secret of the user's: only the configured endpoint
    // (the task server's proxy) may see it, never a host a URL points elsewhere,
    // and that endpoint only over https or on this computer.
    if (_targetApiKey && !_targetApiKey->isEmpty() && !_keyHost.isEmpty() && request.url.host().toLower() == _keyHost) {
        const QString server =
            request.url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                .toString();
        if (!norbrel_api::ServerApiClient::secretsMayGoTo(server)) throw norbrel_api::SecretsRefusedError(server);
        request.withHeader("X-Llm-Api-Key", _targetApiKey->toUtf8());
    }
    return request;
}

QCoro::Task<ChatHttpResponse> _MistralPatchClient::send(HttpRequest request, mcp_core::StreamOptions options,
                                                        mcp_core::CancelToken cancel) {
    request = withProxyHeaders(std::move(request));
    const bool chatPath = request.url.path().contains(QLatin1String("chat/completions"));

    if (_mistral && chatPath && request.method.toUpper() == "POST") {
        try {
            Json body = Json::parse(toStd(mcp_core::decodeUtf8Strict(request.body)));
            if (body.is_object()) {
                body = _sanitizeMistralChatRequest(std::move(body));
                HttpRequest rebuilt;
                rebuilt.method = request.method;
                rebuilt.url = request.url;
                rebuilt.timeout = request.timeout;
                for (const auto& header : request.headers)
                    if (header.first.compare("content-length", Qt::CaseInsensitive) != 0)
                        rebuilt.headers.push_back(header);
                rebuilt.body = QByteArray::fromStdString(body.dump());
                request = std::move(rebuilt);
            }
        } catch (const std::exception&) {
            // Sent as it came.
        }
    }

    HttpStream stream = co_await _inner.openStream(std::move(request), options, cancel);
    if (!chatPath) co_return ChatHttpResponse::passThrough(std::move(stream));
    if (stream.header("content-type").toLower().contains("event-stream"))
        co_return ChatHttpResponse::filtered(std::move(stream), std::make_unique<StreamRepair>());

    const QByteArray raw = co_await stream.readAll();
    const QString text = mcp_core::decodeUtf8Strict(raw); // a body that is not UTF-8 fails the call
    QByteArray body = raw;
    try {
        Json answer = Json::parse(toStd(text));
        if (answer.is_object() && _repairAnswer(answer, false)) body = QByteArray::fromStdString(answer.dump());
    } catch (const std::exception&) {
        // Kept as it came.
    }
    co_return ChatHttpResponse::whole(stream, std::move(body));
}

Json _MistralPatchClient::_sanitizeMistralChatRequest(Json body) {
    const auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array()) return body;
    Json out = Json::array();
    bool changed = false;
    for (const Json& element : *messages) {
        if (!element.is_object()) {
            out.push_back(element);
            continue;
        }
        Json message = element;
        const QString role = valueText(message, "role");
        if (role == QLatin1String("user")) {
            if (const auto content = message.find("content"); content != message.end() && content->is_array()) {
                for (auto& part : *content) {
                    if (!part.is_object() || valueText(part, "type") != QLatin1String("image_url")) continue;
                    const auto image = part.find("image_url");
                    if (image == part.end() || !image->is_object()) continue;
                    const auto url = image->find("url");
                    if (url == image->end() || !url->is_string()) continue;
                    Json urlText = *url;
                    *image = std::move(urlText);
                    changed = true;
                }
            }
        } else if (role == QLatin1String("tool")) {
            const QString id = valueText(message, "tool_call_id").trimmed();
            if (!id.isEmpty() && (out.empty() || !declares(out.back(), id))) {
                out.push_back(declaredCall(id));
                changed = true;
            }
        }
        out.push_back(std::move(message));
    }
    if (changed) body["messages"] = std::move(out);
    return body;
}

bool _MistralPatchClient::_repairAnswer(Json& answer, bool streamEvent) {
    // The token-detail filter is the one the agent library's patch client applies.
    bool changed = mcp_core::_OpenAiCompatiblePatchClient::_sanitizeUsage(answer);
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array()) return changed;
    for (auto& choice : *choices) {
        if (!choice.is_object()) continue;
        for (const char* key : {"delta", "message"}) {
            if (!streamEvent && key[0] == 'd') continue;
            const auto m = choice.find(key);
            if (m != choice.end() && m->is_object() && repairMessage(*m)) changed = true;
        }
    }
    return changed;
}

QByteArray _MistralPatchClient::_repairStreamLine(const QByteArray& line) {
    if (!mayNeedRepair(line)) return line;
    const bool hasLf = line.endsWith('\n');
    const QString trimmed = QString::fromUtf8(hasLf ? line.left(line.size() - 1) : line).trimmed();
    if (!trimmed.startsWith(QLatin1String("data: ")) || trimmed.size() <= 6) return line;
    const QString payload = trimmed.mid(6).trimmed();
    if (payload == QLatin1String("[DONE]")) return line;
    try {
        Json event = Json::parse(toStd(payload));
        if (!event.is_object() || !_repairAnswer(event, true)) return line;
        QByteArray out = "data: " + QByteArray::fromStdString(event.dump());
        if (hasLf) out += '\n';
        return out;
    } catch (const std::exception&) {
        return line;
    }
}

} // namespace norbrel
