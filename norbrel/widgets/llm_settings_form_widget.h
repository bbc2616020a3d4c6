#pragma once
// The form that edits one model configuration: provider, model, API key,
// base URL, the capability flags, temperature and max tokens, and, where the
// host hands in their controllers, the profile name, the tool-output limits
// and the sampling parameters. Embedded by the LLM settings dialog's profile
// editor, the task editor and the agent editor.
//
// The form owns no settings. The host owns every text controller and every
// flag, passes them in, and hears each change through a callback; after a
// change the host places the form again (update()) with what it now keeps.
// The form reads LlmSettingsService only when the provider is switched,
// lists the endpoint's models, and tests the connection.
//
// The API key field is a SecretField: a key the controller holds is never
// drawn, only named by its last four characters. The connection test and the
// model fetch send it only to the host the form shows (or the chosen
// provider's own API), run with a Cancel beside their buttons and end with a
// snack bar. Results that arrive after the form has gone are dropped.
// UI thread only.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace mcp_ui_core {
class AsyncAction;
class SecretField;
} // namespace mcp_ui_core

namespace norbrel {

class EmbeddedModelPickerWidget;
class LlmSettingsService;
using mcp_ui_core::TextController;

// What the host hands the form. The controllers stay the host's; null
// optional controllers hide their fields.
struct LlmSettingsFormArgs {
    // "", "gemini", "openai", "claude", "mistral", "ollama", "openai_compatible", "embedded" or "llm2".
    QString providerKey;
    TextController* modelController = nullptr;
    TextController* apiKeyController = nullptr;
    TextController* baseUrlController = nullptr;
    TextController* temperatureController = nullptr;
    TextController* maxTokensController = nullptr;
    // Shown only when all four are given.
    TextController* topKController = nullptr;
    TextController* topPController = nullptr;
    TextController* repeatPenaltyController = nullptr;
    TextController* seedController = nullptr;
    TextController* maxToolOutputSizeController = nullptr;
    TextController* nameController = nullptr;
    TextController* tokenWarningThresholdController = nullptr;
    bool isSlm = false;
    bool isMultiModal = true;
    bool thinking = false;
    bool useNativeToolCall = true;
    bool useSafeToolCall = false;
    // Shown read-only: the option belongs to the global settings.
    bool enableToolParameterAutoRecovery = true;
    std::shared_ptr<LlmSettingsService> settingsService;
    // Only handed to the on-device model picker.
    std::optional<norbrel_api::ServerApiClient> serverClient;
    std::function<void(const QString&)> onProviderChanged;
    std::function<void(const QString&)> onModelChanged; // optional
    std::function<void(bool)> onSlmChanged;
    std::function<void(bool)> onMultiModalChanged;
    std::function<void(bool)> onThinkingChanged;
    std::function<void(bool)> onNativeToolCallChanged;
    std::function<void(bool)> onSafeToolCallChanged;
    std::function<void()> onApplyDefaults; // optional: shows "Apply default LLM settings"
    bool showLlm2Option = false;
    // Whether "Embedded (on-device)" is offered.
    bool offerOnDevice = true;
};

// The providers' model-list endpoints; tests point them at loopback.
struct LlmFormEndpoints {
    QString geminiBase = QStringLiteral("https://generativelanguage.googleapis.com");
    QString anthropicBase = QStringLiteral("https://api.anthropic.com");
    QString openAiBase = QStringLiteral("https://api.openai.com");
    QString mistralBase = QStringLiteral("https://api.mistral.ai/v1");
    QString ollamaBase = QStringLiteral("http://127.0.0.1:11434");
    QString openAiCompatibleBase = QStringLiteral("http://127.0.0.1:8080/v1");
    std::chrono::milliseconds timeout{15000};
};

class LlmSettingsFormWidget : public QWidget {
    Q_OBJECT
public:
    explicit LlmSettingsFormWidget(LlmSettingsFormArgs args, QWidget* parent = nullptr);
    ~LlmSettingsFormWidget() override;

    // The host places the form again with what it now keeps.
    void update(LlmSettingsFormArgs args);
    const LlmSettingsFormArgs& args() const { return _args; }

    static const LlmFormEndpoints& endpoints();
    // nullopt: the public endpoints.
    static void setEndpoints(std::optional<LlmFormEndpoints> endpoints);

