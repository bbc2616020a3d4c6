// Ollama through its chat API: configuration with the connection test,
// the saved Ollama values, conversation conversion and the NDJSON stream.
#include "norbrel/services/llm/ollama_path.h"

#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/gemini_path.h"
#include "norbrel/services/llm/path_support.h"

#include "mcp_core/utils/error_text.h"

#include <QRegularExpression>

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using norbrel_api::ChatRole;
namespace json = mcp_core::json;

namespace {

std::string std8(const QString& text) { return text.toStdString(); }
QString q8(const std::string& text) { return QString::fromStdString(text); }

// A missing member, one that is not a text and a non-object parent all give nullopt, so callers
// can tell an absent value from an empty text.
std::optional<QString> textMember(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return q8(it->get<std::string>());
}

// Gives 0 for a missing member and for a number that is not stored as an integer, so a count of
// 12.0 also reads as 0.
std::int64_t countMember(const Json& object, const char* key) {
    if (!object.is_object()) return 0;
    const auto it = object.find(key);
    return (it != object.end() && it->is_number_integer()) ? it->get<std::int64_t>() : 0;
}

QString removeTrailingSlashes(QString text) {
    static const QRegularExpression trailing(QStringLiteral("/+$"));
    return text.remove(trailing);
}

const char* roleName(ChatRole role) {
    switch (role) {
    case ChatRole::user: return "user";
    case ChatRole::assistant: return "assistant";
    case ChatRole::system: return "system";
    case ChatRole::tool: return "tool";
    }
    // Reached only with a value outside the four roles; it keeps the function from ending without
    // a result.
    return "user";
}

} // namespace

OllamaPath::OllamaPath(QString baseUrl, std::optional<QString> apiKey)
    : _baseUrl(std::move(baseUrl)), _client(llm_paths::makeProviderHttpClient()) {
    // An empty key counts as no key, so no Authorization header with a bare "Bearer " goes out.
    if (apiKey && !apiKey->isEmpty()) _headers.emplace_back("Authorization", ("Bearer " + *apiKey).toUtf8());
}

QString OllamaPath::cleanBaseUrl(const QString& address) {
    QString cleaned = removeTrailingSlashes(address.trimmed());
    logBridge.info(QStringLiteral("[OllamaService] Address without trailing slashes: ") + cleaned);
    if (cleaned.endsWith(QLatin1String("/api"))) {
        cleaned = removeTrailingSlashes(cleaned.chopped(4));
        logBridge.info(QStringLiteral("[OllamaService] Address without /api: ") + cleaned);
    }
    // Tested after both cuts, so "/" and "/api" lead to the local server just like an empty
    // address.
    if (cleaned.isEmpty()) {
        cleaned = QString::fromLatin1(kLocalOllamaAddress);
        logBridge.info(QStringLiteral("[OllamaService] No address given, using ") + cleaned);
    }
    return cleaned;
}

// Works on its own copy of the request and hands it back, so the calls can be nested around the
// request factories.
mcp_core::HttpRequest OllamaPath::withAuth(mcp_core::HttpRequest request) const {
    for (const auto& [name, value] : _headers) request.withHeader(name, value);
    return request;
}

QCoro::Task<QStringList> OllamaPath::listModels() {
    // The client is copied into the coroutine frame and the request is complete before the first
    // suspension, so no member is read after it.
    auto client = _client;
    auto request = withAuth(mcp_core::HttpRequest::get(QUrl(_baseUrl + QStringLiteral("/api/tags"))));
    const Json answer = co_await client.sendJson(std::move(request));
    QStringList names;
    // Entries without a text name are skipped; a server without models gives an empty list, which
    // still counts as a successful connection test.
    if (const Json* models = json::optionalList(answer, "models"))
        for (const auto& m : *models)
            if (auto name = textMember(m, "name")) names << *name;
    co_return names;
}

