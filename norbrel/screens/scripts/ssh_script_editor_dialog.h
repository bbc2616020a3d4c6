#pragma once
// The SSH shell script library's editor: name, description and timeout; a
// connection of the script's own over the global SSH settings; whether it
// runs on this machine; the code in the code editor field, drafted by a
// model on request; a live test run over SSH or locally; and, when opened
// from the task editor, the insert of a call into the task's prompt.
//
// Server mode is read through the lookup the host hands in, once per
// action: with a client the script is saved to the task server and running
// locally is not offered. The model availability and the server-mode parts
// follow changes of the LLM settings and of the application's server mode
// while the dialog is open. Leaving with edits asks whether to save them.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed; it owns its text controllers and its actions.

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/models/shell_script.h"
#include "norbrel/screens/scripts/ssh_connection_dialog.h"
#include "norbrel/services/storage/server_client_lookup.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>

#include <functional>
#include <optional>

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

using AsyncAction = mcp_ui_core::AsyncAction;
class CodeEditorField;
class SwitchButton;

class _ScriptEditorDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    using InsertScriptPrompt = std::function<void(const QString& scriptName)>;

    _ScriptEditorDialog(std::optional<ShellScript> existing, InsertScriptPrompt onInsertScriptPrompt,
                        ServerClientLookup serverClient = {}, QWidget* parent = nullptr);
    ~_ScriptEditorDialog() override;

    // True after a save; false after Cancel, the close icon or an insert.
    static QCoro::Task<bool> show(QWidget* context, std::optional<ShellScript> existing,
                                  InsertScriptPrompt onInsertScriptPrompt = {}, ServerClientLookup serverClient = {});

    static QString defaultSystemPrompt();
    static QString userMessage(const QString& request, bool withComments);
    static QString systemMessage(const QString& typed, bool withComments);

    void _save();
    void _testRun();
    void _generateScript();
    QCoro::Task<void> _openSshConnectionDialog();
    void insertIntoPrompt();
    QCoro::Task<void> leave();

    bool _hasLocalSshConfig() const;
    bool _hasSshForTest() const;
    bool _canTestRun() const;
    bool _canUseLocalShellMode() const;
    // Whether a test run stays on this machine. The switch is offered only
    // outside server mode, but one turned on before the mode changed keeps
    // the test run here: the test runs on the user's own machine, not on the
    // server.
    bool runsLocally() const;
    int timeoutSeconds() const { return _timeoutSeconds; }
    void stepTimeout(int delta);
    bool hasEdits() const;
    void setModelChoice(const QString& choice);

    QLineEdit* nameField() const { return _nameCtrl; }
    QLineEdit* timeoutField() const { return _timeoutCtrl; }
    QLineEdit* descriptionField() const { return _descCtrl; }
    mcp_ui_core::TextController* contentController() const { return _contentCtrl; }
    CodeEditorField* codeField() const { return _codeField; }
    QPlainTextEdit* requestField() const { return _generatePromptCtrl; }
    QPlainTextEdit* systemPromptField() const { return _systemPromptCtrl; }
    SwitchButton* runLocallySwitch() const { return _runLocallySwitch; }
    SwitchButton* commentsSwitch() const { return _commentsSwitch; }
    QToolButton* connectionButton() const { return _connection; }
    QPushButton* testRunButton() const { return _testRunButton; }
    QPushButton* saveButton() const { return _saveButton; }
    QPushButton* insertButton() const { return _insert; }
    QPushButton* generateButton() const { return _generate; }
    QLabel* noModelNote() const { return _noModel; }
    QLabel* serverNote() const { return _serverNote; }
    AsyncAction* testing() const { return _runAction; }
    AsyncAction* generation() const { return _generateAction; }
    SshConnectionValues sshValues() const { return {_sshHost, _sshPort, _sshUsername, _sshPassword}; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relabel();
    void refreshButtons();
    void arrangeForWidth();
    void warn(const QString& text);
    QStringList snapshot() const;
    std::optional<norbrel_api::ServerApiClient> client() const;

    std::optional<ShellScript> _existing;
    InsertScriptPrompt _onInsertScriptPrompt;
    ServerClientLookup _serverClient;
    QStringList _opened;

    QLineEdit* _nameCtrl = nullptr;
    QLineEdit* _descCtrl = nullptr;
    mcp_ui_core::TextController* _contentCtrl = nullptr;
    QPlainTextEdit* _generatePromptCtrl = nullptr;
    QPlainTextEdit* _systemPromptCtrl = nullptr;
    bool _withComments = true;
    QString _sshHost;
    int _sshPort = 22;
    QString _sshUsername;
    QString _sshPassword;
    int _timeoutSeconds = 120;
    bool _runLocally = false;
    QLineEdit* _timeoutCtrl = nullptr;

    QWidget* _form = nullptr;
    QWidget* _card = nullptr;
    QBoxLayout* _identity = nullptr;
    QWidget* _nameBlock = nullptr;
    QWidget* _descBlock = nullptr;
    QWidget* _timeoutBlock = nullptr;
    QBoxLayout* _requestRow = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _connection = nullptr;
    QToolButton* _closeIcon = nullptr;
    QLabel* _nameLabel = nullptr;
    QLabel* _descLabel = nullptr;
    QLabel* _timeoutLabel = nullptr;
    QLabel* _secondsLabel = nullptr;
    QToolButton* _up = nullptr;
    QToolButton* _down = nullptr;
    SwitchButton* _runLocallySwitch = nullptr;
    QLabel* _runLocallyLabel = nullptr;
    QLabel* _runLocallySubtitle = nullptr;
    QLabel* _serverNote = nullptr;
    QLabel* _cardTitle = nullptr;
    QLabel* _systemLabel = nullptr;
    QLabel* _generateWithLabel = nullptr;
    QComboBox* _modelChoice = nullptr;
    SwitchButton* _commentsSwitch = nullptr;
    QLabel* _commentsLabel = nullptr;
    QPushButton* _generate = nullptr;
    QPushButton* _stopGeneration = nullptr;
    QLabel* _noModel = nullptr;
    QLabel* _codeLabel = nullptr;
    CodeEditorField* _codeField = nullptr;
    QPushButton* _insert = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _testRunButton = nullptr;
    QPushButton* _saveButton = nullptr;

    AsyncAction* _saveAction = nullptr;
    AsyncAction* _runAction = nullptr;
    AsyncAction* _generateAction = nullptr;
    bool _leaving = false;
    int _llmListener = 0;
};

} // namespace norbrel
