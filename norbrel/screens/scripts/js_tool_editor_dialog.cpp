/*
 * Runs the editing of one JavaScript tool, from its start values to the stored record. The
 * editor's text is the hub: import and model drafts replace it through setCode, while validation,
 * sandbox test and save each read it through code(). Saving validates first and reaches the
 * library only with a valid result. The system prompt and the test arguments have no field in the
 * form, so they live in members that the constructor fills and later steps read. The dialog can
 * close while a service, file or model is awaited, so a guarded pointer is tested before members
 * are used again.
 */
#include "norbrel/screens/scripts/js_tool_editor_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/utils/file_checks.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/screens/scripts/tool_editor_parts.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/screens/scripts/code_editor_field.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace norbrel {

namespace {

using mcp_core::Json;

// Shared by the frame's tint, the save button and the import icon, so a change here moves all
// three.
const QColor kBlue(0x21, 0x96, 0xF3);
// Applies to the code draft only; the request made by inferTestArgs does not use it.
constexpr int kGenerateTokens = 1800;
// In milliseconds, so a sandbox run gets eight seconds.
constexpr int kTestTimeoutMs = 8000;

} // namespace

// Wraps the request in a fixed task line and a list of constraints. The text is read by a model
// and does not come from L, so it stays the same in whatever language the dialog shows. The
// contract asks for failures as a JSON string with ok:false, so a tool that follows it reports its
// errors as ordinary output.
QString JsToolEditorDialog::userMessage(const QString& request) {
    return QStringLiteral("Build a pure JavaScript tool for this task:\n") + request +
           QStringLiteral(
               "\n\nConstraints:\n- Use ES6 syntax only\n- No external dependencies\n- Define exactly one object "
               "named generatedTool\n- Use this exact contract: const generatedTool = { name, description, "
               "inputSchema, execute: async (args) => string }\n- include an explicit JSON schema in inputSchema\n- "
               "handle errors with try/catch and return JSON string with ok:false and error\n- keep code concise "
               "and readable\n- output only JavaScript code");
}

namespace {

// Starts from the look shared by the tool editors and overrides what differs here. The result goes
// straight into the frame's constructor, so it cannot depend on any member of the dialog.
ScriptEditorLook jsLook() {
    ScriptEditorLook look = tool_editor::toolLook();
    look.objectName = "jsToolEditorDialog";
    look.glyph = Glyph::javascript;
    look.tint = kBlue;
    look.lexer = QStringLiteral("js");
    look.codeLines = 18;
    look.runObjectName = "sandboxTest";
    look.generateAt = ScriptEditorLook::GenerateAt::ownRow;
    look.saveStyle = filledSaveStyle(kBlue, QColor(0x90, 0xCA, 0xF9));
    // These are pointers to members of L, not texts: a string comes out only when they are applied
    // to an L object, which leaves the choice of language to the moment of display.
    look.newTitle = &L::jeNewTitle;
    look.editTitle = &L::jeEditTitle;
    look.switchNote = &L::jeEnabledNote;
    look.requestHint = &L::jeRequestHint;
    look.runText = &L::jeSandboxTest;
    look.inserted = &L::jeInserted;
    look.create = &L::jeCreate;
    look.describeFirst = &L::jeDescribe;
    return look;
}

} // namespace

