/*
 * Routes one model turn to the provider path named by the configuration and settles beforehand
 * whether the prompt may leave the machine. generate and generateStream keep the same order:
 * refuse none, hand embedded to the installed handler, ask for consent, then call the provider.
 * Both read the static slots and the consent hook at the time of the call, so these must be filled
 * before the first turn that needs them. Beside them stand the store of cached clients and two
 * separate recursive rewriters of tool schemas, one keeping the JSON Schema shape and one building
 * Gemini's.
 */
#include "mcp_core/llm/llm_service.h"

#include "mcp_core/utils/address_class.h"
#include "mcp_core/utils/uuid.h"

#include <QUrl>

#include <stdexcept>

namespace mcp_core {

using namespace std::chrono_literals;

LLMService::EmbeddedHandler LLMService::embeddedHandler;
LLMService::EmbeddedStreamHandler LLMService::embeddedStreamHandler;
std::function<bool()> LLMService::aiDataSharingConsent;
std::chrono::milliseconds LLMService::streamIdleTimeout = 40s;
std::chrono::milliseconds LLMService::streamFallbackTimeout = 45s;

const QString LLMService::kConsentRequiredMessage = QStringLiteral(
    "AI data-sharing consent is required before sending prompts to remote AI providers. Open LLM Settings and "
    "enable \"Allow sending my prompts/data to AI providers\".");

namespace {
int g_factoryRuns = 0;

// localhost, 127.0.0.0/8 or ::1: the host of the text read as a URL, else the whole text.
bool isLoopbackEndpoint(const QString& baseUrl) {
    const QString trimmed = baseUrl.trimmed();
    const QUrl url(trimmed);
    QString host = url.isValid() && !url.host().isEmpty() ? url.host() : trimmed;
    host = host.toLower();
    // QUrl::host() gives an IPv6 address without brackets, but a bare "[::1]" comes through as
    // typed; stripping them leaves "::1" in both cases.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    if (host == QLatin1String("localhost")) return true;
    // Both tests must hold, so a host that is not an IP literal counts as remote unless it is
    // "localhost".
    return isIpLiteral(host) && isLoopbackHost(host);
}

// Every member has its path; this guards an enumeration that grows without one.
[[noreturn]] void unsupported(LlmProvider p, const char* what) {
    throw std::runtime_error(std::string(what) + toStd(toString(p)));
}
} // namespace

QString timeoutKeySeconds(const LlmConfig& config) {
    return QString::number(config.timeoutSeconds() >= 1 ? config.timeoutSeconds() : 600);
}

QString systemInstructionText(const std::vector<ChatMessage>& messages, const std::optional<QString>& systemPrompt) {
    // Trimming only decides whether the prompt counts as blank; the text itself goes out with its
    // spaces. Conversation messages are tested for emptiness alone, so one made only of spaces is
    // kept.
    QStringList parts;
    if (systemPrompt && !systemPrompt->trimmed().isEmpty()) parts << *systemPrompt;
    for (const ChatMessage& m : messages)
        if (m.role() == ChatRole::system && !m.content().isEmpty()) parts << m.content();
    return parts.join(QStringLiteral("\n\n"));
}

// The UUID keeps two calls of the same tool in one turn apart, which the name alone could not do
// when results are matched to calls by id.
QString madeUpToolCallId(const QString& name) {
    return QStringLiteral("call_") + name + QLatin1Char('_') + newUuidV4();
}

// Each std::any holds a std::shared_ptr<T> and is read back with any_cast to that exact type, so a
// key must belong to one client type only; the same key used for another type throws
// std::bad_any_cast.
std::map<QString, std::any>& LLMService::_clientCache() {
    // Never destroyed: the clients live until the process ends, past any static
    // destruction order the network layer would not survive.
    static auto* cache = new std::map<QString, std::any>();
    return *cache;
}

// Counted before the factory is called, so a factory that throws raises the count although no key
// is added to the cache.
void LLMService::_noteFactoryRun() { ++g_factoryRuns; }
int LLMService::_clientFactoryRuns() { return g_factoryRuns; }

QStringList LLMService::_clientCacheKeys() {
    QStringList keys;
    for (const auto& [k, v] : _clientCache()) keys << k;
    return keys;
}

// Decides from the provider and the base URL alone. A blank URL has opposite meanings: for
// openaiCompatible it asks for consent, for ollama it does not. The four hosted providers ask for
// it whatever base URL is configured.
bool LLMService::_requiresAiDataSharingConsent(const LlmConfig& config) {
    switch (config.provider()) {
    case LlmProvider::none:
    case LlmProvider::embedded: return false;
    case LlmProvider::openai:
    case LlmProvider::claude:
    case LlmProvider::gemini:
    case LlmProvider::mistral: return true;
    case LlmProvider::openaiCompatible:
        // A blank base URL means OpenAI's public service.
        return config.baseUrl().trimmed().isEmpty() || !isLoopbackEndpoint(config.baseUrl());
    case LlmProvider::ollama:
        // A blank base URL means the local server.
        return !config.baseUrl().trimmed().isEmpty() && !isLoopbackEndpoint(config.baseUrl());
    }
    // Reached only by a value outside the cases above; it falls on the strict side and asks for
    // consent.
    return true;
}

namespace {
// The hook is tested before it is called because calling an empty std::function throws
// std::bad_function_call. Its answer is not kept, so a withdrawn consent takes effect with the
// next turn.
void requireConsent(const LlmConfig& config) {
    if (!LLMService::_requiresAiDataSharingConsent(config)) return;
    const bool given = LLMService::aiDataSharingConsent && LLMService::aiDataSharingConsent();
    if (!given) throw std::runtime_error(toStd(LLMService::kConsentRequiredMessage));
}
} // namespace

QCoro::Task<LLMResponse> LLMService::generate(LlmConfig config, std::vector<ChatMessage> messages,
                                              std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                              CancelToken cancel) {
    // The two providers that need no consent are settled first. A throw in this coroutine is
    // stored in the task and reaches the caller when the task is awaited.
    switch (config.provider()) {
    case LlmProvider::none:
        throw std::runtime_error("LLM provider not configured or unsupported: " + toStd(toString(config.provider())));
    case LlmProvider::embedded:
        if (!embeddedHandler) throw std::runtime_error("Embedded model handler not registered on LLMService.");
        co_return co_await embeddedHandler(std::move(config), std::move(messages), std::move(tools),
                                           std::move(systemPrompt), std::move(cancel));
    default: break;
    }
    // Has to stay ahead of the second switch: past this point the conversation is handed to a
    // provider path, and nothing in this function checks again.
    requireConsent(config);
    switch (config.provider()) {
    case LlmProvider::openai:
    case LlmProvider::openaiCompatible:
        co_return co_await _generateOpenAI(std::move(config), std::move(messages), std::move(tools),
                                           std::move(systemPrompt), std::move(cancel));
    case LlmProvider::mistral:
        co_return co_await _generateMistral(std::move(config), std::move(messages), std::move(tools),
                                            std::move(systemPrompt), std::move(cancel));
    case LlmProvider::claude:
        co_return co_await _generateAnthropic(std::move(config), std::move(messages), std::move(tools),
                                              std::move(systemPrompt), std::move(cancel));
    case LlmProvider::gemini:
        co_return co_await _generateGemini(std::move(config), std::move(messages), std::move(tools),
                                           std::move(systemPrompt), std::move(cancel));
    case LlmProvider::ollama:
        co_return co_await _generateOllama(std::move(config), std::move(messages), std::move(tools),
                                           std::move(systemPrompt), std::move(cancel));
    default: unsupported(config.provider(), "LLM provider not configured or unsupported: ");
    }
}

// A plain function, not a coroutine: its checks run and throw as soon as it is called. The
// provider streams take their arguments by value, so they do not depend on these references
// staying alive. Mind the order: the prompt comes before the tools here, but after them in the
// provider calls.
LLMStream LLMService::_selectStream(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                    const std::optional<QString>& systemPrompt, const std::vector<MCPTool>& tools,
                                    const CancelToken& cancel) {
    switch (config.provider()) {
    case LlmProvider::none:
        throw std::runtime_error("LLM provider not configured or unsupported for streaming: " +
                                 toStd(toString(config.provider())));
    case LlmProvider::embedded:
        if (!embeddedStreamHandler)
            throw std::runtime_error("Embedded model stream handler not registered on LLMService.");
        return embeddedStreamHandler(config, messages, tools, systemPrompt, cancel);
    default: break;
    }
    requireConsent(config);
    switch (config.provider()) {
    case LlmProvider::openai:
    case LlmProvider::openaiCompatible: return _streamOpenAI(config, messages, tools, systemPrompt, cancel);
    case LlmProvider::mistral: return _streamMistral(config, messages, tools, systemPrompt, cancel);
    case LlmProvider::claude: return _streamAnthropic(config, messages, tools, systemPrompt, cancel);
    case LlmProvider::gemini: return _streamGemini(config, messages, tools, systemPrompt, cancel);
    case LlmProvider::ollama: return _streamOllama(config, messages, tools, systemPrompt, cancel);
    default: unsupported(config.provider(), "LLM provider not configured or unsupported for streaming: ");
    }
}

// The prompt is passed on as a present optional even when empty; systemInstructionText and
// walkChat both skip a blank one.
LLMStream LLMService::generateStream(LlmConfig config, std::vector<ChatMessage> messages, QString systemPrompt,
                                     std::vector<MCPTool> tools, CancelToken cancel) {
    // Everything happens on the first iteration, failures included.
    LLMStream inner = _selectStream(config, messages, std::optional<QString>(systemPrompt), tools, cancel);
    // The inner stream lives in this coroutine's frame, so destroying the outer stream between two
    // events destroys the inner one too. Events pass through unchanged, the last one included, and
    // when the inner stream ends without a last event, so does this one.
    auto it = co_await inner.begin();
    while (it != inner.end()) {
        co_yield *it;
        co_await ++it;
    }
}

// ---- schema sanitisers ------------------------------------------------------------------

namespace {

// A string gives its bare text; anything else gives its JSON text, so 5 becomes "5" and a list
// keeps its brackets and quotes.
QString valueAsText(const Json& v) { return v.is_string() ? toQ(v.get<std::string>()) : toQ(v.dump()); }

// Copies a schema object level by level, replacing each "$ref" by a type guessed from the words in
// the reference, since the target is not looked up.
Json sanitizeMap(const Json& map) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        // The first matching word wins: "#/$defs/UserList" contains "list" and becomes an array of
        // strings, while "#/$defs/Address" matches nothing and becomes an object.
        if (key == "$ref") {
            const QString ref = valueAsText(value).toLower();
            auto has = [&](const char* w) { return ref.contains(QLatin1String(w)); };
            if (has("string")) {
                out["type"] = "string";
            } else if (has("number") || has("integer") || has("float") || has("double")) {
                out["type"] = "number";
            } else if (has("bool")) {
                out["type"] = "boolean";
            } else if (has("array") || has("list")) {
                out["type"] = "array";
                out["items"] = Json{{"type", "string"}};
            } else {
                out["type"] = "object";
            }
            // Only the reference itself is dropped. Keys beside it are still copied, and a "type"
            // met later in the loop overwrites the guess.
            continue;
        }
        if (value.is_object()) {
            out[key] = sanitizeMap(value);
        } else if (value.is_array()) {
            Json list = Json::array();
            // Objects directly in a list, such as the alternatives of "anyOf", are rewritten too;
            // a list inside a list is copied as it is.
            for (const auto& el : value) list.push_back(el.is_object() ? sanitizeMap(el) : el);
            out[key] = std::move(list);
        } else {
            out[key] = value;
        }
    }
    // Runs after the loop, when any "type" of this level has already been copied or guessed, so it
    // only fills a gap.
    if (!out.contains("type") && out.contains("properties")) out["type"] = "object";
    return out;
}

