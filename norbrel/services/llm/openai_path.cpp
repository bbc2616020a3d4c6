/*
 * Turns a conversation into a chat-completions request and the reply back into an LLMResponse. A
 * turn enters through OpenAIPath::generate, which hands it to _generateWithOpenAI; that builds the
 * JSON body and sends it through openAIStreamed when the turn has a chunk callback, otherwise
 * through openAISingle. Replies are decoded by readSingle in one piece or by StreamAssembler chunk
 * by chunk, and tool calls written as plain text are looked for only when no native ones came. The
 * message conversion, the tool list and the decoders also serve the OpenAI-compatible path.
 * initializeOpenAI has to install a path with a client before turns can run.
 */
#include "norbrel/services/llm/openai_path.h"

#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/openai_answer.h"
#include "norbrel/services/llm/path_support.h"
#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/llm/openai_models.h"
#include "mcp_core/utils/error_text.h"

#include <algorithm>
#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using mcp_core::toQ;
using mcp_core::toStd;
using norbrel_api::ChatRole;

// ---- wire forms ----

QString extractToolArgumentsJson(const QString& text) { return toQ(llm_paths::extractToolArgumentsJson(text).dump()); }

QString _hashString(const QString& text) {
    // 64-bit FNV-1a over the UTF-16 code units: short enough for a cache key,
    // and the same in every run (unlike a seeded hash).
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Each code unit goes in as two bytes, low byte first, so the result does not depend on the
    // machine's byte order: "A" (0x0041) feeds 0x41 and then 0x00. The unsigned product wraps
    // modulo 2^64, as the algorithm expects. Empty text skips the loop and yields the start value.
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        hash = (hash ^ (unit & 0xFF)) * 0x100000001b3ULL;
        hash = (hash ^ (unit >> 8)) * 0x100000001b3ULL;
    }
    // Padded with zeros to 16 hex digits, so the key has the same length for each text.
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

// Decides whether the token limit is sent as "max_completion_tokens" or "max_tokens". The markers
// match anywhere in the name and by case: "gpt-4o-mini" is newer, "gpt-4-turbo" is not.
bool isNewerOpenAIModel(const QString& model) {
    for (const char* marker : {"gpt-4o", "gpt-5", "o1", "o3"})
        if (model.contains(QLatin1String(marker))) return true;
    return false;
}

// Wraps each tool in the {"type": "function", "function": {...}} form of the API, in the given
// order.
Json openAIFunctionTools(const std::vector<norbrel_api::MCPTool>& tools) {
    Json out = Json::array();
    for (const auto& tool : tools) {
        Json function = Json::object();
        function["name"] = toStd(tool.name());
        const auto& description = tool.description();
        function["description"] =
            toStd(description && !description->isEmpty() ? *description : QStringLiteral("No description provided"));
        // A tool without a schema is offered as an object with no properties, that is, as one that
        // takes no arguments.
        function["parameters"] =
            tool.inputSchema() ? *tool.inputSchema() : Json{{"type", "object"}, {"properties", Json::object()}};
        Json entry = Json::object();
        entry["type"] = "function";
        entry["function"] = std::move(function);
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

Json textMessage(const char* role, const QString& content) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = toStd(content);
    return m;
}

} // namespace

