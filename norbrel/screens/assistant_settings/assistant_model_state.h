#pragma once
// The model half of the assistant settings: which saved profile the
// playground runs on, or the fields of a session-only model the user sets up
// instead. It derives itself from the controller and the saved profiles when
// the dialog opens, remembers the three connection texts per provider while
// the user switches between them, builds the session configuration from the
// fields and applies a profile or that configuration to the controller.
//
// The session configuration ("__session_custom__") lives only in the running
// controller; its key is never written anywhere by this class, and the
// storage delegate drops such a configuration when asked to keep it.
//
// The state owns its text controllers; the dialog's fields bind to them.
// Widget-free and UI thread only; the operations that reach the controller
// do everything before their first suspension that a closed dialog must not
// do afterwards, so a caller checks its own life after each await.

#include "mcp_core/models/llm_config.h"
#include "mcp_core/models/llm_provider.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/models/named_llm_profile.h"

#include <QCoroTask>
#include <QString>

#include <map>
#include <optional>

namespace mcp_ui_core {
class PlaygroundController;
}

namespace norbrel {

class LlmSettingsService;

// The texts last entered for one custom provider.
struct AssistantFieldCache {
    QString model;
    QString apiKey;
    QString baseUrl;
};

class AssistantModelState {
public:
    static constexpr const char* kSessionCustomId = "__session_custom__";

    AssistantModelState();
    AssistantModelState(const AssistantModelState&) = delete;
    AssistantModelState& operator=(const AssistantModelState&) = delete;

    // ---- the state ----
    std::optional<QString> selectedProfileId;
    QString selectedProviderKey = QStringLiteral("gemini");
    bool useCustomModel = false;
    mcp_core::LlmProvider customProvider = mcp_core::LlmProvider::gemini;
    mcp_ui_core::TextController model;
    mcp_ui_core::TextController apiKey;
    mcp_ui_core::TextController baseUrl;
    mcp_ui_core::TextController temperature{QStringLiteral("0.2")};
    mcp_ui_core::TextController maxTokens{QStringLiteral("0")};
    mcp_ui_core::TextController maxToolOutputSize{QStringLiteral("2560000")};
    mcp_ui_core::TextController tokenWarningThreshold{QStringLiteral("1500000")};
    mcp_ui_core::TextController topK;
    mcp_ui_core::TextController topP;
    mcp_ui_core::TextController repeatPenalty;
    mcp_ui_core::TextController seed;
    bool isSlm = false;
    bool isMultiModal = true;
    bool thinking = false;
    bool useNativeToolCall = true;
    bool useSafeToolCall = false;
    bool useStreaming = false;
    std::map<mcp_core::LlmProvider, AssistantFieldCache> fieldCache;

    // ---- pure rules ----
    // "gemini" ... "embedded" give the library member of that name; anything else none.
    static mcp_core::LlmProvider _providerKeyToLlmProvider(const QString& key);
    // The reverse: the same keys, "" for none.
    static QString _llmProviderToKey(mcp_core::LlmProvider provider);
    static bool _matchesProfile(const mcp_core::LlmConfig& config, const NamedLlmProfile& profile);
    // The playground configuration of a saved profile.
    static mcp_core::LlmConfig profileToLlmConfig(const NamedLlmProfile& profile);
    // The session configuration the fields describe (no side effects).
    mcp_core::LlmConfig _buildCustomLlmConfigFromFields() const;
    // Custom mode, a provider, configured and a model: closing or "Save &
    // Apply" may take it over without asking.
    bool pendingIsConfigured() const;
    // In custom mode, the fields describe another model than the one last
    // derived or applied.
    bool hasUnappliedEdits() const;

    // The range of an advanced field when its text lies outside it (empty
    // when the text is empty or fits). The value the builder takes stays as
    // lenient as ever; this is only what the field shows beside it.
    enum class Range { temperature, topP, repeatPenalty, wholeNumber, nonNegativeWholeNumber };
    static QString rangeNote(Range range, const QString& text);

    // ---- derivation ----
    // Fills the state from the controller's model. Returns the profile whose
    // configuration the caller should hand to the controller after the
    // first frame (the service's selected profile, when nothing matched).
    std::optional<NamedLlmProfile> _syncFromCurrentLlm(const mcp_ui_core::PlaygroundController& controller,
                                                       const LlmSettingsService& settings);
    // Enters custom mode on `provider`, remembering the texts of the one before.
    void _switchCustomProvider(mcp_core::LlmProvider provider, const LlmSettingsService& settings);

    // ---- applying ----
    // Sets the session configuration as the controller's override and its
    // current model.
    QCoro::Task<void> _saveCustomLlmSettings(mcp_ui_core::PlaygroundController& controller);
    // Applies only a complete custom model; true when it did.
    QCoro::Task<bool> _applyPendingCustomLlmIfConfigured(mcp_ui_core::PlaygroundController& controller);
    // Clears the override and runs the controller on the profile. None when
    // no profile has the id; else whether it differs from the service's
    // selected profile.
    QCoro::Task<std::optional<bool>> _applySelectedProfile(QString id, mcp_ui_core::PlaygroundController& controller,
                                                           const LlmSettingsService& settings);

    // The local Ollama endpoint written into an empty base URL.
    static QString defaultOllamaBaseUrl();

private:
    void fillFromConfig(const mcp_core::LlmConfig& config);
    void markApplied();

    std::optional<mcp_core::LlmConfig> _applied;
};

} // namespace norbrel
