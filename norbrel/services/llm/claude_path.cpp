// Anthropic Claude through the Messages API: configuration, conversation
// conversion, the whole answer and the event stream.
#include "norbrel/services/llm/claude_path.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/path_support.h"
#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/error_text.h"

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;
namespace json = mcp_core::json;

namespace {

std::string std8(const QString& text) { return text.toStdString(); }
QString q8(const std::string& text) { return QString::fromStdString(text); }

bool acceptedImageType(const QString& mime) {
    return mime == QLatin1String("image/jpeg") || mime == QLatin1String("image/png") ||
           mime == QLatin1String("image/gif") || mime == QLatin1String("image/webp");
}

Json toolEntry(const MCPTool& tool) {
    Json schema;
    const auto& given = tool.inputSchema();
    if (!given) {
        schema = Json{{"type", "object"}, {"properties", Json::object()}};
    } else if (given->is_object() && !given->contains("type")) {
        schema = Json{{"type", "object"}};
        for (const auto& [key, value] : given->items()) schema[key] = value;
    } else {
        schema = *given;
    }
    return Json{{"name", std8(tool.name())},
                {"description", std8(tool.description().value_or(QString()))},
                {"input_schema", std::move(schema)}};
}

// A text member of an object, or none when absent, null or not a text.
std::optional<QString> textMember(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return q8(it->get<std::string>());
}

std::int64_t countMember(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    return (it != object.end() && it->is_number_integer()) ? it->get<std::int64_t>() : 0;
}

// One tool use collected from the stream, keyed by its content-block index.
struct StreamedToolUse {
    std::int64_t index = 0;
    QString id;
    QString name;
    QString argumentsJson;
};

StreamedToolUse& entryAt(std::vector<StreamedToolUse>& entries, std::int64_t index) {
    for (auto& e : entries)
        if (e.index == index) return e;
    entries.push_back(StreamedToolUse{index, {}, {}, {}});
    return entries.back();
}

} // namespace

ClaudePath::ClaudePath(QString apiKey, QString baseUrl)
    : _apiKey(std::move(apiKey)), _baseUrl(std::move(baseUrl)), _client(llm_paths::makeProviderHttpClient()) {}

QString ClaudePath::finishReasonOf(const std::optional<QString>& stopReason) {
    if (!stopReason || stopReason->isEmpty()) return QStringLiteral("stop");
    QString out;
    bool upper = false;
    for (const QChar c : *stopReason) {
        if (c == QLatin1Char('_')) {
            upper = true;
            continue;
        }
        out += upper ? c.toUpper() : c;
        upper = false;
    }
    return out;
}

std::optional<QString> ClaudePath::systemPrompt(const std::vector<ChatMessage>& messages) {
    QString chosen = QStringLiteral("You are a helpful AI assistant.");
    for (const auto& m : messages) {
        if (m.role() == ChatRole::system) {
            chosen = m.content();
            break;
        }
    }
    if (chosen.trimmed().isEmpty()) return std::nullopt;
    return chosen;
}

Json ClaudePath::_convertToAnthropicMessages(const std::vector<ChatMessage>& messages) {
    Json out = Json::array();
    for (const auto& m : messages) {
        switch (m.role()) {
        case ChatRole::system: break;
        case ChatRole::user: {
            std::vector<const MessageAttachment*> images;
            if (const auto& files = m.attachments())
                for (const auto& a : *files)
                    if (a.mimeType().startsWith(QLatin1String("image/"))) images.push_back(&a);
            if (images.empty()) {
                out.push_back(Json{{"role", "user"}, {"content", std8(m.content())}});
                break;
            }
            Json blocks = Json::array();
            blocks.push_back(Json{{"type", "text"}, {"text", std8(m.content())}});
            for (const auto* a : images) {
                if (!acceptedImageType(a->mimeType()))
                    throw mcp_core::NamedError(
                        "FormatException",
                        std8(QStringLiteral("Unsupported image media type: %1 (Claude accepts image/jpeg, image/png, "
                                            "image/gif and image/webp)")
                                 .arg(a->mimeType())));
                const QByteArray data = a->bytes().value_or(QByteArray()).toBase64();
                blocks.push_back(
                    Json{{"type", "image"},
                         {"source",
                          {{"type", "base64"}, {"media_type", std8(a->mimeType())}, {"data", data.toStdString()}}}});
            }
            out.push_back(Json{{"role", "user"}, {"content", std::move(blocks)}});
            break;
        }
        case ChatRole::assistant:
            if (llm_paths::isProgressNote(m.content())) break;
            out.push_back(Json{{"role", "assistant"}, {"content", std8(m.content())}});
            break;
        case ChatRole::tool: {
            const QString result = LLMService::_truncateLargeToolResults(m).trimmed();
            const QString id = m.id().trimmed();
            if (id.isEmpty()) {
                out.push_back(Json{{"role", "user"}, {"content", std8(QStringLiteral("Tool result:\n") + result)}});
                break;
            }
            const QString name = llm_paths::toolNameOfMessage(m, QStringLiteral("unknown_tool"));
            out.push_back(
                Json{{"role", "assistant"},
                     {"content", Json::array({Json{{"type", "tool_use"},
                                                   {"id", std8(id)},
                                                   {"name", std8(name)},
                                                   {"input", llm_paths::extractToolArgumentsJson(m.content())}}})}});
            out.push_back(Json{
                {"role", "user"},
                {"content",
                 Json::array({Json{{"type", "tool_result"},
                                   {"tool_use_id", std8(id)},
                                   {"content", Json::array({Json{{"type", "text"}, {"text", std8(result)}}})}}})}});
            break;
        }
        }
    }
    return out;
}

