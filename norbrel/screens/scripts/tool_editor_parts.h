#pragma once
// What the Python and JavaScript tool editors share: their common look, the question for a test
// run's arguments, the readers of default arguments from a tool's code, the
// key=value reader, the Python tool's template and protocol footer, and the
// clean-up of a drafted JavaScript tool.

#include "mcp_core/utils/json_fwd.h"
#include "norbrel/screens/scripts/script_editor_frame.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class QPlainTextEdit;

namespace norbrel {
class LLMService;
}

namespace norbrel::tool_editor {

// What the two tool editors show alike: the shared texts, the "offered"
// switch, the floppy Save and the insert aligned left.
ScriptEditorLook toolLook();

// A title, a small label, a multi-line monospace field (focused) holding
// `text`, "Cancel" and "Run test". The field's text on Run test; none
// otherwise (Cancel, Esc, a tap outside).
class ToolArgumentsDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    ToolArgumentsDialog(const QString& title, const QString& label, const QString& text, const QString& hint,
                        QWidget* parent = nullptr);
    static QCoro::Task<std::optional<QString>> ask(QWidget* context, QString title, QString label, QString text,
                                                   QString hint);
    QPlainTextEdit* field() const { return _field; }

private:
    QPlainTextEdit* _field = nullptr;
};

// The new Python tool's main.py.
QString defaultPyTemplate();
// What a drafted script ends with: the marker line and the line protocol.
QString pyProtocolFooter();
// A drafted script's code cut before its own protocol section (the first of
// "\ndef _main():", "# ===== NORBREL", "# JSON-LINE STDIO"), with the footer appended.
QString normalisePyCode(const QString& code);
// The `args.get("name", default)` lookups of `code` as indented JSON; "{}" when none.
QString extractPyDefaultArgs(const QString& code);
// Empty: an empty object; "{...}": a JSON object or none (not one);
// otherwise key=value pieces (values read as JSON where they are JSON).
std::optional<mcp_core::Json> parsePyArgs(const QString& text);

// The new JavaScript tool's code.
QString defaultJsCode();
// The default system prompt of a JavaScript draft.
QString defaultJsSystemPrompt();
// The properties of the code's inputSchema with their defaults or empty
// values of their type, as indented JSON; {"input": "hello world"} when none.
QString extractJsDefaultArgs(const QString& code);
// Fences and exports removed; the first declared object renamed to
// generatedTool when the code has no generatedTool.
QString normalizeGeneratedToolCode(const QString& answer);
// The span from the first "{" to the last "}" decoded and re-indented; none
// when there is no such span or it is no JSON.
std::optional<QString> inferredArgs(const QString& answer);
// Test arguments that `llm` proposes for the tool that `request` shows it;
// none when it fails or answers no JSON object (a proposal is a convenience).
QCoro::Task<std::optional<QString>> proposeTestArgs(std::shared_ptr<LLMService> llm, QString request);

} // namespace norbrel::tool_editor