// Keeps the order of the conversation but not its length: a tool message with an id becomes two
// wire messages, a progress note none, and the others one each.
Json _convertToOpenAIMessages(const std::vector<ChatMessage>& conversation) {
    Json out = Json::array();
    for (const auto& message : conversation) {
        switch (message.role()) {
        case ChatRole::tool: {
            // Only the result text is shortened. The arguments further down are extracted from the
            // full message content, so truncation cannot cut into them.
            const QString result = LLMService::_truncateLargeToolResults(message).trimmed();
            const QString id = message.id().trimmed();
            if (id.isEmpty()) {
                // Without an id there is no call the result could be tied to, so it travels as
                // user text instead of a "tool" message.
                out.push_back(textMessage("user", QStringLiteral("Tool result:\n") + result));
                break;
            }
            Json function = Json::object();
            function["name"] = toStd(llm_paths::toolNameOfMessage(message, QStringLiteral("unknown_tool")));
            function["arguments"] = toStd(extractToolArgumentsJson(message.content()));
            Json call = Json::object();
            call["id"] = toStd(id);
            call["type"] = "function";
            call["function"] = std::move(function);
            Json assistant = Json::object();
            assistant["role"] = "assistant";
            // The API accepts a "tool" message only after an assistant message that carries a call
            // with the same id. That call is rebuilt here from the stored result, so each result
            // brings its own pair and the two must stay adjacent.
            assistant["tool_calls"] = Json::array({std::move(call)});
            out.push_back(std::move(assistant));
            Json tool = Json::object();
            tool["role"] = "tool";
            tool["tool_call_id"] = toStd(id);
            tool["content"] = toStd(result);
            out.push_back(std::move(tool));
            break;
        }
        case ChatRole::system: out.push_back(textMessage("system", message.content())); break;
        case ChatRole::user: {
            Json images = Json::array();
            if (const auto& attachments = message.attachments()) {
                for (const auto& a : *attachments) {
                    // Attachments that are not images, or whose bytes are absent, are left out
                    // without notice.
                    if (!a.mimeType().startsWith(QLatin1String("image/")) || !a.bytes()) continue;
                    Json url = Json::object();
                    // Images travel inside the request as data URLs, for example
                    // "data:image/png;base64," followed by the encoded bytes.
                    url["url"] = toStd(QStringLiteral("data:") + a.mimeType() + QStringLiteral(";base64,") +
                                       QString::fromLatin1(a.bytes()->toBase64()));
                    Json part = Json::object();
                    part["type"] = "image_url";
                    part["image_url"] = std::move(url);
                    images.push_back(std::move(part));
                }
            }
            // Without images the content stays a plain string, the form that text-only endpoints
            // accept too. The array of parts is used only when there is an image to send.
            if (images.empty()) {
                out.push_back(textMessage("user", message.content()));
                break;
            }
            Json text = Json::object();
            text["type"] = "text";
            text["text"] = toStd(message.content());
            // The text part comes first, and is present even when the text is empty; the images
            // follow in attachment order.
            Json parts = Json::array({std::move(text)});
            for (auto& image : images) parts.push_back(std::move(image));
            Json user = Json::object();
            user["role"] = "user";
            user["content"] = std::move(parts);
            out.push_back(std::move(user));
            break;
        }
        case ChatRole::assistant: {
            // The engine's progress notes are not part of what the model said.
            if (llm_paths::isProgressNote(message.content())) break;
            out.push_back(textMessage("assistant", message.content()));
            break;
        }
        }
    }
    return out;
}

// ---- answers ----

