/*
 * Edits one shell or PowerShell script of the local libraries, with a kind fixed at construction
 * that selects the look, prompts, hints and store. Saving copies the fields first and then goes
 * through library(), which hands out one of two services behind a common interface. A test run
 * uses the unsaved text and goes ahead only for the local shell kind. Drafting sends the request
 * with the typed or default system prompt and puts the answer into the form. The busy states of
 * these actions come together in refreshButtons.
 */
#include "norbrel/screens/scripts/library_script_editor_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/screens/scripts/code_editor_field.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

using Kind = LibraryScriptEditorDialog::Kind;

// In seconds, unlike the JavaScript editor's limit, which is in milliseconds.
constexpr int kTestRunSeconds = 60;
constexpr int kTokenLimit = 1024;

} // namespace

// Used in two places: to fill the field when no prompt is stored, and to stand in when the field
// is blank at generation. Clearing the field therefore never sends an empty system prompt.
QString LibraryScriptEditorDialog::defaultSystemPrompt(Kind kind) {
    if (kind == Kind::powershell)
        return QStringLiteral(
            "You are an expert Windows PowerShell scripting assistant. Generate clean, production-quality PowerShell "
            "scripts with correct syntax. Validate the script mentally before output. Output only the script code, no "
            "preamble or explanation. Do NOT wrap the output in markdown code fences.");
    return QStringLiteral(
        "You are an expert Linux/Unix shell scripting assistant. Generate clean, production-quality bash/sh scripts "
        "with correct syntax. Validate the script mentally before output. Output only the script code, no preamble or "
        "explanation. Do NOT wrap the output in markdown code fences.");
}

// Builds the user half of the model request, with the request text unchanged in the middle. Both
// kinds ask for bare code, as the answer is meant for the code box.
QString LibraryScriptEditorDialog::userMessage(Kind kind, const QString& request) {
    if (kind == Kind::powershell)
        return QStringLiteral("Generate a Windows PowerShell script that does the following:\n\n") + request +
               QStringLiteral(
                   "\n\nRules:\n- Output ONLY the PowerShell script code\n- Use proper error handling "
                   "(try/catch or -ErrorAction Stop)\n- Do NOT include markdown code fences\n- Keep the "
                   "script concise and readable");
    return QStringLiteral("Generate a Linux/Unix bash shell script that does the following:\n\n") + request +
           QStringLiteral(
               "\n\nRules:\n- Output ONLY the bash script, starting with #!/bin/bash\n- Handle errors with "
               "set -e and appropriate error messages\n- Do NOT include any explanation outside the script "
               "itself\n- Do NOT wrap the output in markdown code fences");
}

namespace {

// Begins with the look common to shell scripts and replaces what depends on the kind. Any kind
// other than PowerShell gets the local shell values.
ScriptEditorLook libraryLook(Kind kind) {
    const bool ps = kind == Kind::powershell;
    ScriptEditorLook look = shellScriptLook();
    look.objectName = ps ? "powershellEditorDialog" : "localShellEditorDialog";
    look.tint = ps ? QColor(0x21, 0x96, 0xF3) : QColor(0x4C, 0xAF, 0x50);
    look.lexer = ps ? QStringLiteral("ps1") : QStringLiteral("bash");
    // Derived from the tint, so it has to follow the line that sets it.
    look.saveStyle = filledSaveStyle(look.tint);
    look.newTitle = ps ? &L::seNewPs : &L::seNewLocal;
    look.editTitle = ps ? &L::seEditPs : &L::seEditLocal;
    look.nameLabel = &L::seScriptName;
    look.requestLabel = &L::seWhatShouldItDo;
    look.codeLabel = ps ? &L::sePsCode : &L::seLocalCode;
    look.create = ps ? &L::seCreatePs : &L::seCreateScript;
    return look;
}

} // namespace

