#include "norbrel/screens/scripts/js_tool_editor_dialog.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/platform/native_file_dialogs.h"
#include "norbrel/screens/scripts/script_editor_parts.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/screens/scripts/tool_editor_parts.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/scripts/js_tool_runtime_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/code_editor_field.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/switch_button.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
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

const QColor kBlue(0x21, 0x96, 0xF3);
constexpr int kGenerateTokens = 1800;
constexpr int kInferTokens = 200;
constexpr int kTestTimeoutMs = 8000;

} // namespace

QString JsToolEditorDialog::userMessage(const QString& request) {
    return QStringLiteral("Build a pure JavaScript tool for this task:\n") + request +
           QStringLiteral(
               "\n\nConstraints:\n- Use ES6 syntax only\n- No external dependencies\n- Define exactly one object "
               "named generatedTool\n- Use this exact contract: const generatedTool = { name, description, "
               "inputSchema, execute: async (args) => string }\n- include an explicit JSON schema in inputSchema\n- "
               "handle errors with try/catch and return JSON string with ok:false and error\n- keep code concise "
               "and readable\n- output only JavaScript code");
}

JsToolEditorDialog::JsToolEditorDialog(std::optional<JsToolDefinition> existing,
                                       InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient,
                                       QWidget* parent)
    : AdaptiveDialogFrame(script_editor::frameOptions(), parent),
      _existing(std::move(existing)),
      _onInsert(std::move(onInsertToolPrompt)),
      _serverClient(std::move(serverClient)) {
    setObjectName(QStringLiteral("jsToolEditorDialog"));

    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphIcon(Glyph::javascript, kBlue, 22).pixmap(22, 22));
    header->addWidget(icon);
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
        QStringLiteral("QFrame#generationCard { border-radius: 8px; background: rgba(33, 150, 243, 28); }"));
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
    cardColumn->addLayout(modelRow);
    auto* generateRow = new QHBoxLayout;
    _generate = new QPushButton(card);
    _generate->setObjectName(QStringLiteral("generate"));
    _generate->setIcon(glyphIcon(Glyph::sparkle, kBlue, 16));
    generateRow->addWidget(_generate);
    _stopGeneration = new QPushButton(card);
    _stopGeneration->setObjectName(QStringLiteral("stopGeneration"));
    _stopGeneration->hide();
    generateRow->addWidget(_stopGeneration);
    _import = new QPushButton(card);
    _import->setObjectName(QStringLiteral("importJs"));
    _import->setIcon(glyphIcon(Glyph::cloudUpload, kBlue, 16));
    generateRow->addWidget(_import);
    generateRow->addStretch(1);
    cardColumn->addLayout(generateRow);
    column->addWidget(card);

    _codeCtrl = new mcp_ui_core::TextController(QString(), this);
    _codeField = new CodeEditorField(_codeCtrl, QStringLiteral("js"), QString(), 18, form);
    column->addWidget(_codeField);

    auto* checkRow = new QHBoxLayout;
    _validate = new QPushButton(form);
    _validate->setObjectName(QStringLiteral("validate"));
    checkRow->addWidget(_validate);
    _testButton = new QPushButton(form);
    _testButton->setObjectName(QStringLiteral("sandboxTest"));
    _testButton->setIcon(glyphIcon(Glyph::play, kBlue, 16));
    checkRow->addWidget(_testButton);
    checkRow->addStretch(1);
    column->addLayout(checkRow);
    _validationStatus = new QLabel(form);
    _validationStatus->setObjectName(QStringLiteral("validationStatus"));
    _validationStatus->hide();
    column->addWidget(_validationStatus);
    _validationLines = new QLabel(form);
    _validationLines->setObjectName(QStringLiteral("validationLines"));
    _validationLines->setTextFormat(Qt::RichText);
    _validationLines->setWordWrap(true);
    _validationLines->hide();
    column->addWidget(_validationLines);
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
        QStringLiteral("QPushButton { background: #2196F3; color: white; padding: 6px 14px; border-radius: 6px; }"
                       "QPushButton:disabled { background: #90CAF9; }"));
    footer->addWidget(_saveButton);
    body()->addLayout(footer);

    // Start values.
    if (_existing) {
        const auto& f = _existing->fields();
        _nameCtrl->setText(f.name);
        _descCtrl->setText(f.description);
        _codeCtrl->setText(f.jsCode);
        _generatePromptCtrl->setPlainText(f.generationPrompt);
        _systemPrompt = f.generationSystemPrompt;
        _enabled->setChecked(f.isActive);
        _testArgs = f.testArgs.isEmpty() ? tool_editor::extractJsDefaultArgs(f.jsCode) : f.testArgs;
    } else {
        _codeCtrl->setText(tool_editor::defaultJsCode());
        _systemPrompt = tool_editor::defaultJsSystemPrompt();
        _enabled->setChecked(true);
        _testArgs = tool_editor::extractJsDefaultArgs(tool_editor::defaultJsCode());
    }
    _opened = snapshot();

    setTabOrder(_nameCtrl, _descCtrl);
    setTabOrder(_descCtrl, _enabled);
    setTabOrder(_enabled, _generatePromptCtrl);
    setTabOrder(_generatePromptCtrl, _modelChoice);
    setTabOrder(_modelChoice, _generate);
    setTabOrder(_generate, _import);
    setTabOrder(_import, _codeField->editor());
    setTabOrder(_codeField->editor(), _validate);
    setTabOrder(_validate, _testButton);
    setTabOrder(_testButton, _insert);
    setTabOrder(_insert, _cancel);
    setTabOrder(_cancel, _saveButton);

    _saveAction = new AsyncAction(this);
    _saveAction->disableWhileBusy(_saveButton);
    _testAction = new AsyncAction(this);
    _testAction->disableWhileBusy(_testButton);
    _generateAction = new AsyncAction(this);
    _generateAction->disableWhileBusy(_generate);
    _generateAction->setCancelButton(_stopGeneration);

    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    connect(_validate, &QPushButton::clicked, this, [this] { _validateCode(); });
    connect(_testButton, &QPushButton::clicked, this, [this] { _runSandboxTest(); });
    connect(_import, &QPushButton::clicked, this, [this] { _importFromFile(); });
    connect(_generate, &QPushButton::clicked, this, [this] { _generateWithAi(); });
    connect(_insert, &QPushButton::clicked, this, [this] { insertIntoPrompt(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { leave(); });
    connect(_closeIcon, &QToolButton::clicked, this, [this] { leave(); });
    connect(_modelChoice, &QComboBox::activated, this, [this](int index) {
        if (_modelChoice->itemData(index).toString().isEmpty()) _modelChoice->setCurrentIndex(0);
    });
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { _save(); });
    setCancelButton(_cancel);
    relabel();
}

