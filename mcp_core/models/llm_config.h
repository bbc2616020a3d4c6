#pragma once
// The agent library's model configuration: which provider and model a request
// goes to, how to reach it, the generation settings and the limits of the tool loop.

#include "mcp_core/models/llm_provider.h"
#include "mcp_core/utils/json_fwd.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace mcp_core {

class LlmConfig {
public:
    // Every field with the value a configuration built in code takes. A read
    // from JSON differs in one place: without any of its keys maxToolIterations is 30.
    struct Fields {
        std::optional<QString> id;
        std::optional<QString> name;
        LlmProvider provider = LlmProvider::none;
        QString model;
        QString apiKey;
        QString baseUrl;
        double temperature = 0.2;
        std::int64_t maxTokens = 0;
        std::int64_t maxToolIterations = 100; // tool calls within one turn; 0 or less: no limit
        std::int64_t maxTurns = 500;
        std::int64_t turnLimit = 0; // 0: no limit
        std::optional<double> topP;
        std::optional<std::int64_t> topK;
        std::optional<double> repeatPenalty;
        std::optional<std::int64_t> seed;
        std::int64_t maxToolOutputSize = 2560000;
        std::int64_t tokenWarningThreshold = 1500000;
        std::int64_t timeoutSeconds = 600;
        bool isSlm = false;
        bool isMultiModal = true;
        bool thinking = false;
        bool useNativeToolCall = true;
        bool useSafeToolCall = false;
        bool useStreaming = false;
        bool operator==(const Fields&) const = default;
    };

    static constexpr std::int64_t kReadDefaultMaxToolIterations = 30;

    LlmConfig() = default; // provider none, everything else at its default
    LlmConfig(LlmProvider provider, QString model, QString apiKey, QString baseUrl);
    explicit LlmConfig(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const std::optional<QString>& id() const { return _f.id; }
    const std::optional<QString>& name() const { return _f.name; }
    LlmProvider provider() const { return _f.provider; }
    const QString& model() const { return _f.model; }
    const QString& apiKey() const { return _f.apiKey; }
    const QString& baseUrl() const { return _f.baseUrl; }
    double temperature() const { return _f.temperature; }
    std::int64_t maxTokens() const { return _f.maxTokens; }
    std::int64_t maxToolIterations() const { return _f.maxToolIterations; }
    std::int64_t maxTurns() const { return _f.maxTurns; }
    std::int64_t turnLimit() const { return _f.turnLimit; }
    const std::optional<double>& topP() const { return _f.topP; }
    const std::optional<std::int64_t>& topK() const { return _f.topK; }
    const std::optional<double>& repeatPenalty() const { return _f.repeatPenalty; }
    const std::optional<std::int64_t>& seed() const { return _f.seed; }
    std::int64_t maxToolOutputSize() const { return _f.maxToolOutputSize; }
    std::int64_t tokenWarningThreshold() const { return _f.tokenWarningThreshold; }
    std::int64_t timeoutSeconds() const { return _f.timeoutSeconds; }
    bool isSlm() const { return _f.isSlm; }
    bool isMultiModal() const { return _f.isMultiModal; }
    bool thinking() const { return _f.thinking; }
    bool useNativeToolCall() const { return _f.useNativeToolCall; }
    bool useSafeToolCall() const { return _f.useSafeToolCall; }
    bool useStreaming() const { return _f.useStreaming; }

    // timeoutSeconds when above 0, else 600 s.
    std::chrono::seconds timeout() const;
    // none: false; embedded: true; otherwise a model and, for ollama and
    // openaiCompatible a base URL, for the others an API key (all after trimming).
    bool isConfigured() const;
    // The id when present and not empty, else "llm_<member>_<model with every
    // character outside A-Z, a-z, 0-9 replaced by '_'>".
    QString profileId() const;

    LlmConfig copyWith(std::optional<LlmProvider> provider = std::nullopt,
                       std::optional<QString> model = std::nullopt) const;

    // camelCase keys; "max_tool_calls", "max_turns", "turn_limit" and
    // "timeout_seconds" as well, for readers of older files. The API key is written as it is.
    Json toJson() const;
    // Strict kinds except for the tool-loop limits and the timeout, which accept
    // digits in a text and fall back to their default on anything unreadable.
    // Throws JsonReadError.
    static LlmConfig fromJson(const Json& obj);

    bool operator==(const LlmConfig&) const = default;

private:
    Fields _f;
};

} // namespace mcp_core
