/*
 * Lets the user write a Python tool, have a model draft it, store it, build its virtual
 * environment and try it out. The form is built first, then filled from the given tool or a
 * template; after that the buttons start coroutines that read the form and write back to it. Test
 * runs and environment setup both store the form first, so what is run or built is the record just
 * saved, not the text on screen. Each takes one of two routes: the task server when a client is
 * available, or the Python runtime on this machine. Drafted schemas and test arguments have no
 * field of their own; they wait in members until the next save. After an await, the dialog's
 * widgets are touched only once a guarded pointer shows that it still exists.
 */
#include "norbrel/screens/scripts/py_tool_editor_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/screens/scripts/script_editor_parts.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/screens/scripts/tool_editor_parts.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/scripts/py_tool_runtime_service.h"
#include "norbrel/services/storage/py_tool_library_service.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"

#include <QComboBox>
#include <QFrame>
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
using namespace std::chrono_literals;

// These colours carry meaning in the status line: green for progress and success, red for failure,
// orange for a setup the user stopped. The red is also searched for in the status label's style
// sheet by _initVenv, so both places must go on using this constant.
const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kRed(0xEF, 0x53, 0x50);
const QColor kOrange(0xFF, 0x98, 0x00);
constexpr int kGenerateTokens = 2400;

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Reads one key of a model or server answer as text without throwing on an unexpected type. A
// missing key or null gives an empty string, "abc" gives abc, and any other value gives its JSON
// text, so the number 5 becomes "5" and a list stays readable.
QString textOf(const Json& map, const char* key) {
    const Json* value = mcp_core::json::find(map, key);
    if (!value || value->is_null()) return {};
    return value->is_string() ? QString::fromStdString(value->get<std::string>())
                              : QString::fromStdString(value->dump());
}

// A test run on the task server that the user stopped: the wait ended, the server's run may not have.
Json stoppedOnServer() { return Json{{"cancelled", true}, {"serverMayFinish", true}}; }

} // namespace

// The five keys named here are the ones applyDraft reads back, so a renamed key must change in
// both places. The stdio section comes from the shared footer with its first two characters cut
// off by mid(2); a change to how that footer begins must keep this in step, or the prompt would
// show a damaged section that the model is told to copy exactly.
QString PyToolEditorDialog::systemMessage() {
    return QStringLiteral(
               "You are generating a Norbrel Python Tool.\nProduce a JSON object with EXACTLY these keys:\n"
               "  \"name\"         – short snake_case tool name\n"
               "  \"description\"  – one sentence description\n"
               "  \"inputSchema\"  – JSON Schema (type:object, properties, required[])\n"
               "  \"code\"         – complete main.py source (use the template structure below)\n"
               "  \"requirements\" – requirements.txt content (empty string if only stdlib needed)\n\n"
               "The code MUST follow this structure:\n"
               "  1. Module docstring + any third-party imports\n"
               "  2. def execute(args: dict) -> object: — implement the logic here\n"
               "  3. The JSON-line stdio section below MUST be copied VERBATIM at the end — do NOT modify it.\n\n"
               "Copy this section EXACTLY at the end of every generated script (do not alter a single "
               "character):\n\n") +
           tool_editor::pyProtocolFooter().mid(2) +
           QStringLiteral("\nRespond with ONLY the JSON object, no markdown fences.\n");
}

// Puts the request in unchanged and repeats the main rules of the system message beside it: only
// the JSON object, the stdio section left alone, and pip packages only in requirements.
QString PyToolEditorDialog::userMessage(const QString& request) {
    return QStringLiteral("Create a Norbrel Python Tool for this task:\n") + request +
           QStringLiteral(
               "\n\nRequirements:\n- Return ONLY the JSON object (no markdown fences)\n- The code must follow the "
               "template structure with the _main() stdio section at the bottom unchanged\n- Fill in the "
               "execute(args) function with the tool logic\n- Add any needed imports at the top\n- List only "
               "third-party pip packages in requirements (leave empty if only stdlib needed)");
}