JsToolEditorDialog::~JsToolEditorDialog() = default;

QCoro::Task<bool> JsToolEditorDialog::show(QWidget* context, std::optional<JsToolDefinition> existing,
                                           InsertPromptCallback onInsertToolPrompt, ServerClientLookup serverClient) {
    auto* dialog = new JsToolEditorDialog(std::move(existing), std::move(onInsertToolPrompt), std::move(serverClient));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    co_return answer.isValid() && answer.toBool();
}

QStringList JsToolEditorDialog::snapshot() const {
    return {_nameCtrl->text(), _descCtrl->text(), _codeCtrl->text(), _generatePromptCtrl->toPlainText(),
            _enabled->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
}

bool JsToolEditorDialog::hasEdits() const { return snapshot() != _opened; }

void JsToolEditorDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

void JsToolEditorDialog::relabel() {
    const L& l = L::of(this);
    _title->setText(_existing ? l.jeEditTitle() : l.jeNewTitle());
    _nameLabel->setText(l.peToolName());
    _descLabel->setText(l.peDescription());
    _enabledLabel->setText(l.peEnabled());
    _enabledNote->setText(l.jeEnabledNote());
    _enabled->setAccessibleName(l.peEnabled());
    _cardTitle->setText(l.peGenerateWithAi());
    _requestLabel->setText(l.peRequest());
    _generatePromptCtrl->setPlaceholderText(l.jeRequestHint());
    _generateWithLabel->setText(l.peGenerateWith());
    _modelChoice->setItemText(0, l.peLlm1());
    _modelChoice->setItemText(1, l.peLlm2());
    _generate->setText(l.peGenerate());
    _stopGeneration->setText(l.cancel());
    _import->setText(l.jeImport());
    _validate->setText(l.jeValidate());
    _testButton->setText(l.jeSandboxTest());
    _insert->setText(l.peInsert());
    _cancel->setText(l.cancel());
    _saveButton->setText(_existing ? l.save() : l.jeCreate());
}

void JsToolEditorDialog::showValidation(const JsToolValidationResult& result) {
    const L& l = L::of(this);
    const bool ok = result.errors.isEmpty() && result.valid;
    const QString status = !result.valid          ? l.jeValidationFailed()
                           : result.deepValidated ? l.jeValidSandbox()
                                                  : l.jeValidStatic();
    _validationStatus->setText(status);
    _validationStatus->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(ok ? "#4CAF50" : "#EF5350"));
    _validationStatus->show();
    QStringList lines;
    for (const QString& e : result.errors)
        lines << QStringLiteral("<span style=\"color:#EF5350; font-size:12px\">• %1</span>")
                     .arg(shownError(l, e).toHtmlEscaped());
    for (const QString& w : result.warnings)
        lines << QStringLiteral("<span style=\"color:#FF9800; font-size:12px\">• %1</span>")
                     .arg(shownError(l, w).toHtmlEscaped());
    _validationLines->setText(lines.join(QStringLiteral("<br>")));
    _validationLines->setVisible(!lines.isEmpty());
}

