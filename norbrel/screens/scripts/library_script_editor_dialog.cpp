#include "norbrel/screens/scripts/library_script_editor_dialog.h"
#include "norbrel/screens/scripts/script_editor_parts.h"

#include "mcp_core/utils/error_text.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_run_dialog.h"
#include "norbrel/services/llm/llm_service.h"
#include "norbrel/services/storage/local_script_libraries.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/widgets/async_action.h"
#include "norbrel/widgets/code_editor_field.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"
#include "norbrel/widgets/unsaved_changes_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {

using Kind = LibraryScriptEditorDialog::Kind;

constexpr int kTestRunSeconds = 60;
constexpr int kTokenLimit = 1024;

using script_editor::fieldLabel;
using script_editor::multiLine;

} // namespace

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

LibraryScriptEditorDialog::LibraryScriptEditorDialog(Kind kind, std::optional<LocalShellScript> existing,
                                                     QWidget* parent)
    : AdaptiveDialogFrame(script_editor::frameOptions(), parent), _kind(kind), _existing(std::move(existing)) {
    setObjectName(kind == Kind::powershell ? QStringLiteral("powershellEditorDialog")
                                           : QStringLiteral("localShellEditorDialog"));
    const QColor tint = kind == Kind::powershell ? QColor(0x21, 0x96, 0xF3) : QColor(0x4C, 0xAF, 0x50);

    // Header.
    auto* header = new QHBoxLayout;
    _icon = new QLabel(this);
    _icon->setPixmap(glyphIcon(Glyph::terminal, tint, 22).pixmap(22, 22));
    header->addWidget(_icon);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = _title->font();
    titleFont.setBold(true);
    _title->setFont(titleFont);
    header->addWidget(_title, 1);
    _closeIcon = new QToolButton(this);
    _closeIcon->setObjectName(QStringLiteral("closeIcon"));
    _closeIcon->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    _closeIcon->setAutoRaise(true);
    _closeIcon->setFocusPolicy(Qt::NoFocus);
    header->addWidget(_closeIcon);
    body()->addLayout(header);

    // The scrolling form.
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

    auto* card = new QFrame(form);
    card->setObjectName(QStringLiteral("generationCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame#generationCard { border-radius: 8px; background: rgba(%1, %2, %3, 28); }")
            .arg(tint.red())
            .arg(tint.green())
            .arg(tint.blue()));
    auto* cardColumn = new QVBoxLayout(card);
    _cardTitle = fieldLabel(card);
    cardColumn->addWidget(_cardTitle);
    _systemLabel = new QLabel(card);
    cardColumn->addWidget(_systemLabel);
    _systemPromptCtrl = multiLine(card, 2, 4);
    _systemPromptCtrl->setObjectName(QStringLiteral("systemPrompt"));
    cardColumn->addWidget(_systemPromptCtrl);
    _requestLabel = new QLabel(card);
    cardColumn->addWidget(_requestLabel);
    _generatePromptCtrl = multiLine(card, 3, 6);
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
    _generate->setIcon(glyphIcon(Glyph::sparkle, tint, 16));
    modelRow->addWidget(_generate);
    cardColumn->addLayout(modelRow);
    column->addWidget(card);

    _codeLabel = fieldLabel(form);
    column->addWidget(_codeLabel);
    _contentCtrl = new mcp_ui_core::TextController(QString(), this);
    _codeField = new CodeEditorField(
        _contentCtrl, kind == Kind::powershell ? QStringLiteral("ps1") : QStringLiteral("bash"), QString(), 20, form);
    column->addWidget(_codeField);

    auto* divider = new QFrame(form);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto* runRow = new QHBoxLayout;
    _testRunButton = new QPushButton(form);
    _testRunButton->setObjectName(QStringLiteral("testRun"));
    _testRunButton->setIcon(glyphIcon(Glyph::play, tint, 16));
    runRow->addWidget(_testRunButton);
    _note = new QLabel(form);
    _note->setObjectName(QStringLiteral("runNote"));
    _note->setStyleSheet(QStringLiteral("color: grey; font-size: 11px; font-style: italic;"));
    _note->setWordWrap(true);
    runRow->addWidget(_note, 1);
    column->addLayout(runRow);
    column->addStretch(1);
    scroll->setWidget(form);
    body()->addWidget(scroll, 1);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    footer->addWidget(_cancel);
    _saveButton = new QPushButton(this);
    _saveButton->setObjectName(QStringLiteral("save"));
    _saveButton->setIcon(glyphIcon(Glyph::check, Qt::white, 16));
    _saveButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; padding: 6px 14px; border-radius: 6px; }")
            .arg(tint.name()));
    footer->addWidget(_saveButton);
    body()->addLayout(footer);

    // Start values.
    if (_existing) {
        _nameCtrl->setText(_existing->name());
        _descCtrl->setText(_existing->description());
        _contentCtrl->setText(_existing->content());
        _generatePromptCtrl->setPlainText(_existing->generationPrompt());
    }
    const QString storedSystem = _existing ? _existing->generationSystemPrompt() : QString();
    _systemPromptCtrl->setPlainText(storedSystem.isEmpty() ? defaultSystemPrompt(kind) : storedSystem);
    _opened = snapshot();

    setTabOrder(_nameCtrl, _descCtrl);
    setTabOrder(_descCtrl, _systemPromptCtrl);
    setTabOrder(_systemPromptCtrl, _generatePromptCtrl);
    setTabOrder(_generatePromptCtrl, _modelChoice);
    setTabOrder(_modelChoice, _generate);
    setTabOrder(_generate, _codeField->editor());
    setTabOrder(_codeField->editor(), _testRunButton);
    setTabOrder(_testRunButton, _cancel);
    setTabOrder(_cancel, _saveButton);

    _saveAction = new AsyncAction(this);
    _runAction = new AsyncAction(this);
    _generateAction = new AsyncAction(this);
    _generateAction->setCancelButton(_stopGeneration);
    for (AsyncAction* action : {_saveAction, _runAction, _generateAction})
        connect(action, &AsyncAction::busyChanged, this, [this] { refreshButtons(); });

    connect(_saveButton, &QPushButton::clicked, this, [this] { _save(); });
    connect(_testRunButton, &QPushButton::clicked, this, [this] { _testRun(); });
    connect(_generate, &QPushButton::clicked, this, [this] { _generateScript(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { leave(); });
    connect(_closeIcon, &QToolButton::clicked, this, [this] { leave(); });
    connect(_modelChoice, &QComboBox::activated, this, [this](int index) {
        const QString value = _modelChoice->itemData(index).toString();
        setModelChoice(value.isEmpty() ? script_generation::kLlm1 : value);
    });
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    saveKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(saveKey, &QShortcut::activated, this, [this] { _save(); });
    // The code editor keeps Esc for itself; here it leaves the dialog as elsewhere.
    _codeField->editor()->installEventFilter(this);
    setCancelButton(_cancel);

    relabel();
    refreshButtons();
}

LibraryScriptEditorDialog::~LibraryScriptEditorDialog() = default;

QCoro::Task<bool> LibraryScriptEditorDialog::show(QWidget* context, Kind kind,
                                                  std::optional<LocalShellScript> existing) {
    auto* dialog = new LibraryScriptEditorDialog(kind, std::move(existing));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    co_return answer.isValid() && answer.toBool();
}

ScriptRecordLibrary& LibraryScriptEditorDialog::library() const {
    if (_kind == Kind::powershell) return PowershellScriptService::instance();
    return LocalShellScriptService::instance();
}

QString LibraryScriptEditorDialog::logTag() const {
    return _kind == Kind::powershell ? QStringLiteral("[PowershellLibrary] LLM generation failed: ")
                                     : QStringLiteral("[LocalShellLibrary] LLM generation failed: ");
}

QStringList LibraryScriptEditorDialog::snapshot() const {
    return {_nameCtrl->text(), _descCtrl->text(), _contentCtrl->text(), _generatePromptCtrl->toPlainText(),
            _systemPromptCtrl->toPlainText()};
}

bool LibraryScriptEditorDialog::hasEdits() const { return snapshot() != _opened; }

QString LibraryScriptEditorDialog::modelChoice() const { return _modelChoice->currentData().toString(); }

void LibraryScriptEditorDialog::setModelChoice(const QString& choice) {
    const int index = _modelChoice->findData(choice == script_generation::kLlm2 ? choice : script_generation::kLlm1);
    _modelChoice->setCurrentIndex(index);
}

void LibraryScriptEditorDialog::warn(const QString& text) { SnackBar::show(this, text, SnackKind::warning); }

void LibraryScriptEditorDialog::refreshButtons() {
    const bool generating = _generateAction->isBusy();
    const bool running = _runAction->isBusy();
    _saveButton->setEnabled(!_saveAction->isBusy());
    _generate->setEnabled(!generating && script_generation::anyModelConfigured());
    if (_kind == Kind::localShell) {
        _testRunButton->setEnabled(!generating && !running);
        _testRunButton->setText(running ? L::of(this).seRunning() : L::of(this).seTestRun());
    } else {
        _testRunButton->setText(L::of(this).seTestRun());
    }
}

bool LibraryScriptEditorDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _codeField->editor() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        leave();
        return true;
    }
    return AdaptiveDialogFrame::eventFilter(watched, event);
}

void LibraryScriptEditorDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

void LibraryScriptEditorDialog::relabel() {
    const L& l = L::of(this);
    const bool ps = _kind == Kind::powershell;
    _title->setText(ps ? (_existing ? l.seEditPs() : l.seNewPs()) : (_existing ? l.seEditLocal() : l.seNewLocal()));
    _nameLabel->setText(l.seScriptName());
    _descLabel->setText(l.seDescription());
    _cardTitle->setText(l.seGenerateWithAi());
    _systemLabel->setText(l.seSystemPrompt());
    _requestLabel->setText(l.seWhatShouldItDo());
    _generatePromptCtrl->setPlaceholderText(l.seExampleHint().arg(ps ? l.sePsExample() : l.seLocalExample()));
    _generateWithLabel->setText(l.seGenerateWith());
    _modelChoice->setItemText(0, l.seLlm1());
    _modelChoice->setItemText(1, l.seLlm2());
    _generate->setText(l.seGenerate());
    _stopGeneration->setText(l.cancel());
    _codeLabel->setText(ps ? l.sePsCode() : l.seLocalCode());
    _note->setText(ps ? l.sePsRunsOnlyWindows() : l.seRunsLocally());
    _cancel->setText(l.cancel());
    _saveButton->setText(_existing ? l.save() : (ps ? l.seCreatePs() : l.seCreateScript()));
    refreshButtons();
}