namespace {

// Titles and labels are given as pointers to member functions of L, not as finished text, so the
// wording can be looked up for whichever language is current when it is shown.
ScriptEditorLook pyLook() {
    ScriptEditorLook look = tool_editor::toolLook();
    look.objectName = "pyToolEditorDialog";
    look.tint = kGreen;
    look.codeLines = 22;
    look.runObjectName = "runTest";
    look.saveStyle = filledSaveStyle(kGreen, QColor(0xA5, 0xD6, 0xA7));
    look.newTitle = &L::peNewTitle;
    look.editTitle = &L::peEditTitle;
    look.switchNote = &L::peEnabledNote;
    look.requestHint = &L::peRequestHint;
    look.codeLabel = &L::peCode;
    look.runText = &L::peRunTest;
    look.inserted = &L::peInserted;
    look.create = &L::peCreate;
    look.describeFirst = &L::peDescribe;
    return look;
}

} // namespace

// The base class is initialised first, so has_value() is read before the tool is moved into
// _existing. Swapping that use for one after the move would depend on a moved-from object.
PyToolEditorDialog::PyToolEditorDialog(std::optional<PyToolDefinition> existing,
                                       InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient,
                                       QWidget* parent)
    : ScriptEditorFrame(pyLook(), existing.has_value(), std::move(onInsertToolPrompt), parent),
      _existing(std::move(existing)),
      _serverClient(std::move(serverClient)) {
    // Called from this constructor's body because the overrides that add this editor's own fields
    // can only be reached once the base constructor has finished. The fields filled below, such as
    // _reqsCtrl, do not exist before this call.
    build();

    // Start values.
    const bool hasCode = _existing && !_existing->code().isEmpty();
    if (_existing) {
        _nameCtrl->setText(_existing->name());
        _descCtrl->setText(_existing->description());
        _reqsCtrl->setPlainText(_existing->requirements());
        _generatePromptCtrl->setPlainText(_existing->generationPrompt());
    }
    // Must come before the test arguments are worked out, since those may be extracted from
    // code(). A stored tool with empty code gets the template, just as a new tool does.
    setCode(hasCode ? _existing->code() : tool_editor::defaultPyTemplate());
    _enabled->setChecked(_existing ? _existing->isActive() : true);
    // Stored arguments win unless they say nothing. An empty text or "{}" is replaced by the
    // defaults found in the code, while {"months": 3} is kept as it is.
    const QString storedArgs = _existing ? _existing->testArgs().trimmed() : QString();
    _testArgs = storedArgs.isEmpty() || storedArgs == QLatin1String("{}") ? tool_editor::extractPyDefaultArgs(code())
                                                                          : storedArgs;

    setTabChain({_nameCtrl, _descCtrl, _enabled, _generatePromptCtrl, _modelChoice, _generate, _codeBox, _reqsCtrl,
                 _initButton, _runButton, _insert, _cancel, _saveButton});

    // One action covers both the server and the local setup. The start button is disabled while it
    // runs, and the cancel button feeds the token that _initVenv receives.
    _venvAction = new AsyncAction(this);
    _venvAction->disableWhileBusy(_initButton);
    _venvAction->setCancelButton(_initCancel);
    connect(_initButton, &QPushButton::clicked, this, [this] { _initVenv(); });
    // textEdited fires only for typing, not for setText, so a name filled in by a draft leaves a
    // shown name error in place until the user edits the field or a save checks the name again.
    connect(_nameCtrl, &QLineEdit::textEdited, this, [this] { _nameError->hide(); });
    finishBuild();
}

PyToolEditorDialog::~PyToolEditorDialog() = default;

QCoro::Task<bool> PyToolEditorDialog::show(QWidget* context, std::optional<PyToolDefinition> existing,
                                           InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient) {
    return showOver(
        context, new PyToolEditorDialog(std::move(existing), std::move(onInsertToolPrompt), std::move(serverClient)));
}

