// Gemini and Anthropic turns of the library gateway, one-shot and streamed.
#include "mcp_core/llm/llm_service.h"
#include "mcp_core/llm/provider_clients.h"

#include "mcp_core/utils/http_error.h"

#include <QStringList>

#include <stdexcept>

namespace mcp_core {

namespace {

// Turns a chat history and a tool list into Gemini or Anthropic request bodies, and turns the
// answers back into an LLMResponse. A turn gets its cached client, builds the whole body, then
// either posts it once or opens a server-sent event stream. A streamed turn yields text fragments
// as they arrive, gathers text and tool calls in the coroutine's own locals, and closes with a
// done chunk that holds all of it. The history converters walk the messages in order, because a
// tool result that does not identify its call is matched to it by position. The answer readers
// take absent or wrongly typed fields as empty.
const char* const kGeminiDefaultModel = "gemini-2.5-flash";
const char* const kAnthropicDefaultModel = "claude-3-5-sonnet-latest";

// A model name that is empty or only blanks gives the fallback. Any other name is returned exactly
// as configured, with surrounding blanks kept, since the trimming serves the test alone.
QString modelOr(const LlmConfig& config, const char* fallback) {
    return config.model().trimmed().isEmpty() ? QString::fromLatin1(fallback) : config.model();
}

// The type under which a provider takes an image, or nothing when it takes no image
// of that kind: an image is never sent under a type that is not its own.
std::optional<QString> acceptedImageType(const QString& mimeType, std::initializer_list<const char*> accepted) {
    // Case and surrounding blanks are removed before comparing, and the normalized form is what
    // gets returned. So " IMAGE/JPG " becomes "image/jpg", then "image/jpeg", and matches a list
    // that holds only the standard spelling.
    QString t = mimeType.trimmed().toLower();
    if (t == QLatin1String("image/jpg")) t = QStringLiteral("image/jpeg");
    for (const char* a : accepted)
        if (t == QLatin1String(a)) return t;
    // The empty result is a normal outcome: both converters answer it by putting a leftOutNote
    // text where the image would have been.
    return std::nullopt;
}

// Tells the model that a picture was there, instead of dropping it silently. For "image/tiff" and
// "Gemini" the text is "[Image left out: image/tiff is not supported by Gemini]".
QString leftOutNote(const QString& mimeType, const char* provider) {
    return QStringLiteral("[Image left out: ") + mimeType + QStringLiteral(" is not supported by ") +
           QLatin1String(provider) + QLatin1Char(']');
}

// Calls f for attachments that have bytes and an image type, in their stored order. Because
// bytes() has been tested here, callers may dereference a.bytes() without a test of their own.
template <class F>
void forEachImageAttachment(const ChatMessage& m, F&& f) {
    if (!m.attachments()) return;
    for (const MessageAttachment& a : *m.attachments())
        if (a.bytes() && a.mimeType().toLower().startsWith(QLatin1String("image/"))) f(a);
}

// Gives null for a value that is not an object as well as for a missing key, so the readers can
// look into unexpected JSON without checking its kind first.
const Json* field(const Json& obj, const char* key) { return obj.is_object() ? json::find(obj, key) : nullptr; }

// A missing key, a value of another type and an empty text all come back as an empty string, so
// callers cannot tell these cases apart.
QString textField(const Json& obj, const char* key) {
    const Json* v = field(obj, key);
    return v && v->is_string() ? toQ(v->get<std::string>()) : QString();
}

// Tool arguments must reach both services and LLMToolCall as a JSON object. Null, lists and plain
// values are therefore replaced by an empty object.
Json objectOrEmpty(const Json* v) { return v && v->is_object() ? *v : Json::object(); }

// Used on streamed tool arguments once all their pieces are joined. Text that does not parse, or
// parses to something other than an object, gives an empty object, so a truncated stream still
// yields a call.
Json decodeObject(const QString& text) {
    auto parsed = json::tryParse(toStd(text));
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

// Appends the parts or blocks under `role`, into the last entry when it has the same role.
void appendByRole(Json& list, const char* role, const char* partsKey, Json parts) {
    // A message that produced nothing leaves no entry at all. Its neighbours then become adjacent
    // and are merged if they share a role.
    if (parts.empty()) return;
    // Merging keeps parallel tool use together: two calls followed by two results become one entry
    // with two calls and one entry with two results, not four entries. It also avoids consecutive
    // entries with the same role.
    if (!list.empty() && list.back()["role"] == role) {
        for (auto& p : parts) list.back()[partsKey].push_back(std::move(p));
        return;
    }
    Json entry = Json::object();
    entry["role"] = role;
    entry[partsKey] = std::move(parts);
    list.push_back(std::move(entry));
}

// ---- Gemini ----------------------------------------------------------------------------

Json geminiContents(const std::vector<ChatMessage>& messages) {
    Json contents = Json::array();
    // Names of the tool calls seen since the last user message, with counter as the number of tool
    // results seen since then. Together they let a result without a name find its call by
    // position.
    QStringList pending;
    int counter = 0;
    for (const ChatMessage& m : messages) {
        Json parts = Json::array();
        const char* role = "user";
        switch (m.role()) {
        // This continue belongs to the for loop, not the switch, so the message skips appendByRole
        // below and leaves the pending calls untouched.
        case ChatRole::system: continue; // part of the system instruction
        case ChatRole::user:
            // A user message starts a new turn. Without this reset, an unnamed result would be
            // paired with a call from an earlier turn.
            pending.clear();
            counter = 0;
            if (!m.content().isEmpty()) parts.push_back(Json{{"text", toStd(m.content())}});
            forEachImageAttachment(m, [&](const MessageAttachment& a) {
                // The accepted list is Gemini's own: it has HEIC and HEIF but no GIF, while the
                // Anthropic list further down is the other way round.
                const auto type = acceptedImageType(
                    a.mimeType(), {"image/png", "image/jpeg", "image/webp", "image/heic", "image/heif"});
                if (!type) {
                    parts.push_back(Json{{"text", toStd(leftOutNote(a.mimeType(), "Gemini"))}});
                    return;
                }
                Json inline_ = Json::object();
                inline_["mimeType"] = toStd(*type);
                inline_["data"] = a.bytes()->toBase64().toStdString();
                parts.push_back(Json{{"inlineData", std::move(inline_)}});
            });
            break;
        case ChatRole::assistant:
            role = "model";
            if (m.type() == MessageType::toolCall) {
                const QString name = m.toolName().value_or(QStringLiteral("tool"));
                // The fallback name "tool" is recorded as well, so pending gains one item per call
                // and the positions stay aligned with the results.
                pending << name;
                Json call = Json::object();
                call["name"] = toStd(name);
                // A call stored without arguments is sent with no "args" key, while stored
                // arguments that are not an object are sent as an empty one.
                if (m.toolArguments()) call["args"] = objectOrEmpty(&*m.toolArguments());
                parts.push_back(Json{{"functionCall", std::move(call)}});
            } else if (!m.content().isEmpty()) {
                parts.push_back(Json{{"text", toStd(m.content())}});
            }
            break;
        case ChatRole::tool: {
            role = "function";
            QString name;
            // The result's own name wins, then the call at the same position, then "tool". With
            // pending holding "read" and "list", a second result without a name finds counter at 1
            // and becomes "list".
            if (m.toolName() && !m.toolName()->isEmpty()) name = *m.toolName();
            else if (counter < pending.size()) name = pending[counter];
            else name = QStringLiteral("tool");
            // Counts named results too. If it advanced only for unnamed ones, an unnamed result
            // after a named one would take the wrong call's name.
            ++counter;
            Json response = Json::object();
            response["name"] = toStd(name);
            response["response"] = Json{{"content", toStd(m.content())}};
            parts.push_back(Json{{"functionResponse", std::move(response)}});
            break;
        }
        }
        appendByRole(contents, role, "parts", std::move(parts));
    }
    return contents;
}

struct GeminiChunk {
    QString text;
    std::vector<LLMToolCall> calls;
};

// Serves the complete answer and each stream event alike, since both have the same shape. Text
// from all candidates is joined into one string, which fits a request that asks for a single
// candidate.
GeminiChunk readGeminiAnswer(const Json& answer) {
    GeminiChunk out;
    const Json* candidates = field(answer, "candidates");
    if (!candidates || !candidates->is_array()) return out;
    for (const Json& candidate : *candidates) {
        const Json* content = field(candidate, "content");
        const Json* parts = content ? field(*content, "parts") : nullptr;
        if (!parts || !parts->is_array()) continue;
        for (const Json& part : *parts) {
            if (!part.is_object()) continue;
            const Json* thought = field(part, "thought");
            // Only a boolean true marks a part as a thought. Such text is kept out of the visible
            // answer, but a function call in the same part is still collected below.
            const bool isThought = thought && thought->is_boolean() && thought->get<bool>();
            if (const Json* t = field(part, "text"); t && t->is_string() && !isThought)
                out.text += toQ(t->get<std::string>());
            if (const Json* fc = field(part, "functionCall"); fc && fc->is_object()) {
                const QString name = textField(*fc, "name");
                // The service's own ids are not used: they are not unique across turns.
                out.calls.emplace_back(madeUpToolCallId(name), name, objectOrEmpty(field(*fc, "args")));
            }
        }
    }
    return out;
}

// ---- Anthropic --------------------------------------------------------------------------

Json anthropicMessages(const std::vector<ChatMessage>& messages) {
    Json out = Json::array();
    // Holds the ids of the calls made since the last user message, where the Gemini converter
    // holds names, because Anthropic links a result to its call by id.
    QStringList pending;
    int counter = 0;
    for (const ChatMessage& m : messages) {
        if (m.role() == ChatRole::system) continue; // part of "system"
        Json blocks = Json::array();
        // Anthropic has no tool role, so tool results travel as "user" blocks. A user message
        // right after them is therefore merged into the same entry by appendByRole, with the
        // results first.
        const char* role = m.role() == ChatRole::assistant ? "assistant" : "user";
        auto textBlock = [](const QString& text) { return Json{{"type", "text"}, {"text", toStd(text)}}; };
        if (m.role() == ChatRole::user) {
            pending.clear();
            counter = 0;
            if (!m.content().isEmpty()) blocks.push_back(textBlock(m.content()));
            forEachImageAttachment(m, [&](const MessageAttachment& a) {
                const auto type =
                    acceptedImageType(a.mimeType(), {"image/png", "image/jpeg", "image/gif", "image/webp"});
                if (!type) {
                    blocks.push_back(textBlock(leftOutNote(a.mimeType(), "Anthropic")));
                    return;
                }
                Json source = Json::object();
                source["type"] = "base64";
                source["data"] = a.bytes()->toBase64().toStdString();
                source["media_type"] = toStd(*type);
                blocks.push_back(Json{{"type", "image"}, {"source", std::move(source)}});
            });
        } else if (m.role() == ChatRole::assistant) {
            if (m.type() == MessageType::toolCall) {
                pending << m.id();
                Json use = Json::object();
                use["type"] = "tool_use";
                use["id"] = toStd(m.id());
                use["name"] = toStd(m.toolName().value_or(QString()));
                // Unlike "args" for Gemini, "input" is written even when the call has no
                // arguments, as the tool_use block requires it.
                use["input"] = objectOrEmpty(m.toolArguments() ? &*m.toolArguments() : nullptr);
                blocks.push_back(std::move(use));
            } else if (!m.content().isEmpty()) {
                blocks.push_back(textBlock(m.content()));
            }
        } else {
            QString id = m.id();
            // An id that matches a known call is kept. Otherwise the result takes the id of the
            // call at its position: with pending "c1" and "c2", results carrying "r1" and "r2" are
            // sent as answers to "c1" and "c2". If there is no call at that position, the
            // message's own id stays.
            if (!pending.contains(id) && counter < pending.size()) id = pending[counter];
            ++counter;
            Json result = Json::object();
            result["type"] = "tool_result";
            result["tool_use_id"] = toStd(id);
            // The service refuses empty text blocks.
            result["content"] =
                Json::array({textBlock(m.content().isEmpty() ? QStringLiteral("(empty result)") : m.content())});
            blocks.push_back(std::move(result));
        }
        appendByRole(out, role, "content", std::move(blocks));
    }
    return out;
}

// Builds the input_schema of one tool: "type" is written first and defaults to "object", then the
// remaining sanitized keys are copied. A "type" that is not a string or a "required" that is not a
// list throws std::invalid_argument, which stops the turn before anything is sent.
Json anthropicInputSchema(const std::optional<Json>& schema) {
    const Json sanitized = LLMService::sanitizeSchemaForLlm(schema);
    Json out = Json::object();
    const Json* type = json::find(sanitized, "type");
    if (type && !type->is_string()) throw std::invalid_argument("Anthropic tool schema: \"type\" must be a text");
    out["type"] = type ? *type : Json("object");
    if (const Json* required = json::find(sanitized, "required"); required && !required->is_array())
        throw std::invalid_argument("Anthropic tool schema: \"required\" must be a list");
    for (auto it = sanitized.begin(); it != sanitized.end(); ++it)
        if (it.key() != "type") out[it.key()] = it.value();
    return out;
}

// Joins the text blocks and collects the tool_use blocks, ignoring other block types. The
// service's own id is kept here, because the tool_result sent in a later request has to name it.
LLMResponse readAnthropicAnswer(const Json& answer) {
    QString text;
    std::vector<LLMToolCall> calls;
    if (const Json* content = field(answer, "content"); content && content->is_array()) {
        for (const Json& block : *content) {
            const QString type = textField(block, "type");
            if (type == QLatin1String("text")) text += textField(block, "text");
            else if (type == QLatin1String("tool_use"))
                calls.emplace_back(textField(block, "id"), textField(block, "name"),
                                   objectOrEmpty(field(block, "input")));
        }
    }
    return LLMResponse(text, std::move(calls));
}

} // namespace

// ---- clients and requests ------------------------------------------------------------------

std::shared_ptr<GeminiClient> LLMService::_geminiClient(const LlmConfig& config) {
    // The cache key covers exactly what the client is constructed from, the API key and the
    // timeout. The base URL is not part of it, since it is passed with each request; two configs
    // that differ only there share a client.
    const QString key = QStringLiteral("gemini_") + config.apiKey() + QLatin1Char('_') + timeoutKeySeconds(config);
    return _getOrCreateClient<GeminiClient>(
        key, [&] { return std::make_shared<GeminiClient>(config.apiKey(), config.timeout()); });
}

std::shared_ptr<AnthropicClient> LLMService::_anthropicClient(const LlmConfig& config) {
    const QString key = QStringLiteral("anthropic_") + config.apiKey() + QLatin1Char('_') + timeoutKeySeconds(config);
    return _getOrCreateClient<AnthropicClient>(
        key, [&] { return std::make_shared<AnthropicClient>(config.apiKey(), config.timeout()); });
}

// The model is absent from this body because Gemini takes it in the URL. Tools are declared only
// when the config uses native tool calls.
Json LLMService::_geminiRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                    const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt) {
    Json body = Json::object();
    body["contents"] = geminiContents(messages);
    if (!tools.empty() && config.useNativeToolCall()) {
        Json declarations = Json::array();
        for (const MCPTool& t : tools) {
            Json d = Json::object();
            d["name"] = toStd(t.name());
            d["description"] = toStd(t.description().value_or(QString()));
            d["parameters"] = _sanitizeGeminiSchema(t.inputSchema());
            declarations.push_back(std::move(d));
        }
        body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    }
    const QString system = systemInstructionText(messages, systemPrompt);
    // Both services take the system text outside the message list, which is why the converters
    // skip system messages. Blank text leaves the key out altogether.
    if (!system.trimmed().isEmpty())
        body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", toStd(system)}}})}};
    Json generation = Json::object();
    generation["candidateCount"] = 1;
    // A limit below 1 means no limit was set, so the key is omitted and the service applies its
    // own. Temperature is sent in every request, topP and topK only when they are configured.
    if (config.maxTokens() >= 1) generation["maxOutputTokens"] = config.maxTokens();
    generation["temperature"] = config.temperature();
    if (config.topP()) generation["topP"] = *config.topP();
    if (config.topK()) generation["topK"] = *config.topK();
    body["generationConfig"] = std::move(generation);
    return body;
}

Json LLMService::_anthropicRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                       const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt) {
    // Built before the rest of the body, so a tool schema that anthropicInputSchema rejects ends
    // the work at once. The list stays empty without native tool calls, and then no "tools" key is
    // written.
    Json declared = Json::array();
    if (!tools.empty() && config.useNativeToolCall()) {
        for (const MCPTool& t : tools) {
            Json d = Json::object();
            d["name"] = toStd(t.name());
            d["description"] = toStd(t.description().value_or(QString()));
            d["input_schema"] = anthropicInputSchema(t.inputSchema());
            declared.push_back(std::move(d));
        }
    }
    Json body = Json::object();
    body["model"] = toStd(modelOr(config, kAnthropicDefaultModel));
    body["messages"] = anthropicMessages(messages);
    // Anthropic requires max_tokens, so unlike the Gemini limit it cannot be left out: a
    // configured 0 is sent as 4096, a configured 1 as 1.
    body["max_tokens"] = config.maxTokens() >= 1 ? config.maxTokens() : 4096;
    const QString system = systemInstructionText(messages, systemPrompt);
    if (!system.trimmed().isEmpty()) body["system"] = toStd(system);
    body["temperature"] = config.temperature();
    if (!declared.empty()) body["tools"] = std::move(declared);
    if (config.topP()) body["top_p"] = *config.topP();
    if (config.topK()) body["top_k"] = *config.topK();
    return body;
}

