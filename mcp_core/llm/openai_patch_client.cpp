#include "mcp_core/llm/openai_patch_client.h"

#include <stdexcept>

namespace mcp_core {

namespace {

// A JSON value as text the way the repairs compare ids and roles: a text as it
// is, nothing as empty, anything else as its JSON text.
QString valueText(const Json* v) {
    if (!v || v->is_null()) return {};
    if (v->is_string()) return toQ(v->get<std::string>());
    return toQ(v->dump());
}

const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

QString roleOf(const Json& msg) { return valueText(member(msg, "role")); }

// The text of a content list: the "text" of its parts, joined. Nothing when no
// part carries text.
std::optional<std::string> joinedPartTexts(const Json& parts) {
    std::optional<std::string> out;
    for (const auto& p : parts) {
        if (!p.is_object()) continue;
        auto t = p.find("text");
        if (t == p.end() || !t->is_string()) continue;
        if (!out) out.emplace();
        *out += t->get<std::string>();
    }
    return out;
}

bool repairMessage(Json& msg) {
    if (!msg.is_object()) return false;
    bool changed = false;
    auto content = msg.find("content");
    if (content != msg.end() && content->is_array()) {
        // The text of the parts is the answer; dropping it would lose the reply.
        if (auto text = joinedPartTexts(*content)) *content = *text;
        else *content = nullptr;
        changed = true;
    }
    auto calls = msg.find("tool_calls");
    if (calls != msg.end() && calls->is_array()) {
        for (auto& c : *calls) {
            if (c.is_object() && !c.contains("type")) {
                c["type"] = "function";
                changed = true;
            }
        }
    }
    return changed;
}

Json syntheticToolCall(const QString& id) {
    Json call = Json::object();
    call["id"] = toStd(id);
    call["type"] = "function";
    Json fn = Json::object();
    fn["name"] = toStd(QStringLiteral("tool_") + id);
    fn["arguments"] = "{}";
    call["function"] = std::move(fn);
    return call;
}

} // namespace

// ---- response ------------------------------------------------------------------------

QByteArray PatchedResponse::LineFilter::feed(QByteArrayView bytes) {
    QByteArray out;
    for (const QByteArray& line : _lines.feed(bytes)) out += _OpenAiCompatiblePatchClient::_filterEventLine(line);
    return out;
}

QByteArray PatchedResponse::LineFilter::finish() {
    if (auto rest = _lines.finish()) return _OpenAiCompatiblePatchClient::_filterEventLine(*rest);
    return {};
}

QCoro::Task<std::optional<QByteArray>> PatchedResponse::next() {
    switch (_mode) {
    case Mode::Whole:
        if (_wholeTaken || _whole.isEmpty()) co_return std::nullopt;
        _wholeTaken = true;
        co_return _whole;
    case Mode::Pass: co_return co_await _stream.next();
    case Mode::Lines:
        for (;;) {
            if (_ended) co_return std::nullopt;
            auto piece = co_await _stream.next();
            if (!piece) {
                _ended = true;
                QByteArray rest = _filter.finish();
                if (rest.isEmpty()) co_return std::nullopt;
                co_return rest;
            }
            QByteArray out = _filter.feed(*piece);
            if (!out.isEmpty()) co_return out;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QByteArray> PatchedResponse::readAll() {
    QByteArray all;
    while (true) {
        auto piece = co_await next();
        if (!piece) break;
        all += *piece;
    }
    co_return all;
}

QCoro::Task<void> PatchedResponse::requireSuccess() {
    if (isSuccess()) co_return;
    const QByteArray body = co_await readAll();
    throw HttpError::fromStatus(_status, body);
}

// ---- client --------------------------------------------------------------------------

_OpenAiCompatiblePatchClient::_OpenAiCompatiblePatchClient(HttpClient inner, std::chrono::milliseconds timeout,
                                                           bool mistral)
    : _inner(std::move(inner)), _timeout(timeout), _mistral(mistral) {}

QCoro::Task<PatchedResponse> _OpenAiCompatiblePatchClient::send(HttpRequest request, StreamOptions streamOptions,
                                                                CancelToken cancel) {
    const bool chatPath = request.url.path().contains(QLatin1String("chat/completions"));
    HttpRequest toSend = request;
    if (request.method.toUpper() == "POST" && chatPath) {
        try {
            Json body = Json::parse(toStd(decodeUtf8Strict(request.body)));
            if (body.is_object()) {
                auto msgs = body.find("messages");
                if (msgs != body.end() && msgs->is_array()) {
                    for (auto& m : *msgs) {
                        if (!m.is_object()) continue;
                        auto c = m.find("content");
                        if (c != m.end() && c->is_null()) *c = "";
                    }
                }
                body = _sanitizeOpenAiCompatibleChatRequest(std::move(body), _mistral);
                HttpRequest rebuilt;
                rebuilt.method = request.method;
                rebuilt.url = request.url;
                for (const auto& h : request.headers)
                    if (h.first.compare("content-length", Qt::CaseInsensitive) != 0) rebuilt.headers.push_back(h);
                rebuilt.body = QByteArray::fromStdString(body.dump());
                toSend = std::move(rebuilt);
            }
        } catch (const std::exception&) {
            toSend = request; // sent as it came
        }
    }
    const bool streamRequested = toSend.body.contains("\"stream\":true");
    toSend.timeout = _timeout;
    if (!streamRequested && streamOptions.idleTimeout == std::chrono::milliseconds::zero())
        streamOptions.idleTimeout = _timeout;

    HttpStream stream = co_await _inner.openStream(std::move(toSend), streamOptions, cancel);

    PatchedResponse out;
    out._status = stream.status();
    out._reason = stream.reason();
    out._headers = stream.headers();
    out._url = stream.url();
    if (!chatPath) {
        out._mode = PatchedResponse::Mode::Pass;
        out._stream = std::move(stream);
        co_return out;
    }
    const QByteArray contentType = stream.header("content-type").toLower();
    if (contentType.contains("event-stream") || streamRequested) {
        out._mode = PatchedResponse::Mode::Lines;
        out._stream = std::move(stream);
        co_return out;
    }
    const QByteArray raw = co_await stream.readAll();
    QString text = decodeUtf8Strict(raw); // a body that is not UTF-8 fails the call
    QByteArray body = raw;
    try {
        Json answer = Json::parse(toStd(text));
        if (answer.is_object() && _sanitizeResponseMap(answer)) body = QByteArray::fromStdString(answer.dump());
    } catch (const std::exception&) {
        // kept as received
    }
    out._mode = PatchedResponse::Mode::Whole;
    out._whole = body;
    out._contentLength = body.size();
    for (auto& h : out._headers)
        if (h.first.compare("content-length", Qt::CaseInsensitive) == 0) h.second = QByteArray::number(body.size());
    co_return out;
}

Json _OpenAiCompatiblePatchClient::_sanitizeOpenAiCompatibleChatRequest(Json request, bool mistral) {
    auto msgsIt = request.find("messages");
    if (msgsIt == request.end() || !msgsIt->is_array()) return request;
    Json out = Json::array();
    bool changed = false;
    for (const Json& el : *msgsIt) {
        if (!el.is_object()) {
            out.push_back(el);
            continue;
        }
        Json msg = el;
        const QString role = roleOf(msg);
        if (mistral && role == QLatin1String("user")) {
            auto content = msg.find("content");
            if (content != msg.end() && content->is_array()) {
                for (auto& part : *content) {
                    if (!part.is_object()) continue;
                    auto type = part.find("type");
                    auto image = part.find("image_url");
                    if (type != part.end() && type->is_string() && *type == "image_url" && image != part.end() &&
                        image->is_object()) {
                        auto url = image->find("url");
                        if (url != image->end() && url->is_string()) {
                            Json urlText = *url;
                            *image = std::move(urlText);
                            changed = true;
                        }
                    }
                }
            }
        }
        if (role == QLatin1String("tool")) {
            const QString callId = valueText(member(msg, "tool_call_id")).trimmed();
            Json* assistant = nullptr;
            for (auto it = out.rbegin(); it != out.rend(); ++it) {
                if (!it->is_object()) continue;
                const QString r = roleOf(*it);
                if (r == QLatin1String("tool")) continue;
                if (r == QLatin1String("assistant")) assistant = &*it;
                break;
            }
            bool needed = false;
            if (!callId.isEmpty()) {
                const Json* calls = assistant ? member(*assistant, "tool_calls") : nullptr;
                if (!assistant || !calls || !calls->is_array()) {
                    needed = true;
                } else {
                    needed = true;
                    for (const auto& c : *calls)
                        if (c.is_object() && valueText(member(c, "id")).trimmed() == callId) needed = false;
                }
            }
            if (needed) {
                if (assistant) {
                    Json& calls = (*assistant)["tool_calls"];
                    if (calls.is_null()) calls = Json::array();
                    if (!calls.is_array()) throw std::runtime_error("tool_calls of an assistant message is not a list");
                    calls.push_back(syntheticToolCall(callId));
                } else {
                    Json added = Json::object();
                    added["role"] = "assistant";
                    added["content"] = nullptr;
                    added["tool_calls"] = Json::array({syntheticToolCall(callId)});
                    out.push_back(std::move(added));
                }
                changed = true;
            }
        }
        out.push_back(std::move(msg));
    }
    if (changed) request["messages"] = std::move(out);
    return request;
}

bool _OpenAiCompatiblePatchClient::_sanitizeUsage(Json& answerOrChunk) {
    if (!answerOrChunk.is_object()) return false;
    auto usage = answerOrChunk.find("usage");
    if (usage == answerOrChunk.end() || !usage->is_object()) return false;
    bool changed = false;
    for (const char* key : {"prompt_tokens_details", "completion_tokens_details"}) {
        auto details = usage->find(key);
        if (details == usage->end() || !details->is_object()) continue;
        for (auto it = details->begin(); it != details->end();) {
            if (!it->is_number_integer()) {
                it = details->erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
    }
    return changed;
}

bool _OpenAiCompatiblePatchClient::_sanitizeChoices(Json& choices) {
    if (!choices.is_array()) return false;
    bool changed = false;
    for (auto& choice : choices) {
        if (!choice.is_object()) continue;
        for (const char* key : {"delta", "message"}) {
            auto m = choice.find(key);
            if (m != choice.end() && m->is_object() && repairMessage(*m)) changed = true;
        }
    }
    return changed;
}

bool _OpenAiCompatiblePatchClient::_sanitizeResponseMap(Json& answer) {
    bool changed = _sanitizeUsage(answer);
    if (answer.is_object()) {
        auto choices = answer.find("choices");
        if (choices != answer.end() && _sanitizeChoices(*choices)) changed = true;
    }
    return changed;
}

QByteArray _OpenAiCompatiblePatchClient::_filterEventLine(const QByteArray& line) {
    const bool hasLf = line.endsWith('\n');
    const QByteArray content = hasLf ? line.left(line.size() - 1) : line;
    const QString trimmed = QString::fromUtf8(content).trimmed();
    if (!trimmed.startsWith(QLatin1String("data: ")) || trimmed.size() <= 6) return line;
    const QString payload = trimmed.mid(6).trimmed();
    if (payload == QLatin1String("[DONE]")) return line;
    try {
        Json obj = Json::parse(toStd(payload));
        if (!obj.is_object()) return line;
        bool changed = _sanitizeUsage(obj);
        auto choices = obj.find("choices");
        if (choices != obj.end() && _sanitizeChoices(*choices)) changed = true;
        if (!changed) return line;
        QByteArray out = "data: " + QByteArray::fromStdString(obj.dump());
        if (hasLf) out += '\n';
        return out;
    } catch (const std::exception&) {
        return line;
    }
}

} // namespace mcp_core