    // The provider of the key; none for "llm2".
    static LlmProvider providerOfKey(const QString& key);
    LlmProvider _currentProvider() const { return providerOfKey(_args.providerKey); }
    // The label the form shows for a provider ("—" for none), in the interface language.
    static QString providerLabel(LlmProvider provider);
    // Mistral's public base in place of an empty one or one that names another
    // hosted service, OpenAI's domain or "localhost".
    static QString sanitizedMistralBase(const QString& baseUrl);
    // The names the model field offers: the fetched list or the built-in suggestions.
    QStringList offeredModels() const;
    const QStringList& fetchedModels() const { return _fetchedModels; }
    bool isTesting() const;
    bool isFetchingModels() const;

    // Lists the endpoint's models; completes with the list (the previous one on failure).
    QCoro::Task<QStringList> _fetchModels();
    // Starts the connection test (nothing while one runs).
    void _testConnection();
    void cancelTest();
    void _openModelSearchPicker(const QStringList& names);

    // For tests and the keyboard.
    QComboBox* providerField() const { return _provider; }
    QLineEdit* nameField() const { return _name; }
    // Typed into, or filled from the picker (its button, or Alt+Down).
    QLineEdit* modelField() const { return _modelEdit; }
    mcp_ui_core::SecretField* apiKeyField() const { return _apiKey; }
    QLineEdit* baseUrlField() const { return _baseUrl; }
    QPushButton* testButton() const { return _testButton; }
    QPushButton* testCancelButton() const { return _testCancel; }
    QProgressBar* modelReloadSpinner() const { return _modelReloadSpinner; }
    QCheckBox* advancedSwitch() const { return _advancedSwitch; }
    EmbeddedModelPickerWidget* modelPicker() const { return _picker; }

Q_SIGNALS:
    // A test or a fetch ended (also when it failed or was cancelled).
    void testEnded();
    void fetchEnded();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void relabel();
    void refresh();
    void onProviderChosen(int index);
    void bindLine(QLineEdit* edit, TextController* controller, QMetaObject::Connection& listener);
    QCoro::Task<void> runTest(QPointer<QWidget> owner, mcp_core::CancelToken cancel);
    QCoro::Task<void> refreshPrices(QStringList names, QString providerKey, int generation);

    LlmSettingsFormArgs _args;
    // _LlmSettingsFormWidgetState
    bool _showAdvanced = false;
    QStringList _fetchedModels;
    int _fetchesRunning = 0;
    // A newer list ends the price lookups of the one before.
    int _priceGeneration = 0;

    mcp_ui_core::AsyncAction* _testAction = nullptr;

    QPushButton* _applyDefaults = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _name = nullptr;
    QLabel* _providerLabel = nullptr;
    QComboBox* _provider = nullptr;
    QLabel* _providerNote = nullptr;
    QLabel* _llm2Card = nullptr;
    QWidget* _remote = nullptr;
    QLabel* _modelLabel = nullptr;
    QLineEdit* _modelEdit = nullptr;
    QToolButton* _modelReload = nullptr;
    QProgressBar* _modelReloadSpinner = nullptr;
    QToolButton* _modelDrop = nullptr;
    QLabel* _modelHelp = nullptr;
    QPushButton* _testButton = nullptr;
    QPushButton* _testCancel = nullptr;
    QLabel* _apiKeyLabel = nullptr;
    mcp_ui_core::SecretField* _apiKey = nullptr;
    QLabel* _baseUrlLabel = nullptr;
    QLineEdit* _baseUrl = nullptr;
    EmbeddedModelPickerWidget* _picker = nullptr;
    QCheckBox* _advancedSwitch = nullptr;
    QFrame* _advanced = nullptr;
    QCheckBox* _flags[6] = {};
    QFormLayout* _numbers = nullptr;
    QLineEdit* _temperature = nullptr;
    QLineEdit* _maxTokens = nullptr;
    QLineEdit* _maxToolOutput = nullptr;
    QLabel* _maxToolOutputLabel = nullptr;
    QLineEdit* _tokenWarning = nullptr;
    QLabel* _tokenWarningLabel = nullptr;
    QWidget* _sampling = nullptr;
    QLineEdit* _topK = nullptr;
    QLineEdit* _topP = nullptr;
    QLineEdit* _repeatPenalty = nullptr;
    QLineEdit* _seed = nullptr;
    QMetaObject::Connection _listeners[11];
};

} // namespace norbrel
