#pragma once
// The seam between the application gateway's frame (LLMService) and the code
// that talks to one provider. The frame checks configuration and consent,
// rewrites attachments, adds the tool-calling rules and settles temperature
// and output limit; then it hands the turn to the path object installed for
// the configured provider. A path object is that provider's "client": the
// provider's configuration operation builds it and installs it with
// LLMService::installProviderPath, replacing the one before.

#include "norbrel/services/llm/response.h"
#include "norbrel_api/models/chat_message.h"
#include "norbrel_api/models/mcp_models.h"

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/error_text.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norbrel {

class LLMService;

// The gateway's provider enumeration, in index order. Mistral is served as
// openaiCompatible with Mistral's base URL. Not the settings' LlmProvider.
enum class LLMProvider { none, gemini, openai, claude, ollama, openaiCompatible, embedded };

inline constexpr std::array<LLMProvider, 7> kAllLLMProviders = {
    LLMProvider::none,   LLMProvider::gemini,           LLMProvider::openai,  LLMProvider::claude,
    LLMProvider::ollama, LLMProvider::openaiCompatible, LLMProvider::embedded};

// The member name ("openaiCompatible"): what the saved settings store.
QString llmProviderName(LLMProvider provider);
// "LLMProvider." followed by the member name.
QString llmProviderText(LLMProvider provider);
// Exact member name; anything else gives none.
LLMProvider llmProviderFromName(const QString& name);
// The word that begins a path's errors: "Gemini", "OpenAI", "Claude",
// "Ollama", "OpenAI-compatible provider"; "Embedded" and "" for the others.
QString llmProviderWord(LLMProvider provider);

using StreamChunkCallback = std::function<void(const QString&)>;

// One turn as the frame hands it to a path. Which fields a path receives
// follows the gateway's dispatch table; a field a row does not pass keeps its
// "not given" value here.
struct LlmTurn {
    std::vector<norbrel_api::ChatMessage> messages;
    // As the caller gave it: none or empty means no tools.
    std::optional<std::vector<norbrel_api::MCPTool>> tools;
    // Only the OpenAI (streamed), Gemini (streamed) and OpenAI-compatible rows
    // pass it; false everywhere else.
    bool forceNoToolCalls = false;
    // The normalised output limit: none means no limit (leave it to the
    // provider). The Gemini rows do not pass it: that path reads the service's
    // own maxTokens.
    std::optional<std::int64_t> maxTokens;
    // The turn's temperature; none on the Gemini rows (that path reads the
    // service's own temperature).
    std::optional<double> temperature;
    // Empty: answer without streaming. Receives each non-empty text delta.
    StreamChunkCallback onStreamChunk;
    // Cancelling it aborts the transfer under way; the turn then fails with
    // the transport's cancel error.
    mcp_core::CancelToken cancel;
};

class LlmProviderPath {
public:
    virtual ~LlmProviderPath() = default;

    // The address requests go to (an Ollama server's base address, an
    // OpenAI-compatible base URL). The consent check reads the Ollama path's.
    virtual QString endpoint() const { return {}; }

    // One model turn. Errors are raised with the path's own texts ("<word>
    // generation failed: ..."); the frame logs and re-raises them unchanged.
    virtual QCoro::Task<LLMResponse> generate(LLMService& service, LlmTurn turn) = 0;
};

// A failure a provider reported about itself: its HTTP status (0 when none)
// and its own error code or status word ("RESOURCE_EXHAUSTED",
// "overloaded_error", "rate_limit_exceeded"). The overload retry decides on
// these two, never on the message text. what() is the whole text form.
class LlmProviderError : public mcp_core::SelfDescribedError {
public:
    LlmProviderError(const QString& text, int status, QString code);
    int status() const { return _status; }
    const QString& code() const { return _code; }

private:
    int _status;
    QString _code;
};

// The on-device engine as the gateway's on-device path sees it: the
// process-wide on-device adapter registers itself here once it exists.
class LlmEmbeddedBackend {
public:
    virtual ~LlmEmbeddedBackend() = default;
    // An engine exists and reports ready.
    virtual bool isLoaded() const = 0;
    // Fails with "CancelledException: Generation cancelled" when `cancel`
    // fires; the pieces already passed to `onToken` stay passed.
    virtual QCoro::Task<LLMResponse> generateResponse(std::vector<norbrel_api::ChatMessage> conversation,
                                                      std::optional<std::vector<norbrel_api::MCPTool>> tools,
                                                      std::int64_t maxTokens, double temperature,
                                                      StreamChunkCallback onToken,
                                                      mcp_core::CancelToken cancel = {}) = 0;

    // The path of the model file the engine holds; empty when none.
    virtual QString loadedModelPath() const { return {}; }
    // Loads `modelPath` with `gpuLayers` layers on the GPU, reporting progress
    // fractions; returns at once when that path is loaded and ready. The
    // gateway checks isLoaded() afterwards. Without an override nothing loads.
    // A load still queued behind another when `cancel` fires is dropped.
    virtual QCoro::Task<void> initialize(QString modelPath, int gpuLayers, std::function<void(double)> onProgress,
                                         mcp_core::CancelToken cancel = {});
    // Where the on-device model store keeps a model file of this name.
    // Without an override the name stands for itself.
    virtual QCoro::Task<QString> fullPathForFilename(QString fileName);
    // Unloads the model and drops the engine. Without an override nothing happens.
    virtual QCoro::Task<void> dispose();

    // The process-wide backend; nullptr while none is registered.
    static std::shared_ptr<LlmEmbeddedBackend> current();
    static void setCurrent(std::shared_ptr<LlmEmbeddedBackend> backend);
};

} // namespace norbrel