// Hangs the error label inside the name block, which must already have a layout at this point. It
// stays hidden until _saveToLibrary finds the name in use by another tool.
void PyToolEditorDialog::addIdentityFields(QWidget* /*form*/) {
    _nameError = new QLabel(_nameBlock);
    _nameError->setObjectName(QStringLiteral("nameError"));
    _nameError->setStyleSheet(QStringLiteral("color: #EF5350; font-size: 12px;"));
    _nameError->hide();
    _nameBlock->layout()->addWidget(_nameError);
}

// Creates the requirements box, the environment row with its status line, and the test run row.
// The labels and the two environment buttons get no text here; relabelKind supplies it, so a new
// label needs a line in both methods.
void PyToolEditorDialog::addRunPanel(QVBoxLayout* column, QWidget* form) {
    _reqsLabel = script_editor::fieldLabel(form);
    column->addWidget(_reqsLabel);
    _reqsCtrl = script_editor::monoBox(form, 5);
    _reqsCtrl->setObjectName(QStringLiteral("requirements"));
    column->addWidget(_reqsCtrl);

    auto* divider = new QFrame(form);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* venvRow = new QHBoxLayout;
    auto* venvIcon = new QLabel(form);
    venvIcon->setPixmap(glyphIcon(Glyph::wrench, kGreen, 20).pixmap(20, 20));
    venvRow->addWidget(venvIcon);
    auto* venvText = new QVBoxLayout;
    _initTitle = script_editor::fieldLabel(form);
    venvText->addWidget(_initTitle);
    _initNote = new QLabel(form);
    _initNote->setWordWrap(true);
    mcp_ui_core::holdReadableTone(_initNote, QColor(0x808080), QStringLiteral("font-size: 11px;"));
    venvText->addWidget(_initNote);
    venvRow->addLayout(venvText, 1);
    _initCancel = new QPushButton(form);
    _initCancel->setObjectName(QStringLiteral("cancelInit"));
    // Hidden at the start because there is nothing to cancel until a setup runs; the constructor
    // hands the button to _venvAction.
    _initCancel->hide();
    venvRow->addWidget(_initCancel);
    _initButton = new QPushButton(form);
    _initButton->setObjectName(QStringLiteral("initVenv"));
    venvRow->addWidget(_initButton);
    column->addLayout(venvRow);
    _status = new QLabel(form);
    _status->setObjectName(QStringLiteral("venvStatus"));
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _status->hide();
    column->addWidget(_status);

    auto* divider2 = new QFrame(form);
    divider2->setFrameShape(QFrame::HLine);
    column->addWidget(divider2);
    auto* testRow = new QHBoxLayout;
    _testTitle = script_editor::fieldLabel(form);
    testRow->addWidget(_testTitle, 1);
    testRow->addWidget(makeRunButton(form));
    column->addLayout(testRow);
}

// Adds the requirements text as the one piece of state particular to this editor. Test arguments,
// a drafted schema and the environment status are not part of it.
QStringList PyToolEditorDialog::kindState() const { return {_reqsCtrl->toPlainText()}; }

// Sets only the fixed texts. A status or name error already on screen keeps the language it was
// written in until it is next set.
void PyToolEditorDialog::relabelKind(const L& l) {
    _reqsLabel->setText(l.peRequirements());
    _reqsCtrl->setPlaceholderText(l.peRequirementsHint());
    _initTitle->setText(l.peInitTitle());
    _initNote->setText(l.peInitNote());
    _initButton->setText(l.peInitVenv());
    _initCancel->setText(l.cancel());
    _testTitle->setText(l.peTestRun());
}

// An empty text hides the label, which is how callers clear it. The colour is written into the
// style sheet, and _initVenv later reads it from there to learn how the last setup ended.
void PyToolEditorDialog::setStatus(const QString& text, const QColor& color) {
    _status->setText(text);
    _status->setStyleSheet(QStringLiteral("color: %1; font-family: monospace; font-size: 12px;").arg(color.name()));
    _status->setVisible(!text.isEmpty());
}

// ---- storing -----------------------------------------------------------------------------