// The empty third argument takes the place where the JavaScript editor hands over its insert
// callback; this dialog has none to offer, and its tab order lists no insert button.
LibraryScriptEditorDialog::LibraryScriptEditorDialog(Kind kind, std::optional<LocalShellScript> existing,
                                                     QWidget* parent)
    : ScriptEditorFrame(libraryLook(kind), existing.has_value(), {}, parent),
      _kind(kind),
      _existing(std::move(existing)) {
    // Creates the widgets that the start values and the tab order below rely on.
    build();

    // Start values.
    if (_existing)
        startWith(_existing->name(), _existing->description(), _existing->content(), _existing->generationPrompt());
    const QString storedSystem = _existing ? _existing->generationSystemPrompt() : QString();
    // The default goes in as real text, not as a placeholder, so saving stores it with the script
    // even if nobody edits it.
    _systemPromptCtrl->setPlainText(storedSystem.isEmpty() ? defaultSystemPrompt(kind) : storedSystem);

    setTabChain({_nameCtrl, _descCtrl, _systemPromptCtrl, _generatePromptCtrl, _modelChoice, _generate,
                 _codeField->editor(), _runButton, _cancel, _saveButton});
    finishBuild();
}

LibraryScriptEditorDialog::~LibraryScriptEditorDialog() = default;

QCoro::Task<bool> LibraryScriptEditorDialog::show(QWidget* context, Kind kind,
                                                  std::optional<LocalShellScript> existing) {
    return showOver(context, new LibraryScriptEditorDialog(kind, std::move(existing)));
}

// Adds a divider and a row with the run button and a note. The note's text depends on the kind and
// is set by relabelKind.
void LibraryScriptEditorDialog::addRunPanel(QVBoxLayout* column, QWidget* form) {
    auto* divider = new QFrame(form);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(makeRunButton(form));
    _note = new QLabel(form);
    _note->setObjectName(QStringLiteral("runNote"));
    mcp_ui_core::holdReadableTone(_note, QColor(0x808080), QStringLiteral("font-size: 11px; font-style: italic;"));
    _note->setWordWrap(true);
    // The stretch gives the wrapping note all the width that the button leaves.
    runRow->addWidget(_note, 1);
    column->addLayout(runRow);
}

// Returns a shared service instance that the dialog does not own. Saving has no other place that
// tells the two stores apart.
ScriptRecordLibrary& LibraryScriptEditorDialog::library() const {
    if (_kind == Kind::powershell) return PowershellScriptService::instance();
    return LocalShellScriptService::instance();
}

// Fixed text that does not pass through L, so log entries read the same in any interface language.
QString LibraryScriptEditorDialog::logTag() const {
    return _kind == Kind::powershell ? QStringLiteral("[PowershellLibrary] LLM generation failed: ")
                                     : QStringLiteral("[LocalShellLibrary] LLM generation failed: ");
}

// Works out the button states afresh from the actions' busy flags, so it can be called at any time
// after the build. Saving stays possible during a draft or a test run.
void LibraryScriptEditorDialog::refreshButtons() {
    const bool generating = _generateAction->isBusy();
    const bool running = _runAction->isBusy();
    _saveButton->setEnabled(!_saveAction->isBusy());
    // Without a configured model the button is disabled even when nothing is running.
    _generate->setEnabled(!generating && script_generation::anyModelConfigured());
    // Only the local shell button follows the busy flags. For PowerShell its enabled state is left
    // alone, since a click leads to a hint and not to a run.
    if (_kind == Kind::localShell) {
        _runButton->setEnabled(!generating && !running);
        _runButton->setText(running ? L::of(this).seRunning() : L::of(this).seTestRun());
    } else {
        _runButton->setText(L::of(this).seTestRun());
    }
}

void LibraryScriptEditorDialog::relabelKind(const L& l) {
    const bool ps = _kind == Kind::powershell;
    // The example for the kind is inserted into a translated hint, so both parts come from the
    // same L.
    _generatePromptCtrl->setPlaceholderText(l.seExampleHint().arg(ps ? l.sePsExample() : l.seLocalExample()));
    _note->setText(ps ? l.sePsRunsOnlyWindows() : l.seRunsLocally());
}

// ---- save -------------------------------------------------------------------------------