// Builds a new schema from the few keywords read below; others, such as "enum" or "default", do
// not reach the result. A null pointer stands for no schema and gives a STRING.
Json geminiSchema(const Json* schema) {
    if (!schema || !schema->is_object()) return Json{{"type", "STRING"}};
    const Json& s = *schema;
    // A key holding JSON null counts as absent, so "description": null is ignored and does not
    // throw.
    auto field = [&](const char* key) -> const Json* {
        auto it = s.find(key);
        return it == s.end() || it->is_null() ? nullptr : &*it;
    };
    // The type is compared in lower case, so "Integer" is accepted. A list such as
    // ["integer","null"] turns into its JSON text, matches no branch and ends as STRING.
    const Json* typeValue = field("type");
    const QString type = typeValue ? valueAsText(*typeValue).toLower() : QStringLiteral("string");
    std::optional<std::string> description;
    // The kinds of these three fields are checked before the type is looked at, so a string schema
    // with a malformed "properties" throws as well. A throw from a nested schema ends the whole
    // conversion.
    if (const Json* d = field("description")) {
        if (!d->is_string()) throw std::invalid_argument("Gemini tool schema: \"description\" must be a text");
        description = d->get<std::string>();
    }
    const Json* properties = field("properties");
    if (properties && !properties->is_object())
        throw std::invalid_argument("Gemini tool schema: \"properties\" must be an object");
    Json required = Json::array();
    if (const Json* r = field("required")) {
        if (!r->is_array()) throw std::invalid_argument("Gemini tool schema: \"required\" must be a list");
        for (const auto& el : *r) required.push_back(toStd(valueAsText(el)));
    }

    Json out = Json::object();
    auto withDescription = [&](const char* wireType) {
        out["type"] = wireType;
        if (description) out["description"] = *description;
    };
    if (type == QLatin1String("object")) {
        withDescription("OBJECT");
        Json props = Json::object();
        // A property whose schema is not an object, such as the boolean true, is left out.
        if (properties)
            for (auto it = properties->begin(); it != properties->end(); ++it)
                if (it.value().is_object()) props[it.key()] = geminiSchema(&it.value());
        // Both keys are written for every object, as {} and [] when the schema had none.
        out["properties"] = std::move(props);
        out["required"] = std::move(required);
    } else if (type == QLatin1String("array")) {
        withDescription("ARRAY");
        const Json* items = field("items");
        // Items that are missing or not an object go in as null and come back as STRING, so an
        // ARRAY always states its item type.
        out["items"] = geminiSchema(items && items->is_object() ? items : nullptr);
    } else if (type == QLatin1String("integer")) {
        withDescription("INTEGER");
    } else if (type == QLatin1String("number")) {
        withDescription("NUMBER");
    } else if (type == QLatin1String("boolean")) {
        withDescription("BOOLEAN");
    } else {
        withDescription("STRING");
    }
    return out;
}

} // namespace

// A tool without a usable schema is declared as an object without properties, that is, one that
// names no parameters.
Json LLMService::sanitizeSchemaForLlm(const std::optional<Json>& schema) {
    if (!schema || !schema->is_object()) return Json{{"type", "object"}, {"properties", Json::object()}};
    return sanitizeMap(*schema);
}

// Works on the schema as given, without sanitizeMap; an absent one becomes STRING here, not an
// empty object.
Json LLMService::_sanitizeGeminiSchema(const std::optional<Json>& schema) {
    return geminiSchema(schema ? &*schema : nullptr);
}

} // namespace mcp_core
