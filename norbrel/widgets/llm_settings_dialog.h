#pragma once
// The dialog in which the default model is chosen: provider, model, API key
// and base URL, saved through LlmSettingsService::save with the service's
// other values (temperature, maximum tokens, tool-output size, token-warning
// threshold) unchanged. For the on-device provider the model is chosen in
// the on-device model picker. This is the short form; the full dialog with named
// profiles and generation options keeps the same `show`.
//
// In server mode the model lives on the task server: the dialog says so and
// saves nothing, so the local store never claims a configuration the server
// does not have.
//
// Bad input (no model, a missing key or base URL, a base URL that is not
// http or https) is named under the fields; the dialog stays open with what
// was typed. Saving runs without blocking the window.
//
// Ownership: the frame belongs to the window's dialog layer and deletes itself
// once answered.

#include "norbrel/models/llm_provider.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace norbrel_api {
class ServerApiClient;
}

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

using AsyncAction = mcp_ui_core::AsyncAction;
class EmbeddedModelPickerWidget;
class LlmSettingsService;

class LlmSettingsDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    static constexpr const char* kServerModeText = "Configure the model on the task server.";

    // Opens the dialog over `context`'s window; true once it saved.
    static QCoro::Task<bool> show(QWidget* context, std::shared_ptr<LlmSettingsService> service,
                                  std::optional<norbrel_api::ServerApiClient> serverClient);

    LlmSettingsDialog(std::shared_ptr<LlmSettingsService> service, bool serverMode, QWidget* parent = nullptr);

    QComboBox* providerField() const { return _provider; }
    QLineEdit* modelField() const { return _model; }
    QLineEdit* apiKeyField() const { return _apiKey; }
    QLineEdit* baseUrlField() const { return _baseUrl; }
    // Null in server mode.
    QPushButton* saveButton() const { return _save; }
    // The on-device model picker, made when that provider is first chosen.
    EmbeddedModelPickerWidget* modelPicker() const { return _picker; }
    QString errorText() const;
    LlmProvider selectedProvider() const;

    // What is wrong with the fields as they stand; empty when they can be saved.
    static QString problemWith(LlmProvider provider, const QString& model, const QString& apiKey,
                               const QString& baseUrl);

private:
    void fillFor(LlmProvider provider);
    QCoro::Task<void> saveFields(QPointer<QWidget> guard);

    std::shared_ptr<LlmSettingsService> _service;
    QComboBox* _provider = nullptr;
    QLineEdit* _model = nullptr;
    QLineEdit* _apiKey = nullptr;
    QLineEdit* _baseUrl = nullptr;
    QFormLayout* _form = nullptr;
    EmbeddedModelPickerWidget* _picker = nullptr;
    QLabel* _error = nullptr;
    QPushButton* _save = nullptr;
    AsyncAction* _saving = nullptr;
};

} // namespace norbrel
