#pragma once
// Edits the connection data of one remote server of the playground: name,
// server URL, MCP endpoint, API key and API password. It changes nothing
// itself: Save hands an edited copy to the controller (updateServer), which
// stores it and reconnects. The key and password are secret fields: left
// untouched they keep the stored value, "Clear" removes it.
//
// Ownership: the content belongs to the host's dialog; the controller belongs
// to the caller and must outlive the dialog. UI thread only.

#include "mcp_core/models/mcp_server_config.h"
#include "mcp_ui_core/widgets/text_controller.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace mcp_ui_core {

class PlaygroundController;
class SecretField;

class EditMcpServerDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 600;

    EditMcpServerDialog(mcp_core::McpServerConfig server, PlaygroundController& controller, bool fullWindow,
                        QWidget* parent = nullptr);

    // Opens the dialog over `context`'s window; completes when it closes.
    static QCoro::Task<void> show(QWidget* context, mcp_core::McpServerConfig server, PlaygroundController& controller);

    // The entry Save would hand to the controller, and whether it removes the key.
    mcp_core::McpServerConfig editedCopy() const;
    bool removesKey() const;
    // Validates; when valid, starts the update and returns true: the dialog
    // closes and reports once the list is stored, and stays open showing the
    // failure when it could not be. False when a field failed.
    bool _save();
    bool isSaving() const { return _saving; }

    // True once a field differs from what the dialog opened with.
    bool isEdited() const;
    bool isFullWindow() const { return _fullWindow; }

Q_SIGNALS:
    // The store Save started has ended; the dialog is closing when it was stored.
    void saveEnded(bool stored);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* addField(QVBoxLayout* column, const QString& text, const char* label, const QString& name,
                        QLabel** error);
    SecretField* addSecret(QVBoxLayout* column, TextController* controller, const char* label, const QString& name);
    QCoro::Task<void> closeAsking();
    QCoro::Task<void> storeAndClose(mcp_core::McpServerConfig copy, bool removedKey);
    void setSaving(bool saving);
    void close();

    mcp_core::McpServerConfig _server;
    PlaygroundController& _controller;
    bool _fullWindow;
    QLineEdit* _nameEdit = nullptr;
    QLineEdit* _urlEdit = nullptr;
    QLineEdit* _endpointEdit = nullptr;
    TextController _apiKeyCtrl;
    TextController _apiPasswordCtrl;
    QLabel* _nameError = nullptr;
    QLabel* _urlError = nullptr;
    SecretField* _keyField = nullptr;
    SecretField* _passwordField = nullptr;
    bool _asking = false;
    bool _saving = false;
};

} // namespace mcp_ui_core