QCoro::Task<std::optional<PyToolDefinition>> PyToolEditorDialog::_saveToLibrary(bool silent) {
    // Returns the stored record, or nullopt when the name is empty or taken. The silent flag only
    // holds back the message about an empty name; a taken name shows its error under the field
    // either way. Callers must therefore treat nullopt as a reason to stop.
    QPointer<PyToolEditorDialog> self(this);
    const QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        if (!silent) SnackBar::show(this, L::of(this).peNameRequired());
        co_return std::nullopt;
    }
    auto& library = PyToolLibraryService::instance();
    // Every field is copied before the await below, so the record reflects the form at the moment
    // of the call and edits made during the save do not get mixed in.
    const QString description = _descCtrl->text().trimmed();
    const QString code = this->code();
    const QString requirements = _reqsCtrl->toPlainText();
    const bool active = _enabled->isChecked();
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    const QString testArgs = _testArgs.trimmed();
    const std::optional<QString> keptRequest = request.isEmpty() ? std::nullopt : std::optional<QString>(request);

    // The record this visit edits: the existing tool, or the one it created.
    const QString ownId = _existing ? _existing->id() : _createdId.value_or(QString());
    // A name is one tool's: a stored tool of another id with it (in any case) refuses the save.
    for (const PyToolDefinition& other : library.tools())
        if (other.id() != ownId && other.name().trimmed().toLower() == name.toLower()) {
            _nameError->setText(L::of(this).peNameTaken().arg(name));
            _nameError->show();
            co_return std::nullopt;
        }
    _nameError->hide();

    std::optional<PyToolDefinition> record;
    // Looks the tool up again instead of relying on the copy the dialog was opened with, because
    // the library may have changed since. If the tool is no longer stored, the opened copy still
    // serves as the base and keeps its id.
    const std::optional<PyToolDefinition> stored = ownId.isEmpty() ? std::nullopt : library.getById(ownId);
    if (stored || _existing) {
        const PyToolDefinition& base = stored ? *stored : *_existing;
        // The readiness flag is taken from the base, not from the form. After a server setup has
        // marked the stored tool ready, _existing may still say false, and using the freshly
        // stored record keeps the newer value.
        record = base.copyWith({.code = code,
                                .description = description,
                                .generationPrompt = keptRequest,
                                .isActive = active,
                                .name = name,
                                .requirements = requirements,
                                .testArgs = testArgs,
                                .venvReady = base.venvReady()});
        // The schema is not among the values given to copyWith, so a drafted one is put in by
        // rebuilding the record with everything else unchanged. Without a draft the stored schema
        // stays. The constructor takes its values by position, so their order matters.
        if (_generatedSchema) {
            const PyToolDefinition& r = *record;
            record = PyToolDefinition(r.id(), r.name(), r.description(), *_generatedSchema, r.code(), r.requirements(),
                                      r.venvReady(), r.isActive(), r.generationPrompt(), r.testArgs(), r.createdAt(),
                                      r.updatedAt());
        }
    } else {
        PyToolDefinition::Create create;
        create.code = code;
        create.description = description;
        // Without a drafted schema a new tool declares an object with no properties.
        create.inputSchema = _generatedSchema.value_or(Json{{"type", "object"}, {"properties", Json::object()}});
        create.name = name;
        create.requirements = requirements;
        create.generationPrompt = request;
        create.isActive = active;
        create.testArgs = testArgs;
        record = PyToolDefinition::create(create);
        // Remembered so that later saves from the same dialog update this record. For a new tool,
        // a test run followed by Save gives one stored tool instead of two, and the name check
        // does not take the first one for a rival.
        _createdId = record->id();
    }
    const auto client = currentServerClient(_serverClient);
    auto saving = library.save(*record, client);
    PyToolDefinition saved = co_await std::move(saving);
    // A failed sync is reported but does not undo the save: the stored record is still returned,
    // so Save closes the dialog and a test run goes on. The sync error is looked at only when a
    // server client was used.
    if (self && client && library.lastSyncError())
        SnackBar::show(this, L::of(this).slSyncFailed().arg(*library.lastSyncError()), SnackKind::error);
    co_return saved;
}

