#pragma once
// One named model configuration of the application, kept in the user's list
// of profiles (stored as a JSON array with snake_case keys).

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/models/llm_provider.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace norbrel {

class NamedLlmProfile {
public:
    struct Fields {
        QString id;
        QString name;
        LlmProvider provider = LlmProvider::none;
        QString model;
        QString apiKey;
        QString baseUrl;
        double temperature = 0.2;
        std::int64_t maxTokens = 0;
        std::int64_t maxToolOutputSize = 2560000;
        std::int64_t tokenWarningThreshold = 1500000;
        bool isSlm = false;
        bool isMultiModal = true;
        bool thinking = false;
        bool useNativeToolCall = true;
        bool useSafeToolCall = false;
        std::optional<std::int64_t> topK;
        std::optional<double> topP;
        std::optional<double> repeatPenalty;
        std::optional<std::int64_t> seed;
        bool operator==(const Fields&) const = default;
    };

    // Any field may be given; an omitted one keeps its value, so a present
    // optional value cannot be cleared this way.
    struct Changes {
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<LlmProvider> provider;
        std::optional<QString> model;
        std::optional<QString> apiKey;
        std::optional<QString> baseUrl;
        std::optional<double> temperature;
        std::optional<std::int64_t> maxTokens;
        std::optional<std::int64_t> maxToolOutputSize;
        std::optional<std::int64_t> tokenWarningThreshold;
        std::optional<bool> isSlm;
        std::optional<bool> isMultiModal;
        std::optional<bool> thinking;
        std::optional<bool> useNativeToolCall;
        std::optional<bool> useSafeToolCall;
        std::optional<std::int64_t> topK;
        std::optional<double> topP;
        std::optional<double> repeatPenalty;
        std::optional<std::int64_t> seed;
    };

    explicit NamedLlmProfile(Fields fields) : _f(std::move(fields)) {}

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& name() const { return _f.name; }
    LlmProvider provider() const { return _f.provider; }
    const QString& model() const { return _f.model; }
    const QString& apiKey() const { return _f.apiKey; }
    const QString& baseUrl() const { return _f.baseUrl; }
    double temperature() const { return _f.temperature; }
    std::int64_t maxTokens() const { return _f.maxTokens; }
    std::int64_t maxToolOutputSize() const { return _f.maxToolOutputSize; }
    std::int64_t tokenWarningThreshold() const { return _f.tokenWarningThreshold; }
    bool isSlm() const { return _f.isSlm; }
    bool isMultiModal() const { return _f.isMultiModal; }
    bool thinking() const { return _f.thinking; }
    bool useNativeToolCall() const { return _f.useNativeToolCall; }
    bool useSafeToolCall() const { return _f.useSafeToolCall; }
    const std::optional<std::int64_t>& topK() const { return _f.topK; }
    const std::optional<double>& topP() const { return _f.topP; }
    const std::optional<double>& repeatPenalty() const { return _f.repeatPenalty; }
    const std::optional<std::int64_t>& seed() const { return _f.seed; }

    NamedLlmProfile copyWith(const Changes& changes) const;
    // Id "<id>_copy_<ms since epoch>", name "<name> (Copy)", all else kept.
    NamedLlmProfile clone() const;
    // A provider and a model that is not blank; key and base URL are not looked at.
    bool isConfigured() const;

    // The fifteen plain fields always, the four optional ones when present. The
    // API key is written as it is; where the list is stored decides its protection.
    mcp_core::Json toJson() const;
    // A blank id becomes "llm_<ms since epoch>", a blank name the id. Throws
    // mcp_core::JsonReadError on a value of the wrong kind.
    static NamedLlmProfile fromJson(const mcp_core::Json& obj);

    bool operator==(const NamedLlmProfile&) const = default;

private:
    Fields _f;
};

} // namespace norbrel