// ---- one-shot ---------------------------------------------------------------------------------

QCoro::Task<LLMResponse> LLMService::_generateGemini(LlmConfig config, std::vector<ChatMessage> messages,
                                                     std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                     CancelToken cancel) {
    // The parameters are taken by value so that the coroutine frame owns them across the co_await.
    // The shared pointer likewise keeps the client alive until the answer is in.
    auto client = _geminiClient(config);
    const Json body = _geminiRequestBody(config, messages, tools, systemPrompt);
    const Json answer = co_await client->postJson(
        GeminiClient::generateUrl(config.baseUrl(), modelOr(config, kGeminiDefaultModel)), body, cancel);
    GeminiChunk read = readGeminiAnswer(answer);
    co_return LLMResponse(read.text, std::move(read.calls));
}

// Differs from the Gemini turn in that the model travels in the body, so the URL depends on the
// base URL alone.
QCoro::Task<LLMResponse> LLMService::_generateAnthropic(LlmConfig config, std::vector<ChatMessage> messages,
                                                        std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                        CancelToken cancel) {
    auto client = _anthropicClient(config);
    const Json body = _anthropicRequestBody(config, messages, tools, systemPrompt);
    const Json answer = co_await client->postJson(AnthropicClient::messagesUrl(config.baseUrl()), body, cancel);
    co_return readAnthropicAnswer(answer);
}

