// Ollama turns of the library gateway, one-shot and streamed.
#include "mcp_core/llm/llm_message_walk.h"
#include "mcp_core/llm/llm_service.h"
#include "mcp_core/llm/provider_clients.h"

#include "mcp_core/utils/http_error.h"

#include <QSet>

#include <stdexcept>

namespace mcp_core {

namespace {

using namespace message_walk;

// Runs chat turns against an Ollama server, either as one JSON answer or as a stream of JSON
// lines. Both ways share the client lookup, the request body and the readers for text and tool
// calls; a flag selects the small differences. The history is converted through walkChat, with
// callbacks that shape user, assistant and tool messages. A streamed turn yields text as it
// arrives and finishes with a done chunk that carries the joined text and all calls.
const QString kOllamaDefaultBase = QStringLiteral("http://127.0.0.1:11434/api");

const Json* field(const Json& obj, const char* key) { return obj.is_object() ? json::find(obj, key) : nullptr; }

// Builds a call in the shape Ollama expects in the history, with the arguments as a JSON object
// and not as text. Missing arguments, or ones of another kind, become an empty object.
Json ollamaToolCall(const QString& name, const std::optional<Json>& arguments) {
    Json fn = Json::object();
    fn["name"] = toStd(name);
    fn["arguments"] = arguments && arguments->is_object() ? *arguments : Json::object();
    return Json{{"function", std::move(fn)}};
}

// Arguments as Ollama sends them (an object), or as JSON text from servers that mimic it.
Json argumentsOf(const Json* v) {
    if (!v) return Json::object();
    if (v->is_object()) return *v;
    // A string such as "{\"a\":1}" is parsed and used if it holds an object. Text that does not
    // parse, or holds a list or number, falls through to the empty object.
    if (v->is_string()) {
        auto parsed = json::tryParse(v->get<std::string>());
        if (parsed && parsed->is_object()) return *parsed;
    }
    return Json::object();
}

// Reads the calls of one message. With requireFunction, as in streamed turns, an entry lacking a
// "function" object is skipped; without it, the entry becomes a call with an empty name and no
// arguments. The id is made up here from the name, as no id is read from the answer.
std::vector<LLMToolCall> toolCallsOf(const Json& message, bool requireFunction) {
    std::vector<LLMToolCall> calls;
    const Json* list = field(message, "tool_calls");
    if (!list || !list->is_array()) return calls;
    for (const Json& entry : *list) {
        const Json* fn = field(entry, "function");
        if (requireFunction && (!fn || !fn->is_object())) continue;
        QString name;
        const Json* args = nullptr;
        if (fn && fn->is_object()) {
            if (const Json* n = field(*fn, "name"); n && n->is_string()) name = toQ(n->get<std::string>());
            args = field(*fn, "arguments");
        }
        calls.emplace_back(madeUpToolCallId(name), name, argumentsOf(args));
    }
    return calls;
}

// Takes the whole answer or stream line, not the message inside it, whereas toolCallsOf takes the
// message itself. Anything missing on the way gives an empty text.
QString contentOf(const Json& answer) {
    const Json* message = field(answer, "message");
    const Json* content = message ? field(*message, "content") : nullptr;
    return content && content->is_string() ? toQ(content->get<std::string>()) : QString();
}

} // namespace

QString LLMService::_ollamaBaseUrl(const LlmConfig& config) {
    return config.baseUrl().trimmed().isEmpty() ? kOllamaDefaultBase : config.baseUrl();
}

std::shared_ptr<OllamaClient> LLMService::_ollamaClient(const LlmConfig& config) {
    const QString base = _ollamaBaseUrl(config);
    // The base URL is part of the cache key because the client is constructed with it. Using the
    // resolved base means that a blank setting and the default address written out share one
    // client.
    const QString key = QStringLiteral("ollama_") + config.apiKey() + QLatin1Char('_') + base + QLatin1Char('_') +
                        timeoutKeySeconds(config);
    return _getOrCreateClient<OllamaClient>(
        key, [&] { return std::make_shared<OllamaClient>(base, config.apiKey(), config.timeout()); });
}

Json LLMService::_buildOllamaChatMessages(const std::vector<ChatMessage>& messages,
                                          const std::optional<QString>& systemPrompt) {
    auto user = [](const ChatMessage& m) {
        Json msg = roleMessage("user", m.content());
        Json images = Json::array();
        // The same picture can be present both as a content part and as an attachment. Comparing
        // the base64 text sends it once, in the place where it was first met.
        QSet<QString> seen;
        auto add = [&](const QString& b64) {
            if (seen.contains(b64)) return;
            seen.insert(b64);
            images.push_back(toStd(b64));
        };
        if (m.parts())
            for (const ChatContentPart& part : *m.parts())
                if (const auto* img = part.as<ImagePart>()) {
                    // Raw bytes take precedence over stored base64 text, so a part that has both
                    // contributes one image.
                    if (img->bytes()) add(QString::fromLatin1(img->bytes()->toBase64()));
                    else if (img->base64()) add(*img->base64());
                }
        if (m.attachments())
            for (const MessageAttachment& a : *m.attachments())
                if (a.bytes() && a.mimeType().toLower().startsWith(QLatin1String("image/")))
                    add(QString::fromLatin1(a.bytes()->toBase64()));
        if (!images.empty()) msg["images"] = std::move(images);
        return msg;
    };
    // Puts a run's text and its calls into a single assistant message, and appends it even if the
    // text is empty.
    auto assistant = [](Json& out, const AssistantRun& run) {
        Json msg = roleMessage("assistant", run.text);
        if (!run.calls.empty()) {
            Json calls = Json::array();
            for (const ChatMessage* a : run.calls) calls.push_back(ollamaToolCall(*a->toolName(), a->toolArguments()));
            msg["tool_calls"] = std::move(calls);
        }
        out.push_back(std::move(msg));
    };
    auto tools = [](Json& out, std::span<const ChatMessage> results) {
        const Json* declared = answeredToolCalls(out);
        // Results need a preceding assistant message that declares calls. If there is none, one is
        // made up from the results themselves: two results named "read" and "list" give an empty
        // assistant message with those two calls, followed by the two tool messages in the same
        // order.
        if (!declared || declared->empty()) {
            Json calls = Json::array();
            for (const ChatMessage& t : results)
                calls.push_back(ollamaToolCall(t.toolName().value_or(QStringLiteral("tool")), t.toolArguments()));
            Json msg = roleMessage("assistant", QString());
            msg["tool_calls"] = std::move(calls);
            out.push_back(std::move(msg));
        }
        for (const ChatMessage& t : results)
            out.push_back(roleMessage("tool", t.content().isEmpty() ? kEmptyToolResult : t.content()));
    };
    return walkChat(messages, systemPrompt, user, assistant, tools);
}

Json LLMService::_ollamaRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                    const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt,
                                    bool stream) {
    Json body = Json::object();
    // The model is sent as configured, with no default to fall back on, unlike the address.
    body["model"] = toStd(config.model());
    body["messages"] = _buildOllamaChatMessages(messages, systemPrompt);
    if (!tools.empty() && config.useNativeToolCall()) {
        Json list = Json::array();
        for (const MCPTool& t : tools) {
            Json fn = Json::object();
            fn["name"] = toStd(t.name());
            fn["description"] = toStd(t.description().value_or(QString()));
            // A streamed request sends the sanitized schema. A one-shot request sends the declared
            // one unchanged, or an object schema without properties when the tool declares none.
            if (stream) fn["parameters"] = sanitizeSchemaForLlm(t.inputSchema());
            else fn["parameters"] = t.inputSchema().value_or(Json{{"type", "object"}, {"properties", Json::object()}});
            list.push_back(Json{{"type", "function"}, {"function", std::move(fn)}});
        }
        body["tools"] = std::move(list);
    }
    body["stream"] = stream;
    Json options = Json::object();
    // Ollama reads sampling settings from "options", not from the top level of the body. Unset
    // values are left out so that the model's own defaults apply, and a token limit below 1 counts
    // as unset.
    if (config.seed()) options["seed"] = *config.seed();
    options["temperature"] = config.temperature();
    if (config.topK()) options["top_k"] = *config.topK();
    if (config.topP()) options["top_p"] = *config.topP();
    if (config.repeatPenalty()) options["repeat_penalty"] = *config.repeatPenalty();
    if (config.maxTokens() >= 1) options["num_predict"] = config.maxTokens();
    body["options"] = std::move(options);
    return body;
}