// Closes the dialog with true only after a record came back. A refused name leaves it open with
// the form untouched.
void PyToolEditorDialog::_save() {
    _saveAction->run([this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        auto saving = _saveToLibrary(false);
        const std::optional<PyToolDefinition> saved = co_await std::move(saving);
        if (!owner || !saved) co_return;
        done(QVariant(true));
    });
}

// ---- test run ----------------------------------------------------------------------------

void PyToolEditorDialog::_runTest() {
    // Asks for arguments, checks them, stores the form and only then runs it. Leaving the
    // arguments dialog without an answer ends the run before anything is saved.
    _runAction->run([this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        const L& l = L::of(this);
        const QString name = _nameCtrl->text().trimmed();
        const QString current = _testArgs.trimmed();
        const QString offered =
            current.isEmpty() || current == QLatin1String("{}") ? tool_editor::extractPyDefaultArgs(code()) : current;
        auto asking = tool_editor::ToolArgumentsDialog::ask(
            this, name.isEmpty() ? l.peTestRun() : l.peTestRunNamed().arg(name), l.peParameters(), offered,
            QStringLiteral("{\"folder\": \"/tmp\", \"months\": 12}"));
        const std::optional<QString> answer = co_await std::move(asking);
        if (!owner || !answer) co_return;
        // Kept before it is parsed, so text that is not valid is offered again on the next run
        // instead of being lost. The save below also stores it with the tool.
        _testArgs = *answer;
        const std::optional<Json> args = tool_editor::parsePyArgs(*answer);
        if (!args) {
            SnackBar::show(this, L::of().peInvalidArgs());
            co_return;
        }
        // The save has to come before the run: the server is given only the tool's id and the
        // arguments, so it works from what it has stored.
        auto storing = _saveToLibrary(true);
        const std::optional<PyToolDefinition> record = co_await std::move(storing);
        if (!owner || !record) co_return;
        const auto client = currentServerClient(_serverClient);
        // The local environment matters only for a run on this machine; with a server client its
        // readiness flag is not asked about.
        if (!client && !record->venvReady()) {
            SnackBar::show(this, L::of().peInitFirst(), SnackKind::warning);
            co_return;
        }
        log.info(QStringLiteral("[PyTool] Test run starting — tool: ") + quoted(name) + QStringLiteral(" args: ") +
                 QString::fromStdString(args->dump()));
        // The work below captures copies and not the dialog, so it reads no widget and edits made
        // meanwhile cannot change what is being run.
        const PyToolDefinition tool = *record;
        const Json arguments = *args;
        auto running = ScriptRunDialog::run(
            this,
            [tool, arguments, client](ScriptRunHooks hooks) -> QCoro::Task<Json> {
                const QString toolName = tool.name();
                // The error output shown live is kept for the finished view too.
                auto errors = std::make_shared<QString>();
                // Takes hold of the run dialog's own callback before replacing it, so each piece
                // of output is first collected and then passed on for live display. The buffer is
                // shared because the callback and the final result both need it.
                const auto relay = hooks.onOutput;
                hooks.onOutput = [relay, errors](ScriptRunHooks::Stream stream, const QString& text) {
                    errors->append(text);
                    if (relay) relay(stream, text);
                };
                const mcp_core::CancelToken cancel = hooks.cancel;
                try {
                    if (client) {
                        // The server's answer is the result as it stands. A Stop aborts the
                        // request at once; the server may still finish the run on its side.
                        auto asking = client->cancelledBy(cancel).runPyTool(tool.id(), arguments);
                        Json answer = co_await std::move(asking);
                        // Checked after a normal return too: a stop can arrive while an answer is
                        // already on its way, and the run is then shown as stopped, not as
                        // finished. The server form of the result adds that the run may still
                        // complete there.
                        if (cancel.isCancelled()) co_return stoppedOnServer();
                        log.info(QStringLiteral("[PyTool] Test run succeeded — tool: ") + quoted(toolName));
                        co_return answer;
                    }
                    auto executing = PyToolRuntimeService::instance().execute(tool, arguments, 60s, hooks);
                    const Json value = co_await std::move(executing);
                    log.info(QStringLiteral("[PyTool] Test run succeeded — tool: ") + quoted(toolName));
                    // Wraps the bare value in the same shape as the failures below, which carry an
                    // error in place of the result. A tool that returns 42 and prints nothing
                    // gives success true, result 42 and an empty stderr.
                    co_return Json{{"success", true}, {"result", value}, {"stderr", errors->toStdString()}};
                } catch (const PyToolError& e) {
                    if (cancel.isCancelled()) co_return Json{{"cancelled", true}};
                    log.info(QStringLiteral("[PyTool] Test run PyToolError — tool: ") + quoted(toolName) +
                             QStringLiteral(": ") + e.message());
                    co_return Json{
                        {"success", false}, {"error", e.message().toStdString()}, {"stderr", errors->toStdString()}};
                } catch (const std::exception& e) {
                    // Stopping can surface as an exception, so the token is checked before the
                    // failure is logged or reported. Without this a run the user ended would be
                    // shown as an error.
                    if (cancel.isCancelled()) co_return client ? stoppedOnServer() : Json{{"cancelled", true}};
                    log.info(QStringLiteral("[PyTool] Test run unexpected error — tool: ") + quoted(toolName) +
                             QStringLiteral(": ") + mcp_core::errorText(e));
                    co_return Json{{"success", false},
                                   {"error", mcp_core::errorText(e).toStdString()},
                                   {"stderr", errors->toStdString()}};
                }
            },
            ScriptRunDialog::Style::pyTool, name);
        co_await std::move(running);
    });
}