// The frame reads existing.has_value() before _existing takes the value by move, because a base
// class is initialised ahead of the members. The frame learns only whether a tool exists, not
// which one.
JsToolEditorDialog::JsToolEditorDialog(std::optional<JsToolDefinition> existing,
                                       InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient,
                                       QWidget* parent)
    : ScriptEditorFrame(jsLook(), existing.has_value(), std::move(onInsertToolPrompt), parent),
      _existing(std::move(existing)),
      _serverClient(std::move(serverClient)) {
    // Comes before everything below, which already uses the widgets. It is called here and not in
    // the frame's constructor, since virtual calls made there would not reach this class's
    // overrides.
    build();

    // Start values.
    if (_existing) {
        const auto& f = _existing->fields();
        startWith(f.name, f.description, f.jsCode, f.generationPrompt);
        // May be empty for a stored tool; _generateWithAi then falls back to the default prompt,
        // and the member itself stays as it was.
        _systemPrompt = f.generationSystemPrompt;
        _enabled->setChecked(f.isActive);
        // Stored arguments win. Only when there are none are they derived from the tool's code, so
        // that the first sandbox test has something to offer.
        _testArgs = f.testArgs.isEmpty() ? tool_editor::extractJsDefaultArgs(f.jsCode) : f.testArgs;
    } else {
        // A new tool starts with working material instead of an empty box, and its test arguments
        // are derived from that same default code so the two match. Name and description stay
        // blank, which lets _validateCode fill them later.
        setCode(tool_editor::defaultJsCode());
        _systemPrompt = tool_editor::defaultJsSystemPrompt();
        _enabled->setChecked(true);
        _testArgs = tool_editor::extractJsDefaultArgs(tool_editor::defaultJsCode());
    }

    // The list is the keyboard order. The code field takes part through its inner editor, the
    // widget that is typed into, not through the surrounding box.
    setTabChain({_nameCtrl, _descCtrl, _enabled, _generatePromptCtrl, _modelChoice, _generate, _import,
                 _codeField->editor(), _validate, _runButton, _insert, _cancel, _saveButton});

    // The returned task is dropped. A QCoro task starts at once and goes on without its handle,
    // which is why _validateCode guards itself against a closed dialog.
    connect(_validate, &QPushButton::clicked, this, [this] { _validateCode(); });
    connect(_import, &QPushButton::clicked, this, [this] { _importFromFile(); });
    finishBuild();
}

JsToolEditorDialog::~JsToolEditorDialog() = default;

QCoro::Task<bool> JsToolEditorDialog::show(QWidget* context, std::optional<JsToolDefinition> existing,
                                           InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient) {
    return showOver(
        context, new JsToolEditorDialog(std::move(existing), std::move(onInsertToolPrompt), std::move(serverClient)));
}

// The button gets no text here; relabelKind supplies it.
void JsToolEditorDialog::addGenerateExtras(QHBoxLayout* row, QWidget* card) {
    _import = new QPushButton(card);
    _import->setObjectName(QStringLiteral("importJs"));
    _import->setIcon(glyphIcon(Glyph::cloudUpload, kBlue, 16));
    row->addWidget(_import);
}

// Puts the validate and run buttons in one row, with a verdict label and a message label beneath.
// Both labels start hidden and take no room in the layout until showValidation fills them.
void JsToolEditorDialog::addRunPanel(QVBoxLayout* column, QWidget* form) {
    auto* checkRow = new QHBoxLayout;
    _validate = new QPushButton(form);
    _validate->setObjectName(QStringLiteral("validate"));
    checkRow->addWidget(_validate);
    checkRow->addWidget(makeRunButton(form));
    checkRow->addStretch(1);
    column->addLayout(checkRow);
    _validationStatus = new QLabel(form);
    _validationStatus->setObjectName(QStringLiteral("validationStatus"));
    _validationStatus->hide();
    column->addWidget(_validationStatus);
    _validationLines = new QLabel(form);
    _validationLines->setObjectName(QStringLiteral("validationLines"));
    // Needed for the coloured spans and line breaks that showValidation writes. It also means that
    // any message put into this label has to be HTML-escaped first.
    _validationLines->setTextFormat(Qt::RichText);
    _validationLines->setWordWrap(true);
    _validationLines->hide();
    column->addWidget(_validationLines);
}

// Covers the two buttons added by this class; the validation labels get their texts from
// showValidation.
void JsToolEditorDialog::relabelKind(const L& l) {
    _import->setText(l.jeImport());
    _validate->setText(l.jeValidate());
}

