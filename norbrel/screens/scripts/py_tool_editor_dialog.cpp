#include "norbrel/screens/scripts/py_tool_editor_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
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
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace norbrel {

namespace {

using mcp_core::Json;
using script_editor::fieldLabel;
using namespace std::chrono_literals;

const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kRed(0xEF, 0x53, 0x50);
constexpr int kGenerateTokens = 2400;
constexpr int kInferTokens = 200;

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The framed monospace box of the code and requirements.
QPlainTextEdit* codeBox(QWidget* parent, int lines) {
    auto* box = new QPlainTextEdit(parent);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(13);
    box->setFont(mono);
    box->setTabChangesFocus(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    const int height = QFontMetrics(mono).lineSpacing() * lines + 26;
    box->setFixedHeight(height);
    const bool dark = parent->palette().color(QPalette::Window).lightness() < 128;
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 8px; "
                                      "padding: 12px; background: %1; }")
                           .arg(dark ? QStringLiteral("#1E1E2E") : QStringLiteral("#F5F5F5")));
    return box;
}

QString textOf(const Json& map, const char* key) {
    const Json* value = mcp_core::json::find(map, key);
    if (!value || value->is_null()) return {};
    return value->is_string() ? QString::fromStdString(value->get<std::string>())
                              : QString::fromStdString(value->dump());
}

} // namespace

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

QString PyToolEditorDialog::userMessage(const QString& request) {
    return QStringLiteral("Create a Norbrel Python Tool for this task:\n") + request +
           QStringLiteral(
               "\n\nRequirements:\n- Return ONLY the JSON object (no markdown fences)\n- The code must follow the "
               "template structure with the _main() stdio section at the bottom unchanged\n- Fill in the "
               "execute(args) function with the tool logic\n- Add any needed imports at the top\n- List only "
               "third-party pip packages in requirements (leave empty if only stdlib needed)");
}