// ---- the virtual environment -------------------------------------------------------------

void PyToolEditorDialog::_initVenv() {
    _venvAction->run([this](QPointer<QWidget> owner, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        // The setup is built from the stored record, so the current requirements must be saved
        // first. A refused save ends it here.
        auto storing = _saveToLibrary(true);
        const std::optional<PyToolDefinition> record = co_await std::move(storing);
        if (!owner || !record) co_return;
        const L& l = L::of(this);
        // Must be read before the next line, which rewrites the style sheet and hides the label.
        // If the last status on show was red, the progress lines of a local setup stay red until
        // the final result; otherwise they are green.
        const QColor keep = _status->isVisible() && _status->styleSheet().contains(kRed.name()) ? kRed : kGreen;
        setStatus(QString(), keep);
        const auto client = currentServerClient(_serverClient);
        if (client) {
            // Cancel aborts the request under way; the server may still finish its part.
            const norbrel_api::ServerApiClient server = client->cancelledBy(cancel);
            try {
                setStatus(l.peSyncingToServer(), kGreen);
                // Refers into the record held by this coroutine, so it stays valid across the
                // awaits below.
                const PyToolDefinition& r = *record;
                Json entry = Json::object();
                entry["id"] = r.id().toStdString();
                entry["name"] = r.name().toStdString();
                entry["description"] = r.description().toStdString();
                entry["inputSchema"] = r.inputSchema();
                entry["code"] = r.code().toStdString();
                entry["requirements"] = r.requirements().toStdString();
                // Sent as not ready because the environment is only about to be built; the local
                // flag is set further down, after the server reports success.
                entry["venvReady"] = false;
                entry["isActive"] = r.isActive();
                entry["generationPrompt"] = r.generationPrompt().toStdString();
                // The sync call replaces the server's whole list: the other tools go with
                // this one, from a list read from that server (the library's rule).
                const auto library = PyToolLibraryService::instance().shared_from_this();
                // The returned text is a failure reason, and nullopt means the list could be read.
                // On failure the method stops before the sync, since sending an incomplete list
                // would remove the server's other tools. The shared pointer keeps the library
                // alive during the awaits.
                auto holding = library->holdServerList(server);
                const std::optional<QString> unread = co_await std::move(holding);
                if (!owner) co_return;
                if (unread) {
                    setStatus(L::of(this).peServerVenvFailedPrefix() + shownError(L::of(this), *unread), kRed);
                    co_return;
                }
                std::vector<Json> all;
                bool listed = false;
                // The fresh entry takes the place of the stored tool so the order is kept: with
                // tools A, B and C and B being edited, the list sent is A, the new entry, C.
                for (const PyToolDefinition& tool : library->tools()) {
                    if (tool.id() == r.id()) {
                        all.push_back(entry);
                        listed = true;
                    } else {
                        all.push_back(tool.toJson());
                    }
                }
                // Covers the case where the tool is not in the library's list at this point; it is
                // then added at the end, because the setup call below needs the server to know its
                // id.
                if (!listed) all.push_back(entry);
                // The sync has to finish before initPyTool, which passes nothing but the id.
                auto syncing = server.syncPyTools(all);
                co_await std::move(syncing);
                if (!owner) co_return;
                setStatus(L::of().peInitOnServer(), kGreen);
                auto initialising = server.initPyTool(r.id());
                const Json answer = co_await std::move(initialising);
                if (!owner) co_return;
                // Only a JSON true counts as success. A missing key, null or the text "true" is
                // handled as a failure.
                const Json* ok = mcp_core::json::find(answer, "success");
                const bool success = ok && ok->is_boolean() && ok->get<bool>();
                QString message = success ? textOf(answer, "message") : textOf(answer, "error");
                // Falls back to a fixed text when the answer brings none: success false with error
                // null, for example, shows the general failure message.
                if (message.isEmpty()) message = success ? L::of().peServerVenvReady() : L::of().peServerVenvFailed();
                if (const Json* lines = mcp_core::json::find(answer, "log");
                    lines && lines->is_array() && !lines->empty()) {
                    // Log entries go under the message, one per line. An entry that is not a
                    // string is shown as its JSON text, since reading it as a string would throw
                    // and turn the whole answer into a failure.
                    QStringList items;
                    for (const Json& item : *lines)
                        items << (item.is_string() ? QString::fromStdString(item.get<std::string>())
                                                   : QString::fromStdString(item.dump()));
                    message += QLatin1Char('\n') + items.join(QLatin1Char('\n'));
                }
                if (success) {
                    // Records the readiness in the library, where later saves from this dialog
                    // pick it up through the stored record.
                    auto marking = PyToolLibraryService::instance().setVenvReady(r.id());
                    co_await std::move(marking);
                    if (!owner) co_return;
                }
                setStatus(message, success ? kGreen : kRed);
            } catch (const std::exception& e) {
                // A cancelled request ends up here as an exception, so the token decides between
                // the orange stopped text and the red failure. If the dialog is gone, nothing is
                // shown.
                if (owner && cancel.isCancelled()) setStatus(L::of(this).peServerVenvStopped(), kOrange);
                else if (owner)
                    setStatus(L::of(this).peServerVenvFailedPrefix() + shownError(L::of(this), mcp_core::errorText(e)),
                              kRed);
            }
            co_return;
        }
        // The progress callback may be called when the dialog no longer exists, so it holds a
        // guarded pointer and drops the message in that case.
        QPointer<PyToolEditorDialog> self(this);
        auto initialising = PyToolRuntimeService::instance().initTool(
            *record,
            [self, keep](const PyInitProgress& progress) {
                if (self) self->setStatus(shownError(L::of(self), progress.message), keep);
            },
            cancel);
        const std::optional<QString> failure = co_await std::move(initialising);
        if (!owner) co_return;
        // The runtime reports failure as a returned text; nullopt means the environment is ready.
        if (failure) setStatus(shownError(L::of(this), *failure), kRed);
        else setStatus(L::of(this).peVenvReady(), kGreen);
    });
}

