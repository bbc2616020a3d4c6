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

#include "norbrel/models/shell_script.h"
#include "norbrel/screens/scripts/script_editor_frame.h"
#include "norbrel/screens/scripts/ssh_connection_dialog.h"
#include "norbrel/services/storage/server_client_lookup.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace norbrel {

class _ScriptEditorDialog : public ScriptEditorFrame {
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

    QLineEdit* timeoutField() const { return _timeoutCtrl; }
    mcp_ui_core::TextController* contentController() const { return _codeCtrl; }
    CodeEditorField* codeField() const { return _codeField; }
    SwitchButton* runLocallySwitch() const { return _runLocallySwitch; }
    SwitchButton* commentsSwitch() const { return _commentsSwitch; }
    QToolButton* connectionButton() const { return _connection; }
    QPushButton* testRunButton() const { return _runButton; }
    QLabel* noModelNote() const { return _noModel; }
    QLabel* serverNote() const { return _serverNote; }
    SshConnectionValues sshValues() const { return {_sshHost, _sshPort, _sshUsername, _sshPassword}; }

private:
    void addHeaderButtons(QHBoxLayout* row) override;
    void addIdentityFields(QWidget* form) override;
    void addFormRows(QVBoxLayout* column, QWidget* form) override;
    void addGenerateExtras(QHBoxLayout* row, QWidget* card) override;
    void addCardRows(QVBoxLayout* cardColumn, QWidget* card) override;
    void saveNow() override { _save(); }
    void runNow() override { _testRun(); }
    void generateNow() override { _generateScript(); }
    void relabelKind(const L& l) override;
    void refreshButtons() override;
    QStringList kindState() const override;
    void formResized() override;

    std::optional<norbrel_api::ServerApiClient> client() const;

    std::optional<ShellScript> _existing;
    ServerClientLookup _serverClient;

    bool _withComments = true;
    QString _sshHost;
    int _sshPort = 22;
    QString _sshUsername;
    QString _sshPassword;
    int _timeoutSeconds = 120;
    bool _runLocally = false;

    QWidget* _timeoutBlock = nullptr;
    QLineEdit* _timeoutCtrl = nullptr;
    QToolButton* _connection = nullptr;
    QLabel* _timeoutLabel = nullptr;
    QLabel* _secondsLabel = nullptr;
    QToolButton* _up = nullptr;
    QToolButton* _down = nullptr;
    SwitchButton* _runLocallySwitch = nullptr;
    QLabel* _runLocallyLabel = nullptr;
    QLabel* _runLocallySubtitle = nullptr;
    QLabel* _serverNote = nullptr;
    SwitchButton* _commentsSwitch = nullptr;
    QLabel* _commentsLabel = nullptr;
    QLabel* _noModel = nullptr;

    int _llmListener = 0;
};

} // namespace norbrel
