// Google Gemini through the content-generation API: key checks and the model
// probe with its fall-backs, conversation and schema conversion, the whole
// answer (with the overload retry), the stream, and the recovery from the
// provider's "UNEXPECTED_TOOL_CALL" failure.
#include "norbrel/services/llm/gemini_path.h"

#include "norbrel/services/llm/path_support.h"

#include "mcp_core/utils/error_text.h"

#include <QDateTime>

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;
namespace json = mcp_core::json;
using namespace std::chrono_literals;

namespace {

std::string std8(const QString& text) { return text.toStdString(); }
QString q8(const std::string& text) { return QString::fromStdString(text); }

// Gives nothing when the value is no JSON object, when the member is absent or when it is not a
// string, so callers can read provider data without checking its shape first. An empty string
// still counts as a value.
std::optional<QString> textMember(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return q8(it->get<std::string>());
}

// Anything not stored as an integer counts as 0: 12 gives 12, but "12" and 12.5 give 0. A result
// of 0 does not tell an absent member from a real zero.
std::int64_t countMember(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    return (it != object.end() && it->is_number_integer()) ? it->get<std::int64_t>() : 0;
}

// Being a function-local static, the override is built at first use, whatever the start order of
// other files. There is one for the whole process, shared by all GeminiPath objects.
std::optional<std::chrono::milliseconds>& probeTimeoutOverride() {
    static std::optional<std::chrono::milliseconds> timeout;
    return timeout;
}

// Used in two ways that must agree: as the finish reason to compare with, and as a word in the
// thrown text, which _generateWithGemini searches for to start the recovery.
constexpr const char* kUnexpectedToolCall = "UNEXPECTED_TOOL_CALL";
constexpr const char* kRateLimitPage = "https://aistudio.google.com/usage";

// Returns a reference, either into the response or to the static empty array, so loops need no
// null check. The response must stay alive while the list is in use.
const Json& candidatesOf(const Json& response) {
    static const Json none = Json::array();
    const Json* list = response.is_object() ? json::find(response, "candidates") : nullptr;
    return (list && list->is_array()) ? *list : none;
}

// A provider error inside an answer or a stream event becomes a failure.
void throwIfError(const Json& response) {
    if (!response.is_object()) throw mcp_core::HttpError::format(QStringLiteral("The answer is not a JSON object"));
    const Json* error = json::find(response, "error");
    if (!error) return;
    // Example: code 403, status "PERMISSION_DENIED" and message "No access" give "GoogleAIError:
    // PERMISSION_DENIED: No access". initializeGemini tells failures apart by words in this text,
    // so the status has to stay in it. Without a message the whole error object is written out
    // instead.
    const QString status = textMember(*error, "status").value_or(QString());
    const int code = static_cast<int>(countMember(*error, "code"));
    throw LlmProviderError(QStringLiteral("GoogleAIError: ") + (status.isEmpty() ? QString() : status + ": ") +
                               textMember(*error, "message").value_or(error->dump().c_str()),
                           code, status);
}

// The provider ends a turn this way when the model called a tool it was not
// given; it is a failure of the call, with its own recovery.
void throwIfUnexpectedToolCall(const Json& response) {
    // One such candidate is enough, even when others hold text. A candidate without a finish
    // reason compares unequal and passes.
    for (const auto& c : candidatesOf(response))
        if (textMember(c, "finishReason") == QLatin1String(kUnexpectedToolCall))
            throw LlmProviderError(
                QStringLiteral("GoogleAIError: the candidate finished with ") + QLatin1String(kUnexpectedToolCall), 0,
                QLatin1String(kUnexpectedToolCall));
}

// Collects the native calls of all candidates in their order. The ids object belongs to the whole
// turn, not to one response, because the stream calls this once per event.
std::vector<LLMToolCall> functionCallsOf(const Json& response, llm_paths::TurnCallIds& ids) {
    std::vector<LLMToolCall> calls;
    for (const auto& c : candidatesOf(response)) {
        const Json* content = json::find(c, "content");
        const Json* parts = content && content->is_object() ? json::find(*content, "parts") : nullptr;
        if (!parts || !parts->is_array()) continue;
        for (const auto& part : *parts) {
            const Json* call = part.is_object() ? json::find(part, "functionCall") : nullptr;
            if (!call || !call->is_object()) continue;
            const QString name = textMember(*call, "name").value_or(QString());
            const Json* args = json::find(*call, "args");
            // The id is made here from the name and the clock, as in
            // "gemini-search-1700000000000". Two calls of one tool within the same millisecond
            // build the same text, hence the pass through ids.unique.
            const QString id = QStringLiteral("gemini-") + name + QLatin1Char('-') +
                               QString::number(QDateTime::currentMSecsSinceEpoch());
            // Arguments that are missing or no object become {}, so a call of a tool without
            // parameters is kept.
            calls.emplace_back(name, (args && args->is_object()) ? *args : Json::object(), ids.unique(id));
        }
    }
    return calls;
}

LLMUsage usageOf(const Json& response) {
    const Json* meta = response.is_object() ? json::find(response, "usageMetadata") : nullptr;
    if (!meta) return LLMUsage::zero();
    return LLMUsage(countMember(*meta, "promptTokenCount"), countMember(*meta, "candidatesTokenCount"),
                    countMember(*meta, "totalTokenCount"));
}

// Looks at the first candidate only, although answerText joins the text of all of them. An empty
// list and a missing reason both give nothing, which _mapGeminiFinishReason turns into "stop".
std::optional<QString> firstFinishReason(const Json& response) {
    const Json& candidates = candidatesOf(response);
    if (candidates.empty()) return std::nullopt;
    return textMember(candidates.front(), "finishReason");
}

Json textPart(const QString& text) { return Json{{"text", std8(text)}}; }

// Decides whether the bytes of a file are sent or just a note about it. The test is
// case-sensitive: "text/csv" is sent, "application/json" is not.
bool sentInline(const QString& mime) {
    for (const char* prefix : {"image/", "audio/", "video/", "text/"})
        if (mime.startsWith(QLatin1String(prefix))) return true;
    return mime == QLatin1String("application/pdf");
}

// The wire spelling of a schema type ("OBJECT").
std::string typeWord(const QString& type) { return type.toUpper().toStdString(); }

// The schema's type text, lower-cased. A list of types (["string", "null"])
// takes its first type other than "null", as the Ollama schema cleaning does.
std::optional<QString> schemaType(const Json& schema) {
    // The schema must be an object here, which _mcpSchemaToGemini checks first. A missing or null
    // type gives nothing, and the caller then ends in its string branch.
    const auto it = schema.find("type");
    if (it == schema.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return q8(it->get<std::string>()).toLower();
    if (it->is_array())
        for (const auto& t : *it)
            if (t.is_string() && t.get<std::string>() != "null") return q8(t.get<std::string>()).toLower();
    // Reached by a list without a usable word, such as ["null"], and by a type that is neither
    // text nor a list, such as 5.
    return QStringLiteral("string");
}

// A free coroutine with parameters by value, so its own frame holds the client, the request and
// the token while it waits. A coroutine lambda would instead depend on its closure outliving the
// wait.
QCoro::Task<Json> sendGenerate(mcp_core::HttpClient client, mcp_core::HttpRequest request,
                               mcp_core::CancelToken cancel) {
    const Json answer = co_await client.sendJson(std::move(request), std::move(cancel));
    co_return answer;
}

} // namespace

Json _safePropsMap(const Json& value) {
    if (value.is_object()) return value;
    return Json::object();
}

GeminiPath::GeminiPath(QString apiKey, QString baseUrl)
    : _apiKey(std::move(apiKey)), _baseUrl(std::move(baseUrl)), _client(llm_paths::makeProviderHttpClient()) {}

std::chrono::milliseconds GeminiPath::probeTimeout() { return probeTimeoutOverride().value_or(10000ms); }
// Passing std::nullopt brings the default back. The value is read when a probe starts, so a change
// does not affect one already waiting.
void GeminiPath::setProbeTimeoutForTesting(std::optional<std::chrono::milliseconds> timeout) {
    probeTimeoutOverride() = timeout;
}

// Reduces the provider's reasons to stop, length, content_filter and malformed_function_call.
// Missing and unknown reasons count as "stop", so a new reason reads as a normal end until it is
// listed here.
QString GeminiPath::_mapGeminiFinishReason(const std::optional<QString>& reason) {
    if (!reason) return QStringLiteral("stop");
    const QString& r = *reason;
    if (r == QLatin1String("STOP")) return QStringLiteral("stop");
    if (r == QLatin1String("MAX_TOKENS")) return QStringLiteral("length");
    for (const char* filtered : {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII"})
        if (r == QLatin1String(filtered)) return QStringLiteral("content_filter");
    if (r == QLatin1String("MALFORMED_FUNCTION_CALL")) return QStringLiteral("malformed_function_call");
    return QStringLiteral("stop");
}

// Texts are joined without a separator, because a stream piece may end in the middle of a word. An
// empty result has a meaning for callers: the probe takes it as a model that does not work, and
// the recovery then gives its fixed reply.
QString GeminiPath::answerText(const Json& response) {
    QString text;
    for (const auto& c : candidatesOf(response)) {
        const Json* content = json::find(c, "content");
        const Json* parts = content && content->is_object() ? json::find(*content, "parts") : nullptr;
        if (!parts || !parts->is_array()) continue;
        for (const auto& part : *parts) {
            if (!part.is_object()) continue;
            // Only the boolean true hides a part: [{"text":"plan","thought":true},{"text":"Hi"}]
            // gives "Hi".
            if (const auto thought = part.find("thought"); thought != part.end() && *thought == true) continue;
            text += textMember(part, "text").value_or(QString());
        }
    }
    return text;
}

// Keeps the order of the conversation but not its length: system messages and progress notes add
// no entry, and a tool message with an id adds two.
Json GeminiPath::_convertToGeminiMessages(const std::vector<ChatMessage>& messages) {
    Json out = Json::array();
    for (const auto& m : messages) {
        switch (m.role()) {
        // The system text travels apart, in the systemInstruction member that buildRequest writes.
        case ChatRole::system: break;
        case ChatRole::user: {
            Json parts = Json::array({textPart(m.content())});
            if (const auto& files = m.attachments()) {
                for (const auto& a : *files) {
                    if (sentInline(a.mimeType())) {
                        // JSON cannot hold raw bytes, so they go as base64: the two bytes of "Hi"
                        // become "SGk=". An attachment without bytes still gives a part, with
                        // empty data.
                        parts.push_back(Json{{"inlineData",
                                              {{"mimeType", std8(a.mimeType())},
                                               {"data", a.bytes().value_or(QByteArray()).toBase64().toStdString()}}}});
                    } else {
                        // The model learns the name and type of a file it does not receive, so it
                        // can say so instead of answering as if nothing were attached.
                        parts.push_back(textPart(QStringLiteral("\n[Note: Attached file \"") + a.name() +
                                                 QStringLiteral("\" (") + a.mimeType() +
                                                 QStringLiteral(") cannot be processed directly.]")));
                    }
                }
            }
            out.push_back(Json{{"role", "user"}, {"parts", std::move(parts)}});
            break;
        }
        case ChatRole::assistant:
            if (llm_paths::isProgressNote(m.content())) break;
            out.push_back(Json{{"role", "model"}, {"parts", Json::array({textPart(m.content())})}});
            break;
        case ChatRole::tool: {
            const QString result = LLMService::_truncateLargeToolResults(m).trimmed();
            // A result without an id is not presented as the answer to a function call. It goes as
            // ordinary user text, in one entry instead of two.
            if (m.id().trimmed().isEmpty()) {
                out.push_back(Json{{"role", "user"},
                                   {"parts", Json::array({textPart(QStringLiteral("Tool result:\n") + result)})}});
                break;
            }
            // Both entries below must carry the same name, since neither carries an id and the
            // name is what ties the response to its call.
            const std::string name = std8(llm_paths::toolNameOfMessage(m, QStringLiteral("unknown_tool")));
            // The call is rebuilt from the stored tool message, with its arguments read back from
            // the content, and has to come before the response. A user message and a tool message
            // with an id thus become three entries: user, model, function.
            out.push_back(Json{
                {"role", "model"},
                {"parts",
                 Json::array({Json{{"functionCall",
                                    {{"name", name}, {"args", llm_paths::extractToolArgumentsJson(m.content())}}}}})}});
            out.push_back(
                Json{{"role", "function"},
                     {"parts", Json::array({Json{{"functionResponse",
                                                  {{"name", name}, {"response", {{"content", std8(result)}}}}}}})}});
            break;
        }
        }
    }
    return out;
}

// Recurses through properties and items and copies only type, description, properties, required,
// items and enum; other keywords are dropped. Example:
// {"type":["null","array"],"items":{"type":"integer"}} becomes
// {"type":"ARRAY","items":{"type":"INTEGER"}}.
std::optional<Json> GeminiPath::_mcpSchemaToGemini(const std::optional<Json>& schema) {
    if (!schema || !schema->is_object()) return std::nullopt;
    const auto type = schemaType(*schema);
    const auto description = textMember(*schema, "description");
    Json out = Json::object();
    auto head = [&](const char* word) {
        out["type"] = typeWord(QLatin1String(word));
        if (description) out["description"] = std8(*description);
    };
    if (type == QLatin1String("object")) {
        head("object");
        Json properties = Json::object();
        if (const Json* props = json::find(*schema, "properties"); props && props->is_object())
            for (const auto& [key, value] : props->items())
                if (value.is_object())
                    if (auto converted = _mcpSchemaToGemini(value)) properties[key] = std::move(*converted);
        // The member is left out when no property was converted, so a tool without arguments sends
        // no empty "properties" object.
        if (!properties.empty()) out["properties"] = std::move(properties);
        if (const Json* required = json::find(*schema, "required"); required && required->is_array()) {
            Json names = Json::array();
            for (const auto& r : *required) names.push_back(r.is_string() ? r : Json(r.dump()));
            out["required"] = std::move(names);
        }
    } else if (type == QLatin1String("array")) {
        head("array");
        if (const Json* items = json::find(*schema, "items"); items && items->is_object())
            if (auto converted = _mcpSchemaToGemini(*items)) out["items"] = std::move(*converted);
    } else if (type == QLatin1String("integer") || type == QLatin1String("number") ||
               type == QLatin1String("boolean")) {
        // The type holds a value here, since an empty optional compares unequal to all three
        // words. The Latin-1 copy lives until the end of the statement, long enough for head to
        // read it.
        head(type->toLatin1().constData());
    } else {
        // Takes what is left: "string", an unknown word and a schema without a type. Of all
        // branches only this one copies enum, so the enum of an integer schema is not sent.
        head("string");
        if (const Json* values = json::find(*schema, "enum"); values && values->is_array()) {
            Json names = Json::array();
            // An enum under STRING must list strings, so [1, "a", null] becomes ["1", "a",
            // "null"].
            for (const auto& v : *values) names.push_back(v.is_string() ? v : Json(v.dump()));
            out["enum"] = std::move(names);
        }
    }
    return out;
}

Json GeminiPath::buildRequest(const Json& contents, const std::optional<std::vector<MCPTool>>& tools,
                              bool forceNoToolCalls, const std::optional<QString>& systemInstruction,
                              std::int64_t maxTokens, double temperature) {
    Json body = Json::object();
    body["contents"] = contents;
    // With forceNoToolCalls the declarations are left out and the mode NONE is set below as well,
    // so the model neither sees the tools nor may call one.
    if (!forceNoToolCalls && tools && !tools->empty()) {
        Json declarations = Json::array();
        for (const auto& t : *tools) {
            Json d = Json::object();
            d["name"] = std8(t.name());
            d["description"] = std8(t.description().value_or(QStringLiteral("No description")));
            if (auto parameters = _mcpSchemaToGemini(t.inputSchema())) d["parameters"] = std::move(*parameters);
            declarations.push_back(std::move(d));
        }
        body["tools"] = Json::array({Json{{"functionDeclarations", std::move(declarations)}}});
    }
    if (forceNoToolCalls) body["toolConfig"] = Json{{"functionCallingConfig", {{"mode", "NONE"}}}};
    Json safety = Json::array();
    for (const char* category : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH",
                                 "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_DANGEROUS_CONTENT"})
        safety.push_back(Json{{"category", category}, {"threshold", "BLOCK_MEDIUM_AND_ABOVE"}});
    body["safetySettings"] = std::move(safety);
    // Trimming serves the test only; the text itself is sent with its blanks.
    if (systemInstruction && !systemInstruction->trimmed().isEmpty())
        body["systemInstruction"] = Json{{"parts", Json::array({textPart(*systemInstruction)})}};
    Json config = Json::object();
    // A limit of 0, which applySessionLimits allows, writes no member and so leaves the limit to
    // the provider.
    if (maxTokens > 0) config["maxOutputTokens"] = maxTokens;
    config["temperature"] = temperature;
    config["topP"] = 0.95;
    config["topK"] = 40;
    body["generationConfig"] = std::move(config);
    return body;
}

// Model and method are joined by a colon, as in /v1beta/models/gemini-3.8-pro:generateContent. The
// base address must not end in a slash, or the path would start with two.
mcp_core::HttpRequest GeminiPath::request(const QString& model, const QString& method, const Json& body) const {
    QUrl url(_baseUrl + QStringLiteral("/v1beta/models/") + model + QLatin1Char(':') + method);
    auto req = mcp_core::HttpRequest::postJson(url, body);
    req.withHeader("x-goog-api-key", _apiKey.toUtf8());
    return req;
}

// Serves the probe and the recovery, not the normal turn: it makes one attempt without the retry
// helper and does not look for the unexpected tool call.
QCoro::Task<Json> GeminiPath::generateContent(QString model, Json body, std::chrono::milliseconds timeout) {
    auto req = request(model, QStringLiteral("generateContent"), body);
    req.withTimeout(timeout);
    auto client = _client;
    const Json answer = co_await client.sendJson(std::move(req));
    throwIfError(answer);
    co_return answer;
}

// The limits in the turn are not passed on; _generateWithGemini reads them from the service, and
// _dispatch leaves them unset for this provider.
QCoro::Task<LLMResponse> GeminiPath::generate(LLMService& service, LlmTurn turn) {
    auto response = co_await _generateWithGemini(service, std::move(turn.tools), std::move(turn.messages),
                                                 std::move(turn.onStreamChunk), turn.forceNoToolCalls, turn.cancel);
    co_return response;
}

QCoro::Task<LLMResponse> GeminiPath::_generateWithGemini(LLMService& service, std::optional<std::vector<MCPTool>> tools,
                                                         std::vector<ChatMessage> messages,
                                                         StreamChunkCallback onStreamChunk, bool forceNoToolCalls,
                                                         mcp_core::CancelToken cancel) {
    // Read once before the first wait, so the request and a later recovery use the same model even
    // if the service is switched meanwhile.
    const QString model = service.model();
    const Json contents = _convertToGeminiMessages(messages);
    const Json body = buildRequest(contents, tools, forceNoToolCalls, LLMService::_extractSystemMessage(messages),
                                   service.maxTokens(), service.temperature());
    // Text tool calls count only for tools the model was given in this turn.
    std::optional<std::vector<MCPTool>> offered;
    if (!forceNoToolCalls) offered = tools;

    // A catch handler cannot contain co_await, and the recovery has to wait for a second call. The
    // handler therefore only stores the exception, and the choice is made after the block.
    std::exception_ptr failure;
    try {
        llm_paths::TurnCallIds ids(QStringLiteral("-"));
        if (!onStreamChunk) {
            // The lambda captures by value and hands out copies, so the retry helper can call it
            // again and send the same request each time.
            std::function<QCoro::Task<Json>()> call = [client = _client,
                                                       req = request(model, QStringLiteral("generateContent"), body),
                                                       cancel] { return sendGenerate(client, req, cancel); };
            const Json answer = co_await service._generateWithRetry<Json>(std::move(call));
            // The body is checked after the retry helper has returned, so an error found here
            // starts no further attempt. Both checks come before the parsing, or a failed answer
            // would pass as an empty one.
            throwIfError(answer);
            throwIfUnexpectedToolCall(answer);
            std::vector<LLMToolCall> calls = functionCallsOf(answer, ids);
            const QString text = answerText(answer);
            // Text is searched for tool calls only when there are no native ones, which keeps one
            // request of the model from being run twice.
            if (calls.empty()) calls = llm_paths::textToolCalls(text, offered);
            co_return LLMResponse(text, std::move(calls), usageOf(answer),
                                  _mapGeminiFinishReason(firstFinishReason(answer)));
        }

        auto req = request(model, QStringLiteral("streamGenerateContent"), body);
        QUrl url = req.url;
        // Asks for server-sent events, the form SseReader reads; without it the endpoint streams a
        // JSON array.
        url.setQuery(QStringLiteral("alt=sse"));
        req.url = url;
        auto client = _client;
        const mcp_core::StreamOptions options;
        mcp_core::HttpStream stream = co_await client.openStream(std::move(req), options, cancel);
        co_await stream.requireSuccess();
        mcp_core::SseReader reader(stream);
        QString text;
        std::vector<LLMToolCall> calls;
        while (true) {
            auto event = co_await reader.next();
            if (!event) break;
            // Blank and done events are skipped, not taken as the end; the loop ends when the
            // reader has no further event.
            if (event->data.trimmed().isEmpty() || event->isDone()) continue;
            const Json piece = event->json();
            throwIfError(piece);
            throwIfUnexpectedToolCall(piece);
            const QString delta = answerText(piece);
            // A piece may hold just thoughts or function calls. The listener is then not called,
            // so it never gets an empty chunk.
            if (!delta.isEmpty()) {
                text += delta;
                onStreamChunk(delta);
            }
            // Each functionCall is taken as a complete call and appended; fragments are not merged
            // across events.
            for (auto& call : functionCallsOf(piece, ids)) calls.push_back(std::move(call));
        }
        if (calls.empty()) calls = llm_paths::textToolCalls(text, offered);
        co_return LLMResponse(text, std::move(calls), LLMUsage::zero(), QStringLiteral("stop"));
    } catch (...) {
        failure = std::current_exception();
    }
    // The test is on the text, so it works for the error thrown by throwIfUnexpectedToolCall as
    // well as for one whose provider message holds the word.
    if (errorText(failure).contains(QLatin1String(kUnexpectedToolCall))) {
        logBridge.info(QStringLiteral("[LLM Service] Gemini reported an unexpected tool call; retrying as plain text"));
        // The messages and tools may be moved only here, because the request above was built from
        // them without consuming them. The recovered text is returned whole and does not go
        // through onStreamChunk.
        auto recovered =
            co_await recoverFromUnexpectedToolCall(model, std::move(messages), std::move(tools), std::move(offered));
        co_return recovered;
    }
    // Control must not come back from this call, as the coroutine has no answer to return after
    // it.
    llm_paths::throwGenerationFailed(QStringLiteral("Gemini"), failure);
}

QCoro::Task<LLMResponse> GeminiPath::recoverFromUnexpectedToolCall(QString model, std::vector<ChatMessage> messages,
                                                                   std::optional<std::vector<MCPTool>> tools,
                                                                   std::optional<std::vector<MCPTool>> offered) {
    // The conversation is reduced to one user text, and no tools are declared, so tools can be
    // described to the model in the prompt only.
    const Json body = Json{
        {"contents",
         Json::array({Json{{"role", "user"},
                           {"parts", Json::array({textPart(LLMService::_buildSimplifiedPrompt(messages, tools))})}}})}};
    std::optional<Json> answer;
    std::exception_ptr failure;
    try {
        answer = co_await generateContent(model, body);
    } catch (...) {
        failure = std::current_exception();
    }
    // A recovery call that failed is the turn's failure, not an answer.
    if (failure) llm_paths::throwGenerationFailed(QStringLiteral("Gemini"), failure);
    const QString text = answerText(*answer);
    // The text is still searched for calls of the offered tools, so a turn that needs a tool can
    // go on after the recovery.
    if (!text.isEmpty())
        co_return LLMResponse(text, llm_paths::textToolCalls(text, offered), usageOf(*answer),
                              _mapGeminiFinishReason(firstFinishReason(*answer)));
    // An empty recovery ends as a normal answer with a fixed text, so the caller sees a reply and
    // not an exception.
    co_return LLMResponse(
        QStringLiteral("I encountered a compatibility issue with the tool call system. This is a known problem with "
                       "the current Google AI SDK version. Please try your request again - it may work on the second "
                       "attempt."),
        {}, LLMUsage::zero(), QStringLiteral("stop"));
}

// ---- configuration ----

namespace {

// The text the model gives to "Hi"; fails as the call fails.
QCoro::Task<QString> probeModel(QString apiKey, QString model) {
    // The probe uses a client of its own that lives in this coroutine's frame, so a client already
    // installed in the service is not touched.
    GeminiPath client(apiKey, llm_paths::googleAiApiBaseUrl());
    const Json body =
        Json{{"contents", Json::array({Json{{"role", "user"}, {"parts", Json::array({textPart("Hi")})}}})}};
    const Json answer = co_await client.generateContent(model, body, GeminiPath::probeTimeout());
    co_return GeminiPath::answerText(answer);
}

} // namespace

QCoro::Task<void> LLMService::initializeGemini(QString apiKey, QString model) {
    const auto keepAlive = weak_from_this().lock();
    // Runs before the key is checked, so the stored settings are applied even when the key is then
    // refused. Provider, model and client change only after a probe has succeeded.
    _applyStoredGenerationSettings(/*displayFlags=*/true);
    if (apiKey.trimmed().isEmpty())
        throw std::runtime_error("API key is empty. Please provide a valid Gemini API key from Google AI Studio.");
    if (!apiKey.startsWith(QLatin1String(kGeminiKeyPrefix)))
        throw std::runtime_error(std::string("Invalid API key format. Gemini API keys should start with \"") +
                                 kGeminiKeyPrefix + "\".");

    QString answer;
    std::exception_ptr failure;
    try {
        answer = co_await probeModel(apiKey, model);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed probe ends the set-up at once; the fall-back models are tried only after an empty
    // answer. The words are compared with case, and key errors are looked for before rate limits.
    if (failure) {
        const QString text = errorText(failure);
        if (text.contains(QLatin1String("API_KEY_INVALID")) || text.contains(QLatin1String("PERMISSION_DENIED")))
            throw std::runtime_error("Invalid API key. Please check your Gemini API key and try again.");
        if (text.contains(QLatin1String("Quota exceeded")) || text.contains(QLatin1String("rate limit")))
            throw std::runtime_error(
                std::string("Rate limit exceeded. Free tier has 250 requests/minute.\nIf you have Google One AI "
                            "Premium, make sure you're using the premium API key.\nMonitor usage at: ") +
                kRateLimitPage);
        throw std::runtime_error(
            (QStringLiteral("Model \"") + model +
             QStringLiteral("\" validation failed.\nThe model may not exist yet or is not available with your API "
                            "key.\nError: ") +
             text +
             QStringLiteral("\n\nPlease try one of these models:\n• gemini-3.8-flash\n• gemini-3.8-pro\n• "
                            "gemini-3.1-flash"))
                .toStdString());
    }

    QString chosen = model;
    if (answer.isEmpty()) {
        chosen.clear();
        for (const char* fallback : kGeminiFallbackModels) {
            const QString candidate = QString::fromLatin1(fallback);
            QString reply;
            try {
                reply = co_await probeModel(apiKey, candidate);
            } catch (const std::exception& e) {
                // A failing fall-back is logged and the loop goes on to the next; the first one
                // that answers with text ends the search.
                logBridge.info(QStringLiteral("[LLM Service] Gemini fall-back ") + candidate +
                               QStringLiteral(" failed: ") + errorText(e));
            }
            if (!reply.isEmpty()) {
                chosen = candidate;
                break;
            }
        }
        if (chosen.isEmpty())
            throw std::runtime_error("No working Gemini model found. Please check your API key and try again.");
    }

    // Replacing the pointer does not end a turn in progress, because _callPath holds its own share
    // of the old client.
    _clients[static_cast<std::size_t>(LLMProvider::gemini)] =
        std::make_shared<GeminiPath>(apiKey, llm_paths::googleAiApiBaseUrl());
    _provider = LLMProvider::gemini;
    _model = chosen;
    _saveApiKey(apiKey);
    // Stores the model that answered, which may be a fall-back and not the one asked for.
    _saveProviderAndModel(LLMProvider::gemini, chosen);
    logBridge.info(QStringLiteral("[LLM Service] Gemini initialized with model: ") + chosen);
    // Comes last, so listeners find the client, provider and model already in place.
    tell();
}

} // namespace norbrel