Json ClaudePath::buildRequest(const QString& model, const Json& messages, const std::optional<QString>& system,
                              const std::optional<std::vector<MCPTool>>& tools, std::optional<std::int64_t> maxTokens,
                              double temperature, bool stream) {
    Json body = Json::object();
    body["model"] = std8(model);
    body["messages"] = messages;
    body["max_tokens"] = (maxTokens && *maxTokens >= 1) ? *maxTokens : kDefaultMaxTokens;
    if (system) body["system"] = std8(*system);
    body["temperature"] = temperature;
    if (tools && !tools->empty()) {
        Json entries = Json::array();
        for (const auto& t : *tools) entries.push_back(toolEntry(t));
        body["tools"] = std::move(entries);
    }
    if (stream) body["stream"] = true;
    return body;
}

mcp_core::HttpRequest ClaudePath::request(const Json& body) const {
    auto req = mcp_core::HttpRequest::postJson(QUrl(_baseUrl + QStringLiteral("/v1/messages")), body);
    req.withHeader("x-api-key", _apiKey.toUtf8()).withHeader("anthropic-version", kApiVersion);
    return req;
}

QCoro::Task<LLMResponse> ClaudePath::generate(LLMService& service, LlmTurn turn) {
    const QString model = service.model();
    const double temperature = turn.temperature.value_or(service.temperature());
    auto response = co_await _generateWithClaude(model, std::move(turn.tools), turn.maxTokens, std::move(turn.messages),
                                                 std::move(turn.onStreamChunk), temperature, turn.cancel);
    co_return response;
}