PyToolEditorDialog::PyToolEditorDialog(std::optional<PyToolDefinition> existing,
                                       InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient,
                                       QWidget* parent)
    : AdaptiveDialogFrame(script_editor::frameOptions(), parent),
      _existing(std::move(existing)),
      _onInsert(std::move(onInsertToolPrompt)),
      _serverClient(std::move(serverClient)) {
    setObjectName(QStringLiteral("pyToolEditorDialog"));

    auto* header = new QHBoxLayout;
    _icon = new QLabel(this);
    _icon->setPixmap(glyphIcon(Glyph::terminal, kGreen, 22).pixmap(22, 22));
    header->addWidget(_icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    header->addWidget(_title, 1);
    _closeIcon = new QToolButton(this);
    _closeIcon->setObjectName(QStringLiteral("closeIcon"));
    _closeIcon->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    _closeIcon->setAutoRaise(true);
    _closeIcon->setFocusPolicy(Qt::NoFocus);
    header->addWidget(_closeIcon);
    body()->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);

    _nameLabel = fieldLabel(form);
    column->addWidget(_nameLabel);
    _nameCtrl = new QLineEdit(form);
    _nameCtrl->setObjectName(QStringLiteral("name"));
    column->addWidget(_nameCtrl);
    _nameError = new QLabel(form);
    _nameError->setObjectName(QStringLiteral("nameError"));
    _nameError->setStyleSheet(QStringLiteral("color: #EF5350; font-size: 12px;"));
    _nameError->hide();
    column->addWidget(_nameError);
    _descLabel = fieldLabel(form);
    column->addWidget(_descLabel);
    _descCtrl = new QLineEdit(form);
    _descCtrl->setObjectName(QStringLiteral("description"));
    column->addWidget(_descCtrl);

    auto* enabledRow = new QHBoxLayout;
    auto* enabledText = new QVBoxLayout;
    _enabledLabel = new QLabel(form);
    enabledText->addWidget(_enabledLabel);
    _enabledNote = new QLabel(form);
    _enabledNote->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
    _enabledNote->setWordWrap(true);
    enabledText->addWidget(_enabledNote);
    enabledRow->addLayout(enabledText, 1);
    _enabled = new SwitchButton(form);
    _enabled->setObjectName(QStringLiteral("enabled"));
    enabledRow->addWidget(_enabled);
    column->addLayout(enabledRow);

    auto* card = new QFrame(form);
    card->setObjectName(QStringLiteral("generationCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#generationCard { border-radius: 8px; background: rgba(76, 175, 80, 28); }"));
    auto* cardColumn = new QVBoxLayout(card);
    _cardTitle = fieldLabel(card);
    cardColumn->addWidget(_cardTitle);
    _requestLabel = new QLabel(card);
    cardColumn->addWidget(_requestLabel);
    _generatePromptCtrl = script_editor::multiLine(card, 3, 6);
    _generatePromptCtrl->setObjectName(QStringLiteral("request"));
    cardColumn->addWidget(_generatePromptCtrl);
    auto* modelRow = new QHBoxLayout;
    _generateWithLabel = new QLabel(card);
    modelRow->addWidget(_generateWithLabel);
    _modelChoice = new QComboBox(card);
    _modelChoice->setObjectName(QStringLiteral("modelChoice"));
    _modelChoice->addItem(QString(), script_generation::kLlm1);
    _modelChoice->addItem(QString(), script_generation::kLlm2);
    modelRow->addWidget(_modelChoice);
    modelRow->addStretch(1);
    _stopGeneration = new QPushButton(card);
    _stopGeneration->setObjectName(QStringLiteral("stopGeneration"));
    _stopGeneration->hide();
    modelRow->addWidget(_stopGeneration);
    _generate = new QPushButton(card);
    _generate->setObjectName(QStringLiteral("generate"));
    _generate->setIcon(glyphIcon(Glyph::sparkle, kGreen, 16));
    modelRow->addWidget(_generate);
    cardColumn->addLayout(modelRow);
    column->addWidget(card);

    _codeLabel = fieldLabel(form);
    column->addWidget(_codeLabel);
    _codeCtrl = codeBox(form, 22);
    _codeCtrl->setObjectName(QStringLiteral("code"));
    column->addWidget(_codeCtrl);
    _reqsLabel = fieldLabel(form);
    column->addWidget(_reqsLabel);
    _reqsCtrl = codeBox(form, 5);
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
    _initTitle = fieldLabel(form);
    venvText->addWidget(_initTitle);
    _initNote = new QLabel(form);
    _initNote->setWordWrap(true);
    _initNote->setStyleSheet(QStringLiteral("color: grey; font-size: 11px;"));
    venvText->addWidget(_initNote);
    venvRow->addLayout(venvText, 1);
    _initCancel = new QPushButton(form);
    _initCancel->setObjectName(QStringLiteral("cancelInit"));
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
    _testTitle = fieldLabel(form);
    testRow->addWidget(_testTitle, 1);
    _runTestButton = new QPushButton(form);
    _runTestButton->setObjectName(QStringLiteral("runTest"));
    _runTestButton->setIcon(glyphIcon(Glyph::play, kGreen, 16));
    testRow->addWidget(_runTestButton);
    column->addLayout(testRow);
    _insert = new QPushButton(form);
    _insert->setObjectName(QStringLiteral("insertIntoPrompt"));
    _insert->setVisible(bool(_onInsert));
    column->addWidget(_insert, 0, Qt::AlignLeft);
    column->addStretch(1);
    scroll->setWidget(form);
    body()->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    footer->addWidget(_cancel);
    _saveButton = new QPushButton(this);
    _saveButton->setObjectName(QStringLiteral("save"));
    _saveButton->setIcon(glyphIcon(Glyph::floppy, Qt::white, 16));
    _saveButton->setStyleSheet(
        QStringLiteral("QPushButton { background: #4CAF50; color: white; padding: 6px 14px; border-radius: 6px; }"
                       "QPushButton:disabled { background: #A5D6A7; }"));
    footer->addWidget(_saveButton);
    body()->addLayout(footer);

    // Start values.
    const bool hasCode = _existing && !_existing->code().isEmpty();
    if (_existing) {
        _nameCtrl->setText(_existing->name());
        _descCtrl->setText(_existing->description());
        _reqsCtrl->setPlainText(_existing->requirements());
        _generatePromptCtrl->setPlainText(_existing->generationPrompt());
    }
    _codeCtrl->setPlainText(hasCode ? _existing->code() : tool_editor::defaultPyTemplate());
    _enabled->setChecked(_existing ? _existing->isActive() : true);
    const QString storedArgs = _existing ? _existing->testArgs().trimmed() : QString();
    _testArgs = storedArgs.isEmpty() || storedArgs == QLatin1String("{}")
                    ? tool_editor::extractPyDefaultArgs(_codeCtrl->toPlainText())
                    : storedArgs;
    _opened = snapshot();

    setTabOrder(_nameCtrl, _descCtrl);
    setTabOrder(_descCtrl, _enabled);
    setTabOrder(_enabled, _generatePromptCtrl);
    setTabOrder(_generatePromptCtrl, _modelChoice);
    setTabOrder(_modelChoice, _generate);
    setTabOrder(_generate, _codeCtrl);
    setTabOrder(_codeCtrl, _reqsCtrl);
    setTabOrder(_reqsCtrl, _initButton);
    setTabOrder(_initButton, _runTestButton);
    setTabOrder(_runTestButton, _insert);
    setTabOrder(_insert, _cancel);
    setTabOrder(_cancel, _saveButton);

    _saveAction = new AsyncAction(this);
    _saveAction->disableWhileBusy(_saveButton);
    _venvAction = new AsyncAction(this);
    _venvAction->disableWhileBusy(_initButton);
    _venvAction->setCancelButton(_initCancel);
    _testAction = new AsyncAction(this);
    _testAction->disableWhileBusy(_runTestButton);
    _generateAction = new AsyncAction(this);
    _generateAction->disableWhileBusy(_generate);
    _generateAction->setCancelButton(_stopGeneration);

    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    connect(_runTestButton, &QPushButton::clicked, this, [this] { _runTest(); });
    connect(_initButton, &QPushButton::clicked, this, [this] { _initVenv(); });
    connect(_generate, &QPushButton::clicked, this, [this] { _generateWithAi(); });
    connect(_insert, &QPushButton::clicked, this, [this] { insertIntoPrompt(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { leave(); });
    connect(_closeIcon, &QToolButton::clicked, this, [this] { leave(); });
    connect(_nameCtrl, &QLineEdit::textEdited, this, [this] { _nameError->hide(); });
    connect(_modelChoice, &QComboBox::activated, this, [this](int index) {
        if (_modelChoice->itemData(index).toString().isEmpty()) _modelChoice->setCurrentIndex(0);
    });
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { _save(); });
    setCancelButton(_cancel);
    relabel();
}

PyToolEditorDialog::~PyToolEditorDialog() = default;

QCoro::Task<bool> PyToolEditorDialog::show(QWidget* context, std::optional<PyToolDefinition> existing,
                                           InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient) {
    auto* dialog = new PyToolEditorDialog(std::move(existing), std::move(onInsertToolPrompt), std::move(serverClient));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    co_return answer.isValid() && answer.toBool();
}

QStringList PyToolEditorDialog::snapshot() const {
    return {_nameCtrl->text(),
            _descCtrl->text(),
            _codeCtrl->toPlainText(),
            _reqsCtrl->toPlainText(),
            _generatePromptCtrl->toPlainText(),
            _enabled->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
}

bool PyToolEditorDialog::hasEdits() const { return snapshot() != _opened; }

void PyToolEditorDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

void PyToolEditorDialog::relabel() {
    const L& l = L::of(this);
    _title->setText(_existing ? l.peEditTitle() : l.peNewTitle());
    _nameLabel->setText(l.peToolName());
    _descLabel->setText(l.peDescription());
    _enabledLabel->setText(l.peEnabled());
    _enabledNote->setText(l.peEnabledNote());
    _enabled->setAccessibleName(l.peEnabled());
    _cardTitle->setText(l.peGenerateWithAi());
    _requestLabel->setText(l.peRequest());
    _generatePromptCtrl->setPlaceholderText(l.peRequestHint());
    _generateWithLabel->setText(l.peGenerateWith());
    _modelChoice->setItemText(0, l.peLlm1());
    _modelChoice->setItemText(1, l.peLlm2());
    _generate->setText(l.peGenerate());
    _stopGeneration->setText(l.cancel());
    _codeLabel->setText(l.peCode());
    _reqsLabel->setText(l.peRequirements());
    _reqsCtrl->setPlaceholderText(l.peRequirementsHint());
    _initTitle->setText(l.peInitTitle());
    _initNote->setText(l.peInitNote());
    _initButton->setText(l.peInitVenv());
    _initCancel->setText(l.cancel());
    _testTitle->setText(l.peTestRun());
    _runTestButton->setText(l.peRunTest());
    _insert->setText(l.peInsert());
    _cancel->setText(l.cancel());
    _saveButton->setText(_existing ? l.save() : l.peCreate());
}

void PyToolEditorDialog::setStatus(const QString& text, const QColor& color) {
    _status->setText(text);
    _status->setStyleSheet(QStringLiteral("color: %1; font-family: monospace; font-size: 12px;").arg(color.name()));
    _status->setVisible(!text.isEmpty());
}

// ---- storing -----------------------------------------------------------------------------

QCoro::Task<std::optional<PyToolDefinition>> PyToolEditorDialog::_saveToLibrary(bool silent) {
    QPointer<PyToolEditorDialog> self(this);
    const QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        if (!silent) SnackBar::show(this, L::of(this).peNameRequired());
        co_return std::nullopt;
    }
    auto& library = PyToolLibraryService::instance();
    const QString description = _descCtrl->text().trimmed();
    const QString code = _codeCtrl->toPlainText();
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
    const std::optional<PyToolDefinition> stored = ownId.isEmpty() ? std::nullopt : library.getById(ownId);
    if (stored || _existing) {
        const PyToolDefinition& base = stored ? *stored : *_existing;
        record = base.copyWith({.code = code,
                                .description = description,
                                .generationPrompt = keptRequest,
                                .isActive = active,
                                .name = name,
                                .requirements = requirements,
                                .testArgs = testArgs,
                                .venvReady = base.venvReady()});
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
        create.inputSchema = _generatedSchema.value_or(Json{{"type", "object"}, {"properties", Json::object()}});
        create.name = name;
        create.requirements = requirements;
        create.generationPrompt = request;
        create.isActive = active;
        create.testArgs = testArgs;
        record = PyToolDefinition::create(create);
        _createdId = record->id();
    }
    const auto client = currentServerClient(_serverClient);
    auto saving = library.save(*record, client);
    PyToolDefinition saved = co_await std::move(saving);
    if (self && client && library.lastSyncError())
        SnackBar::show(this, L::of(this).slSyncFailed().arg(*library.lastSyncError()), SnackKind::error);
    co_return saved;
}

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
    _testAction->run([this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        const L& l = L::of(this);
        const QString name = _nameCtrl->text().trimmed();
        const QString current = _testArgs.trimmed();
        const QString offered = current.isEmpty() || current == QLatin1String("{}")
                                    ? tool_editor::extractPyDefaultArgs(_codeCtrl->toPlainText())
                                    : current;
        auto asking = tool_editor::ToolArgumentsDialog::ask(
            this, name.isEmpty() ? l.peTestRun() : l.peTestRunNamed().arg(name), l.peParameters(), offered,
            QStringLiteral("{\"folder\": \"/tmp\", \"months\": 12}"));
        const std::optional<QString> answer = co_await std::move(asking);
        if (!owner || !answer) co_return;
        _testArgs = *answer;
        const std::optional<Json> args = tool_editor::parsePyArgs(*answer);
        if (!args) {
            SnackBar::show(this, L::of().peInvalidArgs());
            co_return;
        }
        auto storing = _saveToLibrary(true);
        const std::optional<PyToolDefinition> record = co_await std::move(storing);
        if (!owner || !record) co_return;
        const auto client = currentServerClient(_serverClient);
        if (!client && !record->venvReady()) {
            SnackBar::show(this, L::of().peInitFirst(), SnackKind::warning);
            co_return;
        }
        log.info(QStringLiteral("[PyTool] Test run starting — tool: ") + quoted(name) + QStringLiteral(" args: ") +
                 QString::fromStdString(args->dump()));
        const PyToolDefinition tool = *record;
        const Json arguments = *args;
        auto running = ScriptRunDialog::run(
            this,
            [tool, arguments, client](ScriptRunHooks hooks) -> QCoro::Task<Json> {
                const QString toolName = tool.name();
                // The error output shown live is kept for the finished view too.
                auto errors = std::make_shared<QString>();
                const auto relay = hooks.onOutput;
                hooks.onOutput = [relay, errors](ScriptRunHooks::Stream stream, const QString& text) {
                    errors->append(text);
                    if (relay) relay(stream, text);
                };
                const mcp_core::CancelToken cancel = hooks.cancel;
                try {
                    if (client) {
                        // The server's answer is the result as it stands.
                        auto asking = client->runPyTool(tool.id(), arguments);
                        Json answer = co_await std::move(asking);
                        if (cancel.isCancelled()) co_return Json{{"cancelled", true}};
                        log.info(QStringLiteral("[PyTool] Test run succeeded — tool: ") + quoted(toolName));
                        co_return answer;
                    }
                    auto executing = PyToolRuntimeService::instance().execute(tool, arguments, 60s, hooks);
                    const Json value = co_await std::move(executing);
                    log.info(QStringLiteral("[PyTool] Test run succeeded — tool: ") + quoted(toolName));
                    co_return Json{{"success", true}, {"result", value}, {"stderr", errors->toStdString()}};
                } catch (const PyToolError& e) {
                    if (cancel.isCancelled()) co_return Json{{"cancelled", true}};
                    log.info(QStringLiteral("[PyTool] Test run PyToolError — tool: ") + quoted(toolName) +
                             QStringLiteral(": ") + e.message());
                    co_return Json{
                        {"success", false}, {"error", e.message().toStdString()}, {"stderr", errors->toStdString()}};
                } catch (const std::exception& e) {
                    if (cancel.isCancelled()) co_return Json{{"cancelled", true}};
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
        auto storing = _saveToLibrary(true);
        const std::optional<PyToolDefinition> record = co_await std::move(storing);
        if (!owner || !record) co_return;
        const L& l = L::of(this);
        const QColor keep = _status->isVisible() && _status->styleSheet().contains(kRed.name()) ? kRed : kGreen;
        setStatus(QString(), keep);
        const auto client = currentServerClient(_serverClient);
        if (client) {
            try {
                setStatus(l.peSyncingToServer(), kGreen);
                const PyToolDefinition& r = *record;
                Json entry = Json::object();
                entry["id"] = r.id().toStdString();
                entry["name"] = r.name().toStdString();
                entry["description"] = r.description().toStdString();
                entry["inputSchema"] = r.inputSchema();
                entry["code"] = r.code().toStdString();
                entry["requirements"] = r.requirements().toStdString();
                entry["venvReady"] = false;
                entry["isActive"] = r.isActive();
                entry["generationPrompt"] = r.generationPrompt().toStdString();
                // The sync call replaces the server's whole list: the other tools go with this one.
                std::vector<Json> all;
                bool listed = false;
                for (const PyToolDefinition& tool : PyToolLibraryService::instance().tools()) {
                    if (tool.id() == r.id()) {
                        all.push_back(entry);
                        listed = true;
                    } else {
                        all.push_back(tool.toJson());
                    }
                }
                if (!listed) all.push_back(entry);
                auto syncing = client->syncPyTools(all);
                co_await std::move(syncing);
                if (!owner) co_return;
                setStatus(L::of().peInitOnServer(), kGreen);
                auto initialising = client->initPyTool(r.id());
                const Json answer = co_await std::move(initialising);
                if (!owner) co_return;
                const Json* ok = mcp_core::json::find(answer, "success");
                const bool success = ok && ok->is_boolean() && ok->get<bool>();
                QString message = success ? textOf(answer, "message") : textOf(answer, "error");
                if (message.isEmpty()) message = success ? L::of().peServerVenvReady() : L::of().peServerVenvFailed();
                if (const Json* lines = mcp_core::json::find(answer, "log");
                    lines && lines->is_array() && !lines->empty()) {
                    QStringList items;
                    for (const Json& item : *lines)
                        items << (item.is_string() ? QString::fromStdString(item.get<std::string>())
                                                   : QString::fromStdString(item.dump()));
                    message += QLatin1Char('\n') + items.join(QLatin1Char('\n'));
                }
                if (success) {
                    auto marking = PyToolLibraryService::instance().setVenvReady(r.id());
                    co_await std::move(marking);
                    if (!owner) co_return;
                }
                setStatus(message, success ? kGreen : kRed);
            } catch (const std::exception& e) {
                if (owner) setStatus(L::of().peServerVenvFailedPrefix() + mcp_core::errorText(e), kRed);
            }
            co_return;
        }
        QPointer<PyToolEditorDialog> self(this);
        auto initialising = PyToolRuntimeService::instance().initTool(
            *record,
            [self, keep](const PyInitProgress& progress) {
                if (self) self->setStatus(progress.message, keep);
            },
            cancel);
        const std::optional<QString> failure = co_await std::move(initialising);
        if (!owner) co_return;
        if (failure) setStatus(*failure, kRed);
        else setStatus(L::of(this).peVenvReady(), kGreen);
    });
}

// ---- generation --------------------------------------------------------------------------

void PyToolEditorDialog::_generateWithAi() {
    const L& l = L::of(this);
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    if (request.isEmpty()) {
        SnackBar::show(this, l.peDescribe());
        return;
    }
    const QString choice = _modelChoice->currentData().toString();
    _generateAction->run([this, request, choice](QPointer<QWidget> owner,
                                                 mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        const L& l = L::of(this);
        const QString failedPrefix = l.peGenerationFailed();
        std::shared_ptr<LLMService> llm;
        QString answer;
        QString failure;
        try {
            auto choosing = script_generation::chooseStrictModel(choice);
            llm = co_await std::move(choosing);
            if (!owner || cancel.isCancelled()) co_return;
            if (!llm) {
                log.info(QStringLiteral("[PyTool] Generate: could not configure LLM (choice=") + choice +
                         QStringLiteral(")"));
                SnackBar::show(owner,
                               choice == script_generation::kLlm2 ? L::of().peLlm2Missing() : L::of().peLlm1Missing(),
                               SnackKind::warning, SnackDuration::sixSeconds);
                co_return;
            }
            log.info(QStringLiteral("[PyTool] Generate starting — LLM: ") + choice);
            auto asking =
                script_generation::complete(llm, systemMessage(), userMessage(request), kGenerateTokens, cancel);
            answer = co_await std::move(asking);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (cancel.isCancelled()) co_return;
        if (!failure.isNull()) {
            log.info(QStringLiteral("[PyTool] Generate failed: ") + failure);
            if (owner) SnackBar::show(owner, failedPrefix + failure, SnackKind::error, SnackDuration::eightSeconds);
            co_return;
        }
        if (!owner) co_return;
        QString text = script_generation::stripCodeFences(answer);
        const qsizetype first = text.indexOf(QLatin1Char('{'));
        const qsizetype last = text.lastIndexOf(QLatin1Char('}'));
        if (first >= 0 && last > first) text = text.mid(first, last - first + 1);
        Json object;
        try {
            object = mcp_core::json::parse(text);
        } catch (const std::exception&) {
            object = nullptr;
        }
        if (!object.is_object()) {
            SnackBar::show(this, L::of().peNonJson(), SnackKind::error);
            co_return;
        }
        const QString code = tool_editor::normalisePyCode(textOf(object, "code"));
        if (_nameCtrl->text().trimmed().isEmpty()) _nameCtrl->setText(textOf(object, "name").trimmed());
        if (_descCtrl->text().trimmed().isEmpty()) _descCtrl->setText(textOf(object, "description").trimmed());
        _codeCtrl->setPlainText(code);
        _reqsCtrl->setPlainText(textOf(object, "requirements").trimmed());
        // A schema is taken only when it describes an argument object.
        if (const Json* schema = mcp_core::json::find(object, "inputSchema");
            schema && schema->is_object() && schema->value("type", Json()) == Json("object"))
            _generatedSchema = *schema;
        inferTestArgs(code, llm);
    });
}

QCoro::Task<void> PyToolEditorDialog::inferTestArgs(QString code, std::shared_ptr<LLMService> llm) {
    QPointer<PyToolEditorDialog> self(this);
    try {
        auto asking = script_generation::complete(
            llm,
            QStringLiteral("You are a test-data generator. Respond with ONLY a JSON object — no markdown, no "
                           "explanation."),
            QStringLiteral("Analyze this python tool's execute(args) function/inputSchema and return ONLY a compact "
                           "JSON object with realistic example values for the args parameter. No markdown, no "
                           "explanation.\n\n") +
                code,
            kInferTokens);
        const QString answer = co_await std::move(asking);
        if (!self) co_return;
        if (const auto args = tool_editor::inferredArgs(answer)) _testArgs = *args;
    } catch (const std::exception&) {
        // The proposal is a convenience: the test arguments stay as they were.
    }
}

// ---- insert and leaving ------------------------------------------------------------------

void PyToolEditorDialog::insertIntoPrompt() {
    const QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        SnackBar::show(this, L::of(this).peNameRequired());
        return;
    }
    if (_onInsert) _onInsert(name);
    SnackBar::show(this, L::of(this).peInserted());
    done(QVariant(false));
}

QCoro::Task<void> PyToolEditorDialog::leave() {
    auto leaving = UnsavedChangesDialog::leaveEditor(this, _leaving, hasEdits(), [this] { _save(); });
    co_await std::move(leaving);
}

} // namespace norbrel