QCoro::Task<LLMResponse> LLMService::_generateOllama(LlmConfig config, std::vector<ChatMessage> messages,
                                                     std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                     CancelToken cancel) {
    auto client = _ollamaClient(config);
    const Json body = _ollamaRequestBody(config, messages, tools, systemPrompt, false);
    const Json answer = co_await client->postJson(client->chatUrl(), body, cancel);
    // The pointer refers into answer, which therefore has to stay alive until the response is
    // built. An answer without a message gives a response with empty text and no calls.
    const Json* message = field(answer, "message");
    co_return LLMResponse(contentOf(answer), message ? toolCallsOf(*message, false) : std::vector<LLMToolCall>{});
}

LLMStream LLMService::_streamOllama(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                    std::optional<QString> systemPrompt, CancelToken cancel) {
    auto client = _ollamaClient(config);
    const Json body = _ollamaRequestBody(config, messages, tools, systemPrompt, true);
    QString text;
    std::vector<LLMToolCall> calls;
    try {
        HttpStream stream = co_await client->openStream(client->chatUrl(), body, streamIdleTimeout, cancel);
        NdjsonReader reader(stream);
        while (true) {
            auto value = co_await reader.next();
            // The loop ends here when the server closes the stream, or at the bottom on a line
            // with "done" set to true.
            if (!value) break;
            // A failure after the head arrives as an object with only "error".
            if (const Json* error = field(*value, "error"))
                throw std::runtime_error("Ollama error: " +
                                         (error->is_string() ? error->get<std::string>() : error->dump()));
            if (const Json* message = field(*value, "message")) {
                // Calls are taken before the text, and one line may carry both. They accumulate
                // over the lines and are delivered only with the done chunk.
                for (auto& c : toolCallsOf(*message, true)) calls.push_back(std::move(c));
                const QString fragment = contentOf(*value);
                if (!fragment.isEmpty()) {
                    text += fragment;
                    co_yield LLMStreamChunk::fragment(fragment);
                }
            }
            // Tested last because the closing line can still carry a message, which would be lost
            // if the loop ended earlier.
            if (const Json* done = field(*value, "done"); done && done->is_boolean() && done->get<bool>()) break;
        }
    } catch (const HttpError&) {
        // After a cancellation the stream just ends, without a done chunk. The runtime_error
        // thrown for an "error" line is not caught here and reaches the consumer in either case.
        if (cancel.isCancelled()) co_return;
        throw;
    }
    co_yield LLMStreamChunk::done(LLMResponse(text, std::move(calls)));
}

} // namespace mcp_core
