// OpenAI, OpenAI-compatible and Mistral turns of the library gateway, one-shot and streamed.
#include "mcp_core/llm/llm_message_walk.h"
#include "mcp_core/llm/llm_service.h"
#include "mcp_core/llm/openai_models.h"
#include "mcp_core/llm/provider_clients.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/http_error.h"
#include "mcp_core/utils/stream_parsers.h"
#include "mcp_core/utils/uuid.h"

#include <QCoroTimer>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace mcp_core {

namespace {

using namespace message_walk;

const QString kOpenAiDefaultBase = QStringLiteral("https://api.openai.com/v1");
const QString kMistralDefaultBase = QStringLiteral("https://api.mistral.ai/v1");
const char* const kDefaultModel = "gpt-4o-mini";

Json toolMessage(const QString& callId, const QString& content) {
    Json m = Json::object();
    m["role"] = "tool";
    m["tool_call_id"] = toStd(callId);
    m["content"] = toStd(content.isEmpty() ? kEmptyToolResult : content);
    return m;
}

Json functionCall(const QString& id, const QString& name, const std::string& arguments) {
    Json call = Json::object();
    call["id"] = toStd(id);
    call["type"] = "function";
    Json fn = Json::object();
    fn["name"] = toStd(name);
    fn["arguments"] = arguments;
    call["function"] = std::move(fn);
    return call;
}

QString dataUrl(const QString& mimeType, const QByteArray& base64) {
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + QString::fromLatin1(base64);
}

Json userMessage(const ChatMessage& m) {
    Json parts = Json::array();
    QSet<QString> images;
    auto addText = [&](const QString& text) { parts.push_back(Json{{"type", "text"}, {"text", toStd(text)}}); };
    auto addImage = [&](const QString& url) {
        if (images.contains(url)) return;
        images.insert(url);
        Json image = Json::object();
        image["type"] = "image_url";
        image["image_url"] = Json{{"url", toStd(url)}};
        parts.push_back(std::move(image));
    };
    if (m.parts()) {
        for (const ChatContentPart& part : *m.parts()) {
            if (const auto* t = part.as<TextPart>()) {
                if (!t->text().isEmpty()) addText(t->text());
            } else if (const auto* img = part.as<ImagePart>()) {
                if (img->url() && !img->url()->isEmpty()) addImage(*img->url());
                else if (img->bytes()) addImage(dataUrl(img->mimeType(), img->bytes()->toBase64()));
                else if (img->base64()) addImage(dataUrl(img->mimeType(), img->base64()->toLatin1()));
            } else if (const auto* doc = part.as<DocumentPart>()) {
                if (doc->textContent() && !doc->textContent()->isEmpty())
                    addText(QStringLiteral("[Document: ") + doc->fileName() + QStringLiteral("]\n") +
                            *doc->textContent());
            }
        }
    }
    if (m.attachments() && !m.attachments()->empty()) {
        if (parts.empty() && !m.content().isEmpty()) addText(m.content());
        for (const MessageAttachment& a : *m.attachments())
            if (a.bytes() && a.mimeType().toLower().startsWith(QLatin1String("image/")))
                addImage(dataUrl(a.mimeType(), a.bytes()->toBase64()));
    }
    Json msg = Json::object();
    msg["role"] = "user";
    if (parts.empty()) msg["content"] = toStd(m.content());
    else msg["content"] = std::move(parts);
    return msg;
}

QString roleText(const Json& m) {
    auto it = m.find("role");
    return it != m.end() && it->is_string() ? toQ(it->get<std::string>()) : QString();
}

Json toolDeclarations(const std::vector<MCPTool>& tools, bool strictFlag) {
    Json list = Json::array();
    for (const MCPTool& t : tools) {
        Json fn = Json::object();
        fn["name"] = toStd(t.name());
        fn["description"] = toStd(t.description().value_or(QString()));
        fn["parameters"] = LLMService::sanitizeSchemaForLlm(t.inputSchema());
        if (strictFlag) fn["strict"] = false;
        Json decl = Json::object();
        decl["type"] = "function";
        decl["function"] = std::move(fn);
        list.push_back(std::move(decl));
    }
    return list;
}

// Arguments as the model wrote them: a JSON object, or nothing usable.
Json decodeArguments(const Json* value) {
    if (!value) return Json::object();
    if (value->is_object()) return *value;
    if (!value->is_string()) return Json::object();
    auto parsed = json::tryParse(value->get<std::string>());
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

Json decodeArgumentText(const QString& text) {
    auto parsed = json::tryParse(toStd(text));
    return parsed && parsed->is_object() ? *parsed : Json::object();
}

std::int64_t intOr(const Json& obj, const char* key, std::int64_t def) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : def;
}

std::shared_ptr<OpenAiChatClient> makeOpenAiStyleClient(const LlmConfig& config, const QString& baseUrl, bool mistral) {
    HttpClient::Options options;
    options.retry = RetryPolicy::standard();
    // A streamed reply is many small reads: on Qt's path each one crosses to
    // its network thread and back.
    options.ownConnections = true;
    HttpClient inner(options);
    const std::chrono::milliseconds timeout = config.timeout();
    std::shared_ptr<_OpenAiCompatiblePatchClient> transport =
        mistral ? std::make_shared<_MistralPatchClient>(inner, timeout)
                : std::make_shared<_OpenAiCompatiblePatchClient>(inner, timeout, false);
    return std::make_shared<OpenAiChatClient>(config.apiKey(), baseUrl, std::move(transport));
}

} // namespace