// ---- generation --------------------------------------------------------------------------

void PyToolEditorDialog::_generateWithAi() {
    // Without a request there is nothing to draft, so the method ends before any model is chosen.
    const std::optional<QString> request = requestOrHint();
    if (!request) return;
    const L& l = L::of(this);
    // Copied into the model callback below, so changing the selection afterwards does not affect a
    // draft already started.
    const QString choice = modelChoice();
    ScriptDraft draftOf;
    draftOf.system = systemMessage();
    draftOf.user = userMessage(*request);
    draftOf.tokens = kGenerateTokens;
    draftOf.chooseModel = [choice]() -> QCoro::Task<std::shared_ptr<LLMService>> {
        auto choosing = script_generation::chooseStrictModel(choice);
        std::shared_ptr<LLMService> llm = co_await std::move(choosing);
        if (!llm)
            log.info(QStringLiteral("[PyTool] Generate: could not configure LLM (choice=") + choice +
                     QStringLiteral(")"));
        else log.info(QStringLiteral("[PyTool] Generate starting — LLM: ") + choice);
        co_return llm;
    };
    // The choice decides which missing model is named: the second model has its own text, and
    // every other choice gets the text for the first.
    draftOf.noModel = choice == script_generation::kLlm2 ? l.peLlm2Missing() : l.peLlm1Missing();
    draftOf.noModelFor = SnackDuration::sixSeconds;
    draftOf.failedPrefix = l.peGenerationFailed();
    draftOf.failedFor = SnackDuration::eightSeconds;
    draftOf.failureLog = QStringLiteral("[PyTool] Generate failed: ");
    // applyDraft is an ordinary function, so the co_return is what makes this callback a coroutine
    // with the task type the draft expects.
    draftOf.apply = [this](QString answer, std::shared_ptr<LLMService> llm) -> QCoro::Task<void> {
        applyDraft(answer, std::move(llm));
        co_return;
    };
    draft(std::move(draftOf));
}

