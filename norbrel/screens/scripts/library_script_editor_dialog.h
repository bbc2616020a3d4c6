#pragma once
// The editors of the two libraries kept on this machine: local bash scripts
// (_LocalShellEditorDialog, run here with a live test run) and PowerShell
// scripts (_PowershellEditorDialog, stored only: nothing here runs
// PowerShell). Both edit name, description and code (in the code editor
// field), draft the code with a model, and save through their library.
//
// Leaving with edits (Cancel, the close icon, Esc) asks whether to save
// them first; Ctrl+S saves. Every change after an await is made only while
// the dialog still exists.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed; it owns its text controllers and its three actions.

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/models/local_shell_script.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>

#include <optional>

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
class ScriptRecordLibrary;

class LibraryScriptEditorDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    enum class Kind { localShell, powershell };

    LibraryScriptEditorDialog(Kind kind, std::optional<LocalShellScript> existing, QWidget* parent = nullptr);
    ~LibraryScriptEditorDialog() override;

    // Shows the editor over `context`'s window: true after a save, false
    // after Cancel or the close icon.
    static QCoro::Task<bool> show(QWidget* context, Kind kind, std::optional<LocalShellScript> existing);

    // The default generation system prompt of `kind`.
    static QString defaultSystemPrompt(Kind kind);
    // The user message for `request`.
    static QString userMessage(Kind kind, const QString& request);

    // The actions of the three buttons; each starts its AsyncAction (a
    // refused start, while the same action runs, does nothing).
    void _save();
    void _testRun();
    void _generateScript();
    // Cancel, the close icon and Esc: asks first when something was edited.
    QCoro::Task<void> leave();

    bool hasEdits() const;
    QString modelChoice() const;
    void setModelChoice(const QString& choice);

    // The form's parts (tests).
    QLineEdit* nameField() const { return _nameCtrl; }
    QLineEdit* descriptionField() const { return _descCtrl; }
    mcp_ui_core::TextController* contentController() const { return _contentCtrl; }
    CodeEditorField* codeField() const { return _codeField; }
    QPlainTextEdit* requestField() const { return _generatePromptCtrl; }
    QPlainTextEdit* systemPromptField() const { return _systemPromptCtrl; }
    QComboBox* modelBox() const { return _modelChoice; }
    QPushButton* generateButton() const { return _generate; }
    QPushButton* stopGenerationButton() const { return _stopGeneration; }
    QPushButton* testRunButton() const { return _testRunButton; }
    QPushButton* saveButton() const { return _saveButton; }
    QPushButton* cancelButtonWidget() const { return _cancel; }
    QToolButton* closeIcon() const { return _closeIcon; }
    QLabel* noteLabel() const { return _note; }
    AsyncAction* generation() const { return _generateAction; }
    AsyncAction* testing() const { return _runAction; }
    AsyncAction* saving() const { return _saveAction; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ScriptRecordLibrary& library() const;
    QString logTag() const;
    void relabel();
    void refreshButtons();
    void warn(const QString& text);
    // What the form holds now, compared with what it opened with.
    QStringList snapshot() const;

    Kind _kind;
    std::optional<LocalShellScript> _existing;
    QStringList _opened;

    QLineEdit* _nameCtrl = nullptr;
    QLineEdit* _descCtrl = nullptr;
    mcp_ui_core::TextController* _contentCtrl = nullptr;
    QPlainTextEdit* _generatePromptCtrl = nullptr;
    QPlainTextEdit* _systemPromptCtrl = nullptr;
    CodeEditorField* _codeField = nullptr;
    QComboBox* _modelChoice = nullptr;

    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _closeIcon = nullptr;
    QLabel* _nameLabel = nullptr;
    QLabel* _descLabel = nullptr;
    QLabel* _cardTitle = nullptr;
    QLabel* _systemLabel = nullptr;
    QLabel* _requestLabel = nullptr;
    QLabel* _generateWithLabel = nullptr;
    QLabel* _codeLabel = nullptr;
    QLabel* _note = nullptr;
    QPushButton* _generate = nullptr;
    QPushButton* _stopGeneration = nullptr;
    QPushButton* _testRunButton = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _saveButton = nullptr;

    AsyncAction* _saveAction = nullptr;
    AsyncAction* _runAction = nullptr;
    AsyncAction* _generateAction = nullptr;
    bool _leaving = false;
};

// The local shell library's editor.
class _LocalShellEditorDialog {
public:
    static QCoro::Task<bool> show(QWidget* context, std::optional<LocalShellScript> existing) {
        return LibraryScriptEditorDialog::show(context, LibraryScriptEditorDialog::Kind::localShell,
                                               std::move(existing));
    }
};

// The PowerShell library's editor.
class _PowershellEditorDialog {
public:
    static QCoro::Task<bool> show(QWidget* context, std::optional<PowershellScript> existing) {
        return LibraryScriptEditorDialog::show(context, LibraryScriptEditorDialog::Kind::powershell,
                                               std::move(existing));
    }
};

} // namespace norbrel