// Shows a verdict and, below it, the errors followed by the warnings. A result that is valid, not
// deeply validated and carries one warning gives the static verdict in green and a single orange
// line.
void JsToolEditorDialog::showValidation(const JsToolValidationResult& result) {
    const L& l = L::of(this);
    // The colour is stricter than the wording: green also needs an empty error list, while the
    // text below goes by valid and deepValidated alone.
    const bool ok = result.errors.isEmpty() && result.valid;
    const QString status = !result.valid          ? l.jeValidationFailed()
                           : result.deepValidated ? l.jeValidSandbox()
                                                  : l.jeValidStatic();
    _validationStatus->setText(status);
    _validationStatus->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(ok ? "#4CAF50" : "#EF5350"));
    _validationStatus->show();
    QStringList lines;
    // Escaping comes last, on the text shownError returns, so that a less-than sign in a message
    // is displayed and not read as markup.
    for (const QString& e : result.errors)
        lines << QStringLiteral("<span style=\"color:#EF5350; font-size:12px\">• %1</span>")
                     .arg(shownError(l, e).toHtmlEscaped());
    for (const QString& w : result.warnings)
        lines << QStringLiteral("<span style=\"color:#FF9800; font-size:12px\">• %1</span>")
                     .arg(shownError(l, w).toHtmlEscaped());
    _validationLines->setText(lines.join(QStringLiteral("<br>")));
    // Without messages the label is hidden, so the lines of an earlier validation do not linger.
    _validationLines->setVisible(!lines.isEmpty());
}

// ---- validate and save -------------------------------------------------------------------

QCoro::Task<void> JsToolEditorDialog::_validateCode() {
    // The dialog may be gone when the service answers, whether a click or a fresh draft started
    // this; no member is touched before the check.
    QPointer<JsToolEditorDialog> self(this);
    auto checking = JsToolRuntimeService::instance().validateToolCode(code());
    const JsToolValidationResult result = co_await std::move(checking);
    if (!self) co_return;
    showValidation(result);
    if (!result.valid) co_return;
    // Fills blank fields only, so typed words are never replaced. Blankness is judged after the
    // wait, which means text typed during validation counts too.
    if (_nameCtrl->text().trimmed().isEmpty() && result.name && !result.name->isEmpty())
        _nameCtrl->setText(*result.name);
    if (_descCtrl->text().trimmed().isEmpty() && result.description && !result.description->isEmpty())
        _descCtrl->setText(*result.description);
}

void JsToolEditorDialog::_save() {
    // Serves as a gate only: the name is read again once validation has ended.
    if (!nameOrHint()) return;
    _saveAction->run([this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        // Taken before the wait and used for both validation and storing, so the text that is
        // stored is the one that was checked, even if the editor changes meanwhile. The other
        // fields are read afterwards.
        const QString code = this->code();
        auto checking = JsToolRuntimeService::instance().validateToolCode(code);
        const JsToolValidationResult result = co_await std::move(checking);
        if (!owner) co_return;
        // Nothing is stored in this case, and the dialog stays open with the messages in view.
        if (!result.valid) {
            showValidation(result);
            SnackBar::show(this, L::of(this).jeFixValidation());
            co_return;
        }
        // The schema found in the code wins; the default stands in when validation returned none.
        const Json schema = result.inputSchema.value_or(JsToolDefinition::defaultInputSchema());
        // Typed text takes precedence and validation's findings fill the gaps: a blank field and
        // the name " sum " in the code give "sum". The description follows the same rule and may
        // end up empty.
        QString name = _nameCtrl->text().trimmed();
        if (name.isEmpty()) name = result.name.value_or(QString()).trimmed();
        QString description = _descCtrl->text().trimmed();
        if (description.isEmpty()) description = result.description.value_or(QString()).trimmed();
        const QString request = _generatePromptCtrl->toPlainText().trimmed();
        const QString system = _systemPrompt.trimmed();
        const QString args = _testArgs.trimmed();
        const bool active = _enabled->isChecked();
        const auto client = currentServerClient(_serverClient);
        auto& library = JsToolLibraryService::instance();
        if (_existing) {
            // The schedule values cron and cronHint have no field in this dialog, so they are
            // carried over from the existing definition.
            const auto& f = _existing->fields();
            const JsToolDefinition changed =
                _existing->copyWith(name, description, schema, code, system, args, active, f.cron, f.cronHint,
                                    request.isEmpty() ? std::nullopt : std::optional<QString>(request));
            auto updating = library.updateTool(changed, client);
            co_await std::move(updating);
        } else {
            auto adding = library.addTool(name, description, schema, code, system, request, args, active, client);
            co_await std::move(adding);
        }
        if (!owner) co_return;
        // The error is looked at only if this save had a client to sync with. It is reported
        // without stopping the save from counting as done.
        if (client && library.lastSyncError())
            SnackBar::show(this, L::of(this).slSyncFailed().arg(*library.lastSyncError()), SnackKind::error);
        // Makes show answer true. An exception from the library call would leave the coroutine
        // earlier, so this line is reached only after that call has returned.
        done(QVariant(true));
    });
}

