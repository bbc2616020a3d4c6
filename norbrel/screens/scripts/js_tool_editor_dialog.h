#pragma once
// The JavaScript tool library's editor: name, description and whether the
// tool is offered; the code of its `generatedTool` object in the code editor
// field, drafted by a model or imported from a file; validation in the
// embedded interpreter; a sandbox test with Stop (the tool's console lines
// in order beside its result); and, when opened from the task editor, the
// insert of a call into the task's prompt. Leaving with edits asks whether
// to save them first. Every change after an await is made only while the
// dialog still exists.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed; it owns its fields and its actions.

#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/models/js_tool_definition.h"
#include "norbrel/services/storage/server_client_lookup.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/screen_registry.h"

#include <QCoroTask>

#include <memory>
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
class LLMService;
class SwitchButton;
struct JsToolValidationResult;

class JsToolEditorDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    JsToolEditorDialog(std::optional<JsToolDefinition> existing, InsertPromptCallback onInsertToolPrompt = {},
                       ServerClientLookup serverClient = {}, QWidget* parent = nullptr);
    ~JsToolEditorDialog() override;

    // True after a save; false after Cancel, the close icon or an insert.
    static QCoro::Task<bool> show(QWidget* context, std::optional<JsToolDefinition> existing,
                                  InsertPromptCallback onInsertToolPrompt = {}, ServerClientLookup serverClient = {});

    static QString userMessage(const QString& request);

    void _save();
    QCoro::Task<void> _validateCode();
    void _runSandboxTest();
    void _importFromFile();
    void _generateWithAi();
    void insertIntoPrompt();
    QCoro::Task<void> leave();
    bool hasEdits() const;

    QLineEdit* nameField() const { return _nameCtrl; }
    QLineEdit* descriptionField() const { return _descCtrl; }
    SwitchButton* enabledSwitch() const { return _enabled; }
    QPlainTextEdit* requestField() const { return _generatePromptCtrl; }
    QComboBox* modelBox() const { return _modelChoice; }
    mcp_ui_core::TextController* codeController() const { return _codeCtrl; }
    CodeEditorField* codeField() const { return _codeField; }
    QPushButton* generateButton() const { return _generate; }
    QPushButton* importButton() const { return _import; }
    QPushButton* validateButton() const { return _validate; }
    QPushButton* testButton() const { return _testButton; }
    QLabel* validationStatus() const { return _validationStatus; }
    QLabel* validationLines() const { return _validationLines; }
    QPushButton* insertButton() const { return _insert; }
    QPushButton* saveButton() const { return _saveButton; }
    QPushButton* cancelButtonWidget() const { return _cancel; }
    QToolButton* closeIcon() const { return _closeIcon; }
    AsyncAction* saving() const { return _saveAction; }
    AsyncAction* testing() const { return _testAction; }
    AsyncAction* generation() const { return _generateAction; }
    const QString& testArgs() const { return _testArgs; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();
    void showValidation(const JsToolValidationResult& result);
    QStringList snapshot() const;
    QCoro::Task<void> inferTestArgs(QString code, std::shared_ptr<LLMService> llm);

    std::optional<JsToolDefinition> _existing;
    InsertPromptCallback _onInsert;
    ServerClientLookup _serverClient;
    QString _systemPrompt;
    QString _testArgs;
    QStringList _opened;
    bool _leaving = false;

    QLabel* _title = nullptr;
    QToolButton* _closeIcon = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _nameCtrl = nullptr;
    QLabel* _descLabel = nullptr;
    QLineEdit* _descCtrl = nullptr;
    SwitchButton* _enabled = nullptr;
    QLabel* _enabledLabel = nullptr;
    QLabel* _enabledNote = nullptr;
    QLabel* _cardTitle = nullptr;
    QLabel* _requestLabel = nullptr;
    QPlainTextEdit* _generatePromptCtrl = nullptr;
    QLabel* _generateWithLabel = nullptr;
    QComboBox* _modelChoice = nullptr;
    QPushButton* _generate = nullptr;
    QPushButton* _stopGeneration = nullptr;
    QPushButton* _import = nullptr;
    QLabel* _codeLabel = nullptr;
    mcp_ui_core::TextController* _codeCtrl = nullptr;
    CodeEditorField* _codeField = nullptr;
    QPushButton* _validate = nullptr;
    QPushButton* _testButton = nullptr;
    QLabel* _validationStatus = nullptr;
    QLabel* _validationLines = nullptr;
    QPushButton* _insert = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _saveButton = nullptr;

    AsyncAction* _saveAction = nullptr;
    AsyncAction* _testAction = nullptr;
    AsyncAction* _generateAction = nullptr;
};

} // namespace norbrel
