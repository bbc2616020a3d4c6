#pragma once
// The OpenAI path and the OpenAI-compatible path of the application's
// gateway (Mistral, local servers, hosted compatible services and the task
// server's model proxy). Both speak chat completions through
// OpenAIChatClient: OpenAI over the plain HTTP client, the compatible
// endpoints over the request patch client (_MistralPatchClient).
//
// Their configurations are LLMService::initializeOpenAI and
// LLMService::initializeOpenAICompatible; each builds its client and installs
// the path object below as the provider's client.

#include "norbrel/services/llm/openai_client.h"
#include "norbrel/services/llm/provider_path.h"
#include "norbrel/services/llm/response.h"
#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/json_fwd.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class LLMService;

// ---- the OpenAI wire forms both paths share ----

// The conversation as OpenAI chat messages: every tool result (shrunk, and
// with the call it answers declared in an assistant message before it when it
// has an id), system and user messages (with image parts), assistant texts
// other than the engine's "Calling tools" notes.
mcp_core::Json _convertToOpenAIMessages(const std::vector<norbrel_api::ChatMessage>& conversation);
// The compact JSON object after "Arguments:" in a tool message's text, or "{}".
QString extractToolArgumentsJson(const QString& text);
// A deterministic lower-case hexadecimal hash of the text's characters.
QString _hashString(const QString& text);
// {"type": "function", "function": {"name", "description", "parameters"}} per tool;
// the schema goes unchanged.
mcp_core::Json openAIFunctionTools(const std::vector<norbrel_api::MCPTool>& tools);
// The models that take "max_completion_tokens" in place of "max_tokens". Whether
// a model takes "temperature" is the rule both gateways share,
// mcp_core::openai_models::acceptsTemperature.
bool isNewerOpenAIModel(const QString& model);

// ---- OpenAI ----

class OpenAIPath : public LlmProviderPath {
public:
    explicit OpenAIPath(std::shared_ptr<OpenAIChatClient> client) : _client(std::move(client)) {}

    // OpenAI's public endpoint ("https://api.openai.com/v1"); tests point it at a fake.
    static QString apiBaseUrl();
    static void setApiBaseUrlForTesting(std::optional<QString> url); // none: the public endpoint

    const std::shared_ptr<OpenAIChatClient>& client() const { return _client; }
    QString endpoint() const override { return _client ? _client->baseUrl() : QString(); }
    QCoro::Task<LLMResponse> generate(LLMService& service, LlmTurn turn) override;

private:
    std::shared_ptr<OpenAIChatClient> _client;
};

// One OpenAI turn. Fails with "OpenAI generation failed: <error>".
QCoro::Task<LLMResponse> _generateWithOpenAI(const LLMService& service, std::shared_ptr<OpenAIChatClient> client,
                                             LlmTurn turn);

// ---- OpenAI-compatible endpoints ----

// The text that replaces an error about an image sent to a text-only model.
inline const char* const kTextOnlyModelMessage =
    "The selected model appears to be text-only and does not support image attachments. Please select a "
    "vision-capable model (e.g. Qwen-VL, Gemini, GPT-4o) or remove the image.";

class OpenAICompatiblePath : public LlmProviderPath {
public:
    explicit OpenAICompatiblePath(std::shared_ptr<OpenAIChatClient> client) : _client(std::move(client)) {}

    const std::shared_ptr<OpenAIChatClient>& client() const { return _client; }
    QString endpoint() const override { return _client ? _client->baseUrl() : QString(); }
    QCoro::Task<LLMResponse> generate(LLMService& service, LlmTurn turn) override;

private:
    std::shared_ptr<OpenAIChatClient> _client;
};

// One turn against the compatible endpoint, streamed when the turn carries a
// stream callback (with a single-answer fall-back for servers that refuse
// streams). Fails with the text-only message or "OpenAI-compatible provider
// generation failed: <error>".
QCoro::Task<LLMResponse> _generateWithOpenAICompatible(const LLMService& service,
                                                       std::shared_ptr<OpenAIChatClient> client, LlmTurn turn);

} // namespace norbrel