// ---- sandbox test ------------------------------------------------------------------------

void JsToolEditorDialog::_runSandboxTest() {
    // Tests the text in the editor, so the tool need not be saved first. Asking and parsing come
    // before the run, and either can end the action without any code being executed.
    _runAction->run([this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        const L& l = L::of(this);
        const QString name = _nameCtrl->text().trimmed();
        auto asking = tool_editor::ToolArgumentsDialog::ask(
            this, name.isEmpty() ? l.jeSandboxTest() : l.jeSandboxTestNamed().arg(name), l.jeParameters(),
            _testArgs.trimmed(), QStringLiteral("{\"input\": \"hello world\"}"));
        const std::optional<QString> answer = co_await std::move(asking);
        if (!owner || !answer) co_return;
        // Kept before it is parsed, so faulty input is there to be corrected at the next test. The
        // same member is what _save stores as the tool's test arguments.
        _testArgs = *answer;
        Json args;
        try {
            // An empty answer stands for an empty object, since an empty string is not valid JSON.
            args = mcp_core::json::parse(answer->isEmpty() ? QStringLiteral("{}") : *answer);
        } catch (const std::exception&) {
            SnackBar::show(this, L::of().jeInvalidJson());
            co_return;
        }
        // Input such as [1, 2] or 5 parses well and is turned away here, because execute takes a
        // single args object.
        if (!args.is_object()) {
            SnackBar::show(this, L::of().jeNotObject());
            co_return;
        }
        const QString code = this->code();
        auto running = ScriptRunDialog::run(
            this,
            [args, code](ScriptRunHooks hooks) -> QCoro::Task<Json> {
                // Console lines show as they are logged; the finished view lists them again.
                auto live = [hooks](const QString& line) {
                    hooks.emitOutput(ScriptRunHooks::Stream::standardOutput, line + QLatin1Char('\n'));
                };
                auto executing =
                    JsToolRuntimeService::instance().testExecute(args, code, kTestTimeoutMs, hooks.cancel, live);
                const JsToolExecutionResult result = co_await std::move(executing);
                // Checked before success: a stopped run answers with the cancelled flag alone,
                // without logs or duration.
                if (result.cancelled) co_return Json{{"cancelled", true}};
                Json logs = Json::array();
                for (const QString& line : result.logs) logs.push_back(line.toStdString());
                Json shown{{"success", result.success}, {"logs", logs}, {"durationMs", result.durationMs}};
                // Either result or error is present, never both. A successful run that returned
                // nothing shows JSON null, and a failure without a message shows an empty string.
                if (result.success) shown["result"] = result.result.value_or(Json());
                else shown["error"] = result.error.value_or(QString()).toStdString();
                co_return shown;
            },
            ScriptRunDialog::Style::jsTool, name);
        // Awaited inside the action, so the action's task does not end before the run has
        // finished.
        co_await std::move(running);
    });
}

// ---- import and generation ---------------------------------------------------------------