// ---- clients ------------------------------------------------------------------------------

QString LLMService::_openAiBaseUrl(const LlmConfig& config) {
    return config.baseUrl().trimmed().isEmpty() ? kOpenAiDefaultBase : config.baseUrl();
}

QString LLMService::_mistralBaseUrl(const LlmConfig& config) {
    return config.baseUrl().trimmed().isEmpty() ? kMistralDefaultBase : config.baseUrl();
}

std::shared_ptr<OpenAiChatClient> LLMService::_openAiClient(const LlmConfig& config) {
    const QString base = _openAiBaseUrl(config);
    const QString key = QStringLiteral("openai_") + config.apiKey() + QLatin1Char('_') + base + QLatin1Char('_') +
                        timeoutKeySeconds(config);
    return _getOrCreateClient<OpenAiChatClient>(key, [&] { return makeOpenAiStyleClient(config, base, false); });
}

std::shared_ptr<OpenAiChatClient> LLMService::_mistralClient(const LlmConfig& config) {
    const QString base = _mistralBaseUrl(config);
    const QString key = QStringLiteral("mistral_") + config.apiKey() + QLatin1Char('_') + base + QLatin1Char('_') +
                        timeoutKeySeconds(config);
    return _getOrCreateClient<OpenAiChatClient>(key, [&] { return makeOpenAiStyleClient(config, base, true); });
}

// ---- messages and request ---------------------------------------------------------------------

