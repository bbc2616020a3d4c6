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

#include "norbrel/models/js_tool_definition.h"
#include "norbrel/screens/scripts/script_editor_frame.h"
#include "norbrel/services/storage/server_client_lookup.h"
#include "norbrel/widgets/screen_registry.h"

#include <QCoroTask>

#include <cstdint>

#include <memory>
#include <optional>

namespace norbrel {

struct JsToolValidationResult;

class JsToolEditorDialog : public ScriptEditorFrame {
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
    // A picked file over this size is refused with a message that names the limit.
    static constexpr std::int64_t kImportLimit = 2LL * 1024 * 1024;
    void _importFromFile();
    void _generateWithAi();

    mcp_ui_core::TextController* codeController() const { return _codeCtrl; }
    CodeEditorField* codeField() const { return _codeField; }
    QPushButton* importButton() const { return _import; }
    QPushButton* validateButton() const { return _validate; }
    QPushButton* testButton() const { return _runButton; }
    QLabel* validationStatus() const { return _validationStatus; }
    QLabel* validationLines() const { return _validationLines; }
    const QString& testArgs() const { return _testArgs; }

private:
    void addGenerateExtras(QHBoxLayout* row, QWidget* card) override;
    void addRunPanel(QVBoxLayout* column, QWidget* form) override;
    void saveNow() override { _save(); }
    void runNow() override { _runSandboxTest(); }
    void generateNow() override { _generateWithAi(); }
    void relabelKind(const L& l) override;

    void showValidation(const JsToolValidationResult& result);
    QCoro::Task<void> inferTestArgs(QString code, std::shared_ptr<LLMService> llm);

    std::optional<JsToolDefinition> _existing;
    ServerClientLookup _serverClient;
    QString _systemPrompt;
    QString _testArgs;

    QPushButton* _import = nullptr;
    QPushButton* _validate = nullptr;
    QLabel* _validationStatus = nullptr;
    QLabel* _validationLines = nullptr;
};

} // namespace norbrel