// ---- streamed ---------------------------------------------------------------------------------

LLMStream LLMService::_streamGemini(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                    std::optional<QString> systemPrompt, CancelToken cancel) {
    auto client = _geminiClient(config);
    const Json body = _geminiRequestBody(config, messages, tools, systemPrompt);
    // Declared outside the try block because the closing done chunk, sent after the loop, needs
    // everything gathered from the events.
    QString text;
    std::vector<LLMToolCall> calls;
    try {
        HttpStream stream =
            co_await client->openStream(GeminiClient::streamUrl(config.baseUrl(), modelOr(config, kGeminiDefaultModel)),
                                        body, streamIdleTimeout, cancel);
        SseReader reader(stream);
        while (true) {
            auto event = co_await reader.next();
            if (!event) break;
            // Events without data are skipped before json() is called on them, as blank text is
            // not a JSON document.
            if (event->data.trimmed().isEmpty()) continue;
            GeminiChunk chunk = readGeminiAnswer(event->json());
            // Calls are held back until the done chunk; only text is passed on while the stream
            // runs.
            for (auto& c : chunk.calls) calls.push_back(std::move(c));
            if (!chunk.text.isEmpty()) {
                text += chunk.text;
                co_yield LLMStreamChunk::fragment(chunk.text);
            }
        }
    } catch (const HttpError&) {
        // A cancelled turn ends quietly and without a done chunk, so a consumer must not count on
        // receiving one. An HttpError without cancellation is passed on to the consumer.
        if (cancel.isCancelled()) co_return;
        throw;
    }
    co_yield LLMStreamChunk::done(LLMResponse(text, std::move(calls)));
}