Json LLMService::_buildOpenAiChatMessages(const std::vector<ChatMessage>& messages,
                                          const std::optional<QString>& systemPrompt) {
    auto assistant = [](Json& out, const AssistantRun& run) {
        if (!run.calls.empty()) {
            Json calls = Json::array();
            for (const ChatMessage* a : run.calls)
                calls.push_back(
                    functionCall(a->id(), *a->toolName(), a->toolArguments().value_or(Json::object()).dump()));
            Json msg = roleMessage("assistant", run.text);
            msg["tool_calls"] = std::move(calls);
            out.push_back(std::move(msg));
        } else if (!run.text.isEmpty()) {
            out.push_back(roleMessage("assistant", run.text));
        }
    };
    auto tools = [](Json& out, std::span<const ChatMessage> results) {
        std::vector<QString> callIds;
        if (const Json* declared = answeredToolCalls(out))
            for (const auto& c : *declared) callIds.push_back(toQ(c.value("id", std::string())));
        if (!callIds.empty()) {
            for (size_t k = 0; k < results.size(); ++k) {
                QString id = results[k].id();
                if (std::find(callIds.begin(), callIds.end(), id) == callIds.end()) {
                    if (k < callIds.size()) id = callIds[k];
                    else if (id.isEmpty()) id = QStringLiteral("call_") + newUuidV4();
                }
                out.push_back(toolMessage(id, results[k].content()));
            }
            return;
        }
        // Results without the call they answer: declare the calls first.
        std::vector<QString> ids;
        Json calls = Json::array();
        for (const ChatMessage& t : results) {
            ids.push_back(t.id().isEmpty() ? QStringLiteral("call_") + newUuidV4() : t.id());
            calls.push_back(functionCall(ids.back(), t.toolName().value_or(QStringLiteral("tool")), "{}"));
        }
        Json msg = roleMessage("assistant", QString());
        msg["tool_calls"] = std::move(calls);
        out.push_back(std::move(msg));
        for (size_t k = 0; k < results.size(); ++k) out.push_back(toolMessage(ids[k], results[k].content()));
    };
    Json out = walkChat(messages, systemPrompt, userMessage, assistant, tools);
    // Providers expect the conversation proper to open with the user.
    for (size_t k = 0; k < out.size(); ++k) {
        const QString role = roleText(out[k]);
        if (role == QLatin1String("system")) continue;
        if (role != QLatin1String("user"))
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(k), roleMessage("user", QStringLiteral("Continue.")));
        break;
    }
    return out;
}

Json LLMService::_openAiRequestBody(const LlmConfig& config, const std::vector<ChatMessage>& messages,
                                    const std::vector<MCPTool>& tools, const std::optional<QString>& systemPrompt,
                                    bool forStream) {
    Json body = Json::object();
    body["model"] = config.model().trimmed().isEmpty() ? std::string(kDefaultModel) : toStd(config.model());
    body["messages"] = _buildOpenAiChatMessages(messages, systemPrompt);
    if (config.maxTokens() >= 1) body["max_tokens"] = config.maxTokens();
    if (config.seed()) body["seed"] = *config.seed();
    // Reasoning models refuse any temperature but their own.
    if (openai_models::acceptsTemperature(toQ(body["model"].get<std::string>())))
        body["temperature"] = config.temperature();
    if (config.topP()) body["top_p"] = *config.topP();
    if (!tools.empty() && config.useNativeToolCall()) body["tools"] = toolDeclarations(tools, forStream);
    return body;
}

// ---- one-shot ----------------------------------------------------------------------------------

QCoro::Task<LLMResponse> LLMService::_generateOpenAI(LlmConfig config, std::vector<ChatMessage> messages,
                                                     std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                     CancelToken cancel) {
    auto client = _openAiClient(config);
    co_return co_await _generateOpenAIWithClient(std::move(client), std::move(config), std::move(messages),
                                                 std::move(tools), std::move(systemPrompt), std::move(cancel));
}

QCoro::Task<LLMResponse> LLMService::_generateMistral(LlmConfig config, std::vector<ChatMessage> messages,
                                                      std::vector<MCPTool> tools, std::optional<QString> systemPrompt,
                                                      CancelToken cancel) {
    auto client = _mistralClient(config);
    co_return co_await _generateOpenAIWithClient(std::move(client), std::move(config), std::move(messages),
                                                 std::move(tools), std::move(systemPrompt), std::move(cancel));
}