void JsToolEditorDialog::_importFromFile() {
    QPointer<JsToolEditorDialog> self(this);
    // The lambda captures nothing and receives self as a parameter. Parameters are copied into the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
    // suspension.
    [](QPointer<JsToolEditorDialog> self) -> QCoro::Task<void> {
        std::optional<QString> picked;
        try {
            auto picking = NativeFileDialogs::pickFile(QStringLiteral("JavaScript"), {QStringLiteral("js")});
            picked = co_await std::move(picking);
        } catch (const std::exception& e) {
            if (self) SnackBar::show(self, mcp_core::errorText(e), SnackKind::error);
            co_return;
        }
        // No choice means the picker was left without a file, which needs no message.
        if (!self || !picked) co_return;
        // Measured before it is read, and read on a worker: a picked file may be anything.
        const QString fileName = QFileInfo(*picked).fileName();
        auto reading = mcp_ui_core::readLocalFileCapped(*picked, JsToolEditorDialog::kImportLimit);
        const mcp_ui_core::CappedFileRead read = co_await std::move(reading);
        if (!self) co_return;
        if (read.tooLarge) {
            // The limit of 2097152 bytes divided by 1024 * 1024 gives the 2 in the message. The
            // division is between integers, so a limit of 2.5 MiB would also read as 2.
            SnackBar::show(
                self, L::of(self).jeFileTooLarge().arg(fileName).arg(JsToolEditorDialog::kImportLimit / (1024 * 1024)),
                SnackKind::error);
            co_return;
        }
        // Reached only for files within the limit, so missing bytes here mean that reading failed.
        if (!read.bytes) {
            SnackBar::show(self, L::of(self).jeFileUnreadable().arg(fileName), SnackKind::error);
            co_return;
        }
        const QString text = QString::fromUtf8(*read.bytes);
        if (text.trimmed().isEmpty()) {
            SnackBar::show(self, L::of(self).jeFileEmpty());
            co_return;
        }
        // Replaces the whole text in the editor; importing does not validate it.
        self->setCode(text);
        // Only a blank name is filled, with the part of the file name before its first dot:
        // my.tool.js gives "my".
        if (self->_nameCtrl->text().trimmed().isEmpty())
            self->_nameCtrl->setText(QFileInfo(*picked).fileName().section(QLatin1Char('.'), 0, 0).trimmed());
    }(self);
}

void JsToolEditorDialog::_generateWithAi() {
    const std::optional<QString> request = requestOrHint();
    if (!request) return;
    const L& l = L::of(this);
    const QString choice = modelChoice();
    ScriptDraft draftOf;
    draftOf.system = _systemPrompt.trimmed().isEmpty() ? tool_editor::defaultJsSystemPrompt() : _systemPrompt.trimmed();
    draftOf.user = userMessage(*request);
    draftOf.tokens = kGenerateTokens;
    // The choice is copied when the button is pressed, so switching the model afterwards does not
    // affect this draft.
    draftOf.chooseModel = [choice] { return script_generation::chooseFallbackModel(choice); };
    draftOf.noModel = l.seNoLlmLong();
    draftOf.failedPrefix = l.jeGenerationFailed();
    draftOf.apply = [this](QString answer, std::shared_ptr<LLMService> llm) -> QCoro::Task<void> {
        const QString drafted = tool_editor::normalizeGeneratedToolCode(answer);
        // The code has to be in the editor before _validateCode starts, because that method reads
        // it from there.
        setCode(drafted);
        // Started but not awaited, so validation does not have to wait for a second answer from
        // the model.
        inferTestArgs(drafted, std::move(llm));
        auto validating = _validateCode();
        co_await std::move(validating);
    };
    draft(std::move(draftOf));
}

// Takes its arguments by value because the caller drops the task: the coroutine's own frame must
// keep the text and the model service alive across the wait.
QCoro::Task<void> JsToolEditorDialog::inferTestArgs(QString code, std::shared_ptr<LLMService> llm) {
    QPointer<JsToolEditorDialog> self(this);
    auto proposing = tool_editor::proposeTestArgs(
        std::move(llm), QStringLiteral("Analyze this JavaScript tool's inputSchema and execute function and return "
                                       "ONLY a compact JSON object with realistic example values for the args "
                                       "parameter. No markdown, no explanation.\n\n") +
                            code);
    const std::optional<QString> args = co_await std::move(proposing);
    // Without a proposal the previous arguments stay. A new value is not announced; it appears
    // when the next sandbox test asks for arguments.
    if (self && args) _testArgs = *args;
}

} // namespace norbrel