QCoro::Task<LLMResponse> ClaudePath::_generateWithClaude(QString model, std::optional<std::vector<MCPTool>> tools,
                                                         std::optional<std::int64_t> maxTokens,
                                                         std::vector<ChatMessage> messages,
                                                         StreamChunkCallback onStreamChunk, double temperature,
                                                         mcp_core::CancelToken cancel) {
    // Conversion failures (an image type Anthropic refuses) reach the caller as they are.
    const auto system = systemPrompt(messages);
    const Json converted = _convertToAnthropicMessages(messages);

    std::exception_ptr failure;
    try {
        const bool streamed = static_cast<bool>(onStreamChunk);
        const Json body = buildRequest(model, converted, system, tools, maxTokens, temperature, streamed);
        mcp_core::HttpRequest req = request(body);
        auto client = _client;

        if (!streamed) {
            const mcp_core::HttpResponse answer = co_await client.send(std::move(req), cancel);
            answer.requireSuccess();
            const Json message = answer.json();
            QString content;
            std::vector<LLMToolCall> calls;
            json::requireObject(message, "message");
            const Json* blocks = json::optionalList(message, "content");
            for (const auto& block : blocks ? *blocks : Json::array()) {
                const auto type = textMember(block, "type");
                if (type == QLatin1String("text")) {
                    content += textMember(block, "text").value_or(QString());
                } else if (type == QLatin1String("tool_use")) {
                    const auto input = block.find("input");
                    calls.emplace_back(textMember(block, "name").value_or(QString()),
                                       input != block.end() ? *input : Json::object(),
                                       textMember(block, "id").value_or(QString()));
                }
            }
            if (calls.empty()) calls = llm_paths::textToolCalls(content, tools);
            const Json usage = message.value("usage", Json::object());
            const std::int64_t in = countMember(usage, "input_tokens");
            const std::int64_t out = countMember(usage, "output_tokens");
            co_return LLMResponse(content, std::move(calls), LLMUsage(in, out, in + out),
                                  finishReasonOf(textMember(message, "stop_reason")));
        }

        const mcp_core::StreamOptions options;
        mcp_core::HttpStream stream = co_await client.openStream(std::move(req), options, cancel);
        co_await stream.requireSuccess();
        mcp_core::SseReader reader(stream);
        QString content;
        std::vector<StreamedToolUse> entries;
        bool stopped = false;
        while (true) {
            auto event = co_await reader.next();
            if (!event) break;
            if (event->data.isEmpty()) continue;
            const Json data = event->json();
            const QString type = textMember(data, "type").value_or(event->event);
            if (type == QLatin1String("content_block_start")) {
                const Json block = data.value("content_block", Json::object());
                if (textMember(block, "type") == QLatin1String("tool_use")) {
                    auto& entry = entryAt(entries, countMember(data, "index"));
                    entry.id = textMember(block, "id").value_or(QString());
                    entry.name = textMember(block, "name").value_or(QString());
                }
            } else if (type == QLatin1String("content_block_delta")) {
                const Json delta = data.value("delta", Json::object());
                const auto deltaType = textMember(delta, "type");
                if (deltaType == QLatin1String("text_delta")) {
                    const QString piece = textMember(delta, "text").value_or(QString());
                    content += piece;
                    if (!piece.isEmpty()) onStreamChunk(piece);
                } else if (deltaType == QLatin1String("input_json_delta")) {
                    entryAt(entries, countMember(data, "index")).argumentsJson +=
                        textMember(delta, "partial_json").value_or(QString());
                }
            } else if (type == QLatin1String("error")) {
                const Json error = data.value("error", Json::object());
                const QString code = textMember(error, "type").value_or(QStringLiteral("error"));
                throw LlmProviderError(QStringLiteral("AnthropicError: ") + code + QStringLiteral(": ") +
                                           textMember(error, "message").value_or(QString()),
                                       0, code);
            } else if (type == QLatin1String("message_stop")) {
                stopped = true;
                break;
            }
        }
        // A stream cut short would otherwise pass for a complete answer.
        if (!stopped) throw std::runtime_error("The answer stream ended before its message_stop event");

        std::vector<LLMToolCall> calls;
        if (entries.empty()) {
            calls = llm_paths::textToolCalls(content, tools);
        } else {
            for (const auto& e : entries) {
                if (e.name.isEmpty()) continue;
                if (e.argumentsJson.isEmpty()) {
                    calls.emplace_back(e.name, Json::object(), e.id);
                    continue;
                }
                auto args = json::tryParse(e.argumentsJson.toStdString());
                if (args && args->is_object()) calls.emplace_back(e.name, std::move(*args), e.id);
            }
        }
        co_return LLMResponse(content, std::move(calls), LLMUsage::zero(), QStringLiteral("stop"));
    } catch (...) {
        failure = std::current_exception();
    }
    llm_paths::throwGenerationFailed(QStringLiteral("Claude"), failure);
}

// ---- configuration ----

QCoro::Task<void> LLMService::initializeClaude(QString apiKey, QString model) {
    const auto keepAlive = weak_from_this().lock();
    std::exception_ptr failure;
    try {
        _applyStoredGenerationSettings(/*displayFlags=*/false);
        _clients[static_cast<std::size_t>(LLMProvider::claude)] =
            std::make_shared<ClaudePath>(apiKey, llm_paths::anthropicApiBaseUrl());
        _provider = LLMProvider::claude;
        _model = model;
        // Restoring the saved provider reads the key back from here.
        const auto storage = SecureStorage::instance();
        const QString keyName = QStringLiteral("claude_api_key");
        co_await storage->write(keyName, apiKey);
        _saveProviderAndModel(LLMProvider::claude, model);
        logBridge.info(QStringLiteral("Claude initialized successfully with model: ") + model);
        tell();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logBridge.info(QStringLiteral("Failed to initialize Claude: ") + errorText(failure));
        std::rethrow_exception(failure);
    }
}

} // namespace norbrel