QCoro::Task<LLMResponse> LLMService::_generateOpenAIWithClient(std::shared_ptr<OpenAiChatClient> client,
                                                               LlmConfig config, std::vector<ChatMessage> messages,
                                                               std::vector<MCPTool> tools,
                                                               std::optional<QString> systemPrompt,
                                                               CancelToken cancel) {
    const Json body = _openAiRequestBody(config, messages, tools, systemPrompt, false);
    auto send = [client, cancel](Json b) { return client->createChatCompletion(std::move(b), cancel); };
    auto request = openai_models::sendWithoutRefusedTemperature<Json>(body, send);
    const Json answer = co_await std::move(request);
    const Json* choices = answer.is_object() ? json::find(answer, "choices") : nullptr;
    if (!choices || !choices->is_array() || choices->empty())
        throw HttpError::format(QStringLiteral("the chat completion has no choices"));
    const Json& choice = (*choices)[0];
    const Json* message = choice.is_object() ? json::find(choice, "message") : nullptr;
    QString content;
    std::vector<LLMToolCall> calls;
    if (message && message->is_object()) {
        if (const Json* c = json::find(*message, "content"); c && c->is_string()) content = toQ(c->get<std::string>());
        if (const Json* tc = json::find(*message, "tool_calls"); tc && tc->is_array()) {
            for (const Json& call : *tc) {
                if (!call.is_object() || call.value("type", Json()) != "function") continue;
                const Json* fn = json::find(call, "function");
                QString name;
                const Json* args = nullptr;
                if (fn && fn->is_object()) {
                    if (const Json* nm = json::find(*fn, "name"); nm && nm->is_string())
                        name = toQ(nm->get<std::string>());
                    args = json::find(*fn, "arguments");
                }
                const Json* id = json::find(call, "id");
                calls.emplace_back(id && id->is_string() ? toQ(id->get<std::string>()) : QString(), name,
                                   decodeArguments(args));
            }
        }
    }
    std::optional<LLMUsage> usage;
    if (const Json* u = json::find(answer, "usage"); u && u->is_object())
        usage.emplace(intOr(*u, "prompt_tokens", 0), intOr(*u, "completion_tokens", 0), intOr(*u, "total_tokens", 0));
    co_return LLMResponse(content, std::move(calls), usage);
}

// ---- streamed ----------------------------------------------------------------------------------

LLMStream LLMService::_streamOpenAI(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                    std::optional<QString> systemPrompt, CancelToken cancel) {
    LLMStream inner = _streamOpenAIWithClient(_openAiClient(config), config, messages, tools, systemPrompt, cancel);
    auto it = co_await inner.begin();
    while (it != inner.end()) {
        co_yield *it;
        co_await ++it;
    }
}

LLMStream LLMService::_streamMistral(LlmConfig config, std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                     std::optional<QString> systemPrompt, CancelToken cancel) {
    LLMStream inner = _streamOpenAIWithClient(_mistralClient(config), config, messages, tools, systemPrompt, cancel);
    auto it = co_await inner.begin();
    while (it != inner.end()) {
        co_yield *it;
        co_await ++it;
    }
}

