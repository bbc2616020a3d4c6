// The OpenAI-compatible path: Mistral, local servers, hosted compatible
// services and the task server's model proxy.
#include "norbrel/platform/preferences_store.h"
#include "norbrel/platform/secure_storage.h"
#include "norbrel/services/llm/openai_answer.h"
#include "norbrel/services/llm/openai_path.h"
#include "norbrel/services/llm/path_support.h"
#include "norbrel/services/llm/request_patch_client.h"
#include "norbrel/services/llm/llm_service.h"

#include "mcp_core/utils/error_text.h"

#include <stdexcept>

namespace norbrel {

using mcp_core::errorText;
using mcp_core::Json;
using mcp_core::toStd;

namespace {

// Endpoints that refuse streams say so in these words; they get the same
// request once more without streaming.
bool refusesStreaming(const QString& error) {
    // Both phrases are matched as case-sensitive substrings of the whole error text, so wording
    // added around them by the transport or the server does no harm.
    return error.contains(QLatin1String("Embedded provider does not support streaming")) ||
           error.contains(QLatin1String("Use non-stream requests"));
}

// Spots, by its wording, the error of a model that accepts text only, so that the caller can
// replace it with kTextOnlyModelMessage. "UnprocessableEntity" counts only together with "string",
// because on its own it can stand for other rejected input.
bool pointsToTextOnlyModel(const QString& error) {
    return error.contains(QLatin1String("Input should be a valid string")) ||
           (error.contains(QLatin1String("UnprocessableEntity")) && error.contains(QLatin1String("string"))) ||
           error.contains(QLatin1String("does not support vision")) ||
           error.contains(QLatin1String("does not support image"));
}

// One turn's request and settings, held through a shared_ptr so that the streamed attempt and the
// single fallback work from the same data. The client takes the body by value, so sending it
// leaves this copy intact for a second request.
struct CompatibleTurn {
    std::shared_ptr<OpenAIChatClient> client;
    Json body;
    bool forceNoToolCalls = false;
    // Set only when tool calls are allowed and the tool list is not empty; otherwise the request
    // has no "tools" field.
    std::optional<std::vector<MCPTool>> offered;
    StreamChunkCallback onStreamChunk;
    mcp_core::CancelToken cancel;
};

// Asks for the answer in one piece. With handWholeToStream the full text goes to the stream
// callback as a single chunk, so a caller that wanted a stream still receives its text when the
// endpoint refused to stream.
QCoro::Task<LLMResponse> compatibleSingle(std::shared_ptr<CompatibleTurn> turn, bool handWholeToStream) {
    const Json completion = co_await turn->client->createChatCompletion(turn->body, turn->cancel);
    auto answer = openai_answer::readSingle(completion);
    if (handWholeToStream && turn->onStreamChunk && !answer.content.isEmpty()) turn->onStreamChunk(answer.content);
    std::vector<LLMToolCall> calls;
    if (!turn->forceNoToolCalls) {
        // nativeCalls is set as soon as the answer had a non-empty "tool_calls" array, even if
        // each entry was dropped. The text is searched for calls only when there was no such
        // array.
        if (answer.nativeCalls) calls = std::move(*answer.nativeCalls);
        else calls = llm_paths::textToolCalls(answer.content, turn->offered);
    }
    co_return LLMResponse(answer.content, std::move(calls), answer.usage, answer.finishReason);
}

// Reads the stream to its end, passing text on as it arrives. Unlike openAIStreamed it does not
// stop at the finish reason: the loop ends on nullopt or an exception, and the last reason seen
// wins. Without one the answer counts as "stop".
QCoro::Task<LLMResponse> compatibleStreamed(std::shared_ptr<CompatibleTurn> turn) {
    OpenAIChatStream stream = co_await turn->client->createChatCompletionStream(turn->body, turn->cancel);
    openai_answer::StreamAssembler assembler;
    QString finishReason = QStringLiteral("stop");
    std::exception_ptr failure;
    try {
        while (true) {
            auto chunk = co_await stream.next();
            if (!chunk) break;
            if (auto reason = assembler.absorb(*chunk, turn->onStreamChunk)) finishReason = *reason;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike, which is why the exception is stored first and
    // rethrown only afterwards.
    stream.cancel();
    if (failure) std::rethrow_exception(failure);
    std::vector<LLMToolCall> calls;
    if (!turn->forceNoToolCalls) {
        calls = assembler.hasFragments() ? assembler.toolCalls()
                                         : llm_paths::textToolCalls(assembler.text(), turn->offered);
    }
    // The assembler collects no token counts, so a streamed answer reports zero usage.
    co_return LLMResponse(assembler.text(), std::move(calls), LLMUsage::zero(), finishReason);
}

std::shared_ptr<PreferencesStore> prefs() { return PreferencesStore::instance(); }

} // namespace

QCoro::Task<LLMResponse> OpenAICompatiblePath::generate(LLMService& service, LlmTurn turn) {
    co_return co_await _generateWithOpenAICompatible(service, _client, std::move(turn));
}

// Builds the request, picks streamed or single, and rewords failures. The client check and the
// message conversion stand before the try block, so their exceptions leave without the "generation
// failed" prefix; those from inside it get the prefix or the text-only message.
QCoro::Task<LLMResponse> _generateWithOpenAICompatible(const LLMService& service,
                                                       std::shared_ptr<OpenAIChatClient> client, LlmTurn turn) {
    const double temperature = turn.temperature.value_or(service.temperature());
    std::optional<std::int64_t> maxTokens = turn.maxTokens;
    // A limit of zero or less means no limit: the field is then left out of the body.
    if (maxTokens && *maxTokens < 1) maxTokens.reset();
    if (!client) throw std::runtime_error("OpenAI-compatible provider not initialized");
    Json messages = _convertToOpenAIMessages(turn.messages);

    std::optional<LLMResponse> response;
    std::exception_ptr failure;
    try {
        auto call = std::make_shared<CompatibleTurn>();
        call->client = client;
        call->forceNoToolCalls = turn.forceNoToolCalls;
        call->onStreamChunk = turn.onStreamChunk;
        call->cancel = turn.cancel;
        if (!turn.forceNoToolCalls && turn.tools && !turn.tools->empty()) call->offered = turn.tools;

        Json& body = call->body;
        body = Json::object();
        body["model"] = toStd(service.openAICompatibleModel().value_or(QStringLiteral("local-model")));
        body["messages"] = std::move(messages);
        if (maxTokens) body["max_tokens"] = *maxTokens;
        body["temperature"] = temperature;
        if (call->offered) body["tools"] = openAIFunctionTools(*call->offered);
        if (const auto& effort = service.reasoningEffort()) body["reasoning_effort"] = toStd(*effort);

        if (!call->onStreamChunk) {
            auto single = compatibleSingle(call, false);
            response.emplace(co_await std::move(single));
        } else {
            std::exception_ptr streamFailure;
            try {
                auto streamed = compatibleStreamed(call);
                response.emplace(co_await std::move(streamed));
            } catch (...) {
                // C++ allows no co_await inside a catch handler, so the error is carried out and
                // the fallback request is made after the block.
                streamFailure = std::current_exception();
            }
            if (streamFailure) {
                // Other stream failures go to the outer handler. Only a refusal earns the second
                // request, and a failure of that one is not retried here.
                if (!refusesStreaming(errorText(streamFailure))) std::rethrow_exception(streamFailure);
                logBridge.info(QStringLiteral("[LLM Service] The endpoint refused streaming; asking once without"));
                auto single = compatibleSingle(call, true);
                response.emplace(co_await std::move(single));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = errorText(failure);
        if (pointsToTextOnlyModel(text)) throw std::runtime_error(kTextOnlyModelMessage);
        throw std::runtime_error(
            (QStringLiteral("OpenAI-compatible provider generation failed: ") + text).toStdString());
    }
    // A value is certain here: each branch above either filled the response or threw.
    co_return std::move(*response);
}

// Sets up the compatible provider and then stores its settings. The path is installed before the
// first co_await, so turns can use it while the preferences are still being written.
QCoro::Task<void> LLMService::initializeOpenAICompatible(std::optional<QString> apiKey, QString baseUrl, QString model,
                                                         OpenAICompatibleTargets targets) {
    // Keeps the service alive across the suspension below. lock() yields null instead of throwing
    // when no shared_ptr owns the service.
    const auto keepAlive = weak_from_this().lock();
    // Kept even when the set-up fails below: the settings screen shows them.
    _baseUrl = baseUrl;
    _openAICompatibleModel = model;

    _applyStoredGenerationSettings(true);
    // Either the address or the model name is enough, compared in lower case: a model called
    // "Mistral-7B" on a local server counts too.
    const bool mistral =
        baseUrl.toLower().contains(QLatin1String(kMistralDomain)) || model.toLower().contains(QLatin1String("mistral"));

    auto transport =
        std::make_shared<_MistralPatchClient>(mcp_core::HttpClient(), targets.targetProvider, targets.targetBaseUrl,
                                              targets.targetApiKey, mistral, QUrl(baseUrl.trimmed()));
    OpenAIChatClientOptions options;
    // An absent or empty key becomes a placeholder, so the client still has a bearer value for
    // servers that ask for none.
    options.apiKey = apiKey && !apiKey->isEmpty() ? *apiKey : QStringLiteral("not-needed");
    options.baseUrl = baseUrl;
    auto client = std::make_shared<OpenAIChatClient>(std::move(options), std::move(transport));
    installProviderPath(LLMProvider::openaiCompatible, std::make_shared<OpenAICompatiblePath>(std::move(client)),
                        model);

    std::vector<std::pair<QString, Json>> values;
    values.emplace_back(QStringLiteral("openai_compatible_url"), Json(toStd(baseUrl)));
    values.emplace_back(QStringLiteral("openai_compatible_model"), Json(toStd(model)));
    const auto store = prefs();
    co_await store->setValues(std::move(values));
    // Not awaited: the QCoro task starts at once and finishes on its own. It gets the caller's
    // key, not the placeholder, so an empty key clears the stored one.
    _saveOpenAICompatibleApiKey(apiKey);
    _saveProviderAndModel(LLMProvider::openaiCompatible, model);
    tell();
}

// Writes the key, or removes the stored one when the key is absent or empty. A standard exception
// ends in the log, because the caller does not wait for the result; keepAlive holds the service
// until the task is done.
QCoro::Task<void> LLMService::_saveOpenAICompatibleApiKey(std::optional<QString> key) {
    const auto keepAlive = weak_from_this().lock();
    try {
        const auto storage = SecureStorage::instance();
        const QString name = QStringLiteral("openai_compatible_api_key");
        if (key && !key->isEmpty()) co_await storage->write(name, *key);
        else co_await storage->remove(name);
        tell();
    } catch (const std::exception& e) {
        log.warning(QStringLiteral("Failed to save OpenAI Compatible API key: ") + errorText(e));
    }
}

} // namespace norbrel