// ---- validate and save -------------------------------------------------------------------

QCoro::Task<void> JsToolEditorDialog::_validateCode() {
    QPointer<JsToolEditorDialog> self(this);
    auto checking = JsToolRuntimeService::instance().validateToolCode(_codeCtrl->text());
    const JsToolValidationResult result = co_await std::move(checking);
    if (!self) co_return;
    showValidation(result);
    if (!result.valid) co_return;
    if (_nameCtrl->text().trimmed().isEmpty() && result.name && !result.name->isEmpty())
        _nameCtrl->setText(*result.name);
    if (_descCtrl->text().trimmed().isEmpty() && result.description && !result.description->isEmpty())
        _descCtrl->setText(*result.description);
}

void JsToolEditorDialog::_save() {
    if (_nameCtrl->text().trimmed().isEmpty()) {
        SnackBar::show(this, L::of(this).peNameRequired());
        return;
    }
    _saveAction->run([this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        const QString code = _codeCtrl->text();
        auto checking = JsToolRuntimeService::instance().validateToolCode(code);
        const JsToolValidationResult result = co_await std::move(checking);
        if (!owner) co_return;
        if (!result.valid) {
            showValidation(result);
            SnackBar::show(this, L::of(this).jeFixValidation());
            co_return;
        }
        const Json schema = result.inputSchema.value_or(JsToolDefinition::defaultInputSchema());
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
        if (client && library.lastSyncError())
            SnackBar::show(this, L::of(this).slSyncFailed().arg(*library.lastSyncError()), SnackKind::error);
        done(QVariant(true));
    });
}

// ---- sandbox test ------------------------------------------------------------------------

void JsToolEditorDialog::_runSandboxTest() {
    _testAction->run([this](QPointer<QWidget> owner) -> QCoro::Task<void> {
        const L& l = L::of(this);
        const QString name = _nameCtrl->text().trimmed();
        auto asking = tool_editor::ToolArgumentsDialog::ask(
            this, name.isEmpty() ? l.jeSandboxTest() : l.jeSandboxTestNamed().arg(name), l.jeParameters(),
            _testArgs.trimmed(), QStringLiteral("{\"input\": \"hello world\"}"));
        const std::optional<QString> answer = co_await std::move(asking);
        if (!owner || !answer) co_return;
        _testArgs = *answer;
        Json args;
        try {
            args = mcp_core::json::parse(answer->isEmpty() ? QStringLiteral("{}") : *answer);
        } catch (const std::exception&) {
            SnackBar::show(this, L::of().jeInvalidJson());
            co_return;
        }
        if (!args.is_object()) {
            SnackBar::show(this, L::of().jeNotObject());
            co_return;
        }
        const QString code = _codeCtrl->text();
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
                if (result.cancelled) co_return Json{{"cancelled", true}};
                Json logs = Json::array();
                for (const QString& line : result.logs) logs.push_back(line.toStdString());
                Json shown{{"success", result.success}, {"logs", logs}, {"durationMs", result.durationMs}};
                if (result.success) shown["result"] = result.result.value_or(Json());
                else shown["error"] = result.error.value_or(QString()).toStdString();
                co_return shown;
            },
            ScriptRunDialog::Style::jsTool, name);
        co_await std::move(running);
    });
}

