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
#include "norbrel/screens/scripts/script_editor_frame.h"
#include "norbrel/services/storage/server_client_lookup.h"
#include "norbrel/widgets/screen_registry.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace norbrel {

class PyToolEditorDialog : public ScriptEditorFrame {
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
    // Builds the record from the fields and stores it; none when the name is
    // empty or already taken by another tool.
    QCoro::Task<std::optional<PyToolDefinition>> _saveToLibrary(bool silent = false);

    QLabel* nameError() const { return _nameError; }
    QPlainTextEdit* codeField() const { return _codeBox; }
    QPlainTextEdit* requirementsField() const { return _reqsCtrl; }
    QPushButton* initButton() const { return _initButton; }
    QPushButton* initCancelButton() const { return _initCancel; }
    QLabel* statusLabel() const { return _status; }
    QPushButton* runTestButton() const { return _runButton; }
    AsyncAction* preparing() const { return _venvAction; }
    const QString& testArgs() const { return _testArgs; }
    std::optional<QString> createdId() const { return _createdId; }

private:
    void addIdentityFields(QWidget* form) override;
    void addRunPanel(QVBoxLayout* column, QWidget* form) override;
    void saveNow() override { _save(); }
    void runNow() override { _runTest(); }
    void generateNow() override { _generateWithAi(); }
    void relabelKind(const L& l) override;
    QStringList kindState() const override;

    void setStatus(const QString& text, const QColor& color);
    void applyDraft(const QString& answer, std::shared_ptr<LLMService> llm);
    QCoro::Task<void> inferTestArgs(QString code, std::shared_ptr<LLMService> llm);

    std::optional<PyToolDefinition> _existing;
    ServerClientLookup _serverClient;
    std::optional<QString> _createdId;
    QString _testArgs;
    std::optional<mcp_core::Json> _generatedSchema;

    QLabel* _nameError = nullptr;
    QLabel* _reqsLabel = nullptr;
    QPlainTextEdit* _reqsCtrl = nullptr;
    QLabel* _initTitle = nullptr;
    QLabel* _initNote = nullptr;
    QPushButton* _initButton = nullptr;
    QPushButton* _initCancel = nullptr;
    QLabel* _status = nullptr;
    QLabel* _testTitle = nullptr;

    AsyncAction* _venvAction = nullptr;
};

} // namespace norbrel