// The tool calls of an assistant turn are rebuilt from the tool messages that directly follow it.
// The sequence user, assistant, tool, tool becomes user, assistant with two tool_calls and empty
// content, then two tool records in the same order.
Json OllamaPath::_convertToOllamaMessages(const std::vector<ChatMessage>& messages) {
    Json out = Json::array();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        switch (m.role()) {
        case ChatRole::tool: {
            Json record = Json::object();
            // The record is sent as JSON text inside "content", not as a nested object, because a
            // chat message's content is a text.
            record["tool"] = std8(llm_paths::toolNameOfMessage(m, QStringLiteral("unknown_tool")));
            record["id"] = std8(m.id().trimmed());
            record["tool_executed"] = true;
            record["tool_result"] = std8(LLMService::_truncateLargeToolResults(m).trimmed());
            out.push_back(Json{{"role", "tool"}, {"content", record.dump()}});
            break;
        }
        case ChatRole::assistant: {
            // This test comes before the one for progress notes: a note followed by tool messages
            // still has to produce the tool_calls entry. The assistant's own text is not sent in
            // this case.
            if (i + 1 < messages.size() && messages[i + 1].role() == ChatRole::tool) {
                // The calls that the following tool messages answer.
                Json calls = Json::array();
                // Looks ahead without moving i, so each tool message is still converted by its own
                // case in a later round. The run ends at the first message of another role.
                for (std::size_t j = i + 1; j < messages.size() && messages[j].role() == ChatRole::tool; ++j) {
                    const auto& t = messages[j];
                    calls.push_back(Json{{"function",
                                          {{"name", std8(llm_paths::toolNameOfMessage(t, QStringLiteral("tool")))},
                                           {"arguments", llm_paths::extractToolArgumentsJson(t.content())}}}});
                }
                out.push_back(Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", std::move(calls)}});
                break;
            }
            // A progress note without tool messages after it is left out of the conversation; the
            // break leaves the switch, not the loop over the messages.
            if (llm_paths::isProgressNote(m.content())) break;
            out.push_back(Json{{"role", "assistant"}, {"content", std8(LLMService::_truncateLargeToolResults(m))}});
            break;
        }
        case ChatRole::user:
        case ChatRole::system:
            out.push_back(
                Json{{"role", roleName(m.role())}, {"content", std8(LLMService::_truncateLargeToolResults(m))}});
            break;
        }
    }
    return out;
}

// Builds the function description from the sanitized schema. Of the schema's top level only type,
// properties, required and items are carried over, so a keyword beside them has to be added here
// to reach the server.
Json OllamaPath::convertTool(const MCPTool& tool) {
    const Json schema = _sanitizeToolSchema(tool.inputSchema());
    Json parameters = Json::object();
    const auto type = textMember(schema, "type");
    // A type that is missing or not a text, such as the list ["object", "null"], becomes "object".
    parameters["type"] = std8(type.value_or(QStringLiteral("object")));
    if (const auto it = schema.find("properties"); it != schema.end() && !it->is_null())
        parameters["properties"] = _safePropsMap(*it);
    if (const auto it = schema.find("required"); it != schema.end() && it->is_array()) {
        Json required = Json::array();
        // Entries that are not texts are turned into their JSON text, so 5 becomes "5" and the
        // list holds nothing but strings.
        for (const auto& r : *it) required.push_back(r.is_string() ? r : Json(r.dump()));
        parameters["required"] = std::move(required);
    }
    if (const auto it = schema.find("items"); it != schema.end() && !it->is_null()) parameters["items"] = *it;
    return Json{{"type", "function"},
                {"function",
                 {{"name", std8(tool.name())},
                  {"description", std8(tool.description().value_or(QStringLiteral("No description provided")))},
                  {"parameters", std::move(parameters)}}}};
}

// Assembles the body without sending it. Streaming is always on because runOllamaRequest reads the
// answer line by line as NDJSON.
Json OllamaPath::buildRequest(const QString& model, const Json& messages, const Json& tools,
                              std::optional<std::int64_t> maxTokens, double temperature) {
    Json body = Json::object();
    body["model"] = std8(model);
    body["messages"] = messages;
    // A value that is not an array is treated like an empty list, and the member is then missing
    // altogether.
    if (tools.is_array() && !tools.empty()) body["tools"] = tools;
    Json options = Json::object();
    options["temperature"] = temperature;
    // Ollama takes the output limit as num_predict inside "options"; without a limit the member is
    // left out and the server's own setting applies.
    if (maxTokens) options["num_predict"] = *maxTokens;
    body["options"] = std::move(options);
    body["stream"] = true;
    return body;
}

// The id depends on nothing but the name and the arguments, so two identical calls get the same id
// here; runOllamaRequest tells such repeats apart within one turn. The hash is written without
// leading zeros, giving "call_search_" and up to 16 hex digits for a tool named "search".
QString OllamaPath::nativeCallId(const QString& name, const Json& arguments) {
    // FNV-1a: stable for equal argument texts, in this run and the next.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : arguments.dump()) {
        // The cast matters for bytes from 0x80 up: where char is signed, they would be widened
        // with leading one bits and change the upper part of the hash.
        hash ^= static_cast<unsigned char>(c);
        // The product wraps modulo 2^64, which is defined for unsigned integers and part of the
        // algorithm.
        hash *= 0x100000001b3ULL;
    }
    return QStringLiteral("call_") + name + QLatin1Char('_') + QString::number(hash, 16);
}