namespace openai_answer {

namespace {

// Treats a missing key, a null value and a parent that is not an object alike, as nullptr, so
// lookups can be chained without type checks. The pointer leads into obj and is valid only as long
// as obj lives unchanged.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

QString textOf(const Json* v) { return v && v->is_string() ? toQ(v->get<std::string>()) : QString(); }

// Counts that are missing or not integers read as 0, as does a missing usage object.
std::int64_t countOf(const Json* usage, const char* key) {
    const Json* v = usage ? member(*usage, key) : nullptr;
    return v && v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

void logDropped(const QString& name) {
    logBridge.info(QStringLiteral("[LLM Service] Tool call ") + name +
                   QStringLiteral(" left out: its arguments are not a JSON object"));
}

} // namespace

// Content may be one string or an array of parts. The texts of the parts are joined without a
// separator, so "Hel" and "lo" give "Hello"; parts without a text string add nothing.
QString contentText(const Json* content) {
    if (!content) return {};
    if (content->is_string()) return toQ(content->get<std::string>());
    QString joined;
    if (content->is_array())
        for (const auto& part : *content) joined += textOf(member(part, "text"));
    return joined;
}

// Separates "no arguments" from "unusable arguments". Absent or blank text gives an empty object,
// and the call goes ahead; text such as "[1]" or JSON that was cut off gives nullopt, and the
// callers drop the call.
std::optional<Json> decodeArguments(const Json* arguments) {
    if (!arguments) return Json::object();
    if (arguments->is_object()) return *arguments;
    if (!arguments->is_string()) return std::nullopt;
    const std::string& text = arguments->get_ref<const std::string&>();
    if (QString::fromStdString(text).trimmed().isEmpty()) return Json::object();
    auto decoded = mcp_core::json::tryParse(text);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return decoded;
}

// Reads the first choice only. A reply without a usable one throws, while a missing message is
// tolerated and gives empty text.
SingleAnswer readSingle(const Json& completion) {
    const Json* choices = member(completion, "choices");
    if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        throw std::runtime_error("The chat completion has no choices");
    const Json& choice = (*choices)[0];
    const Json* message = member(choice, "message");

    SingleAnswer answer;
    answer.content = message ? contentText(member(*message, "content")) : QString();
    // An empty array counts as no native calls, leaving the caller free to search the text. A
    // non-empty one sets nativeCalls even when no entry survives, so a dropped call is not looked
    // for again in the text.
    if (const Json* calls = message ? member(*message, "tool_calls") : nullptr;
        calls && calls->is_array() && !calls->empty()) {
        std::vector<LLMToolCall> out;
        for (const auto& call : *calls) {
            const Json* function = member(call, "function");
            const QString name = function ? textOf(member(*function, "name")) : QString();
            auto arguments = function ? decodeArguments(member(*function, "arguments")) : std::nullopt;
            if (!arguments) {
                logDropped(name);
                continue;
            }
            out.emplace_back(name, std::move(*arguments), textOf(member(call, "id")));
        }
        answer.nativeCalls = std::move(out);
    }
    const Json* usage = member(completion, "usage");
    answer.usage =
        LLMUsage(countOf(usage, "prompt_tokens"), countOf(usage, "completion_tokens"), countOf(usage, "total_tokens"));
    const Json* reason = member(choice, "finish_reason");
    // A missing reason reads as "stop"; a string outside the known wire values becomes "unknown".
    answer.finishReason =
        reason && reason->is_string() ? openAIFinishReasonName(textOf(reason)) : QStringLiteral("stop");
    return answer;
}

// Adds one chunk to the text and tool calls gathered so far and returns the finish reason if the
// chunk names one. Chunks without choices change nothing.
std::optional<QString> StreamAssembler::absorb(const Json& chunk, const StreamChunkCallback& onText) {
    const Json* choices = member(chunk, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& choice = (*choices)[0];
    if (const Json* delta = member(choice, "delta")) {
        const QString text = contentText(member(*delta, "content"));
        if (!text.isEmpty()) {
            _text += text;
            if (onText) onText(text);
        }
        if (const Json* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
            for (std::size_t i = 0; i < calls->size(); ++i) {
                const Json& fragment = (*calls)[i];
                if (!fragment.is_object()) continue;
                // Fragments of one call are matched by their "index". Where a provider leaves it
                // out, the position within this chunk's array takes its place.
                const Json* indexValue = member(fragment, "index");
                const std::int64_t index = indexValue && indexValue->is_number_integer()
                                               ? indexValue->get<std::int64_t>()
                                               : static_cast<std::int64_t>(i);
                auto entry =
                    std::find_if(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.index == index; });
                // insert returns the new element, so the code below works on the same entry either
                // way. Entries keep the order in which their index first appeared.
                if (entry == _entries.end()) entry = _entries.insert(_entries.end(), Entry{index, {}, {}, {}});
                // A non-empty id or name replaces the old value, so later fragments that omit them
                // erase nothing. Arguments are appended instead: the pieces {"q": and 1} for the
                // same index join to {"q":1}.
                if (const QString id = textOf(member(fragment, "id")); !id.isEmpty()) entry->id = id;
                if (const Json* function = member(fragment, "function")) {
                    if (const QString name = textOf(member(*function, "name")); !name.isEmpty()) entry->name = name;
                    entry->arguments += textOf(member(*function, "arguments"));
                }
            }
        }
    }
    // Looked at last, so that text or call fragments in the same chunk as the reason are already
    // taken in when the caller stops.
    const Json* reason = member(choice, "finish_reason");
    if (!reason || !reason->is_string()) return std::nullopt;
    return openAIFinishReasonName(textOf(reason));
}

// Call this once the stream is over: arguments are decoded here because the single pieces need not
// be valid JSON. Entries that never received a name are skipped.
std::vector<LLMToolCall> StreamAssembler::toolCalls() const {
    std::vector<LLMToolCall> out;
    for (const auto& entry : _entries) {
        if (entry.name.isEmpty()) continue;
        // Wrapped as a JSON string to go through the same decoding as a whole answer. A call that
        // received no argument text thus gets an empty object, and one cut off midway is logged
        // and dropped.
        const Json text = toStd(entry.arguments);
        auto arguments = decodeArguments(&text);
        if (!arguments) {
            logDropped(entry.name);
            continue;
        }
        out.emplace_back(entry.name, std::move(*arguments), entry.id);
    }
    return out;
}

} // namespace openai_answer

// ---- OpenAI ----

namespace {

// One value for the whole process, created at first use; empty means the public address.
std::optional<QString>& apiBaseUrlOverride() {
    static std::optional<QString> url;
    return url;
}

// Parameters are taken by value because a coroutine's frame must own what it uses after a
// suspension; a reference could outlive its target.
QCoro::Task<LLMResponse> openAISingle(std::shared_ptr<OpenAIChatClient> client, Json body,
                                      std::optional<std::vector<MCPTool>> offered, mcp_core::CancelToken cancel) {
    // The lambda holds its own client and token and takes the body by value, so it can be called
    // again for another try.
    auto send = [client, cancel](Json b) { return client->createChatCompletion(std::move(b), cancel); };
    auto request = mcp_core::openai_models::sendWithoutRefusedTemperature<Json>(std::move(body), send);
    const Json completion = co_await std::move(request);
    auto answer = openai_answer::readSingle(completion);
    std::vector<LLMToolCall> calls;
    if (answer.nativeCalls) calls = std::move(*answer.nativeCalls);
    else calls = llm_paths::textToolCalls(answer.content, offered);
    co_return LLMResponse(answer.content, std::move(calls), answer.usage, answer.finishReason);
}

// Reads a streamed answer, giving text to the callback as it comes. The temperature helper covers
// only the opening of the stream; a failure while reading chunks is not retried here.
QCoro::Task<LLMResponse> openAIStreamed(std::shared_ptr<OpenAIChatClient> client, Json body,
                                        StreamChunkCallback onChunk, std::optional<std::vector<MCPTool>> offered,
                                        mcp_core::CancelToken cancel) {
    auto send = [client, cancel](Json b) { return client->createChatCompletionStream(std::move(b), cancel); };
    auto request = mcp_core::openai_models::sendWithoutRefusedTemperature<OpenAIChatStream>(std::move(body), send);
    OpenAIChatStream stream = co_await std::move(request);
    openai_answer::StreamAssembler assembler;
    QString finishReason = QStringLiteral("stop");
    std::exception_ptr failure;
    try {
        while (true) {
            auto chunk = co_await stream.next();
            if (!chunk) break;
            if (auto reason = assembler.absorb(*chunk, onChunk)) {
                finishReason = *reason;
                // The finish reason ends the answer, so neither "[DONE]" nor the end of the body
                // is waited for. Chunks that follow it are not read.
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Ends the transfer that the break above may have left open, and does so before a stored
    // failure is rethrown.
    stream.cancel();
    if (failure) std::rethrow_exception(failure);
    std::vector<LLMToolCall> calls =
        assembler.hasFragments() ? assembler.toolCalls() : llm_paths::textToolCalls(assembler.text(), offered);
    co_return LLMResponse(assembler.text(), std::move(calls), LLMUsage::zero(), finishReason);
}

} // namespace

QString OpenAIPath::apiBaseUrl() { return apiBaseUrlOverride().value_or(QStringLiteral("https://api.openai.com/v1")); }
// Takes effect at the next initializeOpenAI, which copies the address into the client's options; a
// client already built keeps its old one.
void OpenAIPath::setApiBaseUrlForTesting(std::optional<QString> url) { apiBaseUrlOverride() = std::move(url); }

QCoro::Task<LLMResponse> OpenAIPath::generate(LLMService& service, LlmTurn turn) {
    co_return co_await _generateWithOpenAI(service, _client, std::move(turn));
}

// Builds the body field by field, leaving out optional fields that are unset, and waits for the
// reply. A missing client or a failed message conversion throws before the try block and so is not
// reworded as a generation failure.
QCoro::Task<LLMResponse> _generateWithOpenAI(const LLMService& service, std::shared_ptr<OpenAIChatClient> client,
                                             LlmTurn turn) {
    const double temperature = turn.temperature.value_or(service.temperature());
    std::optional<std::int64_t> maxTokens = turn.maxTokens;
    if (maxTokens && *maxTokens < 1) maxTokens.reset();
    if (!client) throw std::runtime_error("OpenAI not initialized");
    Json messages = _convertToOpenAIMessages(turn.messages);

    std::optional<LLMResponse> response;
    std::exception_ptr failure;
    try {
        std::optional<std::vector<MCPTool>> offered;
        if (!turn.forceNoToolCalls && turn.tools && !turn.tools->empty()) offered = turn.tools;
        std::optional<QString> cacheKey;
        // The key exists only for turns that offer tools and have a system message. It depends on
        // the system text alone, so turns that share that text share the key.
        if (offered) {
            const QString system = LLMService::_extractSystemMessage(turn.messages).value_or(QString());
            if (!system.isEmpty()) cacheKey = QStringLiteral("norbrel-openai-") + _hashString(system);
        }

        const QString& model = service.model();
        Json body = Json::object();
        body["model"] = toStd(model);
        body["messages"] = std::move(messages);
        // Newer models take the limit under another field name. Values below 1 were cleared above,
        // so no field is sent for them.
        if (maxTokens) body[isNewerOpenAIModel(model) ? "max_completion_tokens" : "max_tokens"] = *maxTokens;
        // An unset, empty or "auto" tier is not sent, which leaves the choice to the service.
        if (const auto& tier = service.serviceTier(); tier && !tier->isEmpty() && *tier != QLatin1String("auto"))
            body["service_tier"] = toStd(*tier);
        if (mcp_core::openai_models::acceptsTemperature(model)) body["temperature"] = temperature;
        if (offered) body["tools"] = openAIFunctionTools(*offered);
        // The stored value is normalised first, so " High " is sent as "high"; a blank one is left
        // out.
        if (const auto& effort = service.reasoningEffort(); effort && !effort->trimmed().isEmpty())
            body["reasoning_effort"] = toStd(effort->trimmed().toLower());
        if (cacheKey) {
            body["prompt_cache_key"] = toStd(*cacheKey);
            body["prompt_cache_retention"] = "in_memory";
        }

        // The task is made before it is awaited: g++ 12 destroys some
        // temporaries of a co_await full-expression twice.
        auto call = turn.onStreamChunk
                        ? openAIStreamed(client, std::move(body), turn.onStreamChunk, offered, turn.cancel)
                        : openAISingle(client, std::move(body), offered, turn.cancel);
        response.emplace(co_await std::move(call));
    } catch (...) {
        failure = std::current_exception();
    }
    // The helper has to throw: when a failure is set, the response below holds no value to return.
    if (failure) llm_paths::throwGenerationFailed(QStringLiteral("OpenAI"), failure);
    co_return std::move(*response);
}

// Builds the client, installs the path and then stores the key, the provider and the model. If
// storing the key fails, the path is already installed, but provider and model are not saved; the
// error is logged and passed on to the caller.
QCoro::Task<void> LLMService::initializeOpenAI(QString apiKey, QString model) {
    // Holds the service across the wait for the secure storage, after which its members are used
    // again.
    const auto keepAlive = weak_from_this().lock();
    try {
        _applyStoredGenerationSettings(false);
        OpenAIChatClientOptions options;
        options.apiKey = apiKey;
        options.baseUrl = OpenAIPath::apiBaseUrl();
        auto client = std::make_shared<OpenAIChatClient>(std::move(options), std::make_shared<PlainChatTransport>());
        installProviderPath(LLMProvider::openai, std::make_shared<OpenAIPath>(std::move(client)), model);
        // The key is not tested here: a wrong key shows at the first turn.
        const auto storage = SecureStorage::instance();
        co_await storage->write(QStringLiteral("openai_api_key"), apiKey);
        _saveProviderAndModel(LLMProvider::openai, model);
        tell();
    } catch (const std::exception& e) {
        logBridge.info(QStringLiteral("Failed to initialize OpenAI: ") + errorText(e));
        throw;
    }
}

} // namespace norbrel