LLMStream LLMService::_streamOpenAIWithClient(std::shared_ptr<OpenAiChatClient> client, LlmConfig config,
                                              std::vector<ChatMessage> messages, std::vector<MCPTool> tools,
                                              std::optional<QString> systemPrompt, CancelToken cancel) {
    struct Entry {
        QString id;
        QString name;
        QString arguments;
    };
    const Json body = _openAiRequestBody(config, messages, tools, systemPrompt, true);
    QString text;
    std::vector<Entry> entries; // in the order their indexes first appeared
    std::map<std::int64_t, size_t> byIndex;
    std::exception_ptr streamError;
    bool endedIdle = false;

    try {
        auto send = [client, cancel](Json b) {
            return client->createChatCompletionStream(std::move(b), streamIdleTimeout, cancel);
        };
        auto request = openai_models::sendWithoutRefusedTemperature<PatchedResponse>(body, send);
        PatchedResponse response = co_await std::move(request);
        SseParser parser;
        bool finished = false;
        while (!finished) {
            auto piece = co_await response.next();
            std::vector<SseEvent> events = piece ? parser.feed(*piece) : parser.finish();
            if (!piece) finished = true;
            for (const SseEvent& e : events) {
                if (e.isDone()) {
                    finished = true;
                    break;
                }
                const Json chunk = e.json();
                const Json* choices = chunk.is_object() ? json::find(chunk, "choices") : nullptr;
                if (!choices || !choices->is_array() || choices->empty()) continue;
                const Json& choice = (*choices)[0];
                const Json* delta = choice.is_object() ? json::find(choice, "delta") : nullptr;
                if (!delta || !delta->is_object()) continue;
                if (const Json* tc = json::find(*delta, "tool_calls"); tc && tc->is_array()) {
                    std::int64_t position = 0;
                    for (const Json& call : *tc) {
                        const std::int64_t index = call.is_object() ? intOr(call, "index", position) : position;
                        ++position;
                        auto [slot, isNew] = byIndex.try_emplace(index, entries.size());
                        if (isNew) entries.push_back({});
                        Entry& entry = entries[slot->second];
                        if (!call.is_object()) continue;
                        if (const Json* id = json::find(call, "id"); id && id->is_string())
                            entry.id = toQ(id->get<std::string>());
                        if (const Json* fn = json::find(call, "function"); fn && fn->is_object()) {
                            if (const Json* nm = json::find(*fn, "name"); nm && nm->is_string())
                                entry.name = toQ(nm->get<std::string>());
                            if (const Json* args = json::find(*fn, "arguments"); args && args->is_string())
                                entry.arguments += toQ(args->get<std::string>());
                        }
                    }
                }
                if (const Json* c = json::find(*delta, "content");
                    c && c->is_string() && !c->get<std::string>().empty()) {
                    const QString fragment = toQ(c->get<std::string>());
                    text += fragment;
                    co_yield LLMStreamChunk::fragment(fragment);
                }
            }
        }
    } catch (const HttpError& e) {
        if (cancel.isCancelled()) co_return;
        endedIdle = e.kind() == HttpErrorKind::Timeout;
        streamError = std::current_exception();
    } catch (...) {
        if (cancel.isCancelled()) co_return;
        streamError = std::current_exception();
    }

    if (!text.isEmpty() || !entries.empty()) {
        std::vector<LLMToolCall> calls;
        for (const Entry& entry : entries) {
            if (entry.name.isEmpty()) continue;
            calls.emplace_back(entry.id.isEmpty() ? madeUpToolCallId(entry.name) : entry.id, entry.name,
                               decodeArgumentText(entry.arguments));
        }
        // A stream cut off part-way says so, so the partial answer is not taken as whole.
        std::optional<QString> cutOff;
        if (streamError) cutOff = errorText(streamError);
        co_yield LLMStreamChunk::done(LLMResponse(text, std::move(calls)), cutOff);
        co_return;
    }

    // Nothing arrived: one request without streaming, within its own limit.
    std::optional<LLMResponse> oneShot;
    std::exception_ptr oneShotError;
    bool timedOut = false;
    {
        CancelToken limited;
        auto forward = cancel.onCancel([limited]() mutable { limited.cancel(); });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&timedOut, limited]() mutable {
            timedOut = true;
            limited.cancel();
        });
        timer.start(streamFallbackTimeout);
        try {
            oneShot = co_await _generateOpenAIWithClient(client, config, messages, tools, systemPrompt, limited);
        } catch (...) {
            oneShotError = std::current_exception();
        }
        timer.stop();
    }
    if (cancel.isCancelled()) co_return;
    if (oneShotError) {
        if (streamError && !endedIdle) std::rethrow_exception(streamError);
        if (timedOut)
            throw HttpError::timeout(streamFallbackTimeout,
                                     joinUrl(client->baseUrl(), QStringLiteral("chat/completions")));
        std::rethrow_exception(oneShotError);
    }
    if (!oneShot->content().isEmpty()) co_yield LLMStreamChunk::fragment(oneShot->content());
    co_yield LLMStreamChunk::done(*oneShot);
}

} // namespace mcp_core