void LibraryScriptEditorDialog::_save() {
    // An empty result ends the save before anything is copied or stored.
    const std::optional<QString> name = nameOrHint();
    if (!name) return;
    // The fields as they stand now are what is saved, whatever runs meanwhile.
    NewScript fields{code(), _descCtrl->text().trimmed(), *name, _generatePromptCtrl->toPlainText().trimmed(),
                     _systemPromptCtrl->toPlainText().trimmed()};
    // The copy of the fields travels with the lambda. Nothing is caught here, so an exception from
    // the store passes on to saveThrough.
    saveThrough([this, fields]() -> QCoro::Task<void> {
        ScriptRecordLibrary& store = library();
        if (_existing) {
            // An empty request becomes nullopt for copyWith, while the addScript branch passes the
            // empty string inside the fields.
            const std::optional<QString> request =
                fields.generationPrompt.isEmpty() ? std::nullopt : std::optional<QString>(fields.generationPrompt);
            // Content, description, system prompt and name are all strings, so two swapped
            // arguments would still compile; keep to this order.
            const LocalShellScript changed = _existing->copyWith(fields.content, fields.description,
                                                                 fields.generationSystemPrompt, fields.name, request);
            auto updating = store.updateScript(changed);
            co_await std::move(updating);
        } else {
            auto adding = store.addScript(fields);
            co_await std::move(adding);
        }
    });
}

// ---- test run ---------------------------------------------------------------------------

void LibraryScriptEditorDialog::_testRun() {
    // Taken at the click, so edits made while the arguments are being asked for do not reach this
    // run.
    const QString code = this->code();
    // Tested before the kind, so an empty PowerShell script is reported as empty and not as unable
    // to run here.
    if (code.trimmed().isEmpty()) {
        hint(_kind == Kind::powershell ? L::of(this).seNoContentToTest() : L::of(this).seContentEmpty());
        return;
    }
    if (_kind == Kind::powershell) {
        // Nothing on this platform runs PowerShell: the script is only kept.
        hint(L::of(this).sePsOnlyWindows());
        return;
    }
    _runAction->run([this, code](QPointer<QWidget> owner) -> QCoro::Task<void> {
        auto asking = ScriptArgumentsDialog::ask(this, lookedUp(&L::seTestRun), lookedUp(&L::seArguments),
                                                 lookedUp(&L::seArgumentsHint));
        const std::optional<QString> args = co_await std::move(asking);
        // Leaving the arguments dialog without an answer ends the action silently; an empty answer
        // still runs the script.
        if (!owner || !args) co_return;
        // Looked up while the dialog is known to exist, because it may be gone by the time the
        // catch block needs the text.
        const QString failedPrefix = L::of(this).seTestRunFailed();
        try {
            // The inner lambda holds its own copies of the script and arguments and does not refer
            // to the dialog.
            auto running = ScriptRunDialog::run(this, [code, argsText = *args](ScriptRunHooks hooks) {
                return LocalShellScriptService::runContent(code, argsText, kTestRunSeconds, {}, {}, std::move(hooks));
            });
            co_await std::move(running);
        } catch (const std::exception& e) {
            if (owner) SnackBar::show(owner, failedPrefix + mcp_core::errorText(e), SnackKind::error);
        }
    });
}

// ---- generation -------------------------------------------------------------------------

void LibraryScriptEditorDialog::_generateScript() {
    // Without a request there is nothing to send, and the method stops before any model is chosen.
    const std::optional<QString> request = requestOrHint();
    if (!request) return;
    const L& l = L::of(this);
    const QString typedSystem = _systemPromptCtrl->toPlainText().trimmed();
    const QString choice = modelChoice();
    ScriptDraft draftOf;
    // A field holding only spaces counts as blank, since the text was trimmed above.
    draftOf.system = typedSystem.isEmpty() ? defaultSystemPrompt(_kind) : typedSystem;
    draftOf.user = userMessage(_kind, *request);
    draftOf.tokens = kTokenLimit;
    draftOf.chooseModel = [choice] { return script_generation::chooseFallbackModel(choice); };
    draftOf.noModel = l.seNoLlmShort();
    draftOf.failedPrefix = l.seGenerationFailed();
    draftOf.failureLog = logTag();
    // The request is copied into the lambda, so the draft is taken over with the request that
    // produced it, even if the field has changed since. The model service is ignored, as no second
    // question follows.
    draftOf.apply = [this, request = *request](QString answer, std::shared_ptr<LLMService>) -> QCoro::Task<void> {
        takeScriptDraft(answer, request);
        // Nothing is awaited here; this statement is what makes the lambda a coroutine that can
        // return a task.
        co_return;
    };
    draft(std::move(draftOf));
}

} // namespace norbrel
