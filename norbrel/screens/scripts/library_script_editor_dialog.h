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

#include "norbrel/models/local_shell_script.h"
#include "norbrel/screens/scripts/script_editor_frame.h"

#include <QCoroTask>

#include <optional>

namespace norbrel {

class ScriptRecordLibrary;

class LibraryScriptEditorDialog : public ScriptEditorFrame {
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

    // The form's parts (tests).
    mcp_ui_core::TextController* contentController() const { return _codeCtrl; }
    CodeEditorField* codeField() const { return _codeField; }
    QPushButton* testRunButton() const { return _runButton; }
    QLabel* noteLabel() const { return _note; }

private:
    void addRunPanel(QVBoxLayout* column, QWidget* form) override;
    void saveNow() override { _save(); }
    void runNow() override { _testRun(); }
    void generateNow() override { _generateScript(); }
    void relabelKind(const L& l) override;
    void refreshButtons() override;

    ScriptRecordLibrary& library() const;
    QString logTag() const;

    Kind _kind;
    std::optional<LocalShellScript> _existing;
    QLabel* _note = nullptr;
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
