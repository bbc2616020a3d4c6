#pragma once
// The form of one local (stdio) MCP server: installing one by hand, completing
// a catalogue entry that needs values, or editing a configured server. "Save
// Info" stores the server through the controller without installing it;
// "Execute & Save" hands it to the install progress dialog, which stores it
// only when the install succeeds.
//
// Values whose name holds KEY, TOKEN, SECRET or PASSWORD are secret fields:
// never drawn in clear once stored, and kept only through the controller's
// storage (which encrypts them).
//
// Ownership: the content belongs to the host's dialog; the controller belongs
// to the caller and must outlive the dialog. UI thread only.

#include "mcp_core/models/mcp_server_config.h"

#include <QCoroTask>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mcp_ui_core {

class PlaygroundController;
class SecretField;
class TextController;

class EditLocalMcpDialog : public QWidget {
    Q_OBJECT
public:
    EditLocalMcpDialog(PlaygroundController& controller, std::optional<mcp_core::McpServerConfig> server,
                       QStringList requiredVars, std::function<void()> onSaved, QWidget* parent = nullptr);
    ~EditLocalMcpDialog() override;

    // Shows the dialog over `context`'s window (not dismissible by a tap
    // outside); completes when it closes.
    static QCoro::Task<void> show(QWidget* context, PlaygroundController& controller,
                                  std::optional<mcp_core::McpServerConfig> server, QStringList requiredVars,
                                  std::function<void()> onSaved);

    // True for a variable whose value is a secret (KEY, TOKEN, SECRET or PASSWORD in its name, any case).
    static bool isSecretName(const QString& name);
    // The install command for a type, method and package ("" for a blank package).
    static QString commandFor(const QString& type, const QString& method, const QString& package);

    void _autoGenerateCommand();
    mcp_core::McpServerConfig _buildConfigObject() const;
    // Validates; false (messages under the fields) when a field is refused.
    bool validate();
    // "Save Info" and "Execute & Save"; false when validation refused. Save
    // Info closes once the entry is stored and stays open showing the failure
    // when it could not be.
    bool saveInfo();
    bool executeAndSave();

    QString type() const { return _type; }
    QString method() const { return _method; }
    void setType(const QString& type);
    void setMethod(const QString& method);
    QStringList envNames() const;
    bool isEdited() const;

Q_SIGNALS:
    // The store Save Info started has ended.
    void saveEnded(bool stored);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct EnvField {
        QString name;
        TextController* controller = nullptr; // secret values
        SecretField* secret = nullptr;
        QLineEdit* plain = nullptr; // other values
        QLabel* error = nullptr;
        QString start;
        QString value() const;
    };
    void fillMethods();
    QCoro::Task<void> closeAsking();
    QCoro::Task<void> storeAndClose(mcp_core::McpServerConfig config);
    void setSaving(bool saving);
    void close();

    PlaygroundController& _controller;
    std::optional<mcp_core::McpServerConfig> _server;
    std::function<void()> _onSaved;
    QString _type = QStringLiteral("python");
    QString _method = QStringLiteral("uvx");
    QString _startSignature;
    bool _asking = false;
    bool _saving = false;

    QLineEdit* _nameCtrl = nullptr;
    QLineEdit* _urlCtrl = nullptr;
    QLineEdit* _packageCtrl = nullptr;
    QPlainTextEdit* _commandCtrl = nullptr;
    QComboBox* _typeBox = nullptr;
    QComboBox* _methodBox = nullptr;
    QLabel* _nameError = nullptr;
    QLabel* _packageError = nullptr;
    std::vector<EnvField> _envControllers;
};

} // namespace mcp_ui_core