LLMStream LLMService::_streamAnthropic(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                       std::optional<QString> systemPrompt, CancelToken cancel) {
    // One tool call under construction. The arguments stay raw text, since a piece of JSON cannot
    // be parsed until the others have arrived.
    struct Entry {
        QString id;
        QString name;
        QString arguments;
    };
    auto client = _anthropicClient(config);
    Json body = _anthropicRequestBody(config, messages, tools, systemPrompt);
    body["stream"] = true;
    QString text;
    std::vector<Entry> entries; // in the order their indexes first appeared
    // Maps a content block index to a position in entries. Text blocks use up indexes too, so the
    // two differ: tool blocks at indexes 1 and 3 land at positions 0 and 1.
    std::map<std::int64_t, size_t> byIndex;
    try {
        HttpStream stream = co_await client->openStream(AnthropicClient::messagesUrl(config.baseUrl()), body,
                                                        streamIdleTimeout, cancel);
        SseReader reader(stream);
        while (true) {
            auto event = co_await reader.next();
            if (!event) break;
            if (event->data.trimmed().isEmpty()) continue;
            const Json data = event->json();
            const QString type = textField(data, "type");
            const Json* indexValue = field(data, "index");
            const std::int64_t index =
                indexValue && indexValue->is_number_integer() ? indexValue->get<std::int64_t>() : 0;
            if (type == QLatin1String("content_block_start")) {
                const Json* block = field(data, "content_block");
                if (!block || textField(*block, "type") != QLatin1String("tool_use")) continue;
                Entry fresh{textField(*block, "id"), textField(*block, "name"), QString()};
                // A second start for a known index replaces the entry and drops its gathered
                // arguments, but keeps its place in the order.
                auto [slot, isNew] = byIndex.try_emplace(index, entries.size());
                if (isNew) entries.push_back(std::move(fresh));
                else entries[slot->second] = std::move(fresh);
            } else if (type == QLatin1String("content_block_delta")) {
                const Json* delta = field(data, "delta");
                if (!delta) continue;
                const QString deltaType = textField(*delta, "type");
                if (deltaType == QLatin1String("text_delta")) {
                    const QString fragment = textField(*delta, "text");
                    if (fragment.isEmpty()) continue;
                    text += fragment;
                    co_yield LLMStreamChunk::fragment(fragment);
                } else if (deltaType == QLatin1String("input_json_delta")) {
                    auto slot = byIndex.find(index);
                    // Pieces for an index that never started a tool_use block are ignored. For a
                    // known one they are joined in order of arrival, for example {"a": and then
                    // 1}, and decoded after the loop.
                    if (slot != byIndex.end()) entries[slot->second].arguments += textField(*delta, "partial_json");
                }
            } else if (type == QLatin1String("error")) {
                // The service ends a failing stream with an error event instead of a status.
                const Json* error = field(data, "error");
                // This is not an HttpError, so the handler below does not catch it and it reaches
                // the consumer even when the turn was cancelled.
                throw std::runtime_error(
                    "Anthropic stream error: " + toStd(error ? textField(*error, "type") : QString()) + ": " +
                    toStd(error ? textField(*error, "message") : QString()));
            } else if (type == QLatin1String("message_stop")) {
                // Ends the reading at the service's own end mark instead of waiting for the
                // connection to close.
                break;
            }
        }
    } catch (const HttpError&) {
        if (cancel.isCancelled()) co_return;
        throw;
    }
    std::vector<LLMToolCall> calls;
    // Entries without a name are dropped, as there is no tool they could be routed to.
    for (const Entry& e : entries)
        if (!e.name.isEmpty()) calls.emplace_back(e.id, e.name, decodeObject(e.arguments));
    co_yield LLMStreamChunk::done(LLMResponse(text, std::move(calls)));
}

} // namespace mcp_core