// ---- import and generation ---------------------------------------------------------------

void JsToolEditorDialog::_importFromFile() {
    QPointer<JsToolEditorDialog> self(this);
    [](QPointer<JsToolEditorDialog> self) -> QCoro::Task<void> {
        std::optional<QString> picked;
        try {
            auto picking = NativeFileDialogs::pickFile(QStringLiteral("JavaScript"), {QStringLiteral("js")});
            picked = co_await std::move(picking);
        } catch (const std::exception& e) {
            if (self) SnackBar::show(self, mcp_core::errorText(e), SnackKind::error);
            co_return;
        }
        if (!self || !picked) co_return;
        QFile file(*picked);
        QString text;
        if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
        if (text.trimmed().isEmpty()) {
            SnackBar::show(self, L::of(self).jeFileEmpty());
            co_return;
        }
        self->_codeCtrl->setText(text);
        if (self->_nameCtrl->text().trimmed().isEmpty())
            self->_nameCtrl->setText(QFileInfo(*picked).fileName().section(QLatin1Char('.'), 0, 0).trimmed());
    }(self);
}

void JsToolEditorDialog::_generateWithAi() {
    const L& l = L::of(this);
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    if (request.isEmpty()) {
        SnackBar::show(this, l.jeDescribe());
        return;
    }
    const QString choice = _modelChoice->currentData().toString();
    const QString system =
        _systemPrompt.trimmed().isEmpty() ? tool_editor::defaultJsSystemPrompt() : _systemPrompt.trimmed();
    _generateAction->run(
        [this, request, choice, system](QPointer<QWidget> owner, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            const L& l = L::of(this);
            const QString failedPrefix = l.jeGenerationFailed();
            std::shared_ptr<LLMService> llm;
            QString answer;
            QString failure;
            try {
                auto choosing = script_generation::chooseFallbackModel(choice);
                llm = co_await std::move(choosing);
                if (!owner || cancel.isCancelled()) co_return;
                if (!llm) {
                    SnackBar::show(owner, L::of().seNoLlmLong(), SnackKind::warning);
                    co_return;
                }
                auto asking = script_generation::complete(llm, system, userMessage(request), kGenerateTokens, cancel);
                answer = co_await std::move(asking);
            } catch (const std::exception& e) {
                failure = mcp_core::errorText(e);
            }
            if (cancel.isCancelled()) co_return;
            if (!failure.isNull()) {
                if (owner) SnackBar::show(owner, failedPrefix + failure, SnackKind::error);
                co_return;
            }
            if (!owner) co_return;
            const QString code = tool_editor::normalizeGeneratedToolCode(answer);
            _codeCtrl->setText(code);
            inferTestArgs(code, llm);
            auto validating = _validateCode();
            co_await std::move(validating);
        });
}

QCoro::Task<void> JsToolEditorDialog::inferTestArgs(QString code, std::shared_ptr<LLMService> llm) {
    QPointer<JsToolEditorDialog> self(this);
    try {
        auto asking = script_generation::complete(
            llm,
            QStringLiteral("You are a test-data generator. Respond with ONLY a JSON object — no markdown, no "
                           "explanation."),
            QStringLiteral("Analyze this JavaScript tool's inputSchema and execute function and return ONLY a compact "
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

void JsToolEditorDialog::insertIntoPrompt() {
    const QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        SnackBar::show(this, L::of(this).peNameRequired());
        return;
    }
    if (_onInsert) _onInsert(name);
    SnackBar::show(this, L::of(this).jeInserted());
    done(QVariant(false));
}

QCoro::Task<void> JsToolEditorDialog::leave() {
    auto leaving = UnsavedChangesDialog::leaveEditor(this, _leaving, hasEdits(), [this] { _save(); });
    co_await std::move(leaving);
}

} // namespace norbrel