// Converts the turn, runs one streamed request and hands any failure to the shared error helper.
// The turn's own temperature goes before the service's.
QCoro::Task<LLMResponse> OllamaPath::generate(LLMService& service, LlmTurn turn) {
    const Json messages = _convertToOllamaMessages(turn.messages);
    Json tools = Json::array();
    if (!turn.tools || turn.tools->empty()) {
        logBridge.info(QStringLiteral("[OllamaService] No tools provided (") +
                       (turn.tools ? QStringLiteral("empty list") : QStringLiteral("none")) + QLatin1Char(')'));
    } else {
        QStringList names;
        for (const auto& t : *turn.tools) {
            tools.push_back(convertTool(t));
            names << t.name();
        }
        logBridge.info(QStringLiteral("[OllamaService] %1 tools: %2").arg(names.size()).arg(names.join(", ")));
        // Without native tool calling the model sees the tools only in its prompt.
        if (!service.useNativeToolCall()) tools = Json::array();
    }
    // turn.tools is still complete at this point even when the list for the body was emptied: it
    // goes on to runOllamaRequest, which needs the offered tools to find calls written as plain
    // text.
    const Json body = buildRequest(service.model(), messages, tools, turn.maxTokens,
                                   turn.temperature.value_or(service.temperature()));
    std::exception_ptr failure;
    try {
        auto response =
            co_await runOllamaRequest(body, std::move(turn.onStreamChunk), std::move(turn.tools), turn.cancel);
        co_return response;
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing is returned after this call, so it must leave by throwing; a helper that came back
    // would let the coroutine run off its end without a result.
    llm_paths::throwGenerationFailed(QStringLiteral("Ollama"), failure);
}

// Sends the body and folds the stream into one response: text pieces are joined and passed on as
// they arrive, native calls are gathered, and the counts come from the closing event. Calls are
// decoded only after the stream has ended.
QCoro::Task<LLMResponse> OllamaPath::runOllamaRequest(Json body, StreamChunkCallback onStreamChunk,
                                                      std::optional<std::vector<MCPTool>> offered,
                                                      mcp_core::CancelToken cancel) {
    auto client = _client;
    auto request = withAuth(mcp_core::HttpRequest::postJson(QUrl(_baseUrl + QStringLiteral("/api/chat")), body));
    const mcp_core::StreamOptions options;
    mcp_core::HttpStream stream = co_await client.openStream(std::move(request), options, cancel);
    // The status is checked before the reader starts, so that the body of an error answer is not
    // read as stream events.
    co_await stream.requireSuccess();
    mcp_core::NdjsonReader reader(stream);

    QString content;
    std::vector<Json> nativeCalls;
    std::int64_t promptCount = 0;
    std::int64_t evalCount = 0;
    QString finishReason = QStringLiteral("stop");
    while (true) {
        auto event = co_await reader.next();
        if (!event) break;
        // A line holding valid JSON that is not an object carries nothing to read and is skipped
        // without ending the stream.
        if (!event->is_object()) continue;
        // Once the answer has begun its HTTP status is fixed, so a later failure arrives as an
        // "error" member in a line. Pieces already given to onStreamChunk are not taken back. A
        // null error does not count.
        if (const auto error = event->find("error"); error != event->end() && !error->is_null())
            throw LlmProviderError(QStringLiteral("OllamaError: ") +
                                       (error->is_string() ? q8(error->get<std::string>()) : q8(error->dump())),
                                   0, QString());
        const Json message = event->value("message", Json::object());
        const QString piece = textMember(message, "content").value_or(QString());
        if (!piece.isEmpty()) {
            content += piece;
            if (onStreamChunk) onStreamChunk(piece);
        }
        // Calls are gathered from every event, since they can arrive before the closing one and
        // spread over several.
        if (const Json* calls = json::find(message, "tool_calls"); calls && calls->is_array())
            for (const auto& c : *calls) nativeCalls.push_back(c);
        // Only the JSON value true closes the answer, and the loop then reads on to the end of the
        // body. If no such event comes, both counts stay 0 and the reason stays "stop".
        if (const auto done = event->find("done"); done != event->end() && *done == true) {
            promptCount = countMember(*event, "prompt_eval_count");
            evalCount = countMember(*event, "eval_count");
            const auto reason = textMember(*event, "done_reason");
            // A reason of "length" becomes "DoneReason.length"; a closing event without a reason
            // gives the plain "stop", with no prefix.
            finishReason = reason ? QStringLiteral("DoneReason.") + *reason : QStringLiteral("stop");
        }
    }

    std::vector<LLMToolCall> calls;
    // Native calls take precedence; the text is searched for calls only when the server sent none.
    if (!nativeCalls.empty()) {
        llm_paths::TurnCallIds ids(QStringLiteral("_"));
        for (const auto& c : nativeCalls) {
            const Json* function = c.is_object() ? json::find(c, "function") : nullptr;
            if (!function || !function->is_object()) continue;
            const Json* arguments = json::find(*function, "arguments");
            // Arguments must be a JSON object. A call that has them as a text, or not at all, is
            // left out and the others are kept.
            if (!arguments || !arguments->is_object()) continue;
            const QString name = textMember(*function, "name").value_or(QString());
            // The id is derived from the content, so the same tool called twice with equal
            // arguments would collide; the ids object, which lives for this turn, keeps them
            // distinct.
            calls.emplace_back(name, *arguments, ids.unique(nativeCallId(name, *arguments)));
        }
    } else {
        calls = llm_paths::textToolCalls(content, offered);
    }
    co_return LLMResponse(content, std::move(calls), LLMUsage(promptCount, evalCount, promptCount + evalCount),
                          finishReason);
}

// ---- configuration ----

QCoro::Task<void> LLMService::initializeOllama(QString baseUrl, QString model, std::optional<QString> apiKey,
                                               bool useNativeToolCall) {
    // Holds the service while the coroutine is suspended. If no shared pointer owns it, lock()
    // gives null instead of throwing, and the caller must then keep the object alive.
    const auto keepAlive = weak_from_this().lock();
    _useNativeToolCall = useNativeToolCall;
    std::exception_ptr failure;
    try {
        auto path = std::make_shared<OllamaPath>(OllamaPath::cleanBaseUrl(baseUrl), apiKey);
        // The client takes the provider's slot before the connection test, while the local pointer
        // keeps it alive for the test even if the slot is replaced meanwhile.
        _clients[static_cast<std::size_t>(LLMProvider::ollama)] = path;
        _applyStoredGenerationSettings(/*displayFlags=*/true);
        // The connection test: an unreachable server fails the set-up here.
        const QStringList models = co_await path->listModels();
        logBridge.info(QStringLiteral("Available Ollama models: ") + models.join(QStringLiteral(", ")));
        // The provider and the model change only after listModels has succeeded, so a failed test
        // leaves the earlier selection in place and saves nothing.
        _provider = LLMProvider::ollama;
        _model = model;
        // The address is stored as it was entered and cleaned anew at each set-up. The saves are
        // started but not awaited: a slow store does not delay the set-up, and a standard
        // exception in one of these three is logged there and does not reach the catch below.
        _saveOllamaUrl(baseUrl);
        _saveOllamaApiKey(apiKey);
        _saveOllamaModel(model);
        _saveProviderAndModel(LLMProvider::ollama, model);
        logBridge.info(QStringLiteral("Ollama initialized with model: ") + model);
        tell();
    } catch (...) {
        failure = std::current_exception();
    }
    // Logs the failure and passes the same exception on, so the caller still learns that the
    // set-up failed.
    if (failure) {
        logBridge.info(QStringLiteral("Failed to initialize Ollama: ") + errorText(failure));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> LLMService::_saveOllamaUrl(QString url) {
    // initializeOllama does not wait for this save, so it holds the service itself; the address is
    // a by-value parameter for the same reason, as a reference could dangle after the first
    // suspension.
    const auto keepAlive = weak_from_this().lock();
    try {
        const auto store = PreferencesStore::instance();
        co_await store->setString(QStringLiteral("ollama_url"), url);
        // Listeners are told only once the value has been written; a failed write skips this and
        // leaves a warning.
        tell();
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("Failed to save Ollama URL: ") + errorText(e));
    }
}

QCoro::Task<void> LLMService::_saveOllamaModel(QString model) {
    // Taken before the first suspension, because tell() below still needs the service when the
    // write completes.
    const auto keepAlive = weak_from_this().lock();
    try {
        const auto store = PreferencesStore::instance();
        co_await store->setString(QStringLiteral("ollama_model"), model);
        tell();
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("Failed to save Ollama model: ") + errorText(e));
    }
}

QCoro::Task<void> LLMService::_saveOllamaApiKey(std::optional<QString> key) {
    const auto keepAlive = weak_from_this().lock();
    try {
        const auto storage = SecureStorage::instance();
        const QString name = QStringLiteral("ollama_api_key");
        // A missing or empty key deletes the stored one, so a key from an earlier set-up does not
        // stay behind.
        if (key && !key->isEmpty()) co_await storage->write(name, *key);
        else co_await storage->remove(name);
        tell();
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("Failed to save Ollama API key: ") + errorText(e));
    }
}

} // namespace norbrel