// ---- save -------------------------------------------------------------------------------

void LibraryScriptEditorDialog::_save() {
    const QString name = _nameCtrl->text().trimmed();
    if (name.isEmpty()) {
        warn(L::of(this).seNameRequired());
        return;
    }
    // The fields as they stand now are what is saved, whatever runs meanwhile.
    NewScript fields{_contentCtrl->text(), _descCtrl->text().trimmed(), name,
                     _generatePromptCtrl->toPlainText().trimmed(), _systemPromptCtrl->toPlainText().trimmed()};
    _saveAction->run([this, fields](QPointer<QWidget> owner) -> QCoro::Task<void> {
        ScriptRecordLibrary& store = library();
        const std::optional<LocalShellScript> existing = _existing;
        const QString failedPrefix = L::of(this).seSaveFailed();
        QString failure;
        try {
            if (existing) {
                const std::optional<QString> request =
                    fields.generationPrompt.isEmpty() ? std::nullopt : std::optional<QString>(fields.generationPrompt);
                const LocalShellScript changed = existing->copyWith(
                    fields.content, fields.description, fields.generationSystemPrompt, fields.name, request);
                auto updating = store.updateScript(changed);
                co_await std::move(updating);
            } else {
                auto adding = store.addScript(fields);
                co_await std::move(adding);
            }
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        if (!owner) co_return;
        if (!failure.isNull()) {
            SnackBar::show(owner, failedPrefix + failure, SnackKind::error);
            co_return;
        }
        done(QVariant(true));
    });
}

// ---- test run ---------------------------------------------------------------------------

void LibraryScriptEditorDialog::_testRun() {
    const QString code = _contentCtrl->text();
    if (code.trimmed().isEmpty()) {
        warn(_kind == Kind::powershell ? L::of(this).seNoContentToTest() : L::of(this).seContentEmpty());
        return;
    }
    if (_kind == Kind::powershell) {
        // Nothing on this platform runs PowerShell: the script is only kept.
        warn(L::of(this).sePsOnlyWindows());
        return;
    }
    _runAction->run([this, code](QPointer<QWidget> owner) -> QCoro::Task<void> {
        auto asking = ScriptArgumentsDialog::ask(this, lookedUp(&L::seTestRun), lookedUp(&L::seArguments),
                                                 lookedUp(&L::seArgumentsHint));
        const std::optional<QString> args = co_await std::move(asking);
        if (!owner || !args) co_return;
        const QString failedPrefix = L::of(this).seTestRunFailed();
        try {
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
    const QString request = _generatePromptCtrl->toPlainText().trimmed();
    if (request.isEmpty()) {
        warn(L::of(this).seDescribeScript());
        return;
    }
    const QString typedSystem = _systemPromptCtrl->toPlainText().trimmed();
    const QString system = typedSystem.isEmpty() ? defaultSystemPrompt(_kind) : typedSystem;
    const QString user = userMessage(_kind, request);
    const QString choice = modelChoice();
    _generateAction->run([this, request, system, user, choice](QPointer<QWidget> owner,
                                                               mcp_core::CancelToken cancel) -> QCoro::Task<void> {
        const L& l = L::of(this);
        const QString failedPrefix = l.seGenerationFailed();
        const QString noModel = l.seNoLlmShort();
        const QString tag = logTag();
        QString failure;
        std::optional<QString> text;
        try {
            auto choosing = script_generation::chooseFallbackModel(choice);
            std::shared_ptr<LLMService> llm = co_await std::move(choosing);
            if (!owner || cancel.isCancelled()) co_return;
            if (!llm) {
                SnackBar::show(owner, noModel, SnackKind::warning);
                co_return;
            }
            auto asking = script_generation::complete(llm, system, user, kTokenLimit, cancel);
            const QString answer = co_await std::move(asking);
            text = script_generation::stripCodeFences(answer);
        } catch (const std::exception& e) {
            failure = mcp_core::errorText(e);
        }
        // A cancelled or abandoned request leaves every field as it was.
        if (cancel.isCancelled()) co_return;
        if (!failure.isNull()) {
            log.info(tag + failure);
            if (owner) SnackBar::show(owner, failedPrefix + failure, SnackKind::error);
            co_return;
        }
        if (!owner || !text) co_return;
        _contentCtrl->setText(*text);
        if (_nameCtrl->text().isEmpty()) {
            _nameCtrl->setText(script_generation::nameFromRequest(request));
            _descCtrl->setText(script_generation::descriptionFromRequest(request));
        }
    });
}

// ---- leaving ----------------------------------------------------------------------------

QCoro::Task<void> LibraryScriptEditorDialog::leave() {
    auto leaving = UnsavedChangesDialog::leaveEditor(this, _leaving, hasEdits(), [this] { _save(); });
    co_await std::move(leaving);
}

} // namespace norbrel