// Fills the form from the model's answer. A name or description already typed is kept, while code
// and requirements are replaced. The schema goes into _generatedSchema only if its type is
// "object"; otherwise an earlier one remains and the save uses that.
void PyToolEditorDialog::applyDraft(const QString& answer, std::shared_ptr<LLMService> llm) {
    QString text = script_generation::stripCodeFences(answer);
    // Cuts away talk around the object by keeping the text from the first opening to the last
    // closing brace. In Sure: {"a":1}. they are at 6 and 12, so mid(6, 7) leaves {"a":1}.
    const qsizetype first = text.indexOf(QLatin1Char('{'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('}'));
    if (first >= 0 && last > first) text = text.mid(first, last - first + 1);
    Json object;
    try {
        object = mcp_core::json::parse(text);
    } catch (const std::exception&) {
        // Null is not an object, so text that does not parse and JSON of another type both end in
        // the message below, with the form unchanged.
        object = nullptr;
    }
    if (!object.is_object()) {
        SnackBar::show(this, L::of().peNonJson(), SnackKind::error);
        return;
    }
    const QString drafted = tool_editor::normalisePyCode(textOf(object, "code"));
    if (_nameCtrl->text().trimmed().isEmpty()) _nameCtrl->setText(textOf(object, "name").trimmed());
    if (_descCtrl->text().trimmed().isEmpty()) _descCtrl->setText(textOf(object, "description").trimmed());
    setCode(drafted);
    // An answer without requirements empties the box, so packages of an earlier draft do not
    // linger beside the new code.
    _reqsCtrl->setPlainText(textOf(object, "requirements").trimmed());
    // A schema is taken only when it describes an argument object.
    if (const Json* schema = mcp_core::json::find(object, "inputSchema");
        schema && schema->is_object() && schema->value("type", Json()) == Json("object"))
        _generatedSchema = *schema;
    // Started but not awaited: the form is already usable while the example arguments are being
    // worked out.
    inferTestArgs(drafted, std::move(llm));
}

// Takes the code and the model by value because it runs on after applyDraft has returned and its
// locals are gone.
QCoro::Task<void> PyToolEditorDialog::inferTestArgs(QString code, std::shared_ptr<LLMService> llm) {
    QPointer<PyToolEditorDialog> self(this);
    auto proposing = tool_editor::proposeTestArgs(
        std::move(llm), QStringLiteral("Analyze this python tool's execute(args) function/inputSchema and return ONLY "
                                       "a compact JSON object with realistic example values for the args parameter. "
                                       "No markdown, no explanation.\n\n") +
                            code);
    const std::optional<QString> args = co_await std::move(proposing);
    // Without a proposal the present test arguments stay. With one they are replaced, to be
    // offered at the next test run and stored at the next save.
    if (self && args) _testArgs = *args;
}

} // namespace norbrel
