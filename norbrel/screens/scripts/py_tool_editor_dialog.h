#pragma once
// The Python tool library's editor: name, description and whether the tool
// is offered; main.py and requirements.txt; a draft by the chosen model;
// the tool's virtual environment, prepared here with progress and Cancel or
// on the task server in server mode; a live test run (the tool's error
// output as it is written, its reply at the end, Stop ends its process
// group); and, when opened from the task editor, the insert of a call into
// the task's prompt.
//
// A new tool may not take the name of a stored one (in any case): the save
// is refused under the name field. All saves of one visit update the record
// this dialog created. Leaving with edits asks whether to save them first.
// Every change after an await is made only while the dialog still exists.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed; it owns its fields and its actions.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/models/py_tool_definition.h"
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
class SwitchButton;
class LLMService;

class PyToolEditorDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    PyToolEditorDialog(std::optional<PyToolDefinition> existing, InsertPromptCallback onInsertToolPrompt = {},
                       ServerClientLookup serverClient = {}, QWidget* parent = nullptr);
    ~PyToolEditorDialog() override;

    // True after a save; false after Cancel, the close icon or an insert.
    static QCoro::Task<bool> show(QWidget* context, std::optional<PyToolDefinition> existing,
                                  InsertPromptCallback onInsertToolPrompt = {}, ServerClientLookup serverClient = {});

    static QString systemMessage();
    static QString userMessage(const QString& request);

    void _save();
    void _runTest();
    void _initVenv();
    void _generateWithAi();
    void insertIntoPrompt();
    // Builds the record from the fields and stores it; none when the name is
    // empty or already taken by another tool.
    QCoro::Task<std::optional<PyToolDefinition>> _saveToLibrary(bool silent = false);
    QCoro::Task<void> leave();
    bool hasEdits() const;

    QLineEdit* nameField() const { return _nameCtrl; }
    QLabel* nameError() const { return _nameError; }
    QLineEdit* descriptionField() const { return _descCtrl; }
    SwitchButton* enabledSwitch() const { return _enabled; }
    QPlainTextEdit* requestField() const { return _generatePromptCtrl; }
    QComboBox* modelBox() const { return _modelChoice; }
    QPlainTextEdit* codeField() const { return _codeCtrl; }
    QPlainTextEdit* requirementsField() const { return _reqsCtrl; }
    QPushButton* generateButton() const { return _generate; }
    QPushButton* initButton() const { return _initButton; }
    QPushButton* initCancelButton() const { return _initCancel; }
    QLabel* statusLabel() const { return _status; }
    QPushButton* runTestButton() const { return _runTestButton; }
    QPushButton* insertButton() const { return _insert; }
    QPushButton* saveButton() const { return _saveButton; }
    QPushButton* cancelButtonWidget() const { return _cancel; }
    QToolButton* closeIcon() const { return _closeIcon; }
    AsyncAction* saving() const { return _saveAction; }
    AsyncAction* preparing() const { return _venvAction; }
    AsyncAction* testing() const { return _testAction; }
    AsyncAction* generation() const { return _generateAction; }
    const QString& testArgs() const { return _testArgs; }
    std::optional<QString> createdId() const { return _createdId; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();
    void setStatus(const QString& text, const QColor& color);
    QStringList snapshot() const;
    QCoro::Task<void> inferTestArgs(QString code, std::shared_ptr<LLMService> llm);

    std::optional<PyToolDefinition> _existing;
    InsertPromptCallback _onInsert;
    ServerClientLookup _serverClient;
    std::optional<QString> _createdId;
    QString _testArgs;
    std::optional<mcp_core::Json> _generatedSchema;
    QStringList _opened;
    bool _leaving = false;

    QLabel* _icon = nullptr;
    QLabel* _title = nullptr;
    QToolButton* _closeIcon = nullptr;
    QLabel* _nameLabel = nullptr;
    QLineEdit* _nameCtrl = nullptr;
    QLabel* _nameError = nullptr;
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
    QLabel* _codeLabel = nullptr;
    QPlainTextEdit* _codeCtrl = nullptr;
    QLabel* _reqsLabel = nullptr;
    QPlainTextEdit* _reqsCtrl = nullptr;
    QLabel* _initTitle = nullptr;
    QLabel* _initNote = nullptr;
    QPushButton* _initButton = nullptr;
    QPushButton* _initCancel = nullptr;
    QLabel* _status = nullptr;
    QLabel* _testTitle = nullptr;
    QPushButton* _runTestButton = nullptr;
    QPushButton* _insert = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _saveButton = nullptr;

    AsyncAction* _saveAction = nullptr;
    AsyncAction* _venvAction = nullptr;
    AsyncAction* _testAction = nullptr;
    AsyncAction* _generateAction = nullptr;
};

} // namespace norbrel
